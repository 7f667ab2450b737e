#pragma once

#include "core/Range.h"

#include <optional>

namespace quorvalen::engine
{

/**
    Maps the edit-beat blocks that a launched clip plays onto beats of the
    clip's source.

    Given the edit beat at which the clip's play began, it says which part of
    the source (or of its loop) a block of edit beats plays, whether the clip
    sounds at a beat, and how far through the clip or the loop playback is.
    A plain value; every operation is constant, allocation-free and safe on
    the audio thread. All positions are in beats.
*/
struct LauncherClipPlaybackHandle
{
    /** The source ranges that one block of edit beats plays. */
    struct PlaybackRanges
    {
        core::BeatRange first, second;      ///< in source beats; empty (0, 0) when unused
        bool firstPlayed = false;           ///< the first range sounds
        bool secondPlayed = false;          ///< the second range sounds
    };

    double sourceStart = 0.0;   ///< start of the clip's source range
    double sourceEnd = 0.0;     ///< end of the clip's source range
    double loopStart = 0.0;     ///< start of the loop range in the source
    double loopEnd = 0.0;       ///< end of the loop range in the source
    double loopOffset = 0.0;    ///< beat within the loop at which playback begins, counted from loopStart
    bool looping = false;       ///< the clip plays its loop range over and over
    std::optional<core::BeatPosition> playStart;    ///< edit beat at which the play began; none while stopped

    /**
        True when the clip sounds at an edit beat: a looping clip from its play
        start on, a one-shot clip for the length of its source. A looping clip
        with an empty loop range never sounds.
    */
    bool isPlayingAt (core::BeatPosition t) const noexcept;

    /**
        How far through the clip (one-shot) or through the loop (looping) the
        play is at an edit beat, from 0 up to 1; 0 when the clip is not playing there.
    */
    double getProgressAt (core::BeatPosition t) const noexcept;

    /** The source ranges that the block of edit beats [a, b) plays, and which of them sound. */
    PlaybackRanges getPlaybackRanges (core::BeatPosition a, core::BeatPosition b) const noexcept;
};

} // namespace quorvalen::engine
