#pragma once

#include "core/Range.h"

#include <variant>

/*  The engine's time line values that can be given either in seconds or in beats.
    They hold one kind and remember which (index 0 is time, 1 is beats); the edit's
    tempo sequence converts between the kinds. */
namespace quorvalen::engine
{

using core::TimePosition;
using core::TimeDuration;
using core::BeatPosition;
using core::BeatDuration;
using core::TimeRange;
using core::BeatRange;

/** A position given in seconds or in beats. */
using EditPosition = std::variant<TimePosition, BeatPosition>;

/** A length given in seconds or in beats. */
using EditDuration = std::variant<TimeDuration, BeatDuration>;

/** A range given in seconds or in beats. */
struct EditTimeRange
{
    EditTimeRange() = default;
    EditTimeRange (TimeRange r) : range (r) {}
    EditTimeRange (BeatRange r) : range (r) {}

    /** A range of the kind of its start; both ends must be of one kind. */
    static EditTimeRange between (TimePosition a, TimePosition b)   { return TimeRange::between (a, b); }
    static EditTimeRange between (BeatPosition a, BeatPosition b)   { return BeatRange::between (a, b); }

    bool isBeats() const noexcept           { return range.index() == 1; }
    bool isTime() const noexcept            { return range.index() == 0; }

    /** The held range; asking for the kind it does not hold throws std::bad_variant_access. */
    TimeRange getTimeRange() const          { return std::get<TimeRange> (range); }
    BeatRange getBeatRange() const          { return std::get<BeatRange> (range); }

    EditPosition getStart() const
    {
        return isTime() ? EditPosition (getTimeRange().getStart()) : EditPosition (getBeatRange().getStart());
    }

    EditPosition getEnd() const
    {
        return isTime() ? EditPosition (getTimeRange().getEnd()) : EditPosition (getBeatRange().getEnd());
    }

    EditDuration getLength() const
    {
        return isTime() ? EditDuration (getTimeRange().getLength()) : EditDuration (getBeatRange().getLength());
    }

    friend bool operator== (const EditTimeRange&, const EditTimeRange&) = default;

    std::variant<TimeRange, BeatRange> range;
};

inline bool isBeats (const EditPosition& p) noexcept    { return p.index() == 1; }
inline bool isTime (const EditPosition& p) noexcept     { return p.index() == 0; }
inline bool isBeats (const EditDuration& d) noexcept    { return d.index() == 1; }
inline bool isTime (const EditDuration& d) noexcept     { return d.index() == 0; }

} // namespace quorvalen::engine
