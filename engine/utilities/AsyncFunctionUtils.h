#pragma once

#include <juce_events/juce_events.h>
#include <functional>
#include <map>
#include <set>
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

namespace quorvalen::engine
{

/** Holds one function and runs it on the message thread after a trigger; triggers
    that arrive before it runs give one call. Destroying it cancels a pending call. */
class AsyncCaller : private juce::AsyncUpdater
{
public:
    AsyncCaller() = default;
    explicit AsyncCaller (std::function<void()> f) : function (std::move (f)) {}
    ~AsyncCaller() override     { cancelPendingUpdate(); }

    void setFunction (std::function<void()> f)  { function = std::move (f); }

    void triggerAsyncUpdate()                   { juce::AsyncUpdater::triggerAsyncUpdate(); }
    void cancelPendingUpdate()                  { juce::AsyncUpdater::cancelPendingUpdate(); }
    bool isUpdatePending() const noexcept       { return juce::AsyncUpdater::isUpdatePending(); }

    /** Runs the pending call now, if there is one. */
    void handleUpdateNowIfNeeded()              { juce::AsyncUpdater::handleUpdateNowIfNeeded(); }

private:
    std::function<void()> function;

    void handleAsyncUpdate() override
    {
        if (function)
            function();
    }
};

/** Holds functions under integer ids; each flagged id runs once on a later
    message-thread turn, pending ids in ascending order. A reader that needs the
    results at once runs them with handleUpdateNowIfNeeded. */
class AsyncFunctionCaller : private juce::AsyncUpdater
{
public:
    AsyncFunctionCaller() = default;
    ~AsyncFunctionCaller() override     { cancelPendingUpdate(); }

    void addFunction (int id, std::function<void()> f)  { functions[id] = std::move (f); }

    /** Flags the id and schedules a call. Ids without a function are ignored when run. */
    void updateAsync (int id)
    {
        pending.insert (id);
        triggerAsyncUpdate();
    }

    bool isPending (int id) const       { return pending.count (id) > 0; }

    /** Runs every flagged function now (in ascending id order) when any is pending. */
    void handleUpdateNowIfNeeded()      { juce::AsyncUpdater::handleUpdateNowIfNeeded(); }

    void cancelAll()
    {
        cancelPendingUpdate();
        pending.clear();
    }

private:
    std::map<int, std::function<void()>> functions;
    std::set<int> pending;

    void handleAsyncUpdate() override
    {
        // A function may flag ids again; those run on the next turn.
        auto toRun = std::move (pending);
        pending.clear();

        for (auto id : toRun)
            if (auto found = functions.find (id); found != functions.end() && found->second)
                found->second();
    }
};

} // namespace quorvalen::engine
