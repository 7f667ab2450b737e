#include "graph/players/Semaphore.h"
#include "graph/utilities/SpinLock.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace quorvalen::graph
{

Semaphore::Semaphore (int initialCount)
{
    if (sem_init (&semaphore, 0, (unsigned) std::max (0, initialCount)) != 0)
        throw std::runtime_error ("semaphore could not be created");
}

Semaphore::~Semaphore()
{
    sem_destroy (&semaphore);
}

bool Semaphore::wait()
{
    for (;;)
    {
        if (sem_wait (&semaphore) == 0)
            return true;

        if (errno != EINTR)
            return false;
    }
}

bool Semaphore::tryWait()
{
    for (;;)
    {
        if (sem_trywait (&semaphore) == 0)
            return true;

        if (errno != EINTR)
            return false;
    }
}

bool Semaphore::timedWait (int64_t microseconds)
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);

    const auto totalNanos = (int64_t) deadline.tv_nsec + std::max<int64_t> (0, microseconds) * 1000;
    deadline.tv_sec += (time_t) (totalNanos / 1000000000);
    deadline.tv_nsec = (long) (totalNanos % 1000000000);

    for (;;)
    {
        if (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline) == 0)
            return true;

        if (errno != EINTR)
            return false;
    }
}

void Semaphore::signal (int n)
{
    for (int i = 0; i < n; ++i)
        while (sem_post (&semaphore) != 0)
            pauseHint();
}

//==============================================================================
LightweightSemaphore::LightweightSemaphore (int64_t initialCount, int spins)
    : count (initialCount), maxSpins (spins)
{
}

bool LightweightSemaphore::tryWait()
{
    auto old = count.load (std::memory_order_relaxed);

    while (old > 0)
        if (count.compare_exchange_weak (old, old - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;

    return false;
}

bool LightweightSemaphore::wait()
{
    return tryWait() || waitWithPartialSpinning (-1);
}

bool LightweightSemaphore::timedWait (int64_t microseconds)
{
    return tryWait() || waitWithPartialSpinning (microseconds);
}

bool LightweightSemaphore::waitWithPartialSpinning (int64_t timeoutMicroseconds)
{
    for (int spin = 0; spin < maxSpins; ++spin)
    {
        auto old = count.load (std::memory_order_relaxed);

        if (old > 0 && count.compare_exchange_strong (old, old - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;

        pauseHint();
    }

    if (count.fetch_sub (1, std::memory_order_acquire) > 0)
        return true;

    if (timeoutMicroseconds < 0 ? kernelSemaphore.wait() : kernelSemaphore.timedWait (timeoutMicroseconds))
        return true;

    // The kernel wait failed or timed out: undo this thread's decrement, unless
    // a signal already counted it, in which case that signal is taken.
    for (;;)
    {
        auto old = count.load (std::memory_order_relaxed);

        if (old >= 0 && kernelSemaphore.tryWait())
            return true;

        if (old < 0 && count.compare_exchange_strong (old, old + 1, std::memory_order_relaxed))
            return false;
    }
}

void LightweightSemaphore::signal (int64_t n)
{
    if (n <= 0)
        return;

    const auto old = count.fetch_add (n, std::memory_order_release);
    const auto toRelease = std::min (-old, n);

    if (toRelease > 0)
        kernelSemaphore.signal ((int) toRelease);
}

} // namespace quorvalen::graph
