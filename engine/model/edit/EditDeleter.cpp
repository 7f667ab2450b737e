#include "engine/model/edit/EditDeleter.h"

namespace quorvalen::engine
{

EditDeleter::~EditDeleter()
{
    deleteAllQueued();
    cancelPendingUpdate();
}

void EditDeleter::enqueue (QueuedEdit edit)
{
    const juce::ScopedLock sl (lock);
    queue.push_back (std::move (edit));
    triggerAsyncUpdate();
}

int EditDeleter::getNumPending() const
{
    const juce::ScopedLock sl (lock);
    return (int) queue.size();
}

void EditDeleter::deleteAllQueued()
{
    // The lock is recursive and held while edits are destroyed, so an edit's destructor
    // may queue further edits; those are deleted in the same pass.
    const juce::ScopedLock sl (lock);

    while (! queue.empty())
    {
        auto last = std::move (queue.back());
        queue.pop_back();
        last.reset();
    }

    queue.shrink_to_fit();
}

void EditDeleter::handleAsyncUpdate()
{
    deleteAllQueued();
}

} // namespace quorvalen::engine
