#pragma once

#include "graph/Node.h"

namespace quorvalen::graph
{

/**
    Mixes any number of inputs: audio added sample by sample, MIDI merged and
    sorted by time. While the graph is rewritten it flattens nested summing
    nodes into itself and delays every input that has less latency than the
    slowest one, so that all inputs arrive aligned.
*/
class SummingNode final : public Node
{
public:
    explicit SummingNode (std::vector<std::unique_ptr<Node>> ownedInputs);

    /** The not-owned inputs are summed first, then the owned ones. */
    SummingNode (std::vector<std::unique_ptr<Node>> ownedInputs, std::vector<Node*> notOwnedInputs);

    void addInput (std::unique_ptr<Node>);

    /** Sum in double precision when there are at least two inputs; set before the graph is prepared. */
    void setDoublePrecision (bool shouldUse) noexcept   { useDoublePrecision = shouldUse; }
    bool isUsingDoublePrecision() const noexcept        { return useDoublePrecision; }

    std::vector<Node*> getInputs() override             { return inputs; }
    NodeTraits getTraits() const override;
    bool inputsReady() override;
    RewriteResult rewrite (RewritePass&) override;

protected:
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void process (BlockContext&) override;

private:
    std::vector<std::unique_ptr<Node>> ownedInputs;
    std::vector<Node*> inputs;
    mutable std::optional<NodeTraits> cachedTraits;
    bool useDoublePrecision = false;
    vrik::buffer::AllocatedBufferOf<double> doubleBuffer;

    bool flattenNestedSummingNodes();
    bool compensateLatency();
    void mergeInputMidi (BlockContext&);
};

//==============================================================================
/**
    A delay line for audio and MIDI of a fixed number of samples. A rebuilt graph
    can take over the processor of the graph it replaces, so that the delayed
    signal continues without a new gap.
*/
class LatencyProcessor
{
public:
    explicit LatencyProcessor (int delaySamples);

    /** Sizes the ring for a block and fills it with the delay's worth of silence. */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** Writes all frames of the view or none; false when there is no room. */
    bool writeAudio (const vrik::buffer::BufferView&);
    bool writeSilence (uint32_t numFrames);

    /** Reads the view's frame count when that much is available; otherwise leaves the view as it is. */
    bool readAudio (const vrik::buffer::BufferView&);

    /** Queues the events, delayed by the latency. */
    void writeMidi (const MidiMessageArray&);

    /** Moves the events due within this block to the destination. */
    void readMidi (MidiMessageArray& destination, juce::int64 blockLengthSamples);

    bool hasSameSettings (const LatencyProcessor& other) const noexcept;

    int getDelaySamples() const noexcept        { return delaySamples; }
    int getNumChannels() const noexcept         { return (int) fifoBuffer.getNumChannels(); }
    int getNumReady() const noexcept;

private:
    int delaySamples = 0;
    double sampleRate = 44100.0;
    double delaySeconds = 0.0;

    int capacity = 32;
    std::atomic<int> readPos { 0 }, writePos { 0 };
    vrik::buffer::AllocatedBuffer fifoBuffer { vrik::buffer::Size { 1, 32 } };

    MidiMessageArray pendingMidi;

    int getFreeSpace() const noexcept;
    template <typename Writer> bool write (uint32_t numFrames, Writer&&);
};

//==============================================================================
/** Delays its input's audio and MIDI by a fixed number of samples. */
class LatencyNode final : public Node
{
public:
    LatencyNode (Node* input, int delaySamples);
    LatencyNode (std::unique_ptr<Node> input, int delaySamples);
    LatencyNode (std::shared_ptr<Node> input, int delaySamples);

    std::vector<Node*> getInputs() override     { return { input }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return input->isProcessed(); }

    const LatencyProcessor& getProcessor() const noexcept   { return *processor; }

protected:
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void process (BlockContext&) override;

private:
    std::unique_ptr<Node> ownedInput;
    std::shared_ptr<Node> sharedInput;
    Node* input = nullptr;
    std::shared_ptr<LatencyProcessor> processor;
    int delaySamples = 0;
};

} // namespace quorvalen::graph
