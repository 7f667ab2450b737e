#include "engine/playback/graph/LevelMeasurerProcessingNode.h"


namespace quorvalen::engine
{

LevelMeasurerProcessingNode::LevelMeasurerProcessingNode (std::unique_ptr<graph::Node> inputNode, Plugin::Ptr p,
                                                          LevelMeasurer& m, const juce::CachedValue<bool>& show)
    : input (std::move (inputNode)), plugin (std::move (p)), measurer (m), showMidi (show)
{
    jassert (input != nullptr && plugin != nullptr);
}

LevelMeasurerProcessingNode::~LevelMeasurerProcessingNode()
{
    if (initialised && plugin->initialiseCount.load() != 0)
        plugin->baseClassDeinitialise();

    scratchMidi.clear();
    latencyProcessor.reset();
    plugin = nullptr;
    input.reset();
}

graph::NodeTraits LevelMeasurerProcessingNode::getTraits() const
{
    auto traits = input->getTraits();

    if (traits.identityHash != 0)
        traits.identityHash = graph::combineHash (graph::combineHash (traits.identityHash, plugin->itemID.getRawID()),
                                                  0x33C7AADD80450264ull);

    return traits;
}

void LevelMeasurerProcessingNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    plugin->baseClassInitialise ({ TimePosition(), 0.0, 0 });
    initialised = true;

    const auto inputTraits = input->getTraits();
    const auto ownTraits = getTraits();

    if (info.shareInputBuffers && input->getNumConsumers() == 1 && inputTraits.channelCount >= ownTraits.channelCount)
    {
        canBorrowInput = true;
        setBufferPolicy ({ false, false });
    }

    const auto rootLatency = info.graph.rootNode != nullptr ? info.graph.rootNode->getTraits().latencySamples : 0;
    const auto delay = rootLatency - inputTraits.latencySamples;

    if (delay > 0)
    {
        latencyProcessor = std::make_shared<graph::LatencyProcessor> (delay);
        latencyProcessor->prepare (info.sampleRate, info.blockSize, ownTraits.channelCount);
        scratchAudio.resize ({ (uint32_t) std::max (0, ownTraits.channelCount), (uint32_t) std::max (0, info.blockSize) });
        scratchMidi.reserve (64);
    }
    else
    {
        latencyProcessor.reset();
    }
}

void LevelMeasurerProcessingNode::beforeProcess (uint32_t, graph::SampleRange)
{
    if (canBorrowInput)
        borrowInputBuffer (*input);
}

void LevelMeasurerProcessingNode::measure (const vrik::buffer::BufferView& audio, uint32_t numFrames,
                                           const graph::MidiMessageArray& midi) noexcept
{
    measurer.processBuffer (audio, 0, (int) numFrames);
    measurer.setShowMidi (showMidi.get());
    measurer.processMidi (midi);
}

void LevelMeasurerProcessingNode::process (graph::BlockContext& bc)
{
    auto inputOutput = input->getOutput();
    const auto n = bc.numFrames;

    if (input->getNumConsumers() == 1)
    {
        bc.midi.swapWith (inputOutput.midi);
        useInputOutputAsOutput (*input);
    }
    else
    {
        bc.midi.clear();
        bc.midi.mergeFrom (inputOutput.midi);

        if (bc.audio.hasStorage() && inputOutput.audio.hasStorage())
            vrik::buffer::copyIntersection (bc.audio, inputOutput.audio);
    }

    if (latencyProcessor == nullptr)
    {
        measure (inputOutput.audio, std::min (n, inputOutput.audio.getNumFrames()), bc.midi);
        return;
    }

    if (latencyProcessor->getNumChannels() > 0 && inputOutput.audio.hasStorage())
        latencyProcessor->writeAudio (inputOutput.audio);

    latencyProcessor->writeMidi (bc.midi);
    scratchMidi.clear();

    if (latencyProcessor->getNumReady() >= (int) n && n <= scratchAudio.getNumFrames())
    {
        const auto view = scratchAudio.getView().getStart (n);
        latencyProcessor->readAudio (view);
        latencyProcessor->readMidi (scratchMidi, (juce::int64) n);
        measure (view, n, scratchMidi);
    }
}

} // namespace quorvalen::engine
