#include "graph/testing/GraphTestUtilities.h"

namespace quorvalen::graph::test_utilities
{

std::vector<TestSetup> getTestSetups (juce::UnitTest& ut)
{
    std::vector<TestSetup> setups;

    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 64, 256, 512, 1024 })
            for (bool randomise : { false, true })
                setups.push_back ({ sampleRate, blockSize, randomise, ut.getRandom() });

    return setups;
}

juce::String getDescription (const TestSetup& ts)
{
    return juce::String ("Test setup: sample rate SR, block size BS, random blocks RND")
        .replace ("SR", juce::String (ts.sampleRate))
        .replace ("BS", juce::String (ts.blockSize))
        .replace ("RND", ts.randomiseBlockSizes ? "Y" : "N");
}

//==============================================================================
namespace
{
    class SingleThreadedTestPlayer final : public TestPlayer
    {
    public:
        explicit SingleThreadedTestPlayer (std::unique_ptr<Node> root) : player (std::move (root)) {}

        void prepareToPlay (double sr, int bs) override     { player.prepareToPlay (sr, bs); }
        int process (const BlockContext& bc) override        { return player.process (bc); }
        void setNode (std::unique_ptr<Node> r, double sr, int bs) override  { player.setNode (std::move (r), sr, bs); }
        double getSampleRate() const override               { return player.getSampleRate(); }
        int getBlockSize() const override                   { return player.getBlockSize(); }

    private:
        NodePlayer player;
    };

    class LockFreeTestPlayer final : public TestPlayer
    {
    public:
        LockFreeTestPlayer (std::unique_ptr<Node> root, ThreadPoolStrategy strategy, size_t numWorkers, bool useBufferPool)
            : player (getPoolCreatorFunction (strategy)), rootToPrepare (std::move (root))
        {
            player.setNumThreads (numWorkers);
            player.setUseBufferPool (useBufferPool);
        }

        void prepareToPlay (double sr, int bs) override
        {
            if (rootToPrepare != nullptr)
                player.setNode (std::move (rootToPrepare), sr, bs);
            else
                player.prepareToPlay (sr, bs);
        }

        int process (const BlockContext& bc) override
        {
            player.process (bc);
            return 0;
        }

        void setNode (std::unique_ptr<Node> r, double sr, int bs) override  { player.setNode (std::move (r), sr, bs); }
        double getSampleRate() const override               { return player.getSampleRate(); }
        int getBlockSize() const override                   { return player.getBlockSize(); }

    private:
        LockFreeMultiThreadedNodePlayer player;
        std::unique_ptr<Node> rootToPrepare;
    };
}

PlayerFactory makeSingleThreadedPlayerFactory()
{
    return [] (std::unique_ptr<Node> root) -> std::unique_ptr<TestPlayer>
    {
        return std::make_unique<SingleThreadedTestPlayer> (std::move (root));
    };
}

PlayerFactory makeLockFreePlayerFactory (ThreadPoolStrategy strategy, size_t numWorkers, bool useBufferPool)
{
    return [=] (std::unique_ptr<Node> root) -> std::unique_ptr<TestPlayer>
    {
        return std::make_unique<LockFreeTestPlayer> (std::move (root), strategy, numWorkers, useBufferPool);
    };
}

//==============================================================================
TestProcess::TestProcess (std::unique_ptr<TestPlayer> p, TestSetup ts, int channels)
    : player (std::move (p)), testSetup (ts), numChannels (channels),
      context (std::make_shared<TestContext>())
{
    buffer.resize ({ (uint32_t) std::max (0, numChannels), (uint32_t) std::max (1, testSetup.blockSize) });
    numSamplesToProcess = juce::roundToInt (durationInSeconds * testSetup.sampleRate);
    midi.reserve (1024);

    if (numChannels > 0)
        rendered.setSize (numChannels, numSamplesToProcess);

    player->prepareToPlay (testSetup.sampleRate, testSetup.blockSize);
}

bool TestProcess::process (int numFrames)
{
    auto framesLeftToRender = std::min (numFrames, numSamplesToProcess);
    bool result = false;

    while (framesLeftToRender > 0)
    {
        timing.start();

        const auto blockLength = testSetup.randomiseBlockSizes
                                   ? 1 + testSetup.random.nextInt (std::max (testSetup.blockSize, 1) - 1 > 0
                                                                       ? std::max (testSetup.blockSize, 1) - 1 : 1)
                                   : testSetup.blockSize;
        const auto n = std::min ({ blockLength, numSamplesToProcess, framesLeftToRender });

        midi.clear();
        const auto view = buffer.getView().getStart ((uint32_t) n);
        vrik::buffer::clear (view);

        const SampleRange referenceRange { numSamplesProcessed, numSamplesProcessed + n };

        if (playHead != nullptr)
            playHead->setReferenceSampleRange (referenceRange);

        numProcessMisses += player->process ({ (uint32_t) n, referenceRange, view, midi });

        for (int c = 0; c < numChannels; ++c)
            rendered.copyFrom (c, numSamplesProcessed, view.getChannel ((uint32_t) c), n);

        for (const auto& e : midi)
            context->midi.addEvent (e.message,
                                    (int) std::floor (testSetup.sampleRate * e.getTimeStamp()) + numSamplesProcessed);

        numSamplesToProcess -= n;
        numSamplesProcessed += n;
        framesLeftToRender -= n;
        result = timing.stop();
    }

    return result;
}

