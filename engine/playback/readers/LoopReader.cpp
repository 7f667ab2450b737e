#include "engine/playback/readers/LoopReader.h"

namespace quorvalen::engine
{

LoopReader::LoopReader (std::unique_ptr<core::AudioReader> s, std::int64_t start, std::int64_t end)
    : SingleInputAudioReader (std::move (s)), loopStart (start), loopEnd (std::max (start, end))
{
}

std::int64_t LoopReader::foldIntoLoop (std::int64_t p) const noexcept
{
    const auto length = loopEnd - loopStart;

    if (length == 0)
        return p;

    if (p >= 0)
        return loopStart + p % length;

    const auto r = (-p) % length;
    return loopStart + (r == 0 ? 0 : length - r);
}

void LoopReader::setPosition (std::int64_t p)
{
    source->setPosition (foldIntoLoop (p));
}

void LoopReader::setPosition (TimePosition t)
{
    setPosition (secondsToNearestSample (t.inSeconds(), source->getSampleRate()));
}

bool LoopReader::readSamples (const vrik::buffer::BufferView& view)
{
    if (loopEnd == loopStart)
        return source->readSamples (view);

    const auto numFrames = (std::int64_t) view.getNumFrames();
    const auto length = loopEnd - loopStart;
    auto p = source->getPosition();

    if (numFrames <= 0)
        return true;

    if (p >= loopEnd)
        p -= length;

    // A source more than a whole loop past the end would otherwise never get back
    // into the loop.
    if (p >= loopEnd)
        p = loopStart + (p - loopStart) % length;

    bool ok = true;

    for (std::int64_t done = 0; done < numFrames;)
    {
        const auto k = std::min (loopEnd - p, numFrames - done);
        source->setPosition (p);

        // A failed piece does not stop the rest of the block from being read.
        if (! source->readSamples (view.getFrameRange ((uint32_t) done, (uint32_t) (done + k))))
            ok = false;

        done += k;
        p += k;

        if (p >= loopEnd)
            p -= length;
    }

    return ok;
}

} // namespace quorvalen::engine
