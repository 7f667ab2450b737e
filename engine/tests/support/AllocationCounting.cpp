// The replaced operator new hands out malloc'd memory, which the replaced delete frees.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "engine/tests/support/AllocationCounting.h"

#include <cstdlib>
#include <new>

namespace quorvalen::engine::test
{

namespace
{
    thread_local bool countingThisThread = false;
    std::atomic<long> counter { 0 };
}

std::atomic<long>& allocationCount() noexcept    { return counter; }

ScopedAllocationCounting::ScopedAllocationCounting()   { countingThisThread = true; }
ScopedAllocationCounting::~ScopedAllocationCounting()  { countingThisThread = false; }

} // namespace quorvalen::engine::test

void* operator new (std::size_t size)
{
    if (quorvalen::engine::test::countingThisThread)
        quorvalen::engine::test::counter.fetch_add (1);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)                  { return operator new (size); }
void operator delete (void* p) noexcept                  { std::free (p); }
void operator delete (void* p, std::size_t) noexcept     { std::free (p); }
void operator delete[] (void* p) noexcept                { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept   { std::free (p); }