std::shared_ptr<TestContext> TestProcess::getTestContext()
{
    if (numChannels > 0)
    {
        juce::AudioBuffer<float> copy (numChannels, numSamplesProcessed);

        for (int c = 0; c < numChannels; ++c)
            copy.copyFrom (c, 0, rendered, c, 0, numSamplesProcessed);

        context->buffer = std::move (copy);
    }

    return context;
}

std::shared_ptr<TestContext> createBasicTestContext (std::unique_ptr<Node> node, const TestSetup& ts, int numChannels,
                                                     const PlayerFactory& factory)
{
    TestProcess testProcess (factory (std::move (node)), ts, numChannels);
    testProcess.process (testProcess.getNumSamplesToProcess());
    return testProcess.getTestContext();
}

//==============================================================================
std::pair<float, float> getMagnitudeAndRms (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    end = std::min (end, buffer.getNumSamples());
    start = juce::jlimit (0, end, start);

    if (end <= start || channel >= buffer.getNumChannels() || buffer.hasBeenCleared())
        return { 0.0f, 0.0f };

    const auto* data = buffer.getReadPointer (channel);
    float magnitude = 0.0f;
    double sumOfSquares = 0.0;

    for (int i = start; i < end; ++i)
    {
        magnitude = std::max (magnitude, std::abs (data[i]));
        sumOfSquares += (double) data[i] * data[i];
    }

    return { magnitude, (float) std::sqrt (sumOfSquares / (end - start)) };
}

void expectAudioBuffer (juce::UnitTest& ut, const juce::AudioBuffer<float>& buffer, int start, int end, float magnitude, float rms)
{
    const auto [m, r] = getMagnitudeAndRms (buffer, 0, start, end);
    ut.expectWithinAbsoluteError (m, magnitude, 0.01f);
    ut.expectWithinAbsoluteError (r, rms, 0.01f);
}

void expectAudioBuffer (juce::UnitTest& ut, const juce::AudioBuffer<float>& buffer, float magnitude, float rms)
{
    expectAudioBuffer (ut, buffer, 0, buffer.getNumSamples(), magnitude, rms);
}

void expectAudioBufferSplit (juce::UnitTest& ut, const juce::AudioBuffer<float>& buffer, int split,
                             float magnitudeBefore, float rmsBefore, float magnitudeAfter, float rmsAfter)
{
    expectAudioBuffer (ut, buffer, 0, split, magnitudeBefore, rmsBefore);
    expectAudioBuffer (ut, buffer, split, buffer.getNumSamples(), magnitudeAfter, rmsAfter);
}

void logMidiMessageSequence (juce::UnitTest& ut, const juce::MidiMessageSequence& sequence)
{
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto& m = sequence.getEventPointer (i)->message;
        ut.logMessage (m.getDescription() + " - " + juce::String (m.getTimeStamp()));
    }
}

void expectMidiBuffer (juce::UnitTest& ut, const juce::MidiBuffer& buffer, const juce::MidiMessageSequence& expected)
{
    juce::MidiMessageSequence actual;

    for (const auto metadata : buffer)
    {
        auto m = metadata.getMessage();
        m.setTimeStamp (metadata.samplePosition * (1.0 / 44100.0));
        actual.addEvent (m);
    }

    const auto numActual = actual.getNumEvents(), numExpected = expected.getNumEvents();
    ut.expectEquals (numActual, numExpected, "Num MIDI events not equal");

    bool allMatch = true;

    for (int i = 0; i < std::min (numActual, numExpected); ++i)
    {
        const auto a = actual.getEventPointer (i)->message.getDescription();
        const auto e = expected.getEventPointer (i)->message.getDescription();

        if (a != e)
        {
            ut.logMessage ("Event at index " + juce::String (i) + " is:\n\tactual: " + a + "\n\texpected is: " + e);
            allMatch = false;
        }
    }

    for (int i = numActual; i < numExpected; ++i)
    {
        const auto& m = expected.getEventPointer (i)->message;
        ut.logMessage ("Missing event at index " + juce::String (i) + " is:\n\texpected is: "
                       + m.getDescription() + ", " + juce::String (m.getTimeStamp()));
    }

    for (int i = numExpected; i < numActual; ++i)
    {
        const auto& m = actual.getEventPointer (i)->message;
        ut.logMessage ("Extra event at index " + juce::String (i) + " is:\n\tactual is: "
                       + m.getDescription() + ", " + juce::String (m.getTimeStamp()));
    }

    ut.expect (allMatch, "MIDI sequence contents not equal");

    if (! allMatch)
    {
        ut.logMessage ("Actual:");
        logMidiMessageSequence (ut, actual);
        ut.logMessage ("Expected:");
        logMidiMessageSequence (ut, expected);
    }
}

} // namespace quorvalen::graph::test_utilities
