#include "engine/utilities/ThreadPoolShutdown.h"

#include <doctest/doctest.h>

#include <atomic>

using namespace quorvalen::engine;

namespace
{
// Records what JUCE logs while it is installed.
struct CapturingLogger  : public juce::Logger
{
    CapturingLogger()   { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override  { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& m) override  { const juce::ScopedLock sl (lock); messages.add (m); }

    juce::CriticalSection lock;
    juce::StringArray messages;
};

struct BlockingJob  : public juce::ThreadPoolJob
{
    BlockingJob() : juce::ThreadPoolJob ("Blocking") {}
    JobStatus runJob() override
    {
        started = true;
        while (! release)
            juce::Thread::sleep (1);
        return jobHasFinished;
    }
    std::atomic<bool> started { false }, release { false };
};
}

TEST_CASE ("Pool workers finish their run loops before the pool goes")
{
    CapturingLogger log;

    for (int threads : { 1, 3, 8 })
    {
        CAPTURE (threads);
        auto pool = std::make_unique<juce::ThreadPool> (threads);
        CHECK (letPoolThreadsExit (*pool));

        const auto start = juce::Time::getMillisecondCounter();
        pool.reset();
        CHECK (juce::Time::getMillisecondCounter() - start < 400u);     // nobody was waited for
    }

    CHECK_FALSE (log.messages.joinIntoString ("\n").contains ("killing thread"));
}

TEST_CASE ("A worker that stays busy makes the shutdown report failure, not hang")
{
    juce::ThreadPool pool (2);
    BlockingJob busy;
    pool.addJob (&busy, false);

    while (! busy.started)
        juce::Thread::sleep (1);

    CHECK_FALSE (letPoolThreadsExit (pool, 200));

    busy.release = true;
    pool.removeAllJobs (true, 5000);
}
