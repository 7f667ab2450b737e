#pragma once

#include "core/Time.h"

#include <algorithm>

namespace quorvalen::core
{

/**
    A half-open range [start, end) of positions on a time line.

    The end is never before the start: every way of building a range keeps
    that invariant (a negative length gives an empty range at the start). An
    empty range still has a place on the time line.
*/
template <typename PositionType>
class RangeType
{
public:
    using Position = PositionType;
    using Duration = decltype (PositionType() - PositionType());

    constexpr RangeType() = default;

    /** A range from start to end; an end before the start gives an empty range at the start. */
    constexpr RangeType (Position s, Position e) noexcept : start (s), end (std::max (s, e)) {}

    /** The range between two positions, whichever order they come in. */
    static constexpr RangeType between (Position a, Position b) noexcept
    {
        return a <= b ? RangeType (a, b) : RangeType (b, a);
    }

    /** A range of a length from a start; a negative length gives an empty range. */
    static constexpr RangeType startAndLength (Position s, Duration length) noexcept
    {
        return RangeType (s, s + std::max (length, Duration()));
    }

    static constexpr RangeType endAndLength (Position e, Duration length) noexcept
    {
        return RangeType (e - std::max (length, Duration()), e);
    }

    static constexpr RangeType emptyRange (Position at) noexcept    { return RangeType (at, at); }

    constexpr Position getStart() const noexcept     { return start; }
    constexpr Position getEnd() const noexcept       { return end; }
    constexpr Duration getLength() const noexcept    { return end - start; }
    constexpr Position getCentre() const noexcept    { return start + getLength() / 2.0; }
    constexpr bool isEmpty() const noexcept          { return end == start; }

    /** The same end with another start; a start past the end moves the end with it. */
    constexpr RangeType withStart (Position s) const noexcept      { return RangeType (s, std::max (s, end)); }

    /** The same start with another end; an end before the start moves the start with it. */
    constexpr RangeType withEnd (Position e) const noexcept        { return RangeType (std::min (start, e), e); }

    constexpr RangeType withLength (Duration length) const noexcept { return startAndLength (start, length); }

    constexpr RangeType movedToStartAt (Position s) const noexcept  { return RangeType (s, s + getLength()); }
    constexpr RangeType movedToEndAt (Position e) const noexcept    { return RangeType (e - getLength(), e); }

    /** Grown by an amount at both ends; a negative amount shrinks it as reduced() does. */
    constexpr RangeType expanded (Duration amount) const noexcept
    {
        if (amount < Duration())
            return reduced (-amount);

        return RangeType (start - amount, end + amount);
    }

    /** Shrunk by an amount at both ends; a range shorter than twice the amount collapses to its centre. */
    constexpr RangeType reduced (Duration amount) const noexcept
    {
        if (amount < Duration())
            return expanded (-amount);

        if (getLength() <= amount * 2.0)
            return emptyRange (getCentre());

        return RangeType (start + amount, end - amount);
    }

    /** True when start <= p < end: an empty range contains nothing. */
    constexpr bool contains (Position p) const noexcept            { return start <= p && p < end; }

    /** True when start <= p <= end. */
    constexpr bool containsInclusive (Position p) const noexcept   { return start <= p && p <= end; }

    /** True when the other range lies wholly inside this one. */
    constexpr bool contains (RangeType other) const noexcept       { return start <= other.start && other.end <= end; }

    /** True when the two ranges share some time; ranges that only touch do not overlap. */
    constexpr bool overlaps (RangeType other) const noexcept
    {
        return other.start < end && start < other.end;
    }

    /** The time both ranges cover; an empty range where they do not overlap. */
    constexpr RangeType getIntersectionWith (RangeType other) const noexcept
    {
        const auto s = std::max (start, other.start);
        return RangeType (s, std::max (s, std::min (end, other.end)));
    }

    /** The smallest range that covers both ranges (and any gap between them). */
    constexpr RangeType getUnionWith (RangeType other) const noexcept
    {
        return RangeType (std::min (start, other.start), std::max (end, other.end));
    }

    /** The position clamped into [start, end]. */
    constexpr Position clipPosition (Position p) const noexcept    { return std::clamp (p, start, end); }

    /** The other range clipped to lie inside this one (empty at the nearer edge when they do not overlap). */
    constexpr RangeType clipRange (RangeType other) const noexcept
    {
        return RangeType (clipPosition (other.start), clipPosition (other.end));
    }

    /** The other range moved (not resized) to lie inside this one; one too long for it becomes this range. */
    constexpr RangeType constrainRange (RangeType other) const noexcept
    {
        if (other.getLength() >= getLength())
            return *this;

        if (other.start < start)
            return other.movedToStartAt (start);

        if (other.end > end)
            return other.movedToEndAt (end);

        return other;
    }

    /** Scaled about an anchor position by a factor; a negative factor is taken as zero. */
    constexpr RangeType rescaled (Position anchor, double factor) const noexcept
    {
        factor = std::max (factor, 0.0);
        return RangeType (anchor + (start - anchor) * factor, anchor + (end - anchor) * factor);
    }

    constexpr RangeType operator+ (Duration shift) const noexcept  { return RangeType (start + shift, end + shift); }
    constexpr RangeType operator- (Duration shift) const noexcept  { return RangeType (start - shift, end - shift); }
    constexpr RangeType& operator+= (Duration shift) noexcept      { return *this = *this + shift; }
    constexpr RangeType& operator-= (Duration shift) noexcept      { return *this = *this - shift; }

    friend constexpr bool operator== (RangeType, RangeType) noexcept = default;

private:
    Position start {}, end {};
};

using TimeRange = RangeType<TimePosition>;
using BeatRange = RangeType<BeatPosition>;

} // namespace quorvalen::core
