// brimstack-render given real-world and damaged audio files: streamed WAVs and AIFFs whose sizes
// were never filled in, headers that promise more or less than the file holds, cut-off files,
// absurd sample sizes, channel counts and rates; and a render stopped by Ctrl-C or SIGTERM.
// Each renders exactly the frames the file holds or is refused with its reason, within a bound.
#include "RenderTool.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

using namespace RenderTool;

namespace
{
    // 12388 frames. The remainder matters to the cut FLAC at the end of the first test: with
    // blocks of 4096 the last one holds 100 frames, and that block is the one lost. A multiple of
    // the block size would make the expected loss there zero. The count is also even, so the cases
    // that declare half of it divide exactly, to 6194.
    constexpr int frames = 3 * 4096 + 100;  // not a whole number of FLAC blocks
    constexpr double rate = 48000.0;

    // The bytes of a file, to be damaged in place.
    struct Bytes
    {
        std::vector<unsigned char> data;

        // Compares at every byte offset from 12 on, past the container's id, size and form type,
        // instead of stepping from chunk to chunk. It therefore still works once the sizes have
        // been damaged, and returns the first match wherever it lies. The offset is that of the
        // tag itself: the chunk's size is at +4 and its contents start at +8. A missing tag fails
        // the test but does not stop it.
        size_t find (const char* tag) const
        {
            for (size_t i = 12; i + 4 <= data.size(); ++i)
                if (std::memcmp (data.data() + i, tag, 4) == 0)
                    return i;

            ADD_FAILURE() << "no " << tag << " chunk";
            return 0;
        }

        // The four writers overwrite bytes in place and never grow the vector, so the whole field
        // must already lie inside the data. Bits above the field's width are dropped.
        void le16 (size_t at, juce::uint32 v) { for (size_t i = 0; i < 2; ++i) data[at + i] = (unsigned char) (v >> (8 * i)); }
        void le32 (size_t at, juce::uint32 v) { for (size_t i = 0; i < 4; ++i) data[at + i] = (unsigned char) (v >> (8 * i)); }
        // Highest byte first: for two bytes the shifts are 8 and then 0, so 6000 (0x1770) is
        // written as 17 70, where le16 would write 70 17.
        void be16 (size_t at, juce::uint32 v) { for (size_t i = 0; i < 2; ++i) data[at + i] = (unsigned char) (v >> (8 - 8 * i)); }
        void be32 (size_t at, juce::uint32 v) { for (size_t i = 0; i < 4; ++i) data[at + i] = (unsigned char) (v >> (24 - 8 * i)); }

        // AIFF keeps its rate as an 80-bit float: a whole number here.
        void be80 (size_t at, juce::uint32 whole)
        {
            // Finds the highest set bit, which gives the exponent (biased by 16383). The number is
            // then shifted until that bit is the top of the mantissa, as this format stores its
            // leading 1. For 2000000 the top bit is 20, so the exponent is 16403 and the mantissa
            // 2000000 << 11, or 0xF4240000. Zero has no top bit to find, so the 0 Hz case clears
            // the exponent and mantissa itself.
            int top = 31;
            while (top > 0 && (whole >> top) == 0)
                --top;
            be16 (at, (juce::uint32) (16383 + top));
            be32 (at + 2, whole << (31 - top));
            be32 (at + 6, 0);
        }

        // FLAC's STREAMINFO: the 36-bit sample count and the 20-bit rate.
        void flacTotal (juce::uint64 total)
        {
            // STREAMINFO starts at byte 8, after the 4-byte marker and the 4-byte block header.
            // The count's top four bits share byte 21 with the low bits of the sample size, which
            // the mask keeps; the other 32 bits fill bytes 22 to 25.
            data[21] = (unsigned char) ((data[21] & 0xf0) | ((total >> 32) & 0x0f));
            be32 (22, (juce::uint32) total);
        }

        void flacRate (juce::uint32 hz)
        {
            // The rate takes bytes 18 and 19 and the upper half of byte 20. The lower half belongs
            // to the channel count and the sample size and must survive. At 1 Hz the first two
            // bytes become 0 and the upper half of the third becomes 1.
            data[18] = (unsigned char) (hz >> 12);
            data[19] = (unsigned char) (hz >> 4);
            data[20] = (unsigned char) ((data[20] & 0x0f) | ((hz & 0x0f) << 4));
        }

