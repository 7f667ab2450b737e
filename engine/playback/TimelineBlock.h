#pragma once

#include "engine/playback/MonotonicBeat.h"

namespace quorvalen::engine
{

/** One point of the playback time line, in the coordinates the clip launcher works with. */
struct TimelinePoint
{
    MonotonicBeat monotonicBeat;    ///< where the point lies on the ever-increasing beat count
    core::BeatPosition editBeat;    ///< where the point lies on the edit's beat time line
};

/** The start and end of the audio block being processed. */
struct TimelineBlock
{
    TimelinePoint start, end;
};

} // namespace quorvalen::engine
