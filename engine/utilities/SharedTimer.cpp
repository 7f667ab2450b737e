#include "engine/utilities/SharedTimer.h"

namespace quorvalen::engine
{

SharedTimer::ScopedListener::ScopedListener (SharedTimer& t, Listener& l)
    : timer (t), listener (l)
{
    timer.addListener (&listener);
}

SharedTimer::ScopedListener::~ScopedListener()
{
    timer.removeListener (&listener);
}

SharedTimer::SharedTimer (int hz) : frequencyHz (hz) {}

SharedTimer::~SharedTimer()
{
    stopTimer();
}

void SharedTimer::addListener (Listener* l)
{
    {
        const std::lock_guard lock (listenerLock);

        if (l != nullptr)
            listeners.addIfNotAlreadyThere (l);
    }

    if (! isTimerRunning())
        startTimerHz (frequencyHz);
}

void SharedTimer::removeListener (Listener* l)
{
    const std::lock_guard lock (listenerLock);
    const auto index = listeners.indexOf (l);

    if (index >= 0)
    {
        listeners.remove (index);

        // Keep a running tick on the listener after the one it was calling.
        if (index <= tickIndex)
            --tickIndex;
    }

    if (listeners.isEmpty())
        stopTimer();
}

void SharedTimer::timerCallback()
{
    const std::lock_guard lock (listenerLock);

    // In registration order; a listener removed during the tick is not called after.
    for (tickIndex = 0; tickIndex < listeners.size(); ++tickIndex)
        listeners.getUnchecked (tickIndex)->sharedTimerTick();

    tickIndex = -1;
}

} // namespace quorvalen::engine
