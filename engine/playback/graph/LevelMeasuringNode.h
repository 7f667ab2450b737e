#pragma once

#include "engine/playback/LevelMeasurer.h"
#include "engine/playback/graph/QuorvalenEngineNode.h"
#include "graph/Node.h"

namespace quorvalen::engine
{

/**
    Passes its input through unchanged (its output is the input's buffer) and
    feeds every block, audio and MIDI, to a LevelMeasurer that meters read on
    the message thread. The playback context puts one in front of each output
    device.
*/
class LevelMeasuringNode final : public graph::Node
{
public:
    /** The measurer must outlive the node. */
    LevelMeasuringNode (std::unique_ptr<graph::Node> input, LevelMeasurer&);

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

protected:
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<graph::Node> input;
    LevelMeasurer& measurer;
};

//==============================================================================
/**
    A LevelMeasurer that several graphs feed at once: each adds its output into
    one shared two-channel sum, and the first graph to start the next block
    measures that sum and empties it. The application creates it and gives it
    to the edits whose levels are to be combined.
*/
class SharedLevelMeasurer : public juce::ReferenceCountedObject,
                            public LevelMeasurer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<SharedLevelMeasurer>;

    SharedLevelMeasurer() = default;

    /** Makes the sum hold at least numFrames frames (old contents are dropped when it grows). */
    void ensureBufferSize (int numFrames);

    /** Measures and empties the sum once per block start time; later calls with the same time do nothing. */
    void startNextBlock (double blockStartSeconds);

    /** Adds the first two channels of a block into the sum (a mono block goes to the left only). */
    void addBuffer (const vrik::buffer::BufferView&, int numFrames);

    /** The sum as it stands (for tests and diagnostics; not thread safe). */
    const juce::AudioBuffer<float>& getSumBuffer() const noexcept   { return sumBuffer; }

private:
    juce::SpinLock lock;
    double lastBlockStart = std::numeric_limits<double>::quiet_NaN();
    juce::AudioBuffer<float> sumBuffer { 2, 0 };

    void ensureSizeLocked (int numFrames);
};

/**
    Passes its input through unchanged and adds it into a SharedLevelMeasurer;
    at the start of each block it lets the measurer measure the previous
    block's sum (once, whichever feeding graph gets there first).
*/
class SharedLevelMeasuringNode final : public graph::Node
{
public:
    SharedLevelMeasuringNode (SharedLevelMeasurer::Ptr, std::unique_ptr<graph::Node> input);
    ~SharedLevelMeasuringNode() override;

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void onBlockStart (graph::SampleRange) override;
    void process (graph::BlockContext&) override;

private:
    SharedLevelMeasurer::Ptr measurer;
    std::unique_ptr<graph::Node> input;
    double sampleRate = 44100.0;
};

} // namespace quorvalen::engine
