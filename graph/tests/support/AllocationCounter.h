#pragma once

#include <atomic>
#include <cstdint>

namespace quorvalen::graph::testing
{

/**
    Counts heap allocations made by any thread while a scope is alive. The test
    executable replaces the global operator new to feed it.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    int64_t getCount() const noexcept;

    static void noteAllocation() noexcept;
};

} // namespace quorvalen::graph::testing
