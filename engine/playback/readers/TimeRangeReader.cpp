#include "engine/playback/readers/TimeRangeReader.h"

namespace quorvalen::engine
{

TimeRangeReader::TimeRangeReader (std::unique_ptr<core::AudioReader> s, ResamplerReader* r, TimeStretchReaderBase* t)
    : SingleInputAudioReader (std::move (s)), resampler (r), stretchReader (t)
{
}

bool TimeRangeReader::read (const vrik::buffer::BufferView& view, double start, double end,
                            bool isContiguous, double editDuration, double speedFactor)
{
    const auto d = end - start;

    // An empty range, or a block with no edit length, is silence (checked before
    // anything divides by the edit duration).
    if (secondsToNearestSample (d, source->getSampleRate()) == 0 || editDuration == 0.0)
    {
        vrik::buffer::clear (view);
        return true;
    }

    const auto speed = d * speedFactor / editDuration;

    if (stretchReader != nullptr)
        stretchReader->setSpeedRatio (speed);
    else if (resampler != nullptr)
        resampler->setSpeedRatio (speed);

    source->setPosition (TimePosition::fromSeconds (start));

    if (! isContiguous)
        source->reset();

    return source->readSamples (view);
}

//==============================================================================
BeatRangeReader::BeatRangeReader (std::unique_ptr<TimeRangeReader> r, double ls, double le,
                                  BeatDuration o, std::shared_ptr<BeatDuration> dyn,
                                  std::shared_ptr<const core::tempo::Sequence> tempo)
    : SingleInputAudioReader (std::move (r)),
      timeRangeReader (static_cast<TimeRangeReader&> (*source)),
      loopStart (ls), loopEnd (le), offset (o),
      dynamicOffset (dyn != nullptr ? std::move (dyn) : std::make_shared<BeatDuration>()),
      sourceTempo (std::move (tempo))
{
    jassert (sourceTempo != nullptr);
}

double BeatRangeReader::beatToTime (double beat) const noexcept
{
    return sourceTempo->toTime (BeatPosition::fromBeats (beat)).inSeconds();
}

bool BeatRangeReader::read (const vrik::buffer::BufferView& view, double startBeat, double endBeat,
                            bool isContiguous, double editDuration, double speedFactor)
{
    return timeRangeReader.read (view, beatToTime (startBeat), beatToTime (endBeat),
                                  isContiguous, editDuration, speedFactor);
}

} // namespace quorvalen::engine
