#include "graph/players/AudioBufferPool.h"

namespace quorvalen::graph
{

AudioBufferPool::AudioBufferPool (size_t cap)
    : capacity (cap)
{
    if (capacity > 0)
        fifo = std::make_unique<PositionTrackingFifo<vrik::buffer::AllocatedBuffer>> (capacity);
}

std::vector<vrik::buffer::AllocatedBuffer> AudioBufferPool::drain()
{
    std::vector<vrik::buffer::AllocatedBuffer> buffers;

    if (fifo == nullptr)
        return buffers;

    vrik::buffer::AllocatedBuffer b;

    while (fifo->pop (b))
        buffers.push_back (std::move (b));

    return buffers;
}

void AudioBufferPool::refill (std::vector<vrik::buffer::AllocatedBuffer>& buffers)
{
    for (auto& b : buffers)
        release (std::move (b));

    buffers.clear();
}

void AudioBufferPool::reserve (size_t numBuffers, vrik::buffer::Size size)
{
    auto buffers = drain();
    const auto numExisting = buffers.size();

    for (auto& b : buffers)
        if (b.getNumChannels() < size.numChannels || b.getNumFrames() < size.numFrames)
            b.resize (size);

    refill (buffers);

    for (size_t i = numExisting; i < numBuffers; ++i)
        release (vrik::buffer::AllocatedBuffer (size));
}

vrik::buffer::AllocatedBuffer AudioBufferPool::acquire (vrik::buffer::Size size)
{
    vrik::buffer::AllocatedBuffer b;

    if (fifo != nullptr && fifo->pop (b)
        && b.getNumChannels() >= size.numChannels && b.getNumFrames() >= size.numFrames)
        return b;

    b.resize (size);
    return b;
}

void AudioBufferPool::release (vrik::buffer::AllocatedBuffer&& b)
{
    if (fifo != nullptr && fifo->push (std::move (b)))
        return;

    // The pool is full (or this thread was refused): the buffer is freed here.
    auto discarded = std::move (b);
}

size_t AudioBufferPool::countBuffers()
{
    auto buffers = drain();
    const auto n = buffers.size();
    refill (buffers);
    return n;
}

size_t AudioBufferPool::countAllocatedBytes()
{
    auto buffers = drain();
    size_t bytes = 0;

    for (const auto& b : buffers)
        bytes += b.getAllocatedBytes();

    refill (buffers);
    return bytes;
}

} // namespace quorvalen::graph
