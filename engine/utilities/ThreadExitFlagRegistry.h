#pragma once

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <unordered_map>

namespace quorvalen::engine
{

/** Exit-request flags for plain std::thread workers, so that code running on a worker
    can ask "is my thread being stopped?" without knowing who started it.

    Stopping a registered worker: set the worker's own stop flag, signalThreadShouldExit
    for its thread, join it, then removeThread. */
struct ThreadExitFlagRegistry
{
    /** The thread's flag, created (false) on first request. The pointer stays valid
        until removeThread is called for that thread. */
    static std::atomic<bool>* getFlag (pthread_t);

    static bool isCurrentThreadRegistered();

    /** The current thread's flag, or null when it is not registered. */
    static std::atomic<bool>* getFlagForCurrentThreadIfRegistered();

    /** Waits (1 ms steps, no limit) until the thread has registered, then raises its flag. */
    static void signalThreadShouldExit (pthread_t);

    static void removeThread (pthread_t);

private:
    struct Registry
    {
        std::mutex lock;
        std::unordered_map<pthread_t, std::atomic<bool>> flags;
    };

    static Registry& get();
};

} // namespace quorvalen::engine
