#pragma once

#include <juce_events/juce_events.h>
#include <memory>
#include <vector>

namespace quorvalen::engine
{

/** Deletes edits later, on the message thread, outside the call stack of whoever is
    done with them. Once handed over, an edit belongs to the deleter. */
class EditDeleter : private juce::AsyncUpdater
{
public:
    EditDeleter() = default;

    /** Deletes whatever is still queued, last queued first. */
    ~EditDeleter() override;

    /** Takes the edit and queues it for deletion; returns at once, from any thread. */
    template <typename EditType>
    void deleteEdit (std::unique_ptr<EditType> edit)
    {
        if (edit != nullptr)
            enqueue (QueuedEdit (edit.release(), [] (void* e) { delete static_cast<EditType*> (e); }));
    }

    int getNumPending() const;

    /** Deletes every queued edit, last queued first (message thread). */
    void handleAsyncUpdate() override;

private:
    using QueuedEdit = std::unique_ptr<void, void (*) (void*)>;

    juce::CriticalSection lock;
    std::vector<QueuedEdit> queue;

    void enqueue (QueuedEdit);
    void deleteAllQueued();
};

} // namespace quorvalen::engine
