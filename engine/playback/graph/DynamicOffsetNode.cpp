#include "engine/playback/graph/DynamicOffsetNode.h"

#include <cmath>
#include <limits>

namespace quorvalen::engine
{

std::unique_ptr<ProcessState> DynamicOffsetNode::createNestedProcessState (ProcessState& parent)
{
    auto nested = std::make_unique<ProcessState> (parent.playHeadState);
    nested->setTempoSequence (parent.getTempoSequence());
    nested->setSpeedFactor (parent.getSpeedFactor());
    return nested;
}

DynamicOffsetNode::DynamicOffsetNode (ProcessState& parent, std::unique_ptr<ProcessState> nested,
                                      EditItemID id, BeatRange clipRange, BeatRange loopRange, BeatDuration offset,
                                      std::vector<std::unique_ptr<graph::Node>> outputs)
    : QuorvalenEngineNode (parent),
      nestedState (std::move (nested)),
      clipID (id),
      clipStart (clipRange.getStart().inBeats()), clipEnd (clipRange.getEnd().inBeats()),
      loopStart (loopRange.getStart().inBeats()), loopEnd (loopRange.getEnd().inBeats()),
      clipOffset (offset.inBeats()),
      outputNodes (std::move (outputs))
{
    jassert (nestedState != nullptr);

    // Links within the sub-graph are resolved here, as the builder does for a
    // whole graph, then every node is listed once in processing order.
    for (auto& output : outputNodes)
    {
        for (;;)
        {
            const auto nodes = graph::listNodes (*output, graph::ListingOrder::inputsFirst);
            std::unordered_map<size_t, std::any> cache;
            graph::RewritePass pass { *output, nodes, cache, false };
            bool changed = false;

            for (auto* n : nodes)
            {
                const auto result = n->rewrite (pass);
                changed = changed || result != graph::RewriteResult::unchanged;

                if (result == graph::RewriteResult::restartPass)
                    break;
            }

            if (! changed)
                break;
        }

        for (auto* n : graph::listNodes (*output, graph::ListingOrder::inputsFirst))
            if (std::find (nestedNodes.begin(), nestedNodes.end(), n) == nestedNodes.end())
                nestedNodes.push_back (n);
    }

    for (auto* n : nestedNodes)
    {
        n->setNumConsumers (0);

        if (auto* offsettable = dynamic_cast<DynamicallyOffsettableNodeBase*> (n))
            offsettableNodes.push_back (offsettable);

        if (n->getInputs().empty())
            readinessNodes.push_back (n);
    }

    for (auto* n : nestedNodes)
        for (auto* input : n->getInputs())
            input->setNumConsumers (input->getNumConsumers() + 1);
}

graph::NodeTraits DynamicOffsetNode::getTraits() const
{
    graph::NodeTraits traits;

    for (auto& output : outputNodes)
    {
        const auto t = output->getTraits();
        traits.producesAudio = traits.producesAudio || t.producesAudio;
        traits.producesMidi = traits.producesMidi || t.producesMidi;
        traits.channelCount = std::max (traits.channelCount, t.channelCount);
        traits.latencySamples = std::max (traits.latencySamples, t.latencySamples);
    }

    traits.identityHash = (size_t) ((clipID.getRawID() + 0x72FBE1D305F9F192ull) ^ 0x7610D5901A6799E3ull);
    return traits;
}

bool DynamicOffsetNode::inputsReady()
{
    for (auto* n : readinessNodes)
        if (! n->inputsReady())
            return false;

    return true;
}

void DynamicOffsetNode::setDynamicBeatOffset (BeatDuration offset)
{
    const auto newOffset = offset.inBeats();

    if (std::abs (newOffset - dynamicBeatOffset.load (std::memory_order_relaxed)) >= std::numeric_limits<double>::min())
        dynamicBeatOffset.store (newOffset, std::memory_order_relaxed);
}

void DynamicOffsetNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    sampleRate = info.sampleRate;

    // The nested nodes keep storage of their own rather than drawing from the
    // graph's pool: the pool hands a buffer back as soon as its node's own use
    // ends, and nothing in the outer graph holds a use on the nested outputs
    // while this node sums them.
    const graph::PlaybackInitialisationInfo nestedInfo { info.sampleRate, info.blockSize, info.graph, info.previousGraph,
                                                         {}, {}, false };

    for (auto* n : nestedNodes)
        n->setUpForPlayback (nestedInfo);
}

void DynamicOffsetNode::onBlockStart (graph::SampleRange referenceRange)
{
    for (auto* n : nestedNodes)
        n->resetForBlock (referenceRange);
}

