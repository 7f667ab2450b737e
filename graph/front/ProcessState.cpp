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
