#pragma once

#include "core/EditTime.h"

namespace quorvalen::engine
{

/** Where an item sits on the time line: its time range and the distance from the
    start of its content to its start (the offset), all in seconds. */
struct ClipPosition
{
    TimeRange time;
    TimeDuration offset;

    TimePosition getStart() const noexcept          { return time.getStart(); }
    TimePosition getEnd() const noexcept            { return time.getEnd(); }
    TimeDuration getLength() const noexcept         { return time.getLength(); }
    TimeDuration getOffset() const noexcept         { return offset; }

    /** Where the item's content starts: the start less the offset. */
    TimePosition getStartOfSource() const noexcept  { return time.getStart() - offset; }
};

} // namespace quorvalen::engine
