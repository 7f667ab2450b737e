#pragma once

#include "engine/playback/readers/TimeRangeReader.h"

namespace quorvalen::engine
{

/**
    The top of a beat-based clip's chain: maps a range of edit beats onto the
    clip's source beats (clip start, offset, the shared dynamic offset and the beat
    loop) and silences the parts of the block that lie outside the clip.
*/
class EditToClipBeatReader : public SingleInputAudioReader
{
public:
    /** clipStart and clipEnd are the clip's position in edit beats. */
    EditToClipBeatReader (std::unique_ptr<BeatRangeReader>, double clipStartBeat, double clipEndBeat);

    bool read (const vrik::buffer::BufferView&, double startBeat, double endBeat,
               bool isContiguous, double editDuration, double speedFactor);

    /** The stage below (the same object as source). */
    BeatRangeReader& beatRangeReader;
    const double clipStart, clipEnd;
    const std::shared_ptr<BeatDuration> dynamicOffset;
};

/**
    The top of a time-based clip's chain: maps a range of edit seconds onto the
    clip's source seconds (clip start, offset, speed) and silences the parts of the
    block that lie outside the clip.
*/
class EditToClipTimeReader : public SingleInputAudioReader
{
public:
    EditToClipTimeReader (std::unique_ptr<TimeRangeReader>, double clipStart, double clipEnd,
                          double offset, double speedRatio);

    bool read (const vrik::buffer::BufferView&, double start, double end,
               bool isContiguous, double editDuration, double speedFactor);

    /** The stage below (the same object as source). */
    TimeRangeReader& timeRangeReader;
    const double clipStart, clipEnd;
    const double offset;
    const double speedRatio;
};

/** The top reader of a chain: exactly one of the two is set. */
struct EditReader
{
    std::unique_ptr<EditToClipBeatReader> beatReader;
    std::unique_ptr<EditToClipTimeReader> timeReader;

    core::AudioReader& getReader() const noexcept
    {
        if (beatReader != nullptr)
            return *beatReader;

        return *timeReader;
    }
};

} // namespace quorvalen::engine