        // The minimum block size, STREAMINFO's first field. In a stream of fixed block size it is
        // the length of each block but the last, which may be shorter.
        int flacBlockSize() const { return (data[8] << 8) | data[9]; }

        // A chunk of this type whose header claims `claimed` bytes, holding `payload` (4 zero
        // bytes unless given), put in front of the chunk at `before`, the container's size grown
        // to match.
        void insertChunk (size_t before, const char* type, juce::uint32 claimed, bool bigEndian,
                          std::vector<unsigned char> payload = std::vector<unsigned char> (4, 0))
        {
            // The size field is first left as four zero bytes and filled in after the insertion,
            // because the claimed size is independent of the payload's real length.
            std::vector<unsigned char> chunk (type, type + 4);
            chunk.resize (8, 0);
            chunk.insert (chunk.end(), payload.begin(), payload.end());
            // The container's byte order comes from its first letter (RIFF or FORM), while the new
            // chunk's own size follows the caller's flag.
            const auto littleEndian = data[0] == 'R';
            // Everything from this offset on moves back by 8 bytes plus the payload, so an offset
            // found earlier for a later chunk no longer holds. The offset given now points at the
            // new chunk, which lets a caller go on to edit its contents, as the MARK case does.
            data.insert (data.begin() + (std::ptrdiff_t) before, chunk.begin(), chunk.end());
            bigEndian ? be32 (before + 4, claimed) : le32 (before + 4, claimed);
            // A container's size leaves out its own 8 bytes of id and size. It is computed from
            // the real length, so only the inserted chunk's claim can be wrong.
            const auto container = (juce::uint32) data.size() - 8;
            littleEndian ? le32 (4, container) : be32 (4, container);
        }
    };

    struct Case
    {
        const char* name;
        const char* file;                   // the clean file it starts from
        // Changes the bytes in memory only; the loop below writes them out under another name, so
        // the clean file stays as it was.
        std::function<void (Bytes&)> damage;
        // The frames the render must hold, which follow from the sound data left in the file and
        // not always from its header.
        int expectedFrames;                 // -1: refused
        // A part of the error output that must appear when the file is refused; not looked at for
        // files that render.
        const char* message = "";
    };

    constexpr int refused = -1;
}

