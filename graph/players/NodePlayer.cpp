#include "graph/players/NodePlayer.h"

namespace quorvalen::graph
{

NodePlayer::NodePlayer (std::unique_ptr<Node> root, PlayHeadState* state)
    : rootToPrepare (std::move (root)), playHeadState (state)
{
}

NodePlayer::~NodePlayer()
{
    prepared.reset();
    rootToPrepare.reset();
}

Node* NodePlayer::getRootNode() const noexcept
{
    if (prepared != nullptr)
        return prepared->rootNode.get();

    return rootToPrepare.get();
}

void NodePlayer::prepareToPlay (double newSampleRate, int newBlockSize)
{
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;

    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    auto old = std::move (prepared);
    auto root = rootToPrepare != nullptr ? std::move (rootToPrepare)
                                         : (old != nullptr ? std::move (old->rootNode) : nullptr);

    prepared = graph_preparation::prepareGraph (std::move (root), nullptr, sampleRate, blockSize, {}, {}, false, false);
}

void NodePlayer::setNode (std::unique_ptr<Node> root, double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    rootToPrepare.reset();

    auto newGraph = graph_preparation::prepareGraph (std::move (root), prepared.get(), sampleRate, blockSize,
                                                     {}, {}, false, false);

    {
        std::scoped_lock sl (lock);
        std::swap (prepared, newGraph);
    }

    newGraph.reset();
}

int NodePlayer::process (const BlockContext& context)
{
    ScopedTryLock sl (lock);

    if (! sl.isLocked() || prepared == nullptr)
        return 0;

    if (playHeadState != nullptr)
    {
        const auto split = playHeadState->playHead.toTimelineRanges (context.referenceRange);

        if (split.split)
        {
            const auto total = split.firstRange.getLength() + split.secondRange.getLength();
            const auto firstFrames = (uint32_t) juce::jlimit<juce::int64> (0, context.numFrames,
                                         total > 0 ? (split.firstRange.getLength() * context.numFrames + total / 2) / total : 0);
            const auto refStart = context.referenceRange.getStart();
            const auto refMid = refStart + split.firstRange.getLength();

            BlockContext first { firstFrames, { refStart, refMid }, context.audio.getStart (firstFrames), context.midi };
            BlockContext second { context.numFrames - firstFrames, { refMid, context.referenceRange.getEnd() },
                                  context.audio.getFrameRange (firstFrames, context.numFrames), context.midi };

            // The second part's MIDI is moved to its place within the caller's block.
            return processNodesInOrder (*prepared, first, 0.0)
                 + processNodesInOrder (*prepared, second, firstFrames / sampleRate);
        }
    }

    return processNodesInOrder (*prepared, context, 0.0);
}

int NodePlayer::processNodesInOrder (NodeGraph& graph, const BlockContext& context, double midiOffsetSeconds)
{
    auto& nodes = graph.nodesInPlayOrder;

    for (auto* node : nodes)
        node->resetForBlock (context.referenceRange);

    auto& root = *graph.rootNode;
    root.addOutputUse();

    int misses = 0;
    size_t numProcessed = 0;

    while (numProcessed < nodes.size())
    {
        for (auto* node : nodes)
        {
            if (! node->isProcessed() && node->inputsReady())
            {
                node->runBlock (context.numFrames, context.referenceRange);
                ++numProcessed;
            }
            else
            {
                ++misses;
            }
        }
    }

    const auto output = root.getOutput();

    if (context.audio.hasStorage() && output.audio.hasStorage())
    {
        const auto numChannels = std::min (context.audio.getNumChannels(), output.audio.getNumChannels());
        const auto numFrames = std::min (context.audio.getNumFrames(), output.audio.getNumFrames());

        for (uint32_t c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::add (context.audio.getChannel (c), output.audio.getChannel (c), (int) numFrames);
    }

    context.midi.mergeFromWithOffset (output.midi, midiOffsetSeconds);
    root.releaseOutput();
    return misses;
}

} // namespace quorvalen::graph
