#pragma once

#include "core/Time.h"

#include <algorithm>
#include <atomic>

namespace quorvalen::core
{

/** Stores values unchanged. */
template <typename T>
struct DummyConstrainer
{
    static constexpr T constrain (const T& v) noexcept   { return v; }
};

/** Stores the larger of a number of beats and the value (for beat positions or lengths). */
template <int minBeats>
struct MinBeatConstrainer
{
    template <typename BeatValue>
    static constexpr BeatValue constrain (const BeatValue& v) noexcept
    {
        return std::max (v, positionOrDurationOfBeats<BeatValue>());
    }

private:
    template <typename BeatValue>
    static constexpr BeatValue positionOrDurationOfBeats() noexcept
    {
        if constexpr (std::is_same_v<BeatValue, BeatPosition>)
            return BeatPosition::fromBeats (minBeats);
        else
            return BeatDuration::fromBeats (minBeats);
    }
};

/**
    One value held in an atomic, so that the audio thread can read what the
    message thread writes without a lock. Every value stored passes through the
    constrainer first. Copying copies the current value.

    It is the value type of cached values that the audio thread reads: a
    juce::CachedValue<AtomicWrapper<T>> converts to and from T (see
    core/VariantConverters.h).
*/
template <typename T,
          typename Constrainer = DummyConstrainer<T>,
          std::memory_order loadOrder = std::memory_order_seq_cst,
          std::memory_order storeOrder = std::memory_order_seq_cst>
class AtomicWrapper
{
public:
    using ValueType = T;

    AtomicWrapper() = default;

    AtomicWrapper (const T& v) noexcept : value (Constrainer::constrain (v)) {}

    AtomicWrapper (const AtomicWrapper& other) noexcept : value (other.get()) {}

    AtomicWrapper& operator= (const AtomicWrapper& other) noexcept
    {
        set (other.get());
        return *this;
    }

    AtomicWrapper& operator= (const T& v) noexcept
    {
        set (v);
        return *this;
    }

    T get() const noexcept                  { return value.load (loadOrder); }
    void set (const T& v) noexcept          { value.store (Constrainer::constrain (v), storeOrder); }

    operator T() const noexcept             { return get(); }

    bool operator== (const AtomicWrapper& other) const noexcept   { return get() == other.get(); }
    bool operator!= (const AtomicWrapper& other) const noexcept   { return ! operator== (other); }

private:
    std::atomic<T> value { Constrainer::constrain (T()) };

    static_assert (std::atomic<T>::is_always_lock_free, "AtomicWrapper values must be lock-free to be read on the audio thread");
};

} // namespace quorvalen::core