TEST (RenderInput, DamagedAndStreamedFilesRenderWhatTheyHoldOrAreRefused)
{
    Folder folder;
    // The same stereo signal goes into all three containers. At 16 bits a frame takes 4 bytes, the
    // figure behind the byte counts in the cases below.
    const auto signal = Signals::noise (2, frames, 0.5f, 11);
    writeAudio (folder ("clean.wav"), signal, rate, 16);
    writeAudio (folder ("clean.aiff"), signal, rate, 16);
    writeAudio (folder ("clean.flac"), signal, rate, 16);

    // What a sound file reader makes of each clean file, as the reference for the damaged ones.
    std::map<juce::String, juce::AudioBuffer<float>> rendered;
    // The references are rendered with the same gain as the damaged files, so the two outputs can
    // differ only through what was read from the input. They are stored under the clean file's
    // name, by which each case looks its own up.
    for (const auto* name : { "clean.wav", "clean.aiff", "clean.flac" })
    {
        const auto out = juce::String ("reference-") + name;
        const auto result = RenderTool::run (folder.dir.getFile(), { name, out, "--input-gain", "6" });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        rendered[name] = readAudio (folder (out.toRawUTF8()));
    }

    // These look the chunk up again at each call, so they give the right offset even after a case
    // has inserted something in front of it.
    const auto wavData = [] (Bytes& b) { return b.find ("data"); };
    const auto wavFmt = [] (Bytes& b) { return b.find ("fmt "); };
    const auto comm = [] (Bytes& b) { return b.find ("COMM"); };
    const auto ssnd = [] (Bytes& b) { return b.find ("SSND"); };
    // Shortens the file without touching its header, which then promises more than is there.
    // Losing 1 or 3 bytes of a 4-byte frame costs that whole frame, hence the expected count of
    // one less.
    const auto truncate = [] (size_t bytes) { return [bytes] (Bytes& b) { b.data.resize (b.data.size() - bytes); }; };

    // Offsets count from a chunk's tag. In "fmt " the channels are at +10, the rate at +12 and the
    // sample size at +22; in "COMM" the channels are at +8, the frame count at +10, the sample
    // size at +14 and the 80-bit rate at +16. A WAV that declares frames * 2 = 24776 bytes has
    // 6194 frames at 4 bytes each. In the 6000-channel case the bytes 0x70, 0x17 are 6000 and
    // 0x80, 0xbb are 48000, both low byte first.
    const Case cases[] {
        { "WAV written to a pipe: RIFF and data sizes 0xFFFFFFFF", "clean.wav",
          [&] (Bytes& b) { b.le32 (4, 0xffffffff); b.le32 (wavData (b) + 4, 0xffffffff); }, frames },
        { "WAV whose sizes were left 0", "clean.wav", [&] (Bytes& b) { b.le32 (4, 0); b.le32 (wavData (b) + 4, 0); }, frames },
        { "WAV declaring far more data than it holds", "clean.wav", [&] (Bytes& b) { b.le32 (wavData (b) + 4, 0x7ffffff0); }, frames },
        { "WAV declaring half its data", "clean.wav", [&] (Bytes& b) { b.le32 (wavData (b) + 4, frames * 2); }, frames / 2 },
        { "WAV cut off in the middle of a frame", "clean.wav", truncate (1), frames - 1 },
        { "WAV whose cue chunk claims 2 GB, past the data", "clean.wav",
          [&] (Bytes& b) { b.insertChunk (wavData (b), "cue ", 0x7ffffff0, false); }, refused, "No 'data' chunk marker" },
        { "WAV with a short chunk JUCE does not know", "clean.wav", [&] (Bytes& b) { b.insertChunk (wavData (b), "junk", 4, false); }, frames },
        { "WAV whose LIST chunk holds a tag claiming nearly 4 GB, past where a 32-bit count wraps", "clean.wav",
          [&] (Bytes& b) { b.insertChunk (wavData (b), "LIST", 20, false, { 'I', 'N', 'F', 'O', 'I', 'X', 'Y', 'Z', 0xf8, 0xff, 0xff, 0xff,
                                                                       0, 0, 0, 0, 0, 0, 0, 0 }); }, frames },
        { "WAV with 12-bit samples in 16-bit words", "clean.wav", [&] (Bytes& b) { b.le16 (wavFmt (b) + 22, 12); }, frames },
        { "WAV with no channels", "clean.wav", [&] (Bytes& b) { b.le16 (wavFmt (b) + 10, 0); }, refused, "it has no channels" },
        { "WAV with 65535 channels", "clean.wav", [&] (Bytes& b) { b.le16 (wavFmt (b) + 10, 65535); }, refused, "65535 channels are more than can be rendered (128 at most)" },
        { "WAV with an earlier extensible format chunk of 6000 channels", "clean.wav",
          [&] (Bytes& b) { b.insertChunk (wavFmt (b), "fmt ", 40, false, { 0xfe, 0xff, 0x70, 0x17, 0x80, 0xbb, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0,
                                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }); },
          refused, "6000 channels are more than can be rendered" },
        { "WAV with 129 channels", "clean.wav", [&] (Bytes& b) { b.le16 (wavFmt (b) + 10, 129); }, refused, "129 channels are more than can be rendered" },
        { "WAV at 0 Hz", "clean.wav", [&] (Bytes& b) { b.le32 (wavFmt (b) + 12, 0); }, refused, "sample rate of 0 Hz is not one a host runs at" },
        { "WAV at -8000 Hz", "clean.wav", [&] (Bytes& b) { b.le32 (wavFmt (b) + 12, (juce::uint32) -8000); }, refused, "sample rate of -8000 Hz" },
        { "WAV at 1 Hz", "clean.wav", [&] (Bytes& b) { b.le32 (wavFmt (b) + 12, 1); }, refused, "sample rate of 1 Hz is not one a host runs at" },
        { "WAV at 2 MHz", "clean.wav", [&] (Bytes& b) { b.le32 (wavFmt (b) + 12, 2000000); }, refused, "sample rate of 2000000 Hz" },

        { "AIFF written to a pipe: FORM, frame and SSND sizes 0", "clean.aiff",
          [&] (Bytes& b) { b.be32 (4, 0); b.be32 (comm (b) + 10, 0); b.be32 (ssnd (b) + 4, 0); }, frames },
        { "AIFF with FORM, frame and SSND sizes 0xFFFFFFFF", "clean.aiff",
          [&] (Bytes& b) { b.be32 (4, 0xffffffff); b.be32 (comm (b) + 10, 0xffffffff); b.be32 (ssnd (b) + 4, 0xffffffff); }, frames },
        { "AIFF declaring far more frames than it holds", "clean.aiff",
          [&] (Bytes& b) { b.be32 (comm (b) + 10, 0x7ffffff0); b.be32 (ssnd (b) + 4, 0x7ffffff0); }, frames },
        { "AIFF declaring half its frames in front of all its sound data", "clean.aiff", [&] (Bytes& b) { b.be32 (comm (b) + 10, frames / 2); }, frames },
        { "AIFF cut off in the middle of a frame", "clean.aiff", truncate (3), frames - 1 },
        // "internal error" and "unimplemented format" are the carried libsndfile's own words,
        // which the renderer passes on: guards against a change of its wording, not figures of ours.
        { "AIFF with a sample size of 65535 bits", "clean.aiff",
          [&] (Bytes& b) { b.be16 (comm (b) + 14, 0xffff); }, refused, "unimplemented format" },
        { "AIFF whose INST chunk claims 4 GB", "clean.aiff",
          [&] (Bytes& b) { b.insertChunk (ssnd (b), "INST", 0xffffffff, true); }, refused, "internal error" },
        { "AIFF whose MARK chunk claims 65535 markers in 4 bytes", "clean.aiff",
          [&] (Bytes& b) { const auto at = ssnd (b); b.insertChunk (at, "MARK", 4, true); b.be16 (at + 8, 0xffff); }, frames },
        { "AIFF whose 'cate' chunk ends one byte into a tag", "clean.aiff",
          [&] (Bytes& b) { b.insertChunk (ssnd (b), "cate", 5, true, { 0, 0, 0, 0, 'A', 0 }); }, frames },
        { "AIFF with 4-bit samples (no whole byte a frame)", "clean.aiff", [&] (Bytes& b) { b.be16 (comm (b) + 14, 4); }, refused, "unimplemented format" },
        { "AIFF with no channels", "clean.aiff", [&] (Bytes& b) { b.be16 (comm (b) + 8, 0); }, refused, "it has no channels" },
        { "AIFF at 0 Hz", "clean.aiff", [&] (Bytes& b) { b.be16 (comm (b) + 16, 0); b.be32 (comm (b) + 18, 0); }, refused, "is not one a host runs at" },
        { "AIFF at 1 Hz", "clean.aiff", [&] (Bytes& b) { b.be80 (comm (b) + 16, 1); }, refused, "sample rate of 1 Hz" },
        { "AIFF with 65535 channels", "clean.aiff", [&] (Bytes& b) { b.be16 (comm (b) + 8, 65535); }, refused, "65535 channels are more than can be rendered" },
        { "AIFF at 2 MHz", "clean.aiff", [&] (Bytes& b) { b.be80 (comm (b) + 16, 2000000); }, refused, "sample rate of 2000000 Hz" },

        { "FLAC written to a pipe: no sample count", "clean.flac", [] (Bytes& b) { b.flacTotal (0); }, frames },
        { "FLAC promising 2^36 - 1 samples", "clean.flac", [] (Bytes& b) { b.flacTotal (0xfffffffffull); }, frames },
        { "FLAC promising half its samples", "clean.flac", [] (Bytes& b) { b.flacTotal (frames / 2); }, frames / 2 },
        { "FLAC at 1 Hz", "clean.flac", [] (Bytes& b) { b.flacRate (1); }, refused, "sample rate of 1 Hz" },
    };

    for (const auto& c : cases)
    {
        // Each case starts again from the clean file on disk, so damage never adds up from one
        // case to the next.
        juce::MemoryBlock clean;
        ASSERT_TRUE (folder (c.file).loadFileAsData (clean));
        // The two pointers are a begin and an end: they select the vector's range constructor,
        // which copies the block.
        Bytes bytes { { static_cast<unsigned char*> (clean.getData()), static_cast<unsigned char*> (clean.getData()) + clean.getSize() } };
        c.damage (bytes);

        // Input and output keep the clean file's extension, so a damaged WAV is rendered to WAV,
        // AIFF to AIFF and FLAC to FLAC.
        const auto extension = juce::File (c.file).getFileExtension();
        const auto input = folder (("damaged" + extension).toRawUTF8()), output = folder (("out" + extension).toRawUTF8());
        input.replaceWithData (bytes.data.data(), bytes.data.size());
        // An output left by the previous case would otherwise be measured as this one's, or be
        // listed as present before a refused run.
        output.deleteFile();
        const auto before = namesIn (folder.dir.getFile());

        // The time limit is part of the test: a header that promises billions of frames must not
        // keep the renderer busy after the real data has ended.
        const auto result = RenderTool::run (folder.dir.getFile(), { input.getFileName(), output.getFileName(), "--input-gain", "6" }, 30.0);
        ASSERT_FALSE (result.timedOut) << c.name << ": still rendering after 30 s";

        if (c.expectedFrames == refused)
        {
            EXPECT_EQ (result.exitCode, 3) << c.name << ": " << result.err;
            EXPECT_TRUE (result.err.contains (c.message)) << c.name << ": expected '" << c.message << "' in\n" << result.err;
            // The listing was taken with the damaged input already written and the old output
            // gone, so an output or temporary file of any name shows up as a difference.
            EXPECT_EQ (namesIn (folder.dir.getFile()), before) << c.name << ": nothing may be left behind";
            continue;
        }

        EXPECT_EQ (result.exitCode, 0) << c.name << ": " << result.err;
        const auto out = readAudio (output);
        EXPECT_EQ (out.getNumSamples(), c.expectedFrames) << c.name;
        // The checks above record a failure and carry on. Stopping here keeps the comparison below
        // from reading past the end of the reference when the length is wrong, and lets the
        // remaining cases run.
        if (result.exitCode != 0 || out.getNumSamples() != c.expectedFrames)
            continue;

        const auto& reference = rendered[c.file];
        // Samples must be equal, not merely close. A shorter output is compared with the start of
        // the reference, and the WAV marked as 12-bit must match the 16-bit one in full.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), reference.getSample (ch, i)) << c.name << ", channel " << ch << ", frame " << i;
    }

    // A FLAC cut inside its last frame holds the frames before it.
    juce::MemoryBlock flac;
    ASSERT_TRUE (folder ("clean.flac").loadFileAsData (flac));
    // Ten bytes fewer than the file has, which ends it inside its last, short frame while
    // STREAMINFO still gives the full sample count.
    Bytes cut { { static_cast<unsigned char*> (flac.getData()), static_cast<unsigned char*> (flac.getData()) + flac.getSize() - 10 } };
    folder ("cut.flac").replaceWithData (cut.data.data(), cut.data.size());
    const auto result = RenderTool::run (folder.dir.getFile(), { "cut.flac", "cut-out.flac" }, 30.0);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The block size is read from the file, so the test does not depend on the encoder's choice.
    // With 4096 the expected length is 12388 - 100 = 12288.
    EXPECT_EQ (readAudio (folder ("cut-out.flac")).getNumSamples(), frames - frames % cut.flacBlockSize()) << "block size " << cut.flacBlockSize();
}

