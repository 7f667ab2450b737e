#pragma once

#include <juce_events/juce_events.h>
#include <functional>

namespace quorvalen::engine
{

/** A juce::Timer that calls a function on every tick. */
class LambdaTimer : public juce::Timer
{
public:
    LambdaTimer() = default;
    explicit LambdaTimer (std::function<void()> f) : callback (std::move (f)) {}
    ~LambdaTimer() override { stopTimer(); }

    void timerCallback() override
    {
        if (callback)
            callback();
    }

    std::function<void()> callback;
};

} // namespace quorvalen::engine
