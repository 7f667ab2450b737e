#include "engine/playback/readers/WarpReader.h"

#include <algorithm>

namespace quorvalen::engine
{

WarpReader::WarpReader (std::unique_ptr<TimeStretchReader> s, WarpMap map)
    : SingleInputAudioReader (nullptr), stretchReader (*s), warpMap (std::move (map))
{
    source = std::move (s);
}

WarpReader::WarpMap::const_iterator WarpReader::segmentEnd (double t) const noexcept
{
    return std::lower_bound (warpMap.begin(), warpMap.end(), t,
                             [] (const std::pair<double, double>& m, double v) { return m.second < v; });
}

double WarpReader::warpedToSourceTime (double t) const noexcept
{
    if (warpMap.empty())
        return t;

    const auto& first = warpMap.front();
    const auto& last = warpMap.back();

    if (t <= first.second)
        return first.first - (first.second - t);

    if (t > last.second)
        return t - last.second + last.first;

    const auto next = segmentEnd (t);
    const auto prev = std::prev (next);
    return prev->first + (t - prev->second) * (next->first - prev->first) / (next->second - prev->second);
}

double WarpReader::speedAt (double t) const noexcept
{
    if (warpMap.empty() || ! (warpMap.front().second < t && t <= warpMap.back().second))
        return 1.0;

    const auto next = segmentEnd (t);
    const auto prev = std::prev (next);
    return (next->first - prev->first) / (next->second - prev->second);
}

void WarpReader::setPosition (std::int64_t p)
{
    if (p == position)
        return;

    position = p;
    const auto r = source->getSampleRate();
    stretchReader.setPosition (secondsToNearestSample (warpedToSourceTime ((double) position / r), r));
}

void WarpReader::setPosition (TimePosition t)
{
    setPosition (secondsToNearestSample (t.inSeconds(), source->getSampleRate()));
}

bool WarpReader::readSamples (const vrik::buffer::BufferView& view)
{
    const auto r = source->getSampleRate();
    stretchReader.setSpeedRatio (speedAt ((double) position / r));
    position += (std::int64_t) view.getNumFrames();
    return stretchReader.readSamples (view);
}

} // namespace quorvalen::engine
