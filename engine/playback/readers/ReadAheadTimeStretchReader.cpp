#include "engine/playback/readers/ReadAheadTimeStretchReader.h"

#include "engine/utilities/AudioScratchBuffer.h"

#include <array>

namespace quorvalen::engine
{

namespace
{
    constexpr int numBlocksToReadAhead = 3;
    constexpr int maxStretchChannels = 32;
    constexpr int maxStartUpFeeds = 64;
}

ReadAheadTimeStretchReader::ReadAheadTimeStretchReader (std::unique_ptr<core::AudioReader> s,
                                                        TimeStretcher::Mode mode,
                                                        TimeStretcher::ElastiqueProOptions options,
                                                        int nodeBlockSize)
    : PositionedStretchReader (std::move (s)),
      numChannels (std::max (1, source->getNumChannels())),
      blockSize (juce::jlimit (1, maxBlockSize, nodeBlockSize)),
      stretcher (std::make_unique<ReadAheadTimeStretcher> (numBlocksToReadAhead))
{
    stretcher->initialise (source->getSampleRate(), blockSize, numChannels, mode, options, true);
    source->setPosition (nearestSample (position));
    stretcher->reset();
    sendParameters();
}

ReadAheadTimeStretchReader::~ReadAheadTimeStretchReader()
{
    // The stretcher leaves the shared thread before the source it was fed from goes.
    stretcher.reset();
}

void ReadAheadTimeStretchReader::sendParameters()
{
    // The stretcher only flags a change when a value really differs.
    stretcher->setSpeedAndPitch ((float) (1.0 / speedRatio), (float) semitones);
}

void ReadAheadTimeStretchReader::restartEngine()
{
    stretcher->reset();
    sendParameters();
}

bool ReadAheadTimeStretchReader::topUp (int numFrames)
{
    AudioScratchBuffer scratch (numChannels, numFrames);
    scratch.buffer.clear();

    if (! source->readSamples (viewOf (scratch.buffer, 0, numFrames)))
        return false;

    stretcher->pushData (scratch.buffer.getArrayOfReadPointers(), numFrames);
    return true;
}

bool ReadAheadTimeStretchReader::readSamples (const vrik::buffer::BufferView& view)
{
    const auto n = (int) view.getNumFrames();

    if (! stretcher->isInitialised())
    {
        // Nothing to stretch with: the source plays through unchanged.
        if (! source->readSamples (view))
            return false;

        position += n;
        return true;
    }

    if (const auto k = stretcher->getFramesNeeded(); k > 0)
        if (! topUp (k))
            return false;

    std::array<float*, maxStretchChannels> pointers {};

    for (int done = 0; done < n;)
    {
        const auto chunk = std::min (blockSize, n - done);

        for (int c = 0; c < std::min (numChannels, maxStretchChannels); ++c)
            pointers[(size_t) c] = c < (int) view.getNumChannels() ? view.getChannel ((uint32_t) c) + done : nullptr;

        auto got = stretcher->popData (pointers.data(), chunk);

        // The engine gives nothing until it has taken a whole analysis window, so
        // after a reset it is fed here until it answers or stops asking.
        for (int attempt = 0; got == 0 && attempt < maxStartUpFeeds; ++attempt)
        {
            const auto k = stretcher->getFramesNeeded();

            if (k <= 0)
                break;

            if (! topUp (k))
                return false;

            got = stretcher->popData (pointers.data(), chunk);
        }

        if (got == 0)
        {
            // The time still passes, so that the next block's position is not
            // taken for a jump that resets the engine again.
            vrik::buffer::clear (view);
            position += n * speedRatio;
            return false;
        }

        done += got;

        if (done < n && stretcher->needsMoreInput())
            if (const auto k = stretcher->getFramesNeeded(); k > 0)
                if (! topUp (k))
                    return false;
    }

    position += n * speedRatio;
    return true;
}

} // namespace quorvalen::engine
