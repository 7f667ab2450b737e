#include "engine/playback/graph/LevelMeasuringNode.h"

namespace quorvalen::engine
{

LevelMeasuringNode::LevelMeasuringNode (std::unique_ptr<graph::Node> inputNode, LevelMeasurer& m)
    : input (std::move (inputNode)), measurer (m)
{
    jassert (input != nullptr);
    // The output is always the input's buffer, so no storage of its own is needed.
    setBufferPolicy ({ false, false });
}

graph::NodeTraits LevelMeasuringNode::getTraits() const
{
    auto traits = input->getTraits();
    traits.identityHash = deriveWrappedNodeID (traits.identityHash, 0x778F17623C14DD10ull);
    return traits;
}

void LevelMeasuringNode::process (graph::BlockContext& bc)
{
    useInputOutputAsOutput (*input);
    auto inputOutput = input->getOutput();

    if (input->getNumConsumers() == 1)
    {
        bc.midi.swapWith (inputOutput.midi);
    }
    else
    {
        bc.midi.clear();
        bc.midi.mergeFrom (inputOutput.midi);
    }

    measurer.processBuffer (inputOutput.audio, 0, (int) input->getFramesProcessed());
    measurer.processMidi (bc.midi);
}

//==============================================================================
void SharedLevelMeasurer::ensureBufferSize (int numFrames)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    ensureSizeLocked (numFrames);
}

void SharedLevelMeasurer::ensureSizeLocked (int numFrames)
{
    if (sumBuffer.getNumChannels() >= 2 && sumBuffer.getNumSamples() >= numFrames)
        return;

    // A block longer than any before: this is the only allocation, and it
    // happens once per new maximum length.
    sumBuffer.setSize (2, numFrames, false, true, false);
    sumBuffer.clear();
}

void SharedLevelMeasurer::startNextBlock (double blockStartSeconds)
{
    const juce::SpinLock::ScopedLockType sl (lock);

    if (blockStartSeconds == lastBlockStart)
        return;

    lastBlockStart = blockStartSeconds;
    processBuffer (sumBuffer, 0, sumBuffer.getNumSamples());

    if (! sumBuffer.hasBeenCleared())
        sumBuffer.clear();
}

void SharedLevelMeasurer::addBuffer (const vrik::buffer::BufferView& view, int numFrames)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    ensureSizeLocked (numFrames);

    if (numFrames <= 0 || ! view.hasStorage())
        return;

    const auto numChannels = std::min<int> ((int) view.getNumChannels(), 2);

    for (int c = 0; c < numChannels; ++c)
    {
        if (sumBuffer.hasBeenCleared())
            sumBuffer.copyFrom (c, 0, view.getChannel ((uint32_t) c), numFrames);
        else
            sumBuffer.addFrom (c, 0, view.getChannel ((uint32_t) c), numFrames);
    }
}

//==============================================================================
SharedLevelMeasuringNode::SharedLevelMeasuringNode (SharedLevelMeasurer::Ptr m, std::unique_ptr<graph::Node> inputNode)
    : measurer (std::move (m)), input (std::move (inputNode))
{
    jassert (measurer != nullptr && input != nullptr);
    setBufferPolicy ({ false, false });
}

SharedLevelMeasuringNode::~SharedLevelMeasuringNode()
{
    input.reset();
    measurer = nullptr;
}

graph::NodeTraits SharedLevelMeasuringNode::getTraits() const
{
    auto traits = input->getTraits();
    traits.identityHash = deriveWrappedNodeID (traits.identityHash, 0xBD57DFEBFBC892F9ull);
    return traits;
}

void SharedLevelMeasuringNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    sampleRate = info.sampleRate;
    measurer->ensureBufferSize (info.blockSize);
}

void SharedLevelMeasuringNode::onBlockStart (graph::SampleRange referenceRange)
{
    measurer->startNextBlock ((double) referenceRange.getStart() / sampleRate);
}

void SharedLevelMeasuringNode::process (graph::BlockContext& bc)
{
    useInputOutputAsOutput (*input);
    auto inputOutput = input->getOutput();

    bc.midi.clear();
    bc.midi.mergeFrom (inputOutput.midi);

    measurer->addBuffer (inputOutput.audio, (int) inputOutput.audio.getNumFrames());
}

} // namespace quorvalen::engine
