#include "output/AacRoundTrip.h"

#include "Failure.h"
#include "cli/Interrupt.h"
#include "meters/Loudness.h"

#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>
#include <neaacdec.h>

namespace
{
    constexpr int frameLength = 1024;   // an AAC-LC frame's samples per channel

    class Encoder
    {
    public:
        Encoder (int channels, int kbps)
        {
            voGetAACEncAPI (&api);
            memory = { cmnMemAlloc, cmnMemFree, cmnMemSet, cmnMemCopy, cmnMemCheck, cmnMemCompare, cmnMemMove };
            VO_CODEC_INIT_USERDATA user {};
            user.memflag = VO_IMF_USERMEMOPERATOR;
            user.memData = &memory;
            AACENC_PARAM params {};
            params.sampleRate = (int) AacRoundTrip::rate;
            params.bitRate = kbps * 1000;
            params.nChannels = (short) channels;
            params.adtsUsed = 1;    // each frame carries its header, as FAAD2 reads a stream

            valid = api.Init (&handle, VO_AUDIO_CodingAAC, &user) == VO_ERR_NONE
                    && api.SetParam (handle, VO_PID_AAC_ENCPARAM, &params) == VO_ERR_NONE;
        }

        ~Encoder() { if (handle != nullptr) api.Uninit (handle); }

        Encoder (const Encoder&) = delete;
        Encoder& operator= (const Encoder&) = delete;

        bool valid = false;

        // One frame of interleaved samples in; the bytes of its ADTS frame, none while the
        // encoder fills its look-ahead, or nullopt where it fails.
        std::optional<juce::Span<const unsigned char>> encode (std::vector<short>& frame)
        {
            VO_CODECBUFFER in {};
            in.Buffer = reinterpret_cast<VO_PBYTE> (frame.data());
            in.Length = (VO_U32) (frame.size() * sizeof (short));
            api.SetInputData (handle, &in);

            VO_CODECBUFFER out {};
            out.Buffer = bytes.data();
            out.Length = (VO_U32) bytes.size();
            VO_AUDIO_OUTPUTINFO info {};
            if (api.GetOutputData (handle, &out, &info) != VO_ERR_NONE)
                return std::nullopt;
            return juce::Span<const unsigned char> { bytes.data(), (size_t) out.Length };
        }

    private:
        VO_AUDIO_CODECAPI api {};
        VO_MEM_OPERATOR memory {};
        VO_HANDLE handle = nullptr;
        std::array<unsigned char, 6144 / 8 * AacRoundTrip::maxChannels + 64> bytes {};    // the largest frame AAC allows
    };

    class Decoder
    {
    public:
        Decoder() : handle (NeAACDecOpen())
        {
            auto* config = NeAACDecGetCurrentConfiguration (handle);
            config->outputFormat = FAAD_FMT_FLOAT;
            config->downMatrix = 0;
            NeAACDecSetConfiguration (handle, config);
        }

        ~Decoder() { NeAACDecClose (handle); }

        Decoder (const Decoder&) = delete;
        Decoder& operator= (const Decoder&) = delete;

        struct Samples
        {
            juce::Span<const float> interleaved;
            int channels = 0;   // FAAD2 gives a mono stream as two equal channels, as if it might carry parametric stereo
        };

        // The frame's samples, none for the first (the decoder's own delay), or nullopt where
        // FAAD2 refuses the frame.
        std::optional<Samples> decode (juce::Span<const unsigned char> frame)
        {
            auto* data = const_cast<unsigned char*> (frame.data());
            if (! started)
            {
                unsigned long rate = 0;
                unsigned char channels = 0;
                if (NeAACDecInit (handle, data, (unsigned long) frame.size(), &rate, &channels) < 0)
                    return std::nullopt;
                started = true;
            }

            NeAACDecFrameInfo info {};
            const auto* samples = static_cast<const float*> (NeAACDecDecode (handle, &info, data, (unsigned long) frame.size()));
            if (info.error != 0 || info.channels == 0)
                return std::nullopt;
            return Samples { { samples, (size_t) info.samples }, info.channels };
        }

    private:
        NeAACDecHandle handle;
        bool started = false;
    };

    // 16-bit samples, as the encoder takes them: a delivery's samples at most its limit, so
    // nothing is clipped but a sample at full scale.
    short toShort (float sample) noexcept
    {
        return (short) juce::jlimit (-32768L, 32767L, std::lround (sample * 32768.0f));
    }
}

Decoded AacRoundTrip::run (AudioInput& input, int kbps, const juce::File& output)
{
    const auto channels = input.channels;
    const auto fail = [&] (const juce::String& why)
    {
        refuse (Failure::output, "cannot check " + output.getFullPathName() + " through AAC: " + why);
    };

    Encoder encoder (channels, kbps);
    if (! encoder.valid)
        fail ("the encoder refuses " + juce::String (channels) + " channels at " + juce::String (kbps) + " kbps");

    Decoder decoder;
    LoudnessMeter meter (channels, rate, LoudnessMeter::Measure::everything);
    juce::AudioBuffer<float> decoded (channels, TruePeakMeter::longStretch);
    int gathered = 0;
    juce::int64 decodedFrames = 0;
    const auto measure = [&]
    {
        meter.add (decoded, gathered);
        gathered = 0;
    };

    std::vector<short> frame ((size_t) (frameLength * channels));
    int inFrame = 0;
    const auto encodeFrame = [&]
    {
        const auto bytes = encoder.encode (frame);
        if (! bytes.has_value())
            fail ("the encoder fails on a frame");
        if (bytes->empty())
            return;

        const auto samples = decoder.decode (*bytes);
        if (! samples.has_value() || samples->channels < channels)
            fail ("FAAD2 cannot decode the encoder's frame");

        const auto stride = samples->channels;
        const auto frames = (int) samples->interleaved.size() / stride;
        for (int i = 0; i < frames; ++i)
        {
            for (int c = 0; c < channels; ++c)
                decoded.setSample (c, gathered, samples->interleaved[(size_t) (i * stride + c)]);
            if (++gathered == decoded.getNumSamples())
                measure();
        }
        decodedFrames += frames;
    };

    const auto read = input.readEach (TruePeakMeter::longStretch, [&] (const juce::AudioBuffer<float>& stretch, int n)
    {
        Interrupt::check (output);
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < channels; ++c)
                frame[(size_t) (inFrame * channels + c)] = toShort (stretch.getSample (c, i));
            if (++inFrame == frameLength)
            {
                encodeFrame();
                inFrame = 0;
            }
        }
    });

    if (read < input.length)
        fail ("the delivery cannot be read past sample " + juce::String (read));

    // The last frame filled out with silence, and two more to bring the encoder's and the
    // decoder's delays out.
    for (int tail = 0; tail < 3; ++tail)
    {
        std::fill (frame.begin() + inFrame * channels, frame.end(), (short) 0);
        encodeFrame();
        inFrame = 0;
    }
    measure();

    // The decoder's delay comes out with the tail: every frame read must have come back.
    if (decodedFrames < input.length)
        fail ("only " + juce::String (decodedFrames) + " of " + juce::String (input.length) + " frames decoded");

    const auto measured = meter.result();
    Decoded result;
    result.codec = "AAC";
    result.kbps = kbps;
    result.truePeak = measured.truePeak;
    result.integrated = measured.integrated;
    result.note = "VisualOn's encoder, which only approximates Apple's";
    return result;
}
