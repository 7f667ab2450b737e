#pragma once

#include <atomic>

namespace quorvalen::engine::test
{

/** Heap allocations made by threads while they count (the test program replaces the
    global operator new to count them). */
std::atomic<long>& allocationCount() noexcept;

/** Counts the allocations of the calling thread while it exists. */
struct ScopedAllocationCounting
{
    ScopedAllocationCounting();
    ~ScopedAllocationCounting();
};

} // namespace quorvalen::engine::test