void DynamicOffsetNode::process (graph::BlockContext& bc)
{
    const auto& parent = getProcessState();
    const auto* sequence = parent.getTempoSequence();

    // Without a tempo sequence there are no beats to place the clip at.
    if (sequence == nullptr || bc.numFrames == 0)
        return;

    const auto beats = parent.getEditBeatRange();
    const auto s = beats.getStart(), e = beats.getEnd();
    const auto D = dynamicBeatOffset.load (std::memory_order_relaxed);

    if (e <= clipStart + D || s >= clipEnd + D)
        return;

    const auto origin = clipStart + 2.0 * D - clipOffset;
    const auto length = loopEnd - loopStart;
    const auto rs = bc.referenceRange.getStart();
    const auto referenceLength = bc.referenceRange.getLength();

    auto renderFraction = [&] (double x, double y)
    {
        const auto p1 = std::clamp ((x - s) / (e - s), 0.0, 1.0);
        const auto p2 = std::max (p1, std::clamp ((y - s) / (e - s), 0.0, 1.0));
        const auto f = (uint32_t) std::llround (p1 * bc.numFrames);
        const auto g = (uint32_t) std::llround (p2 * bc.numFrames);

        if (f >= g)
            return;

        const auto start = rs + std::llround (p1 * (double) referenceLength);
        const graph::SampleRange range { start, std::max (start, rs + std::llround (p2 * (double) referenceLength)) };

        for (auto* n : nestedNodes)
            n->resetForBlock (range);

        renderSection (bc, f, g, range, x, origin);
    };

    if (length > 0)
    {
        const auto boundary = origin + (std::trunc ((s - origin) / length) + 1.0) * length;

        if (s < boundary && boundary < e)
        {
            renderFraction (s, boundary);
            renderFraction (boundary, e);
            silenceOutsideClip (bc, D);
            return;
        }
    }

    renderSection (bc, 0, bc.numFrames, bc.referenceRange, s, origin);
    silenceOutsideClip (bc, D);
}

void DynamicOffsetNode::renderSection (graph::BlockContext& block, uint32_t firstFrame, uint32_t endFrame,
                                       graph::SampleRange sectionRange, double startBeat, double origin)
{
    const auto& parent = getProcessState();
    const auto& sequence = *parent.getTempoSequence();
    const auto length = loopEnd - loopStart;
    const auto cycleOffset = origin - loopStart + (length > 0 ? std::trunc ((startBeat - origin) / length) * length : 0.0);

    core::tempo::Sequence::Position cursor (sequence);
    const auto t0 = sequence.toTime (BeatPosition::fromBeats (origin));
    cursor.moveTo (t0);
    cursor.advanceBeats (BeatDuration::fromBeats (cycleOffset));
    const auto timeOffset = cursor.getTime().inSeconds() - t0.inSeconds();

    nestedState->setSpeedFactor (parent.getSpeedFactor());
    nestedState->update (sectionRange, 0, parent.getSampleRate() > 0 ? parent.getSampleRate() : sampleRate);

    for (auto* n : offsettableNodes)
    {
        n->setDynamicBeatOffset (BeatDuration::fromBeats (cycleOffset));
        n->setDynamicTimeOffset (TimeDuration::fromSeconds (timeOffset));
    }

    const auto numFrames = endFrame - firstFrame;

    for (auto* n : nestedNodes)
        n->runBlock (numFrames, sectionRange);

    const auto view = block.audio.hasStorage() ? block.audio.getFrameRange (firstFrame, endFrame) : block.audio;
    const auto midiOffset = firstFrame / (sampleRate > 0 ? sampleRate : 44100.0);
    int numMidiSources = block.midi.isEmpty() ? 0 : 1;

    for (auto& output : outputNodes)
    {
        const auto out = output->getOutput();

        if (view.hasStorage() && out.audio.hasStorage())
            vrik::buffer::addIntersection (view, out.audio);

        if (! out.midi.isEmpty())
        {
            ++numMidiSources;
            block.midi.mergeFromWithOffset (out.midi, midiOffset);
        }
        else if (out.midi.isAllNotesOff)
        {
            block.midi.isAllNotesOff = true;
        }
    }

    if (numMidiSources > 1)
        block.midi.sortByTimestamp();
}

void DynamicOffsetNode::silenceOutsideClip (graph::BlockContext& bc, double offset)
{
    if (! bc.audio.hasStorage())
        return;

    const auto& parent = getProcessState();
    const auto& sequence = *parent.getTempoSequence();
    const auto rate = parent.getSampleRate() > 0 ? parent.getSampleRate() : sampleRate;
    const auto timeline = parent.getTimelineSampleRange();
    const auto frames = (juce::int64) bc.numFrames;

    // Beats this far out are "no end" (a launcher clip's end is the largest double).
    constexpr double farBeats = 1.0e12;

    auto toSample = [&] (double beat)
    {
        const auto t = sequence.toTime (BeatPosition::fromBeats (beat)).inSeconds() * rate;
        return (juce::int64) (t >= 0 ? t + 0.5 : t - 0.5);
    };

    const auto startSample = toSample (clipStart + offset);
    const auto leading = std::min (startSample - timeline.getStart(), frames);

    if (leading > 0)
        vrik::buffer::clear (bc.audio.getStart ((uint32_t) leading));

    if (clipEnd + offset < farBeats)
    {
        const auto endSample = std::max (toSample (clipEnd + offset), startSample);
        const auto trailing = std::min (timeline.getEnd() - endSample, frames);

        if (trailing > 0)
            vrik::buffer::clear (bc.audio.getFrameRange ((uint32_t) (frames - trailing), (uint32_t) frames));
    }
}

} // namespace quorvalen::engine
