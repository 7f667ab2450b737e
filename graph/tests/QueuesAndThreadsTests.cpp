#include "graph/players/AudioBufferPool.h"
#include "graph/players/LockFreeMultiThreadedNodePlayer.h"
#include "graph/players/MPMCQueue.h"
#include "graph/players/Semaphore.h"

#include <doctest/doctest.h>

#include <latch>
#include <thread>

using namespace quorvalen::graph;

TEST_CASE ("audio buffer pool acquire, release and reserve")
{
    const vrik::buffer::Size stereo128 { 2, 128 };

    SUBCASE ("acquiring from an empty pool gives a zeroed buffer of exactly the size")
    {
        AudioBufferPool pool (2);
        auto b = pool.acquire ({ 3, 50 });
        CHECK (b.getSize() == vrik::buffer::Size { 3, 50 });
        CHECK (b.getChannel (2)[49] == 0.0f);
    }

    SUBCASE ("a smaller request takes a larger queued buffer unchanged")
    {
        AudioBufferPool pool (1);
        vrik::buffer::AllocatedBuffer big (stereo128);
        big.getChannel (1)[5] = 0.5f;
        pool.release (std::move (big));
        auto b = pool.acquire ({ 1, 64 });
        CHECK (b.getSize() == stereo128);
        CHECK (b.getChannel (1)[5] == 0.5f);
        CHECK (pool.countBuffers() == 0);
    }

    SUBCASE ("a too-small queued buffer is grown, keeping its overlap")
    {
        AudioBufferPool pool (1);
        vrik::buffer::AllocatedBuffer small ({ 1, 16 });
        small.getChannel (0)[3] = 0.25f;
        pool.release (std::move (small));
        auto b = pool.acquire (stereo128);
        CHECK (b.getSize() == stereo128);
        CHECK (b.getChannel (0)[3] == 0.25f);
        CHECK (b.getChannel (1)[3] == 0.0f);
    }

    SUBCASE ("releasing into a full pool frees the buffer")
    {
        AudioBufferPool pool (2);
        for (int i = 0; i < 3; ++i)
            pool.release (vrik::buffer::AllocatedBuffer (stereo128));

        CHECK (pool.countBuffers() == 2);
    }

    SUBCASE ("reserving fewer than queued keeps them all and grows the small ones")
    {
        AudioBufferPool pool (4);
        pool.release (vrik::buffer::AllocatedBuffer ({ 1, 32 }));
        pool.release (vrik::buffer::AllocatedBuffer ({ 2, 256 }));
        pool.release (vrik::buffer::AllocatedBuffer ({ 2, 256 }));
        pool.reserve (1, stereo128);
        CHECK (pool.countBuffers() == 3);
        CHECK (pool.countAllocatedBytes() == vrik::buffer::getAllocationBytes<float> (stereo128)
                                            + 2 * vrik::buffer::getAllocationBytes<float> ({ 2, 256 }));
    }
}

TEST_CASE ("audio buffer pool under many threads keeps every buffer")
{
    constexpr size_t numBuffers = 16;
    AudioBufferPool pool (4 * numBuffers);
    pool.reserve (numBuffers, { 1, 8 });

    std::vector<std::thread> threads;

    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back ([&pool]
        {
            for (int i = 0; i < 20000; ++i)
            {
                auto b = pool.acquire ({ 1, 8 });
                b.getChannel (0)[0] += 1.0f;
                pool.release (std::move (b));
            }
        });
    }

    for (auto& t : threads)
        t.join();

    // No buffer is ever lost. An acquire that races past every queued buffer may
    // (rarely) make one more, and on a loaded machine that can happen a few times
    // per thread; a pool that kept allocating would still blow far past this bound.
    CHECK (pool.countBuffers() >= numBuffers);
    CHECK (pool.countBuffers() <= 2 * numBuffers);
}

