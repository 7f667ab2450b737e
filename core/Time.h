#pragma once

#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>

namespace quorvalen::core
{

/** Units of the time line: clock seconds or musical beats. */
struct Seconds {};
struct Beats {};

template <typename Unit> class Duration;

/**
    A point on a time line, in seconds or beats.

    Positions and durations are kept apart by the type system: the difference of
    two positions is a duration, a position moved by a duration is a position,
    and two positions cannot be added. Values may be negative (a pre-roll, a
    negative offset); every operation is exact double arithmetic.
*/
template <typename Unit>
class Position
{
public:
    constexpr Position() = default;

    static constexpr Position fromSeconds (double s) noexcept requires std::same_as<Unit, Seconds>  { return Position (s); }
    static constexpr Position fromBeats (double b) noexcept requires std::same_as<Unit, Beats>      { return Position (b); }

    /** The position of a sample index at a sample rate. */
    static constexpr Position fromSamples (std::int64_t samples, double sampleRate) noexcept requires std::same_as<Unit, Seconds>
    {
        return Position (static_cast<double> (samples) / sampleRate);
    }

    constexpr double inSeconds() const noexcept requires std::same_as<Unit, Seconds>   { return value; }
    constexpr double inBeats() const noexcept requires std::same_as<Unit, Beats>       { return value; }

    /** The distance from b to a. */
    friend constexpr Duration<Unit> operator- (Position a, Position b) noexcept     { return makeDuration (a.value - b.value); }

    constexpr Position& operator+= (Duration<Unit> d) noexcept;
    constexpr Position& operator-= (Duration<Unit> d) noexcept;

    friend constexpr bool operator== (Position, Position) noexcept = default;
    friend constexpr auto operator<=> (Position, Position) noexcept = default;

private:
    constexpr explicit Position (double v) noexcept : value (v) {}

    static constexpr Duration<Unit> makeDuration (double v) noexcept  { return Duration<Unit> (v); }

    template <typename> friend class Duration;
    template <typename U> friend constexpr Position<U> toPosition (Duration<U>) noexcept;
    template <typename U> friend constexpr Duration<U> toDuration (Position<U>) noexcept;

    double value = 0.0;
};

/** A length on a time line, in seconds or beats. Durations may be negative. */
template <typename Unit>
class Duration
{
public:
    constexpr Duration() = default;

    static constexpr Duration fromSeconds (double s) noexcept requires std::same_as<Unit, Seconds>  { return Duration (s); }
    static constexpr Duration fromBeats (double b) noexcept requires std::same_as<Unit, Beats>      { return Duration (b); }

    /** The length of a number of samples at a sample rate. */
    static constexpr Duration fromSamples (std::int64_t samples, double sampleRate) noexcept requires std::same_as<Unit, Seconds>
    {
        return Duration (static_cast<double> (samples) / sampleRate);
    }

    constexpr double inSeconds() const noexcept requires std::same_as<Unit, Seconds>   { return value; }
    constexpr double inBeats() const noexcept requires std::same_as<Unit, Beats>       { return value; }

    constexpr Duration operator-() const noexcept               { return Duration (-value); }
    constexpr Duration& operator+= (Duration d) noexcept        { value += d.value; return *this; }
    constexpr Duration& operator-= (Duration d) noexcept        { value -= d.value; return *this; }
    constexpr Duration& operator*= (double factor) noexcept     { value *= factor; return *this; }
    constexpr Duration& operator/= (double divisor) noexcept    { value /= divisor; return *this; }

    friend constexpr Duration operator+ (Duration a, Duration b) noexcept     { return Duration (a.value + b.value); }
    friend constexpr Duration operator- (Duration a, Duration b) noexcept     { return Duration (a.value - b.value); }
    friend constexpr Duration operator* (Duration d, double f) noexcept       { return Duration (d.value * f); }
    friend constexpr Duration operator* (double f, Duration d) noexcept       { return Duration (d.value * f); }
    friend constexpr Duration operator/ (Duration d, double divisor) noexcept { return Duration (d.value / divisor); }

