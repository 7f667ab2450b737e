#pragma once

#include "graph/utilities/Buffer.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvalen::graph
{

/**
    A bounded lock-free queue for many producers and many consumers.

    Each side (readers, writers) has a position counter and a table of the
    threads that use it; a thread announces the position it is working on in
    its entry, so that the other side never passes a slot still being moved.
    Positions are 64-bit, so they never wrap in practice. A side serves at most
    maxThreadsPerSide distinct threads: a further thread is refused (its push
    or pop returns false) rather than sharing an entry or reading past the table.
*/
template <typename T>
class PositionTrackingFifo
{
public:
    static constexpr size_t maxThreadsPerSide = 64;

    /** The capacity must be a power of two. */
    explicit PositionTrackingFifo (size_t capacity)
        : slots (capacity), mask (capacity - 1)
    {
        jassert (capacity > 0 && (capacity & (capacity - 1)) == 0);
    }

    /** Moves the element into the next free slot; false (element untouched) when full. */
    bool push (T&& element)
    {
        return transfer (writeSide, readSide, slots.size(), [&] (T& slot) { slot = std::move (element); });
    }

    /** Moves the oldest element into the destination; false (destination untouched) when empty. */
    bool pop (T& destination)
    {
        return transfer (readSide, writeSide, 0, [&] (T& slot) { destination = std::move (slot); slot = T(); });
    }

    size_t getCapacity() const noexcept     { return slots.size(); }

private:
    static constexpr uint64_t idle = ~uint64_t (0);

    struct Entry
    {
        std::atomic<pthread_t> threadId {};
        std::atomic<uint64_t> position { idle };
    };

    struct Side
    {
        std::atomic<uint64_t> position { 0 };
        std::atomic<size_t> threadCount { 0 };
        std::array<Entry, maxThreadsPerSide> threads;
    };

    std::vector<T> slots;
    const size_t mask;
    Side readSide, writeSide;

    /** The calling thread's entry on a side, registering it on first use; null when the table is full. */
    static Entry* getEntry (Side& side) noexcept
    {
        const auto self = pthread_self();
        const auto count = std::min (side.threadCount.load(), maxThreadsPerSide);

        for (size_t i = 0; i < count; ++i)
            if (pthread_equal (side.threads[i].threadId.load(), self))
                return &side.threads[i];

        // Never let the count run past the table: a refused thread leaves it as it was.
        auto index = side.threadCount.load();

        for (;;)
        {
            if (index >= maxThreadsPerSide)
                return nullptr;

            if (side.threadCount.compare_exchange_weak (index, index + 1))
                break;
        }

        side.threads[index].threadId.store (self);
        return &side.threads[index];
    }

    /** The lowest position the other side has claimed or is still working on. */
    static uint64_t getLimit (const Side& other, uint64_t offset) noexcept
    {
        auto limit = other.position.load();
        const auto count = std::min (other.threadCount.load(), maxThreadsPerSide);

        for (size_t i = 0; i < count; ++i)
            limit = std::min (limit, other.threads[i].position.load());

        return limit + offset;
    }

    template <typename Move>
    bool transfer (Side& side, const Side& other, uint64_t limitOffset, Move&& move)
    {
        auto* entry = getEntry (side);

        if (entry == nullptr)
            return false;

        auto p = side.position.load();
        auto limit = getLimit (other, limitOffset);

        if (p >= limit)
            return false;

        entry->position.store (p);

        while (! side.position.compare_exchange_weak (p, p + 1))
        {
            limit = getLimit (other, limitOffset);

            if (p >= limit)
            {
                entry->position.store (idle);
                return false;
            }
        }

        entry->position.store (p);
        move (slots[(size_t) (p & mask)]);
        entry->position.store (idle);
        return true;
    }
};

//==============================================================================
/**
    Recycles node output buffers so that processing a prepared graph allocates
    nothing. Any thread may acquire and release at the same time; reserve and
    the counting functions drain and refill the queue and are meant for times
    when no other thread uses the pool.
*/
class AudioBufferPool
{
public:
    /** The capacity must be a power of two; 0 creates a pool that is never used. */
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
    std::unique_ptr<PositionTrackingFifo<vrik::buffer::AllocatedBuffer>> fifo;
    size_t capacity = 0;

    std::vector<vrik::buffer::AllocatedBuffer> drain();
    void refill (std::vector<vrik::buffer::AllocatedBuffer>&);
};

} // namespace quorvalen::graph
