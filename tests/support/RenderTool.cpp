/*
 * Starts programs as child processes and turns what they leave behind into values a test can
 * check: exit codes, captured text, audio buffers, file names. start() launches the render tool
 * with stdout and stderr going to temporary files, finish() waits and collects them, and run() is
 * the two in a row. renderedThrough() builds on run() and then loads the written file with
 * readAudio(). Other programs, ffmpeg among them, go through failureOf(), which reduces a run to
 * an error text.
 */
#include "RenderTool.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace RenderTool
{
    // Each start() needs its finish(): that is where the two output files are read and deleted.
    Started start (const juce::File& folder, const juce::StringArray& args, const Copy& copy)
    {
        std::vector<std::string> argv { copy.binary.getFullPathName().toStdString() };
        for (const auto& arg : args)
            argv.push_back (arg.toStdString());

        auto env = inheritedEnvironment();
        if (copy.home != juce::File())
        {
            // An inherited HOME has to go first, or the list would hold two and the child might
            // take the old one. The "=" in the prefix keeps other variables whose names merely
            // begin with HOME.
            env.erase (std::remove_if (env.begin(), env.end(), [] (const std::string& v) { return v.rfind ("HOME=", 0) == 0; }), env.end());
            env.push_back ("HOME=" + copy.home.getFullPathName().toStdString());
        }

        // JUCE looks for fonts in this folder alone when it is set.
        if (copy.fonts != juce::File())
            env.push_back ("JUCE_FONT_PATH=" + copy.fonts.getFullPathName().toStdString());

        // createTempFile() only picks unused names; the files come into being when Spawned opens
        // them for the child.
        const auto out = juce::File::createTempFile ("stdout"), err = juce::File::createTempFile ("stderr");
        return { out, err, Spawned (argv, env, folder, out, err) };
    }

    juce::String failureOf (const juce::StringArray& command)
    {
        // Spawned, not juce::ChildProcess: that reports a program a signal ended as exit code 0.
        std::vector<std::string> argv;
        for (const auto& arg : command)
            argv.push_back (arg.toStdString());

        const juce::TemporaryFile out, err;
        Spawned child (argv, inheritedEnvironment(), {}, out.getFile(), err.getFile());
        const auto status = child.wait (600.0);
        const auto said = out.getFile().loadFileAsString() + err.getFile().loadFileAsString();

        // Spawned gives -1 both for a program that never started and for one killed at the limit,
        // so the message names both. A program ended by a signal gives 128 or more and is reported
        // below with its output.
        if (status < 0)
            return "cannot run " + command[0] + " (is it installed?), or it ran for 600 s";

        return status == 0 ? juce::String() : command.joinIntoString (" ") + " failed (exit status " + juce::String (status) + "):\n" + said;
    }

    // An empty result goes with a missing or empty raw file, so look at `failure` before judging
    // the samples.
    std::vector<float> ffmpegDecode (const juce::File& file, juce::String& failure)
    {
        // The old extension stays in the name, so "take.wav" decodes to "take.wav.f32" and does
        // not collide with the decode of "take.flac" beside it.
        const auto raw = file.withFileExtension (file.getFileExtension().substring (1) + ".f32");
        // The child inherits the tests' stdin, hence -nostdin; -y overwrites a leftover raw file
        // without asking.
        failure = failureOf ({ "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", "-c:a", "pcm_f32le",
                               raw.getFullPathName() });
        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        raw.deleteFile();
        const auto* samples = static_cast<const float*> (bytes.getData());
        // Whole floats only: 4 bytes make one sample, and an incomplete one at the end is dropped.
        return { samples, samples + bytes.getSize() / sizeof (float) };
    }

    Run finish (Started& started, double seconds)
    {
        Run result;
        // The wait comes before the files are read, since the child may write to them until it
        // ends.
        result.exitCode = started.process.wait (seconds);
        result.timedOut = result.exitCode < 0;
        result.out = started.outFile.loadFileAsString();
        result.err = started.errFile.loadFileAsString();
        started.outFile.deleteFile();
        started.errFile.deleteFile();
        return result;
    }

    Run run (const juce::File& folder, const juce::StringArray& args, double seconds, const Copy& copy)
    {
        auto started = start (folder, args, copy);
        return finish (started, seconds);
    }

    juce::AudioBuffer<float> renderedThrough (const juce::String& plugin, const juce::File& clip, Knobs knobs)
    {
        const auto out = clip.getSiblingFile ("rendered.wav");
        const auto run = RenderTool::run (clip.getParentDirectory(), { clip.getFullPathName(), out.getFullPathName(), "--plugin", plugin,
                                                                        "--input-gain", juce::String (knobs.inputDb), "--output-gain", juce::String (knobs.outputDb), "--quiet" });
        // An EXPECT, because gtest's ASSERT macros need a function that returns void. Reading goes
        // on after a failed run, so a missing file is reported too.
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return readAudio (out);
    }

    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The extension picks the format, so it must be one that the basic formats cover. The
        // writer owns the stream and completes the file when it goes out of scope.
        std::unique_ptr<juce::AudioFormatWriter> writer (formats.findFormatForFileExtension (file.getFileExtension())
            ->createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr) << file.getFullPathName();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            ADD_FAILURE() << "cannot read " << file.getFullPathName();
            return {};
        }

        // The buffer takes its channel count and length from the file, so a test can check those
        // as well.
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    // The first line that begins with `name` wins, leading spaces aside: "Peak:" on the line "
    // Peak:  -1.0 dB" gives "-1.0 dB". Without such a line the result is empty.
    juce::String figure (const juce::String& report, const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (report))
            if (line.trim().startsWith (name))
                return line.trim().substring (name.length()).trim();

        return {};
    }

    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;
        // Two passes that do not overlap: this one leaves hidden names out, and the next takes
        // just those that begin with a dot, so no name is listed twice.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            names.add (entry.getFile().getFileName());
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }
}
