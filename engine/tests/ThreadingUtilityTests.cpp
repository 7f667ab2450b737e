#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/LambdaTimer.h"
#include "engine/utilities/ScopedScreenSaverDisabler.h"
#include "engine/utilities/SharedTimer.h"
#include "engine/utilities/ThreadExitFlagRegistry.h"

#include <thread>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct TickCounter : public SharedTimer::Listener
    {
        void sharedTimerTick() override
        {
            ++ticks;

            if (onTick)
                onTick();
        }

        int ticks = 0;
        std::function<void()> onTick;
    };
}

TEST_CASE ("SharedTimer: runs exactly while it has listeners")
{
    SharedTimer timer (100);
    TickCounter a, b;

    CHECK_FALSE (timer.isRunning());

    timer.addListener (&a);
    timer.addListener (&a);   // registered once
    timer.addListener (&b);
    CHECK (timer.isRunning());

    timer.timerCallback();
    CHECK (a.ticks == 1);
    CHECK (b.ticks == 1);

    timer.removeListener (&a);
    CHECK (timer.isRunning());
    timer.removeListener (&b);
    CHECK_FALSE (timer.isRunning());

    timer.addListener (&b);
    CHECK (timer.isRunning());
    CHECK (timer.getFrequencyHz() == 100);
    CHECK (pumpUntil ([&] { return b.ticks >= 3; }));
    timer.removeListener (&b);
}

TEST_CASE ("SharedTimer: a null listener starts the timer but is not registered")
{
    SharedTimer timer (25);
    timer.addListener (nullptr);
    CHECK (timer.isRunning());
    timer.timerCallback();   // nothing to call
    timer.removeListener (nullptr);
    CHECK_FALSE (timer.isRunning());
}

TEST_CASE ("SharedTimer: a listener removed during a tick is not called again")
{
    SharedTimer timer (100);
    TickCounter first, second;
    first.onTick = [&] { timer.removeListener (&second); timer.removeListener (&first); };

    timer.addListener (&first);
    timer.addListener (&second);
    timer.timerCallback();

    CHECK (first.ticks == 1);
    CHECK (second.ticks == 0);
    CHECK_FALSE (timer.isRunning());
}

TEST_CASE ("SharedTimer: scoped registrations last as long as their last owner")
{
    SharedTimer timer (100);
    TickCounter l;

    auto reg = std::make_shared<SharedTimer::ScopedListener> (timer, l);
    auto copy = reg;
    reg.reset();
    timer.timerCallback();
    CHECK (l.ticks == 1);

    copy.reset();
    CHECK_FALSE (timer.isRunning());
}

TEST_CASE ("LambdaTimer: calls its function, and ticks harmlessly without one")
{
    LambdaTimer empty;
    empty.timerCallback();

    int calls = 0;
    LambdaTimer timer ([&] { ++calls; });
    timer.startTimer (1);
    CHECK (pumpUntil ([&] { return calls >= 2; }));
    timer.stopTimer();

    timer.callback = [&] { calls = -100; };
    timer.timerCallback();
    CHECK (calls == -100);
}

TEST_CASE ("callBlocking: on the message thread the function runs at once")
{
    int value = 0;
    CHECK (callBlocking ([&] { value = 7; }));
    CHECK (value == 7);
}

TEST_CASE ("callBlocking: other threads wait until the message thread has run the function")
{
    std::atomic<bool> ran { false }, returned { false };
    std::atomic<bool> ranOnMessageThread { false };

    SUBCASE ("a plain std::thread")
    {
        std::thread worker ([&]
        {
            returned = callBlocking ([&] { ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); ran = true; });
        });

        CHECK (pumpUntil ([&] { return returned.load(); }));
        worker.join();
    }

    SUBCASE ("a juce::Thread")
    {
        struct Worker : public juce::Thread
        {
            Worker (std::function<void()> f) : juce::Thread ("worker"), fn (std::move (f)) {}
            void run() override { fn(); }
            std::function<void()> fn;
        } worker ([&] { returned = callBlocking ([&] { ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); ran = true; }); });

        worker.startThread();
        CHECK (pumpUntil ([&] { return returned.load(); }));
        worker.stopThread (1000);
    }

    CHECK (ran);
    CHECK (ranOnMessageThread);
}

