#include "engine/utilities/ThreadExitFlagRegistry.h"

#include <thread>

namespace quorvalen::engine
{

ThreadExitFlagRegistry::Registry& ThreadExitFlagRegistry::get()
{
    static Registry registry;
    return registry;
}

std::atomic<bool>* ThreadExitFlagRegistry::getFlag (pthread_t thread)
{
    auto& r = get();
    const std::lock_guard lock (r.lock);
    auto [it, inserted] = r.flags.try_emplace (thread, false);
    return &it->second;
}

bool ThreadExitFlagRegistry::isCurrentThreadRegistered()
{
    return getFlagForCurrentThreadIfRegistered() != nullptr;
}

std::atomic<bool>* ThreadExitFlagRegistry::getFlagForCurrentThreadIfRegistered()
{
    auto& r = get();
    const std::lock_guard lock (r.lock);
    auto it = r.flags.find (pthread_self());
    return it != r.flags.end() ? &it->second : nullptr;
}

void ThreadExitFlagRegistry::signalThreadShouldExit (pthread_t thread)
{
    auto& r = get();

    for (;;)
    {
        {
            const std::lock_guard lock (r.lock);
            auto it = r.flags.find (thread);

            if (it != r.flags.end())
            {
                it->second = true;
                return;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void ThreadExitFlagRegistry::removeThread (pthread_t thread)
{
    auto& r = get();
    const std::lock_guard lock (r.lock);
    r.flags.erase (thread);
}

} // namespace quorvalen::engine
