#pragma once

#include "engine/model/edit/Edit.h"

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

namespace quorvalen::engine
{

class Engine;

/**
    Opens an edit file on a thread of its own: the file is read (with the same
    upgrade of older layouts as a load on the calling thread) and the edit built
    there, then handed to a completion callback.

    The caller keeps the returned handle: its load context shows the progress, and
    dropping the last reference cancels the load and waits for the thread to end.
    The callback is called exactly once, on the loader thread, with the edit or with
    none (unreadable file, or a load that was cancelled). It owns what it receives.
*/
struct EditLoader
{
    class Handle
    {
    public:
        Handle() = default;

        /** Cancels the load and waits for the loader thread. Dropped from inside the
            completion callback (on the loader thread itself), the handle lets the
            thread finish on its own instead of waiting for itself. */
        ~Handle();

        /** Progress, completion and the stop request of the edit being built. */
        LoadContext loadContext;

        float getProgress() const noexcept      { return loadContext.progress.load(); }
        bool isCompleted() const noexcept       { return loadContext.completed.load(); }

    private:
        friend struct EditLoader;

        /** Names the loader thread in the engine's registry of thread stop flags
            while the thread is registered. */
        struct Registration
        {
            explicit Registration (pthread_t t) : thread (t) {}
            ~Registration();
            const pthread_t thread;
        };

        std::thread thread;
        std::unique_ptr<Registration> registration;

        JUCE_DECLARE_NON_COPYABLE (Handle)
    };

    using CompletionCallback = std::function<void (std::unique_ptr<Edit>)>;

    /** Starts loading the file. Returns once the loader thread runs and is
        registered; a thread that cannot be started throws std::system_error. The
        callback must be set. */
    static std::shared_ptr<Handle> loadEdit (Engine&, const juce::File&, CompletionCallback,
                                             Edit::EditRole = Edit::editing);

    /** Builds an edit from options whose state is already read, on a thread of its
        own; the handle's load context replaces the options' one. */
    static std::shared_ptr<Handle> loadEdit (Edit::Options, CompletionCallback);

private:
    /** Starts the loader thread, which registers itself, lets the caller go on and
        then runs the job with the handle's load context. */
    static std::shared_ptr<Handle> start (std::function<void (LoadContext*)> job);
};

} // namespace quorvalen::engine