// Ctrl-C or SIGTERM in the middle of a render, PCM or lossy: one line saying so, the
// conventional exit code, and nothing left in the folder but the input, not even the hidden
// temporary file.
TEST (RenderInput, AnInterruptedRenderLeavesNothingBehind)
{
    // The exit codes are 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15
    // and gives 143.
    struct Case { int signal, exitCode; const char* output; };
    for (const auto& [signal, exitCode, output] : { Case { SIGINT, 130, "out.wav" }, Case { SIGTERM, 143, "out.wav" },
                                                    Case { SIGINT, 130, "out.mp3" }, Case { SIGTERM, 143, "out.ogg" } })
    {
        Folder folder;
        // A minute of stereo is 2,880,000 frames, each a block of its own at the block size used
        // below.
        writeAudio (folder ("long.wav"), Signals::noise (2, 60 * (int) rate, 0.5f, 12), rate, 16);
        const auto before = namesIn (folder.dir.getFile());

        // Blocks of one frame make the render slow enough to be caught half-way.
        auto started = start (folder.dir.getFile(), { "long.wav", output, "--block", "1", "--plot", "plot.png" });
        // Bounds the wait, so a renderer that never starts writing fails the test instead of
        // hanging it.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        auto rendering = false;

        while (! rendering && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // Watches for the hidden file the render is writing. Waiting until it passes 100000
            // bytes means the signal arrives with audio already on disk, so there is something to
            // clean up; a signal sent at once might only catch the program starting.
            for (const auto& name : namesIn (folder.dir.getFile()))
                rendering = rendering || (name.startsWith (".out") && folder (name.toRawUTF8()).getSize() > 100000);

            juce::Thread::sleep (10);
        }

        ASSERT_TRUE (rendering) << "the render never got going";
        started.process.signal (signal);
        const auto result = finish (started, 10.0);

        EXPECT_FALSE (result.timedOut) << output << ", signal " << signal << ": still running 10 s later";
        EXPECT_EQ (result.exitCode, exitCode) << output << ", signal " << signal << ": " << result.err;
        // The whole error output is compared, so any further line fails the test too.
        EXPECT_EQ (result.err, "brimstack-render: interrupted: " + folder (output).getFullPathName() + " was not written\n");
        // This covers the plot asked for above as well as the audio.
        EXPECT_EQ (namesIn (folder.dir.getFile()), before) << output << ", signal " << signal;
    }
}

