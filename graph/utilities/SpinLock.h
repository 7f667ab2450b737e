#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

namespace quorvalen::graph
{

/** A processor hint that the thread is spinning. */
inline void pauseHint() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
   #elif defined(__aarch64__)
    asm volatile ("yield");
   #endif
}

/**
    A one-byte lock taken by atomic exchange. Waiting tries five times in a
    row, then ten times each after a pause hint, and repeats; the audio thread
    only ever uses tryLock.
*/
class SpinLock
{
public:
    void lock() noexcept
    {
        for (;;)
        {
            for (int i = 0; i < 5; ++i)
                if (tryLock())
                    return;

            for (int i = 0; i < 10; ++i)
            {
                pauseHint();

                if (tryLock())
                    return;
            }
        }
    }

    bool tryLock() noexcept     { return flag.exchange (1, std::memory_order_acquire) == 0; }
    void unlock() noexcept      { flag.store (0, std::memory_order_release); }
    bool isLocked() const noexcept  { return flag.load (std::memory_order_relaxed) != 0; }

    // Standard lock interface, for std::scoped_lock and friends.
    bool try_lock() noexcept    { return tryLock(); }

private:
    std::atomic<uint8_t> flag { 0 };
};

/** Holds a lock taken by one try; owns it only when the try succeeded. */
class ScopedTryLock
{
public:
    explicit ScopedTryLock (SpinLock& l) noexcept : lock (l), locked (l.tryLock()) {}
    ~ScopedTryLock()                        { if (locked) lock.unlock(); }
    bool isLocked() const noexcept          { return locked; }

    ScopedTryLock (const ScopedTryLock&) = delete;
    ScopedTryLock& operator= (const ScopedTryLock&) = delete;

private:
    SpinLock& lock;
    bool locked;
};

} // namespace quorvalen::graph
