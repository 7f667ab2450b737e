#pragma once

#include "engine/playback/AudioFifo.h"
#include "engine/playback/readers/AudioReader.h"
#include "engine/timestretch/TimeStretcher.h"

namespace quorvalen::engine
{

/**
    Changes speed and pitch with a time-stretch engine run on the reading thread,
    between an input FIFO of source frames and an output FIFO of stretched frames.

    Positions are source samples. A positioning within 10 samples of the current
    position is ignored so that continuous playback keeps the engine's state;
    a larger jump empties both FIFOs and resets the engine.

    Without an engine (a mode that has none) the source is read straight through
    at its own speed and pitch.
*/
class TimeStretchReader : public PositionedStretchReader
{
public:
    TimeStretchReader (std::unique_ptr<core::AudioReader> source,
                       TimeStretcher::Mode, TimeStretcher::ElastiqueProOptions);

    bool readSamples (const vrik::buffer::BufferView&) override;

    bool hasStretcher() const noexcept          { return stretcher.isInitialised(); }

    /** How many times speed and pitch were handed to the engine (for tests). */
    int getNumParameterUpdates() const noexcept { return numParameterUpdates; }

    /** How many times the engine and FIFOs were reset by a positioning (for tests). */
    int getNumJumps() const noexcept            { return numJumps; }

    const int numChannels;

private:
    TimeStretcher stretcher;
    AudioFifo inputFifo, outputFifo;
    int numParameterUpdates = 0, numJumps = 0;

    void restartEngine() override;
    void sendParameters() override;
    bool readThroughStretcher (const vrik::buffer::BufferView&);
};

} // namespace quorvalen::engine
