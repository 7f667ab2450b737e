#include "graph/players/AudioBufferPool.h"

namespace quorvalen::graph
{

AudioBufferPool::AudioBufferPool (size_t cap)
    : capacity (cap)
{
    if (capacity > 0)
        slots.reset (new Slot[capacity]);
}

bool AudioBufferPool::tryPop (vrik::buffer::AllocatedBuffer& destination)
{
    const auto start = acquireCursor.fetch_add (1, std::memory_order_relaxed);

    // Two sweeps: a buffer released behind the first sweep's position while it
    // ran is still found, so only a pool that is really empty says so.
    for (size_t i = 0; i < 2 * capacity; ++i)
    {
        auto& slot = slots[(start + i) % capacity];
        uint8_t expected = full;

        if (slot.state.load (std::memory_order_relaxed) == full
            && slot.state.compare_exchange_strong (expected, busy, std::memory_order_acquire))
        {
            destination = std::move (slot.buffer);
            slot.state.store (empty, std::memory_order_release);
            return true;
        }
    }

    return false;
}

bool AudioBufferPool::tryPush (vrik::buffer::AllocatedBuffer&& source)
{
    const auto start = releaseCursor.fetch_add (1, std::memory_order_relaxed);

    for (size_t i = 0; i < capacity; ++i)
    {
        auto& slot = slots[(start + i) % capacity];
        uint8_t expected = empty;

        if (slot.state.load (std::memory_order_relaxed) == empty
            && slot.state.compare_exchange_strong (expected, busy, std::memory_order_acquire))
        {
            slot.buffer = std::move (source);
            slot.state.store (full, std::memory_order_release);
            return true;
        }
    }

    return false;
}

void AudioBufferPool::reserve (size_t numBuffers, vrik::buffer::Size size)
{
    size_t numExisting = 0;

    for (size_t i = 0; i < capacity; ++i)
    {
        if (slots[i].state.load() != full)
            continue;

        ++numExisting;
        auto& b = slots[i].buffer;

        if (b.getNumChannels() < size.numChannels || b.getNumFrames() < size.numFrames)
            b.resize (size);
    }

    for (size_t i = numExisting; i < numBuffers; ++i)
        release (vrik::buffer::AllocatedBuffer (size));
}

vrik::buffer::AllocatedBuffer AudioBufferPool::acquire (vrik::buffer::Size size)
{
    vrik::buffer::AllocatedBuffer b;

    if (tryPop (b) && b.getNumChannels() >= size.numChannels && b.getNumFrames() >= size.numFrames)
        return b;

    b.resize (size);
    return b;
}

void AudioBufferPool::release (vrik::buffer::AllocatedBuffer&& b)
{
    if (tryPush (std::move (b)))
        return;

    // The pool is full: the buffer is freed here.
    auto discarded = std::move (b);
}

size_t AudioBufferPool::countBuffers()
{
    size_t n = 0;

    for (size_t i = 0; i < capacity; ++i)
        if (slots[i].state.load() == full)
            ++n;

    return n;
}

size_t AudioBufferPool::countAllocatedBytes()
{
    size_t bytes = 0;

    for (size_t i = 0; i < capacity; ++i)
        if (slots[i].state.load() == full)
            bytes += slots[i].buffer.getAllocatedBytes();

    return bytes;
}

} // namespace quorvalen::graph
