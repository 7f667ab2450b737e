#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

namespace quorvalen::graph
{

/** A counting semaphore over the kernel's POSIX semaphore; waiters wake in arrival order. */
class Semaphore
{
public:
    explicit Semaphore (int initialCount = 0);
    ~Semaphore();

    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

    /** Blocks until it takes one count; false when the wait failed. */
    bool wait();

    /** Takes one count when one is available, without blocking. */
    bool tryWait();

    /** Waits at most this many microseconds. */
    bool timedWait (int64_t microseconds);

    /** Releases count times. */
    void signal (int count = 1);

private:
    sem_t semaphore;
};

/**
    A semaphore that spins on an atomic count before it blocks in the kernel,
    so a signal that arrives soon after a wait costs no system call. A negative
    count is the number of threads blocked (or about to block).
*/
class LightweightSemaphore
{
public:
    explicit LightweightSemaphore (int64_t initialCount = 0, int maxSpins = 10000);

    bool wait();
    bool tryWait();
    bool timedWait (int64_t microseconds);
    void signal (int64_t count = 1);

    int64_t getCount() const noexcept   { return count.load(); }

private:
    std::atomic<int64_t> count;
    Semaphore kernelSemaphore { 0 };
    const int maxSpins;

    bool waitWithPartialSpinning (int64_t timeoutMicroseconds);
};

} // namespace quorvalen::graph