TEST (RenderInput, WhatMemoryCannotHoldIsReadOrRenderedAgainWithTheSameResult)
{
    // A search with a true-peak limit: trials, a written pass, and the input measured beside it.
    // Each input is rendered with all of it held, with only the input held (the demo's 6 s of
    // stereo are 2.3 MB as floats, the MP3's 10 s 3.8 MB) and with nothing held. An MP3 held
    // nowhere is decoded again for every pass, each time to the same samples.
    Folder folder;
    const auto demo = folder ("demo.wav");
    ASSERT_EQ (run (folder.dir.getFile(), { "--demo", demo.getFullPathName() }).exitCode, 0);
    writeAudio (folder ("noise.wav"), Signals::pink (2, 480000, 0.3f, 17), 48000.0, 24);
    // Needs an ffmpeg with libmp3lame on the path; without one the test fails here.
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start ({ "ffmpeg", "-nostdin", "-v", "error", "-i", folder ("noise.wav").getFullPathName(), "-c:a", "libmp3lame",
                                  folder ("noise.mp3").getFullPathName() }));
    // Reads until the encoder closes its output, so the MP3 is complete and the exit code is there
    // to be read.
    encoder.readAllProcessOutput();
    ASSERT_EQ (encoder.getExitCode(), 0u);

    // The demo also as Ogg Vorbis, whose rounds read each written file back.
    struct Case { const char* input; const char* inputOnly; const char* output; };
    // The middle limit has to lie between one buffer and two. The demo's 2.3 MB fit into 3 but
    // twice that, 4.6, do not; the MP3's 3.8 MB fit into 5 but 7.7 do not.
    const Case cases[] { { "demo.wav", "3", ".wav" }, { "noise.mp3", "5", ".wav" }, { "demo.wav", "3", ".ogg" } };

    for (const auto& [input, inputOnly, output] : cases)
    {
        // The input is captured under a new name because a structured binding cannot be captured
        // directly in C++17.
        const auto render = [&, in = input, pcm = juce::String (output) == ".wav"] (const juce::String& name)
        {
            auto args = juce::StringArray { folder (in).getFullPathName(), folder (name.toRawUTF8()).getFullPathName(), "--for", "spotify" };
            if (pcm)
                args.addArray ({ "--bits", "16" });
            return run (folder.dir.getFile(), args);
        };

        // Rendered before any limit is set: this is the result that both limited runs must repeat.
        const auto held = render (juce::String ("held-") + input + output);
        ASSERT_EQ (held.exitCode, 0) << input << ": " << held.err;
        juce::MemoryBlock heldBytes;
        folder ((juce::String ("held-") + input + output).toRawUTF8()).loadFileAsData (heldBytes);

        for (const auto* megabytes : { "0", inputOnly })
        {
            setenv ("BRIMSTACK_RENDER_MEMORY_MB", megabytes, 1);
            const auto name = juce::String ("limited-") + megabytes + "-" + input + output;
            const auto limited = render (name);
            // Cleared before the result is checked, since a failed assertion leaves the test at
            // once and the limit would then apply to whatever runs next in this process.
            unsetenv ("BRIMSTACK_RENDER_MEMORY_MB");
            ASSERT_EQ (limited.exitCode, 0) << input << ": " << limited.err;

            juce::MemoryBlock limitedBytes;
            folder (name.toRawUTF8()).loadFileAsData (limitedBytes);
            // Compares whole files, header included, so even a difference in the last bit of one
            // sample is found.
            EXPECT_TRUE (heldBytes == limitedBytes) << input << " as " << output << " written differently in " << megabytes << " MB";

            for (const auto* figureName : { "input gain", "output gain", "loudness in", "true peak in", "loudness out", "true peak out", "decoded" })
                EXPECT_EQ (figure (limited.out, figureName), figure (held.out, figureName))
                    << input << " as " << output << ": " << figureName << " in " << megabytes << " MB";
        }
    }
}
