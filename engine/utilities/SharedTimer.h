#pragma once

#include <juce_events/juce_events.h>
#include <mutex>

namespace quorvalen::engine
{

/** One juce::Timer shared by many listeners, so a screen full of meters or thumbnails
    costs one system timer. It runs exactly while it has at least one listener. */
class SharedTimer : private juce::Timer
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sharedTimerTick() = 0;
    };

    /** Registers a listener for as long as it lives; hold it in a shared pointer. */
    class ScopedListener
    {
    public:
        ScopedListener (SharedTimer&, Listener&);
        ~ScopedListener();

    private:
        SharedTimer& timer;
        Listener& listener;
        JUCE_DECLARE_NON_COPYABLE (ScopedListener)
    };

    explicit SharedTimer (int frequencyHz);
    ~SharedTimer() override;

    /** Adds a listener (a null or already registered one is not added) and starts the
        timer if it is not running. Callable from any thread. */
    void addListener (Listener*);

    /** Removes a listener and stops the timer once none is left. Callable from any
        thread, and from inside a tick. */
    void removeListener (Listener*);

    int getFrequencyHz() const noexcept   { return frequencyHz; }
    bool isRunning() const                { return isTimerRunning(); }

    /** Calls every listener once (message thread). */
    void timerCallback() override;

private:
    const int frequencyHz;
    juce::Array<Listener*> listeners;
    int tickIndex = -1;   // the listener being called, while a tick runs
    // Recursive, so that a listener may remove itself (or another) from inside its tick.
    std::recursive_mutex listenerLock;
};

} // namespace quorvalen::engine
