#include "core/Range.h"

#include <benchmark/benchmark.h>

using namespace quorvalen::core;

// Converting block positions to sample indices is done for every block of every node.
static void timeToSamples (benchmark::State& state)
{
    auto t = TimePosition::fromSeconds (0.0);
    const auto block = TimeDuration::fromSamples (512, 44100.0);
    std::int64_t total = 0;

    for (auto _ : state)
    {
        t += block;
        total += toSamples (t, 44100.0);
        benchmark::DoNotOptimize (total);
    }
}
BENCHMARK (timeToSamples);

static void rangeIntersection (benchmark::State& state)
{
    auto a = TimeRange (TimePosition::fromSeconds (0.0), TimePosition::fromSeconds (10.0));
    auto b = TimeRange (TimePosition::fromSeconds (5.0), TimePosition::fromSeconds (15.0));
    const auto step = TimeDuration::fromSeconds (0.001);

    for (auto _ : state)
    {
        b += step;
        auto i = a.getIntersectionWith (b);
        benchmark::DoNotOptimize (i);
    }
}
BENCHMARK (rangeIntersection);
