#pragma once

#include "engine/playback/readers/AudioReader.h"

namespace quorvalen::engine
{

/** Repeats the source samples [loopStart, loopEnd). Positions count from the loop
    start and are folded into the loop; equal ends mean no loop. */
class LoopReader : public SingleInputAudioReader
{
public:
    LoopReader (std::unique_ptr<core::AudioReader> source, std::int64_t loopStart, std::int64_t loopEnd);

    void setPosition (std::int64_t) override;
    void setPosition (TimePosition) override;
    bool readSamples (const vrik::buffer::BufferView&) override;

    /** Where a position counted from the loop start lies in the source. */
    std::int64_t foldIntoLoop (std::int64_t) const noexcept;

    const std::int64_t loopStart, loopEnd;
};

} // namespace quorvalen::engine
