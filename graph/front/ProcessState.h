#pragma once

#include "graph/PlayHead.h"

#include <functional>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

/**
    The per-playback timeline state shared by the nodes of one graph: the
    play-head state, the last update's reference, timeline and edit-time
    ranges, and a position in the list of tempo changes.

    The tempo side holds only the times (seconds) of the edit's tempo changes,
    which is what cutting blocks at tempo changes needs; converting times to
    beats belongs to the edit's tempo sequence and is not done here.
*/
class ProcessState
{
public:
    explicit ProcessState (graph::PlayHeadState&);

    /** Sets the times of the tempo changes, in seconds (sorted here); an empty list means no tempo sequence. */
    void setTempoChangeTimes (std::vector<double> changeTimesSeconds);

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
    juce::Range<double> editTimeRange;
    std::vector<double> tempoChangeTimes;
    int tempoPosition = -1;
};

} // namespace quorvalen::engine
