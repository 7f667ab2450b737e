#pragma once

#include "engine/model/tracks/Track.h"
#include "graph/Node.h"
#include "graph/PlayHead.h"

namespace quorvalen::engine
{

class Edit;

/**
    The mute facts of one track (or of the whole edit) for the current block:
    whether it is heard, whether that changed at this block, and whether its
    contents must be processed while muted. The track's muting node refreshes
    it at the start of every block; other nodes of the track read it during
    their process calls, so every reader sees the same facts for the block.
*/
struct TrackMuteState
{
    /** A track's state, starting from the track's current play flag so that the first block does not ramp. */
    explicit TrackMuteState (Track&);

    /** The edit-level state: heard exactly while no track is soloed. */
    explicit TrackMuteState (Edit&);

    /** Reads the track's play flag (or the edit's solo state) and sets the flags for this block. */
    void update() noexcept;

    Edit& edit;
    Track::Ptr track;
    bool isAudible = true;
    bool justMuted = false;
    bool justUnmuted = false;
    bool processWhileMuted = false;
    bool midiPlaysWhileMuted = false;
};

//==============================================================================
/**
    Applies a track's mute state to its input: passes it through while the
    track is heard, silences audio and MIDI while it is not, and ramps the gain
    linearly over the one block in which the state changes, so muting never
    clicks. With honourProcessWhileMuted, a track whose contents must keep
    processing while muted (a side-chain source) passes through unchanged.
*/
class TrackMutingNode final : public graph::Node
{
public:
    TrackMutingNode (std::unique_ptr<TrackMuteState>, std::unique_ptr<graph::Node> input, bool honourProcessWhileMuted);
    ~TrackMutingNode() override;

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

    /** The state the track's other nodes read. */
    TrackMuteState& getMuteState() noexcept             { return *muteState; }

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void onBlockStart (graph::SampleRange) override;
    void beforeProcess (uint32_t, graph::SampleRange) override;
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<TrackMuteState> muteState;
    std::unique_ptr<graph::Node> input;
    const bool honourProcessWhileMuted;
    bool useInputBuffers = false;
};

//==============================================================================
/**
    Silences given ranges of the edit timeline (seconds, sorted, not
    overlapping) in its input's audio while the play head moves; MIDI passes
    untouched, and a stopped play head passes everything through.
*/
class TimedMutingNode final : public graph::Node
{
public:
    TimedMutingNode (std::unique_ptr<graph::Node> input, juce::Array<TimeRange> muteTimes, graph::PlayHeadState&);

    std::vector<graph::Node*> getInputs() override      { return { input.get() }; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override                         { return input->isProcessed(); }

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<graph::Node> input;
    graph::PlayHeadState& playHeadState;
    juce::Array<TimeRange> muteTimes;
    double sampleRate = 44100.0;
};

} // namespace quorvalen::engine