TEST_CASE ("audio buffer pool serves many threads at once")
{
    // Seventy threads alive at once each release and acquire; nothing is lost
    // and no thread is turned away.
    AudioBufferPool pool (128);
    std::latch released (70);
    std::atomic<int> fullSized { 0 };
    std::vector<std::thread> threads;

    for (int t = 0; t < 70; ++t)
        threads.emplace_back ([&]
        {
            pool.release (vrik::buffer::AllocatedBuffer ({ 2, 16 }));
            released.arrive_and_wait();
            auto b = pool.acquire ({ 1, 8 });

            if (b.getSize() == vrik::buffer::Size { 2, 16 })
                ++fullSized;

            pool.release (std::move (b));
        });

    for (auto& th : threads)
        th.join();

    CHECK (fullSized.load() == 70);
    CHECK (pool.countBuffers() == 70);
}

TEST_CASE ("ready queue: capacity, order, and concurrent producers and consumers")
{
    CHECK_THROWS_WITH_AS (MPMCQueue<int*> (0), "capacity < 1", std::invalid_argument);

    MPMCQueue<int> q (3);
    CHECK (q.tryPush (1));
    CHECK (q.tryPush (2));
    CHECK (q.tryPush (3));
    CHECK_FALSE (q.tryPush (4));
    int v = 0;
    CHECK (q.tryPop (v));
    CHECK (v == 1);
    CHECK (q.tryPush (4));

    for (int expected : { 2, 3, 4 })
    {
        REQUIRE (q.tryPop (v));
        CHECK (v == expected);
    }

    CHECK_FALSE (q.tryPop (v));

    MPMCQueue<int> shared (64);
    std::atomic<long long> sum { 0 };
    std::atomic<int> popped { 0 };
    constexpr int perProducer = 20000, numProducers = 4;
    std::vector<std::thread> threads;

    for (int p = 0; p < numProducers; ++p)
        threads.emplace_back ([&]
        {
            for (int i = 1; i <= perProducer; ++i)
                while (! shared.tryPush (i))
                    std::this_thread::yield();
        });

    for (int c = 0; c < numProducers; ++c)
        threads.emplace_back ([&]
        {
            int value = 0;

            while (popped.load() < perProducer * numProducers)
            {
                if (shared.tryPop (value))
                {
                    sum += value;
                    ++popped;
                }
            }
        });

    for (auto& t : threads)
        t.join();

    CHECK (sum.load() == (long long) numProducers * perProducer * (perProducer + 1) / 2);
}

TEST_CASE ("lightweight semaphore restores its count after a timed-out wait and signals wake each waiter once")
{
    LightweightSemaphore sem (2);
    CHECK (sem.wait());
    CHECK (sem.wait());
    CHECK_FALSE (sem.tryWait());
    CHECK_FALSE (sem.timedWait (100));
    CHECK (sem.getCount() == 0);

    sem.signal (0);
    CHECK (sem.getCount() == 0);

    Semaphore kernel (0);
    kernel.signal (3);
    CHECK (kernel.tryWait());
    CHECK (kernel.tryWait());
    CHECK (kernel.tryWait());
    CHECK_FALSE (kernel.tryWait());
}

TEST_CASE ("thread pool strategies: clamped creation and repeated creation without restarts")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::cv));

    const std::pair<int, ThreadPoolStrategy> clamped[] = {
        { 7, ThreadPoolStrategy::semHybridLightweight },
        { -1, ThreadPoolStrategy::cv },
        { 3, ThreadPoolStrategy::sem },
    };

    for (const auto& [value, strategy] : clamped)
    {
        auto fromInt = getPoolCreatorFunction (value) (player);
        auto fromEnum = getPoolCreatorFunction (strategy) (player);
        CHECK (typeid (*fromInt) == typeid (*fromEnum));
    }

    for (int s = 0; s <= 5; ++s)
    {
        CAPTURE (s);
        auto pool = getPoolCreatorFunction (s) (player);
        pool->createThreads (3, {});
        CHECK (pool->getNumThreads() == 3);
        pool->createThreads (3, {});
        CHECK (pool->getNumThreads() == 3);
        pool->signal (10);
        pool->signal (0);
        pool->clearThreads();
        CHECK (pool->getNumThreads() == 0);
    }
}

TEST_CASE ("idle real-time workers use little processor time")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::rt));
    player.setNumThreads (4);

    timespec before {}, after {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &before);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &after);
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto cpu = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) * 1e-9;

    // Four idle workers together stay well below one core.
    CHECK (cpu / wall < 0.2);
}

