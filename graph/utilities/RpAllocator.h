#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorvalen::graph
{

/**
    A standard-library allocator for containers that move between threads
    (memory allocated on one thread and freed on another). It holds no state;
    storage comes from the system allocator, which is thread-safe and needs no
    per-thread set-up.
*/
template <typename T>
struct rpallocator
{
    using value_type = T;

    rpallocator() noexcept = default;

    template <typename U>
    rpallocator (const rpallocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (n == 0)
            n = 1;

        if (auto* p = std::malloc (n * sizeof (T)))
            return static_cast<T*> (p);

        throw std::bad_alloc();
    }

    void deallocate (T* p, std::size_t) noexcept
    {
        std::free (p);
    }

    template <typename U>
    bool operator== (const rpallocator<U>&) const noexcept   { return true; }
};

} // namespace quorvalen::graph
