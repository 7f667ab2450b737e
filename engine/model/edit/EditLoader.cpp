#include "engine/model/edit/EditLoader.h"

#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/ThreadExitFlagRegistry.h"

#include <semaphore>

namespace quorvalen::engine
{

EditLoader::Handle::Registration::~Registration()
{
    ThreadExitFlagRegistry::removeThread (thread);
}

EditLoader::Handle::~Handle()
{
    loadContext.shouldExit = true;

    if (registration != nullptr)
        ThreadExitFlagRegistry::signalThreadShouldExit (registration->thread);

    if (thread.joinable())
    {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();   // dropped inside the callback: the thread ends by itself
        else
            thread.join();
    }

    registration.reset();
}

std::shared_ptr<EditLoader::Handle> EditLoader::start (std::function<void (LoadContext*)> job)
{
    auto handle = std::make_shared<Handle>();
    auto started = std::make_shared<std::binary_semaphore> (0);
    std::weak_ptr<Handle> weakHandle (handle);
    LoadContext* context = &handle->loadContext;

    handle->thread = std::thread ([context, started, weakHandle, job = std::move (job)]() mutable
    {
        if (auto h = weakHandle.lock())
        {
            const auto self = pthread_self();
            ThreadExitFlagRegistry::getFlag (self);
            h->registration = std::make_unique<Handle::Registration> (self);
        }

        weakHandle.reset();
        started->release();

        // From here on the handle may go at any moment; its load context lives until
        // its destructor has joined this thread, so the edit may report into it.
        job (context);
    });

    started->acquire();
    return handle;
}

std::shared_ptr<EditLoader::Handle> EditLoader::loadEdit (Engine& engine, const juce::File& file,
                                                          CompletionCallback callback, Edit::EditRole role)
{
    jassert (callback != nullptr);

    return start ([&engine, file, role, callback = std::move (callback)] (LoadContext* context)
    {
        auto tree = readEditStateFromFile (file);

        if (! tree.isValid())
        {
            callback (nullptr);
            return;
        }

        auto id = ProjectItemID::fromString (tree[IDs::projectID].toString());

        if (! id.isValid())
            id = createNewProjectItemID();

        tree.setProperty (IDs::projectID, id.toString(), nullptr);

        Edit::Options options (engine, tree, id, role);
        options.loadContext = context;
        options.numUndoLevelsToStore = 30;
        options.editFileProvider = [file] { return file; };
        options.numAudioTracks = 1;

        callback (Edit::createEdit (std::move (options)));
    });
}

std::shared_ptr<EditLoader::Handle> EditLoader::loadEdit (Edit::Options options, CompletionCallback callback)
{
    jassert (callback != nullptr);

    return start ([options = std::move (options), callback = std::move (callback)] (LoadContext* context) mutable
    {
        options.loadContext = context;
        callback (Edit::createEdit (std::move (options)));
    });
}

} // namespace quorvalen::engine
