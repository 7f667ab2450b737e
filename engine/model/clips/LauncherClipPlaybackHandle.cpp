#include "engine/model/clips/LauncherClipPlaybackHandle.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    core::BeatPosition beat (double b) noexcept     { return core::BeatPosition::fromBeats (b); }
    core::BeatRange range (double s, double e) noexcept  { return core::BeatRange (beat (s), beat (e)); }

    /** The remainder of x / m in [0, m), also for a negative x. */
    double positiveModulo (double x, double m) noexcept
    {
        const auto r = std::fmod (x, m);
        return r < 0.0 ? r + m : r;
    }
}

bool LauncherClipPlaybackHandle::isPlayingAt (core::BeatPosition t) const noexcept
{
    if (! playStart)
        return false;

    if (looping)
        return loopEnd > loopStart && t >= *playStart;

    return *playStart <= t && t < *playStart + core::BeatDuration::fromBeats (sourceEnd - sourceStart);
}

double LauncherClipPlaybackHandle::getProgressAt (core::BeatPosition t) const noexcept
{
    if (! isPlayingAt (t))
        return 0.0;

    const auto sincePlayStart = core::rawValue (t - *playStart);

    if (looping)
    {
        const auto loopLength = loopEnd - loopStart;
        return positiveModulo (sincePlayStart + loopOffset, loopLength) / loopLength;
    }

    return sincePlayStart / (sourceEnd - sourceStart);
}

LauncherClipPlaybackHandle::PlaybackRanges LauncherClipPlaybackHandle::getPlaybackRanges (core::BeatPosition blockStart,
                                                                                          core::BeatPosition blockEnd) const noexcept
{
    PlaybackRanges result;

    if (! playStart)
        return result;

    const auto a = core::rawValue (blockStart);
    const auto b = core::rawValue (blockEnd);
    const auto p = core::rawValue (*playStart);

    if (! looping)
    {
        const auto clipEnd = p + (sourceEnd - sourceStart);

        // A source of no length has nothing to play.
        if (clipEnd <= p || b <= p || a >= clipEnd)
            return result;

        if (a < p)
        {
            // The play begins inside the block.
            result.first = range (a - p + sourceStart, sourceStart);
            result.second = range (sourceStart, sourceStart + (b - p));
            result.secondPlayed = true;
        }
        else if (b <= clipEnd)
        {
            result.first = range (sourceStart + (a - p), sourceStart + (b - p));
            result.firstPlayed = true;
        }
        else
        {
            // The source runs out inside the block.
            result.first = range (a + sourceEnd - clipEnd, sourceEnd);
            result.firstPlayed = true;
            result.second = range (sourceEnd, b + sourceEnd - clipEnd);
        }

        return result;
    }

    const auto loopLength = loopEnd - loopStart;

    // An empty loop range has nothing to repeat (and would divide by zero).
    if (loopLength <= 0.0 || p > b)
        return result;

    const auto playStartInSource = loopStart + loopOffset;

    if (a < p)
    {
        result.first = range (a - p + playStartInSource, playStartInSource);
        result.second = range (playStartInSource, playStartInSource + (b - p));
        result.secondPlayed = true;
        return result;
    }

    // The play start maps to loopStart + loopOffset and every loop length after it wraps.
    const auto toSource = [&] (double t) { return loopStart + positiveModulo (t - (p - loopOffset), loopLength); };
    const auto sa = toSource (a);
    const auto sb = toSource (b);

    if (sb > sa)
    {
        result.first = range (sa, sb);
        result.firstPlayed = true;
    }
    else
    {
        result.first = range (sa, loopEnd);
        result.second = range (loopStart, sb);
        result.firstPlayed = true;
        result.secondPlayed = true;
    }

    return result;
}

} // namespace quorvalen::engine
