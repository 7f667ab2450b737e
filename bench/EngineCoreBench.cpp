#include "engine/utilities/AudioScratchBuffer.h"
#include "engine/utilities/CrashStackTracer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace quorvalen::engine;

// Every allocation made while a benchmark runs is counted and reported per iteration,
// so a non-zero "allocs" column shows an allocation on the hot path.
namespace
{
    std::atomic<bool> countingAllocations { false };
    std::atomic<long> allocations { 0 };
}

void* operator new (std::size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// The replacement operator new above takes its memory from malloc, so free is the
// matching release; the compiler cannot see that once it inlines both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }

namespace
{
    void startCounting (benchmark::State& state)
    {
        if (state.thread_index() == 0)
        {
            allocations = 0;
            countingAllocations = true;
        }
    }

    void stopCounting (benchmark::State& state)
    {
        if (state.thread_index() == 0)
        {
            countingAllocations = false;
            state.counters["allocs"] = benchmark::Counter ((double) allocations.load(), benchmark::Counter::kAvgIterations);
        }
    }
}

// Audio threads take and return a scratch buffer in every block.
static void scratchBufferAcquireRelease (benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        // Warm-up: one entry per thread, each big enough, so the steady state allocates nothing.
        std::vector<std::unique_ptr<AudioScratchBuffer>> held;
        for (int i = 0; i < 32; ++i)
            held.push_back (std::make_unique<AudioScratchBuffer> (2, 512));
    }

    startCounting (state);

    for (auto _ : state)
    {
        AudioScratchBuffer scratch (2, 512);
        benchmark::DoNotOptimize (scratch.buffer.getWritePointer (0));
    }

    stopCounting (state);
}
BENCHMARK (scratchBufferAcquireRelease)->ThreadRange (1, 16)->UseRealTime();

// Traced functions push a frame on entry and pop it on return, on every thread.
static void crashTracePushPop (benchmark::State& state)
{
    startCounting (state);

    for (auto _ : state)
    {
        CrashStackTracer frame (__FILE__, "crashTracePushPop", __LINE__, nullptr);
        benchmark::DoNotOptimize (&frame);
    }

    stopCounting (state);
}
BENCHMARK (crashTracePushPop)->ThreadRange (1, 16)->UseRealTime();
