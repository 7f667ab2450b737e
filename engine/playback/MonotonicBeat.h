#pragma once

#include "core/Time.h"

#include <compare>

namespace quorvalen::engine
{

/**
    A beat count of the playback time line that only increases while the
    transport runs.

    Unlike the edit's beat, which jumps back when playback loops or is moved,
    the monotonic beat keeps counting, so that a launch or stop requested "at
    beat n" is reached exactly once. Differences of monotonic beats are plain
    beat durations.
*/
struct MonotonicBeat
{
    core::BeatDuration beats;   ///< beats counted since the count began

    static constexpr MonotonicBeat fromBeats (double b) noexcept    { return { core::BeatDuration::fromBeats (b) }; }
    constexpr double inBeats() const noexcept                        { return core::rawValue (beats); }

    friend constexpr core::BeatDuration operator- (MonotonicBeat a, MonotonicBeat b) noexcept   { return a.beats - b.beats; }
    friend constexpr MonotonicBeat operator+ (MonotonicBeat a, core::BeatDuration d) noexcept   { return { a.beats + d }; }
    friend constexpr MonotonicBeat operator- (MonotonicBeat a, core::BeatDuration d) noexcept   { return { a.beats - d }; }

    friend constexpr bool operator== (MonotonicBeat, MonotonicBeat) noexcept = default;
    friend constexpr auto operator<=> (MonotonicBeat, MonotonicBeat) noexcept = default;
};

} // namespace quorvalen::engine
