#include "graph/tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace quorvalen::graph::testing
{

namespace
{
    std::atomic<int> activeCounters { 0 };
    std::atomic<int64_t> allocationCount { 0 };
}

ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocationCount.store (0);
    activeCounters.fetch_add (1);
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    activeCounters.fetch_sub (1);
}

int64_t ScopedAllocationCounter::getCount() const noexcept
{
    return allocationCount.load();
}

void ScopedAllocationCounter::noteAllocation() noexcept
{
    if (activeCounters.load (std::memory_order_relaxed) > 0)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

} // namespace quorvalen::graph::testing

namespace
{
    void* allocate (std::size_t size)
    {
        quorvalen::graph::testing::ScopedAllocationCounter::noteAllocation();

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        quorvalen::graph::testing::ScopedAllocationCounter::noteAllocation();
        const auto a = std::max<std::size_t> ((std::size_t) alignment, sizeof (void*));
        const auto rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;

        if (auto* p = std::aligned_alloc (a, rounded))
            return p;

        throw std::bad_alloc();
    }
}

// Every heap allocation of the test executable passes through here.
void* operator new (std::size_t size)                                   { return allocate (size); }
void* operator new[] (std::size_t size)                                 { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)               { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)             { return allocateAligned (size, a); }
void operator delete (void* p) noexcept                                 { std::free (p); }
void operator delete[] (void* p) noexcept                               { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                    { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                  { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept               { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept             { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept  { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
