#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/utilities/AudioScratchBuffer.h"

#include <cstdlib>
#include <new>
#include <thread>

using namespace quorvalen::engine;

namespace
{
    using test::ScopedAllocationCounting;
    std::atomic<long>& allocationCount = test::allocationCount();
}

namespace
{
    int numPooled()
    {
        return AudioScratchBuffer::BufferList::getInstance()->getNumBuffers();
    }
}

TEST_CASE ("AudioScratchBuffer: the pool starts with eight entries and grows only when all are held")
{
    const auto initial = numPooled();
    CHECK (initial >= 8);

    {
        std::vector<std::unique_ptr<AudioScratchBuffer>> held;

        for (int i = 0; i < initial + 1; ++i)
            held.push_back (std::make_unique<AudioScratchBuffer> (2, 512));

        CHECK (numPooled() == initial + 1);
    }

    {
        std::vector<std::unique_ptr<AudioScratchBuffer>> held;

        for (int i = 0; i < initial + 1; ++i)
            held.push_back (std::make_unique<AudioScratchBuffer> (2, 512));

        CHECK (numPooled() == initial + 1);
    }
}

TEST_CASE ("AudioScratchBuffer: a released entry comes back unresized and uncleared")
{
    float* firstData = nullptr;

    {
        AudioScratchBuffer a (2, 512);
        a.buffer.setSample (1, 100, 0.75f);
        firstData = a.buffer.getWritePointer (0);
    }

    AudioScratchBuffer b (2, 512);
    CHECK (b.buffer.getReadPointer (0) == firstData);
    CHECK (b.buffer.getSample (1, 100) == 0.75f);
    CHECK (b.buffer.getNumChannels() == 2);
    CHECK (b.buffer.getNumSamples() == 512);
}

TEST_CASE ("AudioScratchBuffer: storage grows to the largest request and never shrinks")
{
    const float* bigData = nullptr;

    {
        AudioScratchBuffer big (6, 100000);
        CHECK (big.buffer.getNumChannels() == 6);
        CHECK (big.buffer.getNumSamples() == 100000);
        big.buffer.clear();
        bigData = big.buffer.getReadPointer (0);
    }

    ScopedAllocationCounting counting;
    const auto before = allocationCount.load();
    AudioScratchBuffer small (2, 512);

    CHECK (allocationCount.load() == before);
    // Same storage: the samples start where they did, give or take the smaller table of
    // channel pointers in front of them.
    CHECK (std::abs (small.buffer.getReadPointer (0) - bigData) < 16);
    CHECK (small.buffer.getNumSamples() == 512);
}

TEST_CASE ("AudioScratchBuffer: a copy takes the source's sizes and samples")
{
    juce::AudioBuffer<float> source (3, 64);

    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 64; ++i)
            source.setSample (ch, i, (float) (ch * 100 + i));

    AudioScratchBuffer copy (source);
    CHECK (copy.buffer.getNumChannels() == 3);
    CHECK (copy.buffer.getNumSamples() == 64);
    CHECK_FALSE (copy.buffer.hasBeenCleared());

    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 64; i += 13)
            CHECK (copy.buffer.getSample (ch, i) == (float) (ch * 100 + i));

    juce::AudioBuffer<float> empty;
    AudioScratchBuffer fromEmpty (empty);
    CHECK (fromEmpty.buffer.getNumChannels() == 0);
}

TEST_CASE ("AudioScratchBuffer: after warm-up, several threads acquire and release without allocating")
{
    constexpr int numThreads = 6;

    // Warm-up: enough entries for every thread's two buffers, each already big enough.
    {
        std::vector<std::unique_ptr<AudioScratchBuffer>> held;
        for (int i = 0; i < numThreads * 2; ++i)
            held.push_back (std::make_unique<AudioScratchBuffer> (2, 1024));
    }

    allocationCount = 0;
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back ([&go, t]
        {
            while (! go)
                std::this_thread::yield();

            ScopedAllocationCounting counting;

            for (int i = 0; i < 20000; ++i)
            {
                AudioScratchBuffer a (2, 256 + (i % 4) * 64);
                AudioScratchBuffer b (1, 1024);
                a.buffer.setSample (0, 0, (float) t);
                b.buffer.setSample (0, 0, (float) i);
            }
        });

    go = true;

    for (auto& t : threads)
        t.join();

    CHECK (allocationCount.load() == 0);
}
