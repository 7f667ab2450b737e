#pragma once

#include "engine/playback/readers/AudioReader.h"
#include "engine/timestretch/ReadAheadTimeStretcher.h"

namespace quorvalen::engine
{

/**
    Changes speed and pitch like TimeStretchReader, but the stretching runs ahead on
    the shared read-ahead thread; the reading thread only feeds source frames and
    takes stretched ones, in chunks of at most blockSize (≤ 1024) frames. When the
    read-ahead falls behind, the missing block is stretched on the reading thread.

    Without an engine (a mode that has none) the source is read straight through.
*/
class ReadAheadTimeStretchReader : public PositionedStretchReader
{
public:
    static constexpr int maxBlockSize = 1024;

    ReadAheadTimeStretchReader (std::unique_ptr<core::AudioReader> source,
                                TimeStretcher::Mode, TimeStretcher::ElastiqueProOptions,
                                int nodeBlockSize);
    ~ReadAheadTimeStretchReader() override;

    bool readSamples (const vrik::buffer::BufferView&) override;

    bool hasStretcher() const noexcept          { return stretcher->isInitialised(); }

    const int numChannels;
    const int blockSize;

private:
    std::unique_ptr<ReadAheadTimeStretcher> stretcher;

    void restartEngine() override;
    void sendParameters() override;
    bool topUp (int numFrames);
};

} // namespace quorvalen::engine
