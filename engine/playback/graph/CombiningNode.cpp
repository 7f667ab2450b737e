#include "engine/playback/graph/CombiningNode.h"

#include <cmath>

namespace quorvalen::engine
{

CombiningNode::CombiningNode (EditItemID id, ProcessState& state)
    : QuorvalenEngineNode (state), trackID (id)
{
    traits.identityHash = graph::combineHash (0, id.getRawID());
}

CombiningNode::~CombiningNode() = default;

const core::tempo::Sequence& CombiningNode::getSequence() const
{
    if (auto* s = getProcessState().getTempoSequence())
        return *s;

    // An edit without tempo changes: 120 bpm in 4/4.
    static const core::tempo::Sequence defaultSequence ({}, {}, {}, core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
    return defaultSequence;
}

void CombiningNode::addInput (std::unique_ptr<graph::Node> node, TimeRange range)
{
    const auto& sequence = getSequence();
    addInput (std::move (node), BeatRange (sequence.toBeats (range.getStart()), sequence.toBeats (range.getEnd())));
}

void CombiningNode::addInput (std::unique_ptr<graph::Node> node, BeatRange range)
{
    jassert (node != nullptr);
    const auto start = range.getStart().inBeats(), end = range.getEnd().inBeats();

    if (node == nullptr || start >= end)
        return;

    const auto t = node->getTraits();
    traits.producesAudio = traits.producesAudio || t.producesAudio;
    traits.producesMidi = traits.producesMidi || t.producesMidi;
    traits.channelCount = std::max (traits.channelCount, t.channelCount);
    traits.latencySamples = std::max (traits.latencySamples, t.latencySamples);
    traits.identityHash = graph::combineHash (traits.identityHash, (uint64_t) t.identityHash);

    auto timed = std::make_unique<TimedNode>();
    timed->start = start;
    timed->end = end + endExtensionBeats;
    timed->root = std::move (node);

    for (auto* n = timed->root.get(); n != nullptr;)
    {
        timed->nodes.insert (timed->nodes.begin(), n);
        const auto nodeInputs = n->getInputs();
        n = nodeInputs.empty() ? nullptr : nodeInputs.front();
    }

    auto* timedNode = timed.get();
    auto insertSorted = [start] (auto& list, auto&& item)
    {
        auto it = std::upper_bound (list.begin(), list.end(), start,
                                    [] (double s, const auto& n) { return s < n->start; });
        list.insert (it, std::forward<decltype (item)> (item));
    };

    insertSorted (inputs, std::move (timed));

    const auto& sequence = getSequence();
    const auto startTime = sequence.toTime (BeatPosition::fromBeats (start)).inSeconds();
    const auto endTime = sequence.toTime (BeatPosition::fromBeats (timedNode->end)).inSeconds();
    const auto firstGroup = std::max<juce::int64> (0, (juce::int64) std::trunc (startTime - marginSeconds) / secondsPerGroup);
    const auto lastGroup = std::max<juce::int64> (0, (juce::int64) std::trunc (endTime + marginSeconds) / secondsPerGroup);

    if ((juce::int64) groups.size() <= lastGroup)
        groups.resize ((size_t) lastGroup + 1);

    for (auto g = firstGroup; g <= lastGroup; ++g)
        insertSorted (groups[(size_t) g], timedNode);
}

std::vector<graph::Node*> CombiningNode::getEmbeddedNodes()
{
    std::vector<graph::Node*> all;

    for (auto& input : inputs)
        all.insert (all.end(), input->nodes.begin(), input->nodes.end());

    return all;
}

size_t CombiningNode::getBufferBytes()
{
    auto bytes = scratch.getAllocatedBytes();

    for (auto& input : inputs)
        for (auto* n : input->nodes)
            bytes += n->getBufferBytes();

    return bytes;
}

void CombiningNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    ready = true;
    scratch.resize ({ (uint32_t) std::max (0, traits.channelCount), (uint32_t) std::max (0, info.blockSize) });

    // Every node of every chain renders into the one scratch buffer; nothing
    // is handed back, so the nodes do not count their uses.
    const auto scratchView = scratch.getView();
    graph::PlaybackInitialisationInfo chainInfo { info.sampleRate, info.blockSize, info.graph, info.previousGraph,
                                                  [scratchView] (vrik::buffer::Size size)
                                                  {
                                                      return graph::NodeBuffer { { scratchView.channels, scratchView.offset,
                                                                                   { std::min (size.numChannels, scratchView.getNumChannels()),
                                                                                     scratchView.getNumFrames() } },
                                                                                 {} };
                                                  },
                                                  {}, false };

    for (auto& input : inputs)
    {
        for (auto* n : input->nodes)
        {
            n->setNumConsumers (n == input->root.get() ? 0 : 1);
            n->setUpForPlayback (chainInfo);
        }

        if (! input->nodes.front()->inputsReady())
            ready = false;
    }
}

const std::vector<CombiningNode::TimedNode*>* CombiningNode::getGroupForBlock() const
{
    const auto g = (juce::int64) std::trunc (getProcessState().getEditTimeRange().getStart()) / secondsPerGroup;

    if (g < 0 || g >= (juce::int64) groups.size())
        return nullptr;

    return &groups[(size_t) g];
}

template <typename Fn>
void CombiningNode::forEachActiveInput (const std::vector<TimedNode*>& group, Fn&& fn)
{
    const auto beats = getProcessState().getEditBeatRange();

    for (auto* input : group)
    {
        if (input->end <= beats.getStart())
            continue;

        if (input->start >= beats.getEnd())
            break;

        fn (*input);
    }
}

void CombiningNode::onBlockStart (graph::SampleRange referenceRange)
{
    const auto* group = getGroupForBlock();

    if (group == nullptr)
    {
        ready = true;
        return;
    }

    forEachActiveInput (*group, [&] (TimedNode& input)
    {
        for (auto* n : input.nodes)
            n->resetForBlock (referenceRange);
    });

    ready = true;

    for (auto* input : *group)
        if (! input->nodes.front()->inputsReady())
            ready = false;
}

void CombiningNode::process (graph::BlockContext& bc)
{
    bc.midi.mergeFromAndClear (pendingNoteOffs);
    const auto eventsBefore = bc.midi.size();

    if (const auto* group = getGroupForBlock())
    {
        forEachActiveInput (*group, [&] (TimedNode& input)
        {
            const auto scratchView = scratch.getView();

            if (scratchView.getNumChannels() > 0 && scratchView.getNumFrames() > 0)
                vrik::buffer::clear (scratchView);

            for (auto* n : input.nodes)
                n->runBlock (bc.numFrames, bc.referenceRange);

            const auto out = input.root->getOutput();

            if (bc.audio.hasStorage() && out.audio.hasStorage())
                vrik::buffer::addIntersection (bc.audio, out.audio);

            bc.midi.mergeFrom (out.midi);
        });
    }

    if (bc.midi.size() > eventsBefore && bc.midi.size() > 1)
        bc.midi.sortByTimestamp();
}

} // namespace quorvalen::engine
