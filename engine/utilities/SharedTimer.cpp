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
            listeners.add (l);   // a listener already registered is not added twice
    }

    if (! isTimerRunning())
        startTimerHz (frequencyHz);
}

void SharedTimer::removeListener (Listener* l)
{
    const std::lock_guard lock (listenerLock);
    listeners.remove (l);

    if (listeners.isEmpty())
        stopTimer();
}

void SharedTimer::timerCallback()
{
    const std::lock_guard lock (listenerLock);
    listeners.call ([] (Listener& l) { l.sharedTimerTick(); });
}

} // namespace quorvalen::engine
