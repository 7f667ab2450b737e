#include "engine/playback/readers/EditToClipReader.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    void clearFirstFrames (const vrik::buffer::BufferView& view, std::int64_t numFrames) noexcept
    {
        const auto n = (uint32_t) std::clamp<std::int64_t> (numFrames, 0, (std::int64_t) view.getNumFrames());
        vrik::buffer::clear (view.getStart (n));
    }

    void clearLastFrames (const vrik::buffer::BufferView& view, std::int64_t numFrames) noexcept
    {
        const auto total = view.getNumFrames();
        const auto n = (uint32_t) std::clamp<std::int64_t> (numFrames, 0, (std::int64_t) total);
        vrik::buffer::clear (view.getFrameRange (total - n, total));
    }

    std::int64_t framesFor (double part, double whole, uint32_t numFrames) noexcept
    {
        return (std::int64_t) (part * numFrames / whole + 0.5);
    }
}

//==============================================================================
EditToClipBeatReader::EditToClipBeatReader (std::unique_ptr<BeatRangeReader> r, double start, double end)
    : SingleInputAudioReader (std::move (r)),
      beatRangeReader (static_cast<BeatRangeReader&> (*source)),
      clipStart (start), clipEnd (end),
      dynamicOffset (beatRangeReader.dynamicOffset)
{
}

bool EditToClipBeatReader::read (const vrik::buffer::BufferView& view, double a, double b,
                                 bool isContiguous, double editDuration, double speedFactor)
{
    const auto numFrames = view.getNumFrames();
    const auto dyn = dynamicOffset->inBeats();
    const auto offset = beatRangeReader.offset.inBeats();
    const auto s = offset + a - (clipStart + dyn);
    const auto e = offset + b - (clipStart + dyn);
    bool ok = true;

    if (! beatRangeReader.isLooping())
    {
        ok = beatRangeReader.read (view, s, e, isContiguous, editDuration, speedFactor);
    }
    else
    {
        const auto l0 = beatRangeReader.loopStart;
        const auto l1 = beatRangeReader.loopEnd;
        const auto len = l1 - l0;
        const auto s2 = std::fmod (s, len) + l0;
        const auto e2 = std::fmod (e, len) + l0;

        if (s2 <= e2)
            ok = beatRangeReader.read (view, s2, e2, isContiguous, editDuration, speedFactor);
        else if (s2 >= l1)
            ok = beatRangeReader.read (view, l0, e2, isContiguous, editDuration, speedFactor);
        else if (l0 >= e2)
            ok = beatRangeReader.read (view, s2, l1, isContiguous, editDuration, speedFactor);
        else
        {
            // The block wraps round the loop end: the part up to the end, then the
            // part from the start, which is not contiguous with the first.
            const auto f = (l1 - s2) / (b - a);
            const auto m = (uint32_t) std::clamp<long long> (std::llround (numFrames * f), 0, (long long) numFrames);

            ok = beatRangeReader.read (view.getStart (m), s2, l1, isContiguous, editDuration * f, speedFactor);

            if (ok)
                ok = beatRangeReader.read (view.getFrameRange (m, numFrames), l0, e2, false,
                                            editDuration * (1.0 - f), speedFactor);
        }
    }

    if (a < b)
    {
        if (const auto x = (clipStart + dyn) - a; x > 0)
            clearFirstFrames (view, framesFor (x, b - a, numFrames));

        if (const auto y = b - (clipEnd + dyn); y > 0)
            clearLastFrames (view, framesFor (y, b - a, numFrames));
    }

    return ok;
}

//==============================================================================
EditToClipTimeReader::EditToClipTimeReader (std::unique_ptr<TimeRangeReader> r, double start, double end,
                                            double o, double speed)
    : SingleInputAudioReader (std::move (r)),
      timeRangeReader (static_cast<TimeRangeReader&> (*source)),
      clipStart (start), clipEnd (end), offset (o), speedRatio (speed)
{
}

bool EditToClipTimeReader::read (const vrik::buffer::BufferView& view, double a, double b,
                                 bool isContiguous, double editDuration, double speedFactor)
{
    const auto s = (a - clipStart + offset) * speedRatio;
    const auto e = (b - clipStart + offset) * speedRatio;
    const auto ok = timeRangeReader.read (view, s, e, isContiguous, editDuration, speedFactor);

    if (s >= e)
        return ok;

    const auto numFrames = view.getNumFrames();
    const auto x = (a <= clipStart && clipStart < b) ? clipStart - a : 0.0;
    const auto y = (a <= clipEnd && clipEnd < b) ? b - clipEnd : 0.0;

    if (x > 0)
        clearFirstFrames (view, framesFor (x, b - a, numFrames));

    if (y > 0)
        clearLastFrames (view, framesFor (y, b - a, numFrames));

    return ok;
}

} // namespace quorvalen::engine
