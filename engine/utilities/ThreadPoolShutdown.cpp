#include "engine/utilities/ThreadPoolShutdown.h"

#include <condition_variable>
#include <mutex>

namespace quorvalen::engine
{

namespace
{
// Workers meet here, so that each exit job runs on a different worker.
struct ExitRendezvous
{
    explicit ExitRendezvous (int n) : expected (n) {}

    // Returns false when the rendezvous was abandoned before every worker arrived.
    bool arriveAndWait (juce::Thread* worker)
    {
        std::unique_lock lock (mutex);
        workers.add (worker);
        changed.notify_all();
        changed.wait (lock, [this] { return workers.size() >= expected || abandoned; });
        return ! abandoned;
    }

    bool waitForAll (int timeoutMs)
    {
        std::unique_lock lock (mutex);
        const bool all = changed.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                           [this] { return workers.size() >= expected; });
        if (! all)
        {
            abandoned = true;
            changed.notify_all();
        }

        return all;
    }

    std::mutex mutex;
    std::condition_variable changed;
    juce::Array<juce::Thread*> workers;
    const int expected;
    bool abandoned = false;
};

struct ExitJob  : public juce::ThreadPoolJob
{
    explicit ExitJob (std::shared_ptr<ExitRendezvous> r)
        : juce::ThreadPoolJob ("Exit"), rendezvous (std::move (r)) {}

    JobStatus runJob() override
    {
        auto* worker = juce::Thread::getCurrentThread();

        if (rendezvous->arriveAndWait (worker) && worker != nullptr)
            worker->signalThreadShouldExit();

        return jobHasFinished;
    }

    std::shared_ptr<ExitRendezvous> rendezvous;
};
}

bool letPoolThreadsExit (juce::ThreadPool& pool, int timeoutMs)
{
    const int numWorkers = pool.getNumThreads();
    auto rendezvous = std::make_shared<ExitRendezvous> (numWorkers);

    for (int i = 0; i < numWorkers; ++i)
        pool.addJob (new ExitJob (rendezvous), true);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    if (! rendezvous->waitForAll (timeoutMs))
        return false;

    for (auto* worker : rendezvous->workers)
        while (worker != nullptr && worker->isThreadRunning())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::Thread::sleep (1);
        }

    return true;
}

} // namespace quorvalen::engine
