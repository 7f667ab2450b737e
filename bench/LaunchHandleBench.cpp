// The replaced global operator new below hands out malloc'd memory, so freeing
// it with free() is right; GCC cannot see that once the operators are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "engine/model/clips/LaunchHandle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation in this program is counted, so that a benchmark can show
// that advancing the handle allocates nothing.
namespace
{
    std::atomic<long long> allocationCount { 0 };
}

void* operator new (std::size_t size)
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept                 { std::free (p); }
void operator delete (void* p, std::size_t) noexcept    { std::free (p); }

using namespace quorvalen;
using namespace quorvalen::engine;

namespace
{
    // 512 frames at 44.1 kHz and 120 beats per minute.
    constexpr double blockBeats = 512.0 / 44100.0 * 2.0;

    TimelineBlock blockAt (double start)
    {
        const auto end = start + blockBeats;
        return { { MonotonicBeat::fromBeats (start), core::BeatPosition::fromBeats (start) },
                 { MonotonicBeat::fromBeats (end), core::BeatPosition::fromBeats (end) } };
    }

    /** Runs advance once per iteration, with an optional action before each block. */
    template <typename BeforeBlock>
    void runBlocks (benchmark::State& state, LaunchHandle& handle, BeforeBlock&& beforeBlock)
    {
        double start = 0.0;
        long long blocks = 0;
        const auto allocationsBefore = allocationCount.load();

        for (auto _ : state)
        {
            beforeBlock (handle, start, blocks);
            auto result = handle.advance (blockAt (start));
            benchmark::DoNotOptimize (result);
            start += blockBeats;
            ++blocks;
        }

        const auto allocations = allocationCount.load() - allocationsBefore;
        state.counters["allocations"] = static_cast<double> (allocations);

        if (allocations != 0)
            state.SkipWithError ("advancing the launch handle allocated memory");
    }
}

// The common case: a playing clip with nothing pending.
static void launchHandleAdvancePlaying (benchmark::State& state)
{
    LaunchHandle handle;
    handle.play ({});
    handle.advance (blockAt (-blockBeats));
    runBlocks (state, handle, [] (auto&, double, long long) {});
}
BENCHMARK (launchHandleAdvancePlaying);

// A playing clip that restarts every beat, so blocks are split now and then.
static void launchHandleAdvanceRepeating (benchmark::State& state)
{
    LaunchHandle handle;
    handle.setRepeatDuration (core::BeatDuration::fromBeats (1.0));
    handle.play ({});
    handle.advance (blockAt (-blockBeats));
    runBlocks (state, handle, [] (auto&, double, long long) {});
}
BENCHMARK (launchHandleAdvanceRepeating);

// A request in every block: launches and stops quantised to the middle of the block.
static void launchHandleAdvanceWithRequests (benchmark::State& state)
{
    LaunchHandle handle;
    runBlocks (state, handle, [] (LaunchHandle& h, double start, long long block)
    {
        const auto at = MonotonicBeat::fromBeats (start + blockBeats / 2.0);

        if (block % 2 == 0)
            h.play (at);
        else
            h.stop (at);
    });
}
BENCHMARK (launchHandleAdvanceWithRequests);
