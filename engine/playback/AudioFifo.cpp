#include "engine/playback/AudioFifo.h"

namespace quorvalen::engine
{

AudioFifo::AudioFifo (int numChannels, int numFrames)
{
    setSize (numChannels, numFrames);
}

void AudioFifo::setSize (int numChannels, int numFrames)
{
    numChannels = std::max (1, numChannels);
    numFrames = std::max (1, numFrames);

    if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != numFrames)
        buffer.setSize (numChannels, numFrames);

    totalSize = numFrames;
    reset();
}

void AudioFifo::reset() noexcept
{
    readPos.store (0);
    writePos.store (0);
}

int AudioFifo::getNumReady() const noexcept
{
    const auto ready = writePos.load (std::memory_order_acquire) - readPos.load (std::memory_order_acquire);
    return ready < 0 ? ready + totalSize : ready;
}

int AudioFifo::getFreeSpace() const noexcept
{
    return totalSize - getNumReady() - 1;
}

/*  Moves numFrames through the ring from the position held in `position`, in at
    most two contiguous runs: copy (fifo position, offset in the caller's data, count).
    The position is published only after the copy, so the other side never sees
    frames that are not there yet. */
template <typename CopyFn>
static bool transferFrames (int numFrames, int available, int totalSize, std::atomic<int>& position, CopyFn&& copy) noexcept
{
    if (numFrames <= 0)
        return true;

    if (available < numFrames)
        return false;

    const auto start = position.load (std::memory_order_relaxed);
    const auto first = std::min (numFrames, totalSize - start);

    copy (start, 0, first);

    if (first < numFrames)
        copy (0, first, numFrames - first);

    auto next = start + numFrames;

    if (next >= totalSize)
        next -= totalSize;

    position.store (next, std::memory_order_release);
    return true;
}

template <typename CopyFn>
bool AudioFifo::writeWith (int numFrames, CopyFn&& copy) noexcept
{
    return transferFrames (numFrames, getFreeSpace(), totalSize, writePos, copy);
}

template <typename CopyFn>
bool AudioFifo::readWith (int numFrames, CopyFn&& copy) noexcept
{
    return transferFrames (numFrames, getNumReady(), totalSize, readPos, copy);
}

bool AudioFifo::write (const float* const* channels, int numFrames) noexcept
{
    return writeWith (numFrames, [&] (int fifoPos, int srcPos, int count)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, fifoPos, channels[ch] + srcPos, count);
    });
}

bool AudioFifo::write (const juce::AudioBuffer<float>& source, int startFrame, int numFrames) noexcept
{
    return writeWith (numFrames, [&] (int fifoPos, int srcPos, int count)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            if (ch < source.getNumChannels())
                buffer.copyFrom (ch, fifoPos, source, ch, startFrame + srcPos, count);
            else
                buffer.clear (ch, fifoPos, count);
        }
    });
}

bool AudioFifo::writeSilence (int numFrames) noexcept
{
    return writeWith (numFrames, [&] (int fifoPos, int, int count)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, fifoPos, count);
    });
}

bool AudioFifo::read (juce::AudioBuffer<float>& dest, int startFrame, int numFrames) noexcept
{
    return readWith (numFrames, [&] (int fifoPos, int destPos, int count)
    {
        const auto fifoChannels = buffer.getNumChannels();

        for (int ch = 0; ch < dest.getNumChannels(); ++ch)
            dest.copyFrom (ch, startFrame + destPos, buffer, std::min (ch, fifoChannels - 1), fifoPos, count);
    });
}

bool AudioFifo::read (float* const* dest, int numDestChannels, int numFrames) noexcept
{
    return readWith (numFrames, [&] (int fifoPos, int destPos, int count)
    {
        const auto fifoChannels = buffer.getNumChannels();

        for (int ch = 0; ch < numDestChannels; ++ch)
            if (auto* d = dest[ch])
                juce::FloatVectorOperations::copy (d + destPos,
                                                   buffer.getReadPointer (std::min (ch, fifoChannels - 1), fifoPos),
                                                   count);
    });
}

} // namespace quorvalen::engine
