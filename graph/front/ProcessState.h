#pragma once

#include "graph/PlayHead.h"
#include "core/Tempo.h"

#include <functional>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

/**
    The per-playback timeline state shared by the nodes of one graph: the
    play-head state, the last update's reference, timeline and edit-time
    ranges, and a position in the list of tempo changes.

    Given the edit's tempo sequence, each update also maps the block to beats
    and, on continuous updates, publishes a SyncRange (where the block starts
    and ends in reference samples, seconds and beats, plus a beat count that
    never jumps back) for readers on other threads.
*/
class ProcessState
{
public:
    explicit ProcessState (graph::PlayHeadState&);

    /** Sets the times of the tempo changes, in seconds (sorted here); an empty list means no tempo sequence. */
    void setTempoChangeTimes (std::vector<double> changeTimesSeconds);

    /**
        Sets the tempo sequence the blocks are mapped to beats with (null for
        none). Its section starts become the tempo change times. The sequence
        must outlive this state or be replaced before it goes.
    */
    void setTempoSequence (const core::tempo::Sequence*);

    const core::tempo::Sequence* getTempoSequence() const noexcept     { return tempoSequence; }

    /** One end of a published block. */
    struct SyncPoint
    {
        juce::int64 referenceSamplePosition = 0;
        double monotonicBeat = 0.0;     // beats played since playback began, never jumping back at loops
        double unloopedTime = 0.0;      // seconds, as if the play head never looped
        double time = 0.0;              // seconds of edit time
        double beat = 0.0;              // beats of edit time
    };

    struct SyncRange
    {
        SyncPoint start, end;
    };

    /** The last published block; safe from any thread (retries while a write is in progress). */
    SyncRange getSyncRange() const noexcept;

    /**
        Updates the state for a reference range. With updateType 1 the
        play-head state's continuity flags are updated too and the listener
        is called.
    */
    void update (graph::SampleRange referenceRange, int updateType, double sampleRate);

    graph::PlayHeadState& playHeadState;

    double getSampleRate() const noexcept                   { return sampleRate; }
    juce::int64 getNumSamples() const noexcept              { return numSamples; }
    graph::SampleRange getReferenceSampleRange() const noexcept { return referenceSampleRange; }
    graph::SampleRange getTimelineSampleRange() const noexcept  { return timelineSampleRange; }
    juce::Range<double> getEditTimeRange() const noexcept   { return editTimeRange; }

    /** The last update's edit time range in beats (unchanged while there is no tempo sequence). */
    juce::Range<double> getEditBeatRange() const noexcept   { return editBeatRange; }

    /** Playback speed factor handed to wave readers (1 unless the owner sets another). */
    double getSpeedFactor() const noexcept                  { return speedFactor; }
    void setSpeedFactor (double f) noexcept                 { speedFactor = f; }

    bool hasTempoSequence() const noexcept                  { return ! tempoChangeTimes.empty(); }

    /** Index of the tempo segment holding the last update's start time (-1 before the first change). */
    int getTempoPosition() const noexcept                   { return tempoPosition; }

    /** The time of the first tempo change strictly after the given time, if any. */
    std::optional<double> getNextTempoChangeAfter (double seconds) const noexcept;

    /** Called after every update of type 1. */
    std::function<void()> listener;

private:
    double sampleRate = 0.0;
    juce::int64 numSamples = 0;
    graph::SampleRange referenceSampleRange, timelineSampleRange;
    juce::Range<double> editTimeRange, editBeatRange;
    double speedFactor = 1.0;
    const core::tempo::Sequence* tempoSequence = nullptr;
    std::optional<core::tempo::Sequence::Position> tempoCursor;
    std::vector<double> tempoChangeTimes;

    SyncRange syncRange;
    std::atomic<uint32_t> syncSequence { 0 };

    void publishSyncRange (graph::SampleRange referenceRange);
    double beatAtCursor() const noexcept;
    int tempoPosition = -1;
};

} // namespace quorvalen::engine
