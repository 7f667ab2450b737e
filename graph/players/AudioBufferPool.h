#pragma once

#include "graph/utilities/Buffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvalen::graph
{

//==============================================================================
/**
    Recycles node output buffers so that processing a prepared graph allocates
    nothing. Any thread may acquire and release at the same time; reserve and
    the counting functions are meant for times when no other thread uses the
    pool.

    The buffers sit in a fixed table of slots, each with an atomic state
    (empty, full, or busy while one thread moves a buffer in or out). A thread
    claims a slot by compare-and-swap, so a thread paused in the middle of a
    move holds up only its own slot: an acquire finds any other queued buffer
    and a release any other empty slot. (A ring buffer would make every later
    operation wait for the paused one and answer "empty" or "full" wrongly,
    which would allocate or free on the audio thread.) Any number of threads may
    use the pool.
*/
class AudioBufferPool
{
public:
    /** Room for this many buffers (a power of two by convention); 0 creates a pool that is never used. */
    explicit AudioBufferPool (size_t capacity);

    /** Makes sure the pool holds at least this many buffers, each at least this size. */
    void reserve (size_t numBuffers, vrik::buffer::Size);

    /** A buffer at least this size, from the pool when one is queued. */
    vrik::buffer::AllocatedBuffer acquire (vrik::buffer::Size);

    /** Gives a buffer back; it is freed when the pool is full. */
    void release (vrik::buffer::AllocatedBuffer&&);

    size_t countBuffers();
    size_t countAllocatedBytes();
    size_t getCapacity() const noexcept     { return capacity; }

private:
    enum SlotState : uint8_t { empty = 0, full = 1, busy = 2 };

    struct alignas (64) Slot
    {
        std::atomic<uint8_t> state { empty };
        vrik::buffer::AllocatedBuffer buffer;
    };

    std::unique_ptr<Slot[]> slots;
    size_t capacity = 0;
    std::atomic<size_t> acquireCursor { 0 }, releaseCursor { 0 };

    bool tryPop (vrik::buffer::AllocatedBuffer&);
    bool tryPush (vrik::buffer::AllocatedBuffer&&);
};

} // namespace quorvalen::graph
