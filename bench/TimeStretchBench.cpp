#include "engine/timestretch/StreamingResampler.h"
#include "engine/timestretch/TimeStretcher.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quorvalen::engine;

// Real-time stretching of a stereo 44.1 kHz stream, one block at a time, on one
// core. The "xRealTime" counter is seconds of source stretched per second of CPU
// time, so it stays meaningful on a loaded machine; "xRealTimeOut" counts the
// seconds of stretched output instead (the stream that plays).
static void realtimeStretch (benchmark::State& state)
{
    const auto mode = (TimeStretcher::Mode) state.range (0);
    const auto ratio = (float) state.range (1) / 100.0f;
    const auto semitones = (float) state.range (2);
    constexpr double rate = 44100.0;
    constexpr int block = 512;

    TimeStretcher ts;
    ts.initialise (rate, block, 2, mode, {}, true);

    if (! ts.isInitialised())
    {
        state.SkipWithError ("no stretcher for this mode");
        return;
    }

    ts.setSpeedAndPitch (ratio, semitones);

    // Four seconds of a chord, looped.
    juce::AudioBuffer<float> source (2, (int) rate * 4);

    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto v = 0.3f * (float) (std::sin (6.283 * 220.0 * t) + std::sin (6.283 * 277.2 * t) + std::sin (6.283 * 329.6 * t));
        source.setSample (0, i, v);
        source.setSample (1, i, v * 0.8f);
    }

    juce::AudioBuffer<float> out (2, block);
    int pos = 0;
    std::int64_t framesIn = 0, framesOut = 0;

    for (auto _ : state)
    {
        auto needed = ts.getFramesNeeded();

        if (pos + needed > source.getNumSamples())
            pos = 0;

        const float* in[] = { source.getReadPointer (0, pos), source.getReadPointer (1, pos) };
        pos += needed;
        framesIn += needed;
        const auto produced = ts.processData (in, needed, out.getArrayOfWritePointers());
        benchmark::DoNotOptimize (produced);
        framesOut += produced;
    }

    // Rates are taken over the CPU time of the (single-threaded) run: per core.
    state.counters["xRealTime"] = benchmark::Counter ((double) framesIn / rate, benchmark::Counter::kIsRate);
    state.counters["xRealTimeOut"] = benchmark::Counter ((double) framesOut / rate, benchmark::Counter::kIsRate);
}

// Every mode that has a stretching engine, at half, unchanged and double length,
// each an octave down, unshifted and an octave up; plus two shifts that are not
// whole octaves.
static void everyRealtimeCase (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "mode", "ratio%", "semis" });

    for (int mode = 0; mode <= TimeStretcher::elastiqueDirectMobile; ++mode)
    {
        if (! TimeStretcher::modeHasImplementation ((TimeStretcher::Mode) mode))
            continue;

        for (int ratio : { 50, 100, 200 })
            for (int semis : { -12, 0, 12 })
                b->Args ({ mode, ratio, semis });

        b->Args ({ mode, 125, 7 });
        b->Args ({ mode, 80, 3 });
    }
}

BENCHMARK (realtimeStretch)->Apply (everyRealtimeCase)->Unit (benchmark::kMicrosecond);

// The resampler that makes real-time pitch shifts, alone: stereo 44.1 kHz input
// at the given speed (percent), in blocks of 512 frames.
static void pitchResampling (benchmark::State& state)
{
    const auto speed = (double) state.range (0) / 100.0;
    constexpr double rate = 44100.0;
    constexpr int block = 512;

    StreamingResampler rs;
    rs.prepare (2, block, 0.25, 4.0);
    rs.setSpeed (speed);

    juce::AudioBuffer<float> in (2, block), out (2, rs.getMaxOutputFramesPerCall());

    for (int i = 0; i < block; ++i)
        for (int ch = 0; ch < 2; ++ch)
            in.setSample (ch, i, 0.5f * (float) std::sin (0.05 * i + ch));

    std::int64_t framesIn = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (rs.process (in.getArrayOfReadPointers(), block, out.getArrayOfWritePointers()));
        framesIn += block;
    }

    state.counters["xRealTime"] = benchmark::Counter ((double) framesIn / rate, benchmark::Counter::kIsRate);
}

BENCHMARK (pitchResampling)->ArgName ("speed%")->Arg (25)->Arg (50)->Arg (100)->Arg (106)->Arg (200)->Arg (400)
    ->Unit (benchmark::kMicrosecond);
