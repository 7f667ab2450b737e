#include "graph/players/LockFreeMultiThreadedNodePlayer.h"
#include "graph/players/Semaphore.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>

namespace quorvalen::graph
{

bool setThreadRealtimePriority (const RealtimeThreadOptions& options)
{
    // Linux has no time-constraint policy: the nearest request is SCHED_FIFO,
    // its priority scaled from the options' 0-10 range. Refused requests are
    // ignored (the thread keeps normal scheduling).
    const auto minPriority = sched_get_priority_min (SCHED_FIFO);
    const auto maxPriority = sched_get_priority_max (SCHED_FIFO);

    if (minPriority < 0 || maxPriority < 0)
        return false;

    sched_param param {};
    param.sched_priority = juce::jlimit (minPriority, maxPriority,
                                         minPriority + (maxPriority - minPriority) * juce::jlimit (0, 10, options.priority) / 10);

    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
}

//==============================================================================
void LockFreeMultiThreadedNodePlayer::ThreadPool::waitForWorkersToLeave() const noexcept
{
    while (workersInside.load() != 0)
        std::this_thread::yield();
}

bool LockFreeMultiThreadedNodePlayer::ThreadPool::processNextNode()
{
    // Nothing queued: no need to announce this worker, which would make every
    // idle worker write the same cache line at every step.
    if (player.getQueuedCount() <= 0)
        return false;

    workersInside.fetch_add (1);
    auto* graph = preparedGraph.load();
    const bool processed = graph != nullptr && player.processNextFreeNode (*graph);
    workersInside.fetch_sub (1);
    return processed;
}

bool LockFreeMultiThreadedNodePlayer::ThreadPool::shouldStopIdling() const noexcept
{
    return exitRequested.load() || player.getQueuedCount() > 0;
}

void LockFreeMultiThreadedNodePlayer::ThreadPool::startThreads (size_t count, AudioWorkgroup workgroup,
                                                                std::function<void()> workerLoop)
{
    exitRequested.store (false);
    audioWorkgroup = std::move (workgroup);

    RealtimeThreadOptions options;
    options.priority = 10;
    options.constraintMs = player.getBlockSize() * 1000.0 / player.getSampleRate();

    for (size_t i = 0; i < count; ++i)
    {
        threads.emplace_back ([this, options, workerLoop]
        {
            // A worker with real-time priority where the system permits it,
            // normal priority (silently) where it does not.
            setThreadRealtimePriority (options);

            const bool joined = audioWorkgroup.isValid() && audioWorkgroup.join();
            workerLoop();

            if (joined)
                audioWorkgroup.leave();
        });
    }
}

void LockFreeMultiThreadedNodePlayer::ThreadPool::runWorkerLoop (const std::function<void (int&)>& idle)
{
    int counter = 0;

    while (! exitRequested.load())
    {
        // The counter counts consecutive idle checks: work done starts it
        // again. Otherwise idle steps would add up over many blocks, and a
        // worker that had been briefly idle often enough would go straight to
        // its longest sleep (or block) the moment a block ran out of nodes,
        // missing the start of the next block.
        if (processNextNode())
        {
            counter = 0;
            continue;
        }

        if (shouldStopIdling())
        {
            counter = 0;
            continue;
        }

        idle (counter);
    }
}

bool LockFreeMultiThreadedNodePlayer::ThreadPool::shouldNotPause() const noexcept
{
    auto* graph = preparedGraph.load();

    return graph == nullptr || graph->graph == nullptr || graph->graph->rootNode->isProcessed()
        || exitRequested.load() || player.getQueuedCount() != 0;
}

void LockFreeMultiThreadedNodePlayer::ThreadPool::stopThreads()
{
    exitRequested.store (true);
    signalAll();

    for (auto& t : threads)
        t.join();

    threads.clear();
}

//==============================================================================
namespace
{
    using ThreadPool = LockFreeMultiThreadedNodePlayer::ThreadPool;

    void pauseTwice() noexcept
    {
        pauseHint();
        pauseHint();
    }

    /** Workers block on a condition variable; every signal notifies. */
    class ThreadPoolCV : public ThreadPool
    {
    public:
        using ThreadPool::ThreadPool;

        ~ThreadPoolCV() override    { jassert (threads.empty()); }

        void createThreads (size_t count, AudioWorkgroup wg) override
        {
            if (threads.size() == count)
                return;

            startThreads (count, std::move (wg), [this] { run(); });
        }

        void clearThreads() override    { stopThreads(); }

        void signalOne() override
        {
            { std::scoped_lock sl (wakeMutex); signalled = true; }
            wakeCondition.notify_one();
        }

        void signal (int n) override
        {
            { std::scoped_lock sl (wakeMutex); signalled = true; }

            for (int i = 0; i < std::min (n, (int) threads.size()); ++i)
                wakeCondition.notify_one();
        }

        void signalAll() override
        {
            { std::scoped_lock sl (wakeMutex); signalled = true; }
            wakeCondition.notify_all();
        }

        void backOff() override
        {
            if (! shouldNotPause())
                pauseTwice();
        }

    protected:
        std::mutex wakeMutex;
        std::condition_variable wakeCondition;
        bool signalled = false;

        virtual void idle (int& /*counter*/)
        {
            std::unique_lock ul (wakeMutex);
            wakeCondition.wait (ul, [this] { return exitRequested.load() || player.getQueuedCount() > 0; });
        }

