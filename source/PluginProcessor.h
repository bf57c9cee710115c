#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "BlockLimiter.h"
#include "SmoothedGains.h"

#include <array>
#include <atomic>
#include <cstdlib>

class BrimstackAudioProcessor : public juce::AudioProcessor
{
public:
    BrimstackAudioProcessor();
    ~BrimstackAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // What setStateInformation does, telling whether the chunk was taken: a chunk that is not
    // one changes nothing.
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameterState;

    // Limiter engine. Only prepareToPlay, releaseResources and processBlock write these; the
    // editor reads stage1Gains, and everything is readable so the engine can be checked directly.
    double hostSampleRate = 44100.0;
    double timeBaseRate = 44100.0 * 16.0;
    const float lookaheadMs = 0.1f;
    int lookaheadSamples = 0;
    int stage1BufferSize = 0;
    const float ceilingDb = 0.0f;
    float ceilingLinear = 1.0f;
    const float attackMs = 0.0f;
    const float releaseMs = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    std::array<std::atomic<float>, 2> stage1Gains { 1.0f, 1.0f };
    std::array<float, 2> stage2Gains { 1.0f, 1.0f };
    juce::AudioBuffer<float> stage1Buffer;
    int stage1WritePos = 0;
    juce::AudioBuffer<float> stage2Buffer;
    int stage2BufferSize = 0;
    int stage2WritePos = 0;
    float smoothedInputGain = 1.0f;
    float smoothedOutputGain = 1.0f;
    float smoothingCoeff = 0.0f;

    // How many samples each stage delays the signal: the outgoing sample is read 64 samples after
    // the window's start when the window is longer than that, otherwise as the newest sample
    // inside the window, so that every peak is limited.
    int stageDelay = 0;

    // How many samples late the output is, through both stages, at the rate last prepared. Hosts
    // hear no latency (sessions made so far rely on that); an offline renderer takes it out.
    int delaySamples() const noexcept { return 2 * stageDelay; }

    // Hosts set the knobs after preparing: an LV2 host hands them over with the first block, and
    // CLAP and VST3 hosts restore a session's state after activating; some (Ardour) run blocks
    // of silence before they restore it. So the smoothed gains start from the values the first
    // block with sound after a preparation (or a reset) hears, and from the knobs of every
    // silent block before it, where no gain can be heard; only a change once sound has run
    // glides.
    bool gainsStartAtFirstBlock = false;

    // The block-wise passes and their scratch memory. prepareToPlay picks the AVX2 path where the
    // CPU has it and allowAvx2 is set. Setting BRIMSTACK_NO_AVX2 in the environment keeps the
    // plug-in on the baseline SSE2 path (to time it, or to rule the AVX2 path out), and tests
    // clear allowAvx2 to check that path.
    BlockLimiter blockLimiter;
    bool allowAvx2 = std::getenv ("BRIMSTACK_NO_AVX2") == nullptr;

    // processBlock's work, with the knobs that it reads once for every sample (and once more on
    // the first block after a preparation, to start the gains there): the parameters, or a
    // test's own knobs (anything with std::atomic<float>'s load()).
    template <typename Knob>
    void limit (juce::AudioBuffer<float>& buffer, const Knob& inputDb, const Knob& outputDb) noexcept;

private:
    // Both smoothed gains at the knobs' values, with nothing left to glide.
    void startGainsAt (float inputDbNow, float outputDbNow) noexcept;

    static bool isSilent (const juce::AudioBuffer<float>& buffer) noexcept;

    void keepCurrentValuesWhereUnset (juce::ValueTree& state) const;

    const std::atomic<float>& inputGainDb;
    const std::atomic<float>& outputGainDb;
    GainTarget inputTarget, outputTarget;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrimstackAudioProcessor)
};

template <typename Knob>
void BrimstackAudioProcessor::limit (juce::AudioBuffer<float>& buffer, const Knob& inputDb, const Knob& outputDb) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // The second condition only guards against a host that processes before preparing.
    if (numChannels < 1 || numSamples < 1 || stage1BufferSize < 1)
        return;

    if (gainsStartAtFirstBlock)
    {
        startGainsAt (inputDb.load (std::memory_order_relaxed), outputDb.load (std::memory_order_relaxed));
        gainsStartAtFirstBlock = isSilent (buffer);
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    SmoothedGain input { inputTarget, smoothedInputGain }, output { outputTarget, smoothedOutputGain };
    KnobGains<Knob> knobs { inputDb, outputDb, input, output, smoothingCoeff };
    BlockLimiter::DelayLine stage1 { stage1Buffer.getArrayOfWritePointers(), stage1BufferSize, stage1WritePos };
    BlockLimiter::DelayLine stage2 { stage2Buffer.getArrayOfWritePointers(), stage2BufferSize, stage2WritePos };

    // A block longer than prepared is limited in slices that the delay lines hold whole.
    for (int done = 0; done < numSamples;)
    {
        const auto n = juce::jmin (numSamples - done, blockLimiter.capacity());

        // Encode, stage one, decode, stage two and output, each a pass over the whole slice.
        blockLimiter.process ({ left + done, right != nullptr ? right + done : nullptr, n }, knobs, stage1, stage2);

        // The meter gets the gains of the slice's last sample: a store per sample would slow the
        // whole block by about a fifth, and the editor only ever samples the latest value.
        for (int c = 0; c < 2; ++c)
        {
            stage1Gains[(size_t) c].store (blockLimiter.stage1Targets (c)[n - 1], std::memory_order_relaxed);
            stage2Gains[(size_t) c] = blockLimiter.stage2Targets (c)[n - 1];
        }

        done += n;
    }

    stage1WritePos = stage1.writePos;
    stage2WritePos = stage2.writePos;
    smoothedInputGain = input.value;
    smoothedOutputGain = output.value;
    inputTarget = input.target;
    outputTarget = output.target;
}