    /** The ratio of two lengths, a plain number. */
    friend constexpr double operator/ (Duration a, Duration b) noexcept       { return a.value / b.value; }

    friend constexpr Position<Unit> operator+ (Position<Unit> p, Duration d) noexcept { return makePosition (valueOf (p) + d.value); }
    friend constexpr Position<Unit> operator+ (Duration d, Position<Unit> p) noexcept { return makePosition (valueOf (p) + d.value); }
    friend constexpr Position<Unit> operator- (Position<Unit> p, Duration d) noexcept { return makePosition (valueOf (p) - d.value); }

    friend constexpr bool operator== (Duration, Duration) noexcept = default;
    friend constexpr auto operator<=> (Duration, Duration) noexcept = default;

private:
    constexpr explicit Duration (double v) noexcept : value (v) {}

    static constexpr Position<Unit> makePosition (double v) noexcept  { return Position<Unit> (v); }
    static constexpr double valueOf (Position<Unit> p) noexcept       { return p.value; }

    template <typename> friend class Position;
    template <typename U> friend constexpr Position<U> toPosition (Duration<U>) noexcept;
    template <typename U> friend constexpr Duration<U> toDuration (Position<U>) noexcept;

    double value = 0.0;
};

template <typename Unit>
constexpr Position<Unit>& Position<Unit>::operator+= (Duration<Unit> d) noexcept  { value += d.value; return *this; }

template <typename Unit>
constexpr Position<Unit>& Position<Unit>::operator-= (Duration<Unit> d) noexcept  { value -= d.value; return *this; }

using TimePosition = Position<Seconds>;
using TimeDuration = Duration<Seconds>;
using BeatPosition = Position<Beats>;
using BeatDuration = Duration<Beats>;

/** The position that lies a duration after the origin. */
template <typename Unit>
constexpr Position<Unit> toPosition (Duration<Unit> d) noexcept     { return Position<Unit> (d.value); }

/** The distance of a position from the origin. */
template <typename Unit>
constexpr Duration<Unit> toDuration (Position<Unit> p) noexcept     { return Duration<Unit> (p.value); }

/** One second or one beat. */
template <typename Unit>
constexpr Duration<Unit> unitDuration() noexcept
{
    if constexpr (std::same_as<Unit, Seconds>)
        return Duration<Unit>::fromSeconds (1.0);
    else
        return Duration<Unit>::fromBeats (1.0);
}

/** A value of either kind from a number in its own unit. */
template <typename Unit>
constexpr Position<Unit> positionFromRaw (double v) noexcept    { return toPosition (unitDuration<Unit>() * v); }

template <typename Unit>
constexpr Duration<Unit> durationFromRaw (double v) noexcept    { return unitDuration<Unit>() * v; }

template <typename Unit>
constexpr Duration<Unit> abs (Duration<Unit> d) noexcept            { return d < Duration<Unit>() ? -d : d; }

/** The nearest whole sample to a time, halves rounded away from zero. */
inline std::int64_t toSamples (TimePosition t, double sampleRate) noexcept
{
    return static_cast<std::int64_t> (std::llround (t.inSeconds() * sampleRate));
}

inline std::int64_t toSamples (TimeDuration d, double sampleRate) noexcept
{
    return static_cast<std::int64_t> (std::llround (d.inSeconds() * sampleRate));
}

/** The number in the value's own unit (seconds or beats), for code that is generic over both. */
template <typename Unit>
constexpr double rawValue (Position<Unit> p) noexcept   { return toDuration (p) / unitDuration<Unit>(); }

template <typename Unit>
constexpr double rawValue (Duration<Unit> d) noexcept   { return d / unitDuration<Unit>(); }

} // namespace quorvalen::core