        void run()
        {
            runWorkerLoop ([this] (int& counter) { idle (counter); });
        }
    };

    /** Workers pause, yield, then block on the condition variable once the pool has been signalled. */
    class ThreadPoolHybrid final : public ThreadPoolCV
    {
    public:
        using ThreadPoolCV::ThreadPoolCV;

        void backOff() override     { pauseTwice(); }

    private:
        void idle (int& counter) override
        {
            const auto step = counter++;

            if (step < 24)
            {
                pauseTwice();
            }
            else if (step < 49)
            {
                std::this_thread::yield();
            }
            else
            {
                counter = 0;
                std::unique_lock ul (wakeMutex);
                wakeCondition.wait (ul, [this]
                {
                    return ! signalled || exitRequested.load() || player.getQueuedCount() > 0;
                });
            }
        }
    };

    /** Workers never block: they pause, yield, then sleep 1 ms and 5 ms before starting again. */
    class ThreadPoolRT final : public ThreadPool
    {
    public:
        using ThreadPool::ThreadPool;

        void createThreads (size_t count, AudioWorkgroup wg) override
        {
            if (threads.size() == count)
                return;

            startThreads (count, std::move (wg), [this] { run(); });
        }

        void clearThreads() override    { stopThreads(); }
        void signalOne() override       {}
        void signal (int) override      {}
        void signalAll() override       {}
        void backOff() override         { pauseTwice(); }

    private:
        void run()
        {
            runWorkerLoop ([] (int& counter)
            {
                const auto step = counter++;

                if (step < 49)
                    pauseTwice();
                else if (step < 99)
                    std::this_thread::yield();
                else if (step < 149)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                else if (step < 199)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                else
                    counter = 0;
            });
        }
    };

    /** Workers wait on a semaphore (kernel or lightweight); signals release it. */
    template <typename SemaphoreType, bool hybrid>
    class ThreadPoolSem final : public ThreadPool
    {
    public:
        using ThreadPool::ThreadPool;

        void createThreads (size_t count, AudioWorkgroup wg) override
        {
            if (threads.size() == count)
                return;

            semaphore = std::make_unique<SemaphoreType> ((int) count);
            startThreads (count, std::move (wg), [this] { run(); });
        }

        void clearThreads() override
        {
            stopThreads();
            semaphore.reset();
        }

        void signalOne() override
        {
            if (semaphore)
                semaphore->signal (1);
        }

        void signal (int n) override
        {
            if (semaphore && n > 0)
                semaphore->signal (std::min (n, (int) threads.size()));
        }

        void signalAll() override
        {
            if (semaphore)
                semaphore->signal ((int) threads.size());
        }

        void backOff() override
        {
            if (! shouldNotPause())
                pauseTwice();
        }

    private:
        std::unique_ptr<SemaphoreType> semaphore;

        void run()
        {
            if constexpr (hybrid)
                juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

            runWorkerLoop ([this] (int& counter)
            {
                if constexpr (hybrid)
                {
                    const auto step = counter++;

                    if (step < 24)
                    {
                        pauseTwice();
                        return;
                    }

                    if (step < 49)
                    {
                        std::this_thread::yield();
                        return;
                    }

                    counter = 0;
                }

                semaphore->wait();
            });
        }
    };
}

//==============================================================================
LockFreeMultiThreadedNodePlayer::ThreadPoolCreator getPoolCreatorFunction (int strategy)
{
    return getPoolCreatorFunction (static_cast<ThreadPoolStrategy> (juce::jlimit (0, 5, strategy)));
}

LockFreeMultiThreadedNodePlayer::ThreadPoolCreator getPoolCreatorFunction (ThreadPoolStrategy strategy)
{
    using Player = LockFreeMultiThreadedNodePlayer;

    switch (strategy)
    {
        case ThreadPoolStrategy::cv:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolCV> (p); };
        case ThreadPoolStrategy::rt:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolRT> (p); };
        case ThreadPoolStrategy::hybrid:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolHybrid> (p); };
        case ThreadPoolStrategy::sem:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolSem<Semaphore, false>> (p); };
        case ThreadPoolStrategy::semLightweight:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolSem<LightweightSemaphore, false>> (p); };
        case ThreadPoolStrategy::semHybridLightweight:
            return [] (Player& p) -> std::unique_ptr<ThreadPool> { return std::make_unique<ThreadPoolSem<LightweightSemaphore, true>> (p); };
    }

    return getPoolCreatorFunction (ThreadPoolStrategy::semHybridLightweight);
}

const char* getThreadPoolName (ThreadPoolStrategy strategy)
{
    switch (strategy)
    {
        case ThreadPoolStrategy::cv:                    return "ThreadPoolCV";
        case ThreadPoolStrategy::rt:                    return "ThreadPoolRT";
        case ThreadPoolStrategy::hybrid:                return "ThreadPoolHybrid";
        case ThreadPoolStrategy::sem:                   return "ThreadPoolSem";
        case ThreadPoolStrategy::semLightweight:        return "ThreadPoolSem (lightweight)";
        case ThreadPoolStrategy::semHybridLightweight:  return "ThreadPoolSemHybrid";
    }

    return "";
}

} // namespace quorvalen::graph
