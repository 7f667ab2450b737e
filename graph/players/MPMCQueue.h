#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

namespace quorvalen::graph
{

/**
    A bounded lock-free queue of plain values for many producers and consumers.
    Each slot carries a turn counter: even turns are free for the producer of
    that round, odd turns hold a value for its consumer.
*/
template <typename T>
class MPMCQueue
{
public:
    static_assert (std::is_trivially_copyable_v<T>);

    explicit MPMCQueue (size_t capacityToUse)
        : capacity (capacityToUse)
    {
        if (capacity < 1)
            throw std::invalid_argument ("capacity < 1");

        slots.reset (new Slot[capacity]);
    }

    bool tryPush (T value) noexcept
    {
        auto h = head.load (std::memory_order_acquire);

        for (;;)
        {
            auto& slot = slots[h % capacity];

            if (slot.turn.load (std::memory_order_acquire) == 2 * (h / capacity))
            {
                if (head.compare_exchange_strong (h, h + 1))
                {
                    slot.value = value;
                    slot.turn.store (2 * (h / capacity) + 1, std::memory_order_release);
                    return true;
                }
            }
            else
            {
                const auto previous = h;
                h = head.load (std::memory_order_acquire);

                if (h == previous)
                    return false;
            }
        }
    }

    bool tryPop (T& value) noexcept
    {
        auto t = tail.load (std::memory_order_acquire);

        for (;;)
        {
            auto& slot = slots[t % capacity];

            if (slot.turn.load (std::memory_order_acquire) == 2 * (t / capacity) + 1)
            {
                if (tail.compare_exchange_strong (t, t + 1))
                {
                    value = slot.value;
                    slot.turn.store (2 * (t / capacity) + 2, std::memory_order_release);
                    return true;
                }
            }
            else
            {
                const auto previous = t;
                t = tail.load (std::memory_order_acquire);

                if (t == previous)
                    return false;
            }
        }
    }

    size_t getCapacity() const noexcept     { return capacity; }

private:
    struct alignas (64) Slot
    {
        std::atomic<uint64_t> turn { 0 };
        T value {};
    };

    const size_t capacity;
    std::unique_ptr<Slot[]> slots;
    alignas (64) std::atomic<uint64_t> head { 0 };
    alignas (64) std::atomic<uint64_t> tail { 0 };
};

} // namespace quorvalen::graph