TEST_CASE ("callBlocking: a worker asked to stop gives up and the function never runs")
{
    std::atomic<bool> ran { false }, threw { false }, finished { false };
    juce::String message;

    SUBCASE ("a thread-pool job")
    {
        juce::ThreadPool pool (1);

        struct Job : public juce::ThreadPoolJob
        {
            Job (std::function<void()> f) : juce::ThreadPoolJob ("job"), fn (std::move (f)) {}
            JobStatus runJob() override { fn(); return jobHasFinished; }
            std::function<void()> fn;
        };

        auto* job = new Job ([&]
        {
            try { callBlocking ([&] { ran = true; }); }
            catch (const std::runtime_error& e) { threw = true; message = e.what(); }
            finished = true;
        });

        pool.addJob (job, true);
        juce::Thread::sleep (20);   // the message thread is "blocked": it does not pump

        const auto askedAt = juce::Time::getMillisecondCounter();
        pool.removeAllJobs (true, 5000);
        CHECK (finished);
        CHECK (juce::Time::getMillisecondCounter() - askedAt < 1000);
    }

    SUBCASE ("a registered std::thread")
    {
        std::atomic<pthread_t> id {};
        std::thread worker ([&]
        {
            id = pthread_self();
            ThreadExitFlagRegistry::getFlag (pthread_self());

            try { callBlocking ([&] { ran = true; }); }
            catch (const std::runtime_error& e) { threw = true; message = e.what(); }
            finished = true;
        });

        while (! ThreadExitFlagRegistry::isCurrentThreadRegistered() && id.load() == pthread_t {})
            juce::Thread::sleep (1);

        juce::Thread::sleep (20);
        ThreadExitFlagRegistry::signalThreadShouldExit (id.load());
        worker.join();
        ThreadExitFlagRegistry::removeThread (id.load());
        CHECK (finished);
    }

    CHECK (threw);
    CHECK (message == "Blocking function unable to complete");

    // The cancelled call must not run later, when the message thread gets to it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    CHECK_FALSE (ran);
}

TEST_CASE ("ThreadExitFlagRegistry: flags are created once, raised and removed")
{
    std::atomic<pthread_t> id {};
    std::atomic<bool> registered { false }, sawFlag { false }, stop { false };
    std::atomic<bool> registeredAfterRemoval { true };

    std::thread worker ([&]
    {
        id = pthread_self();
        juce::Thread::sleep (30);   // the owner signals before this thread has registered
        auto* flag = ThreadExitFlagRegistry::getFlag (pthread_self());
        registered = flag == ThreadExitFlagRegistry::getFlag (pthread_self()) && ThreadExitFlagRegistry::isCurrentThreadRegistered();

        while (! flag->load())
            juce::Thread::sleep (1);

        sawFlag = true;

        while (! stop)
            juce::Thread::sleep (1);

        registeredAfterRemoval = ThreadExitFlagRegistry::isCurrentThreadRegistered();
    });

    while (id.load() == pthread_t {})
        juce::Thread::sleep (1);

    CHECK_FALSE (ThreadExitFlagRegistry::isCurrentThreadRegistered());

    // Waits until the worker registers, then raises its flag.
    ThreadExitFlagRegistry::signalThreadShouldExit (id.load());

    while (! sawFlag)
        juce::Thread::sleep (1);

    ThreadExitFlagRegistry::removeThread (id.load());
    stop = true;
    worker.join();

    CHECK (registered);
    CHECK (sawFlag);
    CHECK_FALSE (registeredAfterRemoval);
}

TEST_CASE ("ThreadExitFlagRegistry: a new flag reads false")
{
    std::thread worker ([]
    {
        auto* flag = ThreadExitFlagRegistry::getFlag (pthread_self());
        CHECK_FALSE (flag->load());
        ThreadExitFlagRegistry::removeThread (pthread_self());
    });
    worker.join();
}

TEST_CASE ("ScopedScreenSaverDisabler: guards nest, and change nothing without a display")
{
    const bool hasDisplay = ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
    const int before = ScopedScreenSaverDisabler::getNumActiveGuards();

    {
        ScopedScreenSaverDisabler outer;
        {
            ScopedScreenSaverDisabler inner;
            CHECK (ScopedScreenSaverDisabler::getNumActiveGuards() == before + (hasDisplay ? 2 : 0));
            if (hasDisplay)
                CHECK_FALSE (juce::Desktop::isScreenSaverEnabled());
        }

        CHECK (ScopedScreenSaverDisabler::getNumActiveGuards() == before + (hasDisplay ? 1 : 0));
        if (hasDisplay)
            CHECK_FALSE (juce::Desktop::isScreenSaverEnabled());
    }

    CHECK (ScopedScreenSaverDisabler::getNumActiveGuards() == before);
}
