#include "engine/playback/graph/TrackMutingNode.h"

#include "engine/model/edit/Edit.h"

namespace quorvalen::engine
{

TrackMuteState::TrackMuteState (Track& t)
    : edit (t.edit),
      track (&t),
      isAudible (t.audible.load()),
      processWhileMuted (t.processesWhileMuted()),
      midiPlaysWhileMuted (true)
{
}

TrackMuteState::TrackMuteState (Edit& e)
    : edit (e),
      isAudible (! e.areAnyTracksSolo())
{
}

void TrackMuteState::update() noexcept
{
    const bool playing = track != nullptr ? track->audible.load()
                                          : ! edit.wereAnyTracksSoloAtLastUpdate();

    justMuted = isAudible && ! playing;
    justUnmuted = ! isAudible && playing;
    isAudible = playing;
}

//==============================================================================
TrackMutingNode::TrackMutingNode (std::unique_ptr<TrackMuteState> state, std::unique_ptr<graph::Node> inputNode,
                                  bool honour)
    : muteState (std::move (state)), input (std::move (inputNode)), honourProcessWhileMuted (honour)
{
    jassert (muteState != nullptr && input != nullptr);
}

TrackMutingNode::~TrackMutingNode()
{
    input.reset();
    muteState.reset();
}

graph::NodeTraits TrackMutingNode::getTraits() const
{
    auto traits = input->getTraits();
    const auto v = muteState->track != nullptr ? muteState->track->itemID.getRawID()
                                               : muteState->edit.getProjectItemID().getRawID();
    traits.identityHash = graph::combineHash (traits.identityHash, v);
    return traits;
}

void TrackMutingNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    if (canBorrowInputBuffer (info, *input, getTraits().channelCount))
    {
        useInputBuffers = true;
        setBufferPolicy ({ false, false });
    }
}

void TrackMutingNode::onBlockStart (graph::SampleRange)
{
    muteState->update();
}

void TrackMutingNode::beforeProcess (uint32_t, graph::SampleRange)
{
    if (useInputBuffers)
        borrowInputBuffer (*input);
}

void TrackMutingNode::process (graph::BlockContext& bc)
{
    const auto& state = *muteState;
    bool rampDown = false, rampUp = false, passThrough;

    if (honourProcessWhileMuted && (state.processWhileMuted || state.isAudible))
    {
        passThrough = true;
    }
    else
    {
        rampDown = state.justMuted;
        rampUp = state.justUnmuted;
        passThrough = state.isAudible || state.justMuted;
    }

    auto inputOutput = input->getOutput();

    if (! passThrough)
    {
        if (outputView.hasStorage())
            vrik::buffer::clear (outputView.getStart (std::min (outputView.getNumFrames(), bc.numFrames)));

        bc.midi.clear();
        return;
    }

    bc.midi.clear();
    bc.midi.mergeFrom (inputOutput.midi);

    if (! (rampDown || rampUp))
    {
        useInputOutputAsOutput (*input);
        return;
    }

    const auto& in = inputOutput.audio;
    const auto& out = outputView;

    if (! out.hasStorage() || ! in.hasStorage())
        return;

    vrik::buffer::copyIntersection (out, in);

    const auto M = (float) bc.numFrames;
    const auto start = rampDown ? 1.0f : 0.0f;
    const auto step = (rampDown ? -1.0f : 1.0f) / M;

    for (uint32_t c = 0; c < out.getNumChannels(); ++c)
    {
        auto* samples = out.getChannel (c);

        for (uint32_t i = 0; i < std::min (bc.numFrames, out.getNumFrames()); ++i)
            samples[i] *= start + (float) i * step;
    }
}

//==============================================================================
TimedMutingNode::TimedMutingNode (std::unique_ptr<graph::Node> inputNode, juce::Array<TimeRange> times,
                                  graph::PlayHeadState& state)
    : input (std::move (inputNode)), playHeadState (state), muteTimes (std::move (times))
{
    jassert (input != nullptr);
}

graph::NodeTraits TimedMutingNode::getTraits() const
{
    auto traits = input->getTraits();
    traits.identityHash = 0;
    return traits;
}

void TimedMutingNode::prepareToPlay (const graph::PlaybackInitialisationInfo& info)
{
    sampleRate = info.sampleRate;
}

namespace
{
    juce::int64 roundHalfAwayFromZero (double v) noexcept
    {
        return (juce::int64) (v >= 0 ? v + 0.5 : v - 0.5);
    }
}

void TimedMutingNode::process (graph::BlockContext& bc)
{
    const auto& playHead = playHeadState.playHead;
    const auto timeline = playHead.toTimelineRanges (bc.referenceRange).firstRange;
    const auto t0 = (double) timeline.getStart() / sampleRate;
    const auto t1 = (double) timeline.getEnd() / sampleRate;
    auto inputOutput = input->getOutput();

    bc.midi.clear();
    bc.midi.mergeFrom (inputOutput.midi);

    if (! playHead.isPlaying())
    {
        useInputOutputAsOutput (*input);
        return;
    }

    const auto& out = bc.audio;

    if (! out.hasStorage())
        return;

    if (inputOutput.audio.hasStorage())
        vrik::buffer::copyIntersection (out, inputOutput.audio);

    const auto numFrames = (juce::int64) out.getNumFrames();

    for (const auto& range : muteTimes)
    {
        const auto u = range.getStart().inSeconds(), o = range.getEnd().inSeconds();

        if (o <= t0 || u >= t1)
            continue;

        const auto u2 = std::max (u, t0);
        const auto o2 = std::max (std::min (o, t1), u2);

        if (u2 < o2)
        {
            if (u2 == t0 && o2 == t1)
            {
                vrik::buffer::clear (out);
            }
            else
            {
                const auto start = std::clamp<juce::int64> (roundHalfAwayFromZero ((u2 - t0) * sampleRate), 0, numFrames);
                const auto n = roundHalfAwayFromZero ((o2 - u2) * sampleRate);
                const auto end = std::min (numFrames, start + std::max<juce::int64> (0, n));

                if (end > start)
                    vrik::buffer::clear (out.getFrameRange ((uint32_t) start, (uint32_t) end));
            }
        }

        if (o >= t1)
            break;
    }
}

} // namespace quorvalen::engine
