#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <mutex>

namespace quorvalen::engine
{

/** Runs performAction on the message thread and lets the calling thread wait for it
    without dead-locking a worker that is being asked to stop: a waiting thread-pool
    job, juce::Thread or registered std::thread gives up when it is asked to exit, and
    the action is then guaranteed never to run. */
class MessageThreadCallback : private juce::AsyncUpdater
{
public:
    MessageThreadCallback() = default;
    ~MessageThreadCallback() override;

    /** Runs performAction on the message thread and waits for it (directly when called
        on the message thread). Afterwards hasCompleted tells whether it ran. */
    void triggerAndWaitForCallback();

    bool hasCompleted() const noexcept   { return completed.load(); }

    /** Message-thread side: runs the action unless the waiter has given up. */
    void handleAsyncUpdate() override;

protected:
    virtual void performAction() = 0;

private:
    std::atomic<bool> completed { false }, cancelled { false }, ended { false };
    bool started = false;          // guarded by stateLock
    std::mutex stateLock;
    juce::WaitableEvent finished;

    // Cancels the action unless it has started; when it has, waits for it to finish so
    // that the callback is not destroyed under it.
    void giveUp();
};

/** A MessageThreadCallback that runs a std::function. */
class BlockingFunction : public MessageThreadCallback
{
public:
    explicit BlockingFunction (std::function<void()> f) : function (std::move (f)) {}

protected:
    void performAction() override   { function(); }

private:
    std::function<void()> function;
};

/** Runs f on the message thread and waits. Returns true when it ran; throws
    std::runtime_error ("Blocking function unable to complete") when the waiting thread
    was asked to stop first, or when no message loop can run it. */
bool callBlocking (std::function<void()> f);

} // namespace quorvalen::engine
