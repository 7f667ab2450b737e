#include "graph/front/ProcessState.h"

#include <algorithm>

namespace quorvalen::engine
{

ProcessState::ProcessState (graph::PlayHeadState& state)
    : playHeadState (state)
{
}

void ProcessState::setTempoChangeTimes (std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    tempoChangeTimes = std::move (times);
    tempoPosition = -1;
}

void ProcessState::setTempoSequence (const core::tempo::Sequence* sequence)
{
    tempoSequence = sequence;
    tempoCursor.reset();
    std::vector<double> times;

    if (sequence != nullptr)
    {
        tempoCursor.emplace (*sequence);

        for (auto& section : sequence->getSections())
            if (section.startTime > 0.0)
                times.push_back (section.startTime);
    }

    setTempoChangeTimes (std::move (times));
}

ProcessState::SyncRange ProcessState::getSyncRange() const noexcept
{
    for (;;)
    {
        const auto before = syncSequence.load (std::memory_order_acquire);

        if ((before & 1u) == 0)
        {
            const auto copy = syncRange;
            std::atomic_thread_fence (std::memory_order_acquire);

            if (syncSequence.load (std::memory_order_relaxed) == before)
                return copy;
        }

        graph::pauseHint();
    }
}

void ProcessState::publishSyncRange (graph::SampleRange referenceRange)
{
    const auto& playHead = playHeadState.playHead;
    const auto [syncReference, syncTimeline] = playHead.getSyncPoint();
    const auto old = syncRange.end;

    SyncRange next;
    next.start = old;
    next.start.time = editTimeRange.getStart();
    next.start.beat = editBeatRange.getStart();
    next.end.referenceSamplePosition = referenceRange.getEnd();
    next.end.monotonicBeat = old.monotonicBeat + editBeatRange.getLength();
    next.end.unloopedTime = sampleRate > 0 ? (double) (syncTimeline + (referenceRange.getEnd() - syncReference) * playHead.getSpeed()) / sampleRate
                                           : 0.0;
    next.end.time = editTimeRange.getEnd();
    next.end.beat = editBeatRange.getEnd();

    syncSequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    syncRange = next;
    syncSequence.fetch_add (1, std::memory_order_release);
}

double ProcessState::beatAtCursor() const noexcept
{
    const auto& section = tempoSequence->getSections()[tempoCursor->getSectionIndex()];
    return (tempoCursor->getTime().inSeconds() - section.startTime) * section.beatsPerSecond + section.startBeat;
}

void ProcessState::update (graph::SampleRange referenceRange, int updateType, double newSampleRate)
{
    auto& playHead = playHeadState.playHead;

    if (newSampleRate != sampleRate)
    {
        sampleRate = newSampleRate;
        playHead.setScrubLength ((juce::int64) (0.08 * sampleRate + 0.5));
    }

    playHead.setReferenceSampleRange (referenceRange);

    if (updateType == 1)
        playHeadState.update (referenceRange);

    numSamples = referenceRange.getLength();
    referenceSampleRange = referenceRange;
    timelineSampleRange = playHead.toTimelineRanges (referenceRange).firstRange;

    if (sampleRate > 0)
        editTimeRange = { timelineSampleRange.getStart() / sampleRate, timelineSampleRange.getEnd() / sampleRate };

    if (! tempoChangeTimes.empty())
    {
        const auto start = editTimeRange.getStart();
        const auto it = std::upper_bound (tempoChangeTimes.begin(), tempoChangeTimes.end(), start);
        tempoPosition = (int) (it - tempoChangeTimes.begin()) - 1;
    }

    if (tempoCursor)
    {
        tempoCursor->moveTo (core::TimePosition::fromSeconds (editTimeRange.getStart()));
        const auto startBeat = beatAtCursor();
        tempoCursor->moveTo (core::TimePosition::fromSeconds (editTimeRange.getEnd()));
        editBeatRange = { startBeat, std::max (startBeat, beatAtCursor()) };
    }

    if (updateType == 1)
        publishSyncRange (referenceRange);

    if (updateType == 1 && listener)
        listener();
}

std::optional<double> ProcessState::getNextTempoChangeAfter (double seconds) const noexcept
{
    const auto it = std::upper_bound (tempoChangeTimes.begin(), tempoChangeTimes.end(), seconds);

    if (it == tempoChangeTimes.end())
        return std::nullopt;

    return *it;
}

} // namespace quorvalen::engine
