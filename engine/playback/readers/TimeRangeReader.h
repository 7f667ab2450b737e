#pragma once

#include "core/Tempo.h"
#include "engine/playback/readers/AudioReader.h"

#include <memory>

namespace quorvalen::engine
{

/**
    Positions the chain below it at a source time range, hands it the speed of the
    block and reads. The speed goes to the stretch stage when there is one (pitch
    unchanged) and else to the resampler (pitch follows speed).
*/
class TimeRangeReader : public SingleInputAudioReader
{
public:
    TimeRangeReader (std::unique_ptr<core::AudioReader> source,
                     ResamplerReader* resampler, TimeStretchReaderBase* stretchReader);

    /** Reads the source seconds [start, end) into the view. editDuration is the
        block's length in edit seconds; speedFactor scales the playback speed. */
    bool read (const vrik::buffer::BufferView&, double start, double end,
               bool isContiguous, double editDuration, double speedFactor);

    ResamplerReader* const resampler;
    TimeStretchReaderBase* const stretchReader;
};

/** Converts a range of source beats to source seconds through the source's tempo
    sequence and reads it through a TimeRangeReader. It also carries the clip's
    beat loop and offsets, which EditToClipBeatReader uses. */
class BeatRangeReader : public SingleInputAudioReader
{
public:
    BeatRangeReader (std::unique_ptr<TimeRangeReader>, double loopStartBeat, double loopEndBeat,
                     BeatDuration offset, std::shared_ptr<BeatDuration> dynamicOffset,
                     std::shared_ptr<const core::tempo::Sequence> sourceTempo);

    bool read (const vrik::buffer::BufferView&, double startBeat, double endBeat,
               bool isContiguous, double editDuration, double speedFactor);

    /** Source seconds of a source beat. */
    double beatToTime (double beat) const noexcept;

    bool isLooping() const noexcept                     { return loopStart < loopEnd; }

    /** The stage below (the same object as source). */
    TimeRangeReader& timeRangeReader;
    const double loopStart, loopEnd;
    const BeatDuration offset;
    const std::shared_ptr<BeatDuration> dynamicOffset;
    const std::shared_ptr<const core::tempo::Sequence> sourceTempo;
};

} // namespace quorvalen::engine
