#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/ThreadExitFlagRegistry.h"

#include <stdexcept>

namespace quorvalen::engine
{

MessageThreadCallback::~MessageThreadCallback()
{
    // The message thread may still be inside the signalling block of handleAsyncUpdate.
    { const std::lock_guard lock (stateLock); }
    cancelPendingUpdate();
}

void MessageThreadCallback::giveUp()
{
    {
        const std::lock_guard lock (stateLock);

        if (! started)
        {
            cancelled = true;
            cancelPendingUpdate();
            return;
        }
    }

    // The action is running on the message thread: it must return before this object
    // (and whatever it captured) may go away.
    while (! ended)
        finished.wait (50);
}

void MessageThreadCallback::triggerAndWaitForCallback()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        handleAsyncUpdate();
        return;
    }

    triggerAsyncUpdate();

    std::function<bool()> shouldExit;

    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        shouldExit = [job] { return job->shouldExit(); };
    else if (auto* thread = juce::Thread::getCurrentThread())
        shouldExit = [thread] { return thread->threadShouldExit(); };
    else if (auto* flag = ThreadExitFlagRegistry::getFlagForCurrentThreadIfRegistered())
        shouldExit = [flag] { return flag->load(); };

    if (shouldExit)
    {
        while (! ended)
        {
            if (shouldExit())
            {
                giveUp();
                return;
            }

            finished.wait (50);
        }

        return;
    }

    // Any other thread waits until the action has run; it stops waiting only when no
    // message loop is left that could ever run it.
    while (! ended)
    {
        if (finished.wait (50))
            continue;

        auto* manager = juce::MessageManager::getInstanceWithoutCreating();

        if (manager == nullptr || manager->hasStopMessageBeenSent())
        {
            giveUp();

            if (! completed)
                juce::Logger::writeToLog ("*** ERROR: triggerAndWaitForCallback() unable to complete");

            return;
        }
    }
}

void MessageThreadCallback::handleAsyncUpdate()
{
    QUORVALEN_CRASH_TRACER_NAMED ("handleAsyncUpdate");

    {
        const std::lock_guard lock (stateLock);

        if (cancelled)
            return;

        started = true;
    }

    // Whatever the action does (it may throw), the waiter must be released.
    struct SignalOnExit
    {
        MessageThreadCallback& owner;
        bool ran = false;
        ~SignalOnExit()
        {
            const std::lock_guard lock (owner.stateLock);
            owner.completed = ran;
            owner.ended = true;
            owner.finished.signal();
        }
    } signal { *this };

    performAction();
    signal.ran = true;
}

bool callBlocking (std::function<void()> f)
{
    BlockingFunction callback (std::move (f));
    callback.triggerAndWaitForCallback();

    if (! callback.hasCompleted())
        throw std::runtime_error ("Blocking function unable to complete");

    return true;
}

} // namespace quorvalen::engine
