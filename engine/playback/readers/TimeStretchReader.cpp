#include "engine/playback/readers/TimeStretchReader.h"

#include "engine/utilities/AudioScratchBuffer.h"

namespace quorvalen::engine
{

namespace
{
    constexpr int stretchBlockSize = 256;
}

TimeStretchReader::TimeStretchReader (std::unique_ptr<core::AudioReader> s,
                                      TimeStretcher::Mode mode, TimeStretcher::ElastiqueProOptions options)
    : PositionedStretchReader (std::move (s)),
      numChannels (std::max (1, source->getNumChannels())),
      inputFifo (numChannels, stretchBlockSize),
      outputFifo (numChannels, stretchBlockSize)
{
    stretcher.initialise (source->getSampleRate(), stretchBlockSize, numChannels, mode, options, true);

    const auto fifoSize = stretcher.getMaxFramesNeeded();
    inputFifo.setSize (numChannels, fifoSize);
    outputFifo.setSize (numChannels, fifoSize);

    source->setPosition (nearestSample (position));

    if (stretcher.isInitialised())
    {
        stretcher.reset();
        sendParameters();
    }

    inputFifo.reset();
    outputFifo.reset();
}

void TimeStretchReader::sendParameters()
{
    if (! stretcher.isInitialised())
        return;

    stretcher.setSpeedAndPitch ((float) (1.0 / speedRatio), (float) semitones);
    ++numParameterUpdates;
}

void TimeStretchReader::restartEngine()
{
    ++numJumps;

    if (stretcher.isInitialised())
    {
        stretcher.reset();
        sendParameters();
    }

    inputFifo.reset();
    outputFifo.reset();
}

bool TimeStretchReader::readSamples (const vrik::buffer::BufferView& view)
{
    const auto n = (int) view.getNumFrames();

    if (! stretcher.isInitialised())
    {
        // Nothing to stretch with: the source plays through unchanged.
        if (! source->readSamples (view))
            return false;

        position += n;
        return true;
    }

    // The output FIFO holds one frame less than its size and takes up to one
    // stretched block per engine call, so larger reads go in pieces.
    const auto maxPiece = std::max (1, outputFifo.getTotalSize() - 1 - stretchBlockSize);

    for (int done = 0; done < n;)
    {
        const auto piece = std::min (maxPiece, n - done);

        if (! readThroughStretcher (view.getFrameRange ((uint32_t) done, (uint32_t) (done + piece))))
            return false;

        done += piece;
    }

    return true;
}

bool TimeStretchReader::readThroughStretcher (const vrik::buffer::BufferView& view)
{
    const auto n = (int) view.getNumFrames();

    // An engine that neither wants input nor gives output for this many calls in a
    // row has stalled; the block is then not delivered.
    constexpr int maxIdleCalls = 64;
    int idleCalls = 0;

    while (outputFifo.getNumReady() < n)
    {
        const auto k = stretcher.getFramesNeeded();

        if (k > 0)
        {
            AudioScratchBuffer scratch (numChannels, k);
            scratch.buffer.clear();

            if (! source->readSamples (viewOf (scratch.buffer, 0, k)))
                return false;

            inputFifo.write (scratch.buffer.getArrayOfReadPointers(), k);
        }

        const auto produced = stretcher.processData (inputFifo, k, outputFifo);

        if (k <= 0 && produced <= 0)
        {
            if (++idleCalls >= maxIdleCalls)
            {
                vrik::buffer::clear (view);
                return false;
            }
        }
        else
        {
            idleCalls = 0;
        }
    }

    auto dest = wrapAsAudioBuffer (view);
    outputFifo.read (dest, 0, n);
    position += n * speedRatio;
    return true;
}

} // namespace quorvalen::engine
