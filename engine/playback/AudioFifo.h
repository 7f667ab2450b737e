#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace quorvalen::engine
{

/** A lock-free ring buffer of multi-channel float audio with one writing thread
    and one reading thread.

    One slot always stays empty, so a FIFO of size N holds at most N - 1 frames.
    Writes and reads are all or nothing: either the whole block moves or nothing
    does. Resizing and resetting are for the owner while neither side is busy.
*/
class AudioFifo
{
public:
    AudioFifo (int numChannels, int numFrames);

    /** Resizes the storage (only when its shape changes) and empties the FIFO. */
    void setSize (int numChannels, int numFrames);

    /** Empties the FIFO. */
    void reset() noexcept;

    int getNumChannels() const noexcept       { return buffer.getNumChannels(); }
    int getTotalSize() const noexcept         { return totalSize; }
    int getNumReady() const noexcept;
    int getFreeSpace() const noexcept;

    /** Appends numFrames frames read from one pointer per FIFO channel. */
    bool write (const float* const* channels, int numFrames) noexcept;

    /** Appends frames of a buffer; FIFO channels the buffer lacks get zeros. */
    bool write (const juce::AudioBuffer<float>& source, int startFrame, int numFrames) noexcept;

    /** Appends numFrames frames of silence. */
    bool writeSilence (int numFrames) noexcept;

    /** Takes numFrames frames into dest at startFrame. Destination channels beyond
        the FIFO's get a copy of its last channel. */
    bool read (juce::AudioBuffer<float>& dest, int startFrame, int numFrames) noexcept;

    /** Takes numFrames frames into numDestChannels pointers (null pointers are skipped). */
    bool read (float* const* dest, int numDestChannels, int numFrames) noexcept;

private:
    template <typename CopyFn>
    bool writeWith (int numFrames, CopyFn&& copy) noexcept;

    template <typename CopyFn>
    bool readWith (int numFrames, CopyFn&& copy) noexcept;

    int totalSize = 1;
    std::atomic<int> readPos { 0 }, writePos { 0 };
    juce::AudioBuffer<float> buffer;
};

} // namespace quorvalen::engine
