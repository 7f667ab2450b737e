#pragma once

#include "graph/players/LockFreeMultiThreadedNodePlayer.h"
#include "graph/players/NodePlayer.h"
#include "graph/utilities/PerformanceMeasurement.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::graph::test_utilities
{

/** One sample rate and block size a rendering test is repeated for. */
struct TestSetup
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool randomiseBlockSizes = false;
    juce::Random random;
};

/** The 24 set-ups: rates 44100, 48000, 96000 by block sizes 64, 256, 512, 1024, fixed then random. */
std::vector<TestSetup> getTestSetups (juce::UnitTest&);

/** "Test setup: sample rate SR, block size BS, random blocks RND". */
juce::String getDescription (const TestSetup&);

/** The rendered audio and MIDI of a test. */
struct TestContext
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

//==============================================================================
/**
    Any player a test renders through: the single-threaded player or the
    multi-threaded one with a chosen pool strategy and worker count.
*/
class TestPlayer
{
public:
    virtual ~TestPlayer() = default;
    virtual void prepareToPlay (double sampleRate, int blockSize) = 0;
    virtual int process (const BlockContext&) = 0;
    virtual void setNode (std::unique_ptr<Node> root, double sampleRate, int blockSize) = 0;
    virtual double getSampleRate() const = 0;
    virtual int getBlockSize() const = 0;
};

/** Creates a player around a root; the player prepares it on prepareToPlay. */
using PlayerFactory = std::function<std::unique_ptr<TestPlayer> (std::unique_ptr<Node>)>;

/** The single-threaded player. */
PlayerFactory makeSingleThreadedPlayerFactory();

/** The lock-free player with a pool strategy, worker count and optional buffer pool. */
PlayerFactory makeLockFreePlayerFactory (ThreadPoolStrategy, size_t numWorkers, bool useBufferPool);

//==============================================================================
/**
    Renders a graph block by block through a player and keeps the rendered
    audio and MIDI. Blocks are random in length (1 to block size - 1) when the
    set-up asks for it. The audio is kept in memory as it is rendered.
*/
class TestProcess
{
public:
    TestProcess (std::unique_ptr<TestPlayer>, TestSetup, int numChannels);

    /** Renders this many frames (at most what is left of the 5 s). */
    bool process (int numFrames);

    /** Everything rendered so far; the same object on every call. */
    std::shared_ptr<TestContext> getTestContext();

    TestPlayer& getPlayer()                                 { return *player; }
    void setPlayer (std::unique_ptr<TestPlayer> p)          { player = std::move (p); }
    void setPlayHead (PlayHead* p) noexcept                 { playHead = p; }
    int getNumProcessMisses() const noexcept                { return numProcessMisses; }
    int getNumSamplesToProcess() const noexcept             { return numSamplesToProcess; }

private:
    std::unique_ptr<TestPlayer> player;
    TestSetup testSetup;
    int numChannels = 0;
    double durationInSeconds = 5.0;
    PlayHead* playHead = nullptr;
    std::shared_ptr<TestContext> context;
    juce::AudioBuffer<float> rendered;
    vrik::buffer::AllocatedBuffer buffer;
    MidiMessageArray midi;
    int numSamplesToProcess = 0;
    int numSamplesProcessed = 0;
    int numProcessMisses = 0;
    PerformanceMeasurement timing { "TestProcess", -1, false };
};

/** Renders 5 s of a graph through a new player from the factory (the single-threaded one by default). */
std::shared_ptr<TestContext> createBasicTestContext (std::unique_ptr<Node>, const TestSetup&, int numChannels,
                                                     const PlayerFactory& = makeSingleThreadedPlayerFactory());

//==============================================================================
/** Checks magnitude and RMS of channel 0 (tolerance 0.01). */
void expectAudioBuffer (juce::UnitTest&, const juce::AudioBuffer<float>&, float magnitude, float rms);

/** The same over frames [start, end). */
void expectAudioBuffer (juce::UnitTest&, const juce::AudioBuffer<float>&, int start, int end, float magnitude, float rms);

/** Checks frames before and from the split separately. */
void expectAudioBufferSplit (juce::UnitTest&, const juce::AudioBuffer<float>&, int split,
                             float magnitudeBefore, float rmsBefore, float magnitudeAfter, float rmsAfter);

/** Compares the event count and the order of the message descriptions (not the times). */
void expectMidiBuffer (juce::UnitTest&, const juce::MidiBuffer&, const juce::MidiMessageSequence& expected);

void logMidiMessageSequence (juce::UnitTest&, const juce::MidiMessageSequence&);

/** Magnitude and RMS of one channel over frames [start, end). */
std::pair<float, float> getMagnitudeAndRms (const juce::AudioBuffer<float>&, int channel, int start, int end);

} // namespace quorvalen::graph::test_utilities
