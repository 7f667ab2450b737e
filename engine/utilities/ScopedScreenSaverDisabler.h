#pragma once

namespace quorvalen::engine
{

/** Keeps the screen saver off while at least one guard exists (message thread only). */
class ScopedScreenSaverDisabler
{
public:
    ScopedScreenSaverDisabler();
    ~ScopedScreenSaverDisabler();

    ScopedScreenSaverDisabler (const ScopedScreenSaverDisabler&) = delete;
    ScopedScreenSaverDisabler& operator= (const ScopedScreenSaverDisabler&) = delete;

    /** The number of live guards that took effect. */
    static int getNumActiveGuards() noexcept;

private:
    bool counted = false;
};

} // namespace quorvalen::engine
