#pragma once

#include "engine/playback/readers/TimeStretchReader.h"

#include <utility>
#include <vector>

namespace quorvalen::engine
{

/**
    Makes a clip follow its warp markers. Positions are samples of the warped time
    line at the source's rate; each block positions the stretch stage below at the
    matching source sample and plays at the speed of the marker segment that holds
    the block's first frame.
*/
class WarpReader : public SingleInputAudioReader
{
public:
    /** (source seconds, warped seconds) pairs, ascending in both. */
    using WarpMap = std::vector<std::pair<double, double>>;

    WarpReader (std::unique_ptr<TimeStretchReader> source, WarpMap);

    std::int64_t getPosition() override         { return position; }
    void setPosition (std::int64_t) override;
    void setPosition (TimePosition) override;
    bool readSamples (const vrik::buffer::BufferView&) override;

    /** The source time of a warped time, in seconds. */
    double warpedToSourceTime (double warpedSeconds) const noexcept;

    /** Source seconds per warped second at a warped time: the slope of the
        segment that holds it, 1 outside the markers. */
    double speedAt (double warpedSeconds) const noexcept;

    TimeStretchReader& stretchReader;
    const WarpMap warpMap;

private:
    std::int64_t position = 0;

    /** The first marker whose warped time is at or after t (t inside the markers). */
    WarpMap::const_iterator segmentEnd (double warpedSeconds) const noexcept;
};

} // namespace quorvalen::engine
