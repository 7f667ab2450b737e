#include "engine/selection/Selectable.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine
{

SelectableUpdateTimer* SelectableUpdateTimer::instance = nullptr;

//==============================================================================
Selectable::Selectable()
{
    if (auto* timer = SelectableUpdateTimer::instance)
    {
        const juce::ScopedLock sl (timer->liveSelectablesLock);
        timer->liveSelectables.add (this);
    }
}

Selectable::~Selectable()
{
    // From here on every weak reference to the object reads null, so a deletion
    // notification run from here reaches no listener. The shared pointer is made
    // first, so that references taken after this point read null too.
    masterReference.getSharedPointer (this);
    masterReference.clear();

    if (! hasNotifiedListenersOfDeletion)
        notifyListenersOfDeletion();

    listeners.reset();
}

void Selectable::selectionStatusChanged (bool) {}
void Selectable::selectableAboutToBeDeleted() {}

void Selectable::changed()
{
    if (! hasListeners())
        return;

    needsAnUpdate = true;

    if (auto* timer = SelectableUpdateTimer::instance)
        timer->triggerAsyncUpdate();
}

void Selectable::initialise()
{
    if (SelectableUpdateTimer::instance != nullptr)
        return;

    auto* timer = new SelectableUpdateTimer();
    timer->onDestroy = [] { SelectableUpdateTimer::instance = nullptr; };
    SelectableUpdateTimer::instance = timer;
}

bool Selectable::isStillAlive (const Selectable* s)
{
    if (s == nullptr)
        return false;

    auto* timer = SelectableUpdateTimer::instance;

    if (timer == nullptr)
        return false;

    const juce::ScopedLock sl (timer->liveSelectablesLock);
    return timer->liveSelectables.contains (const_cast<Selectable*> (s));
}

void Selectable::addSelectableListener (SelectableListener* l)
{
    if (l == nullptr)
        return;

    if (listeners == nullptr)
        listeners = std::make_unique<juce::Array<SelectableListener*>>();

    listeners->addIfNotAlreadyThere (l);
}

void Selectable::removeSelectableListener (SelectableListener* l)
{
    if (listeners != nullptr)
        listeners->removeFirstMatchingValue (l);
}

bool Selectable::isListenedToBy (SelectableListener* l) const
{
    return listeners != nullptr && listeners->contains (l);
}

void Selectable::notifyListenersOfDeletion()
{
    if (hasNotifiedListenersOfDeletion)
        return;

    hasNotifiedListenersOfDeletion = true;

    if (auto* timer = SelectableUpdateTimer::instance)
    {
        const juce::ScopedLock sl (timer->liveSelectablesLock);
        timer->liveSelectables.removeValue (this);
    }

    if (hasListeners())
    {
        const auto snapshot = *listeners;   // no duplicates: additions refuse them
        const juce::WeakReference<Selectable> self (this);

        for (auto* l : snapshot)
        {
            if (self == nullptr)
                break;

            if (listeners->contains (l))
                l->selectableObjectAboutToBeDeleted (this);
        }
    }

    selectableAboutToBeDeleted();

    for (auto* manager : SelectionManager::getAllSelectionManagers())
        manager->deselect (this);
}

//==============================================================================
Selectable::Listener::Listener (Selectable& s)
    : selectable (&s)
{
    if (auto* target = selectable.get())
        target->addSelectableListener (this);
}

Selectable::Listener::~Listener()
{
    if (auto* target = selectable.get())
        target->removeSelectableListener (this);
}

//==============================================================================
SelectableUpdateTimer::~SelectableUpdateTimer()
{
    if (onDestroy)
        onDestroy();

    cancelPendingUpdate();
}

void SelectableUpdateTimer::handleAsyncUpdate()
{
    juce::Array<Selectable*> pending;

    {
        const juce::ScopedLock sl (liveSelectablesLock);

        for (auto* s : liveSelectables)
            if (s->needsAnUpdate)
                pending.add (s);
    }

    for (auto* s : pending)
    {
        {
            const juce::ScopedLock sl (liveSelectablesLock);

            if (! liveSelectables.contains (s))
                continue;
        }

        s->needsAnUpdate = false;
        const bool wasNotifying = s->notifyingListeners;
        s->notifyingListeners = true;

        const juce::WeakReference<Selectable> ref (s);

        if (s->listeners != nullptr)
        {
            // Listeners may remove themselves or others, or delete the object.
            const auto snapshot = *s->listeners;

            for (auto* l : snapshot)
            {
                if (ref == nullptr)
                    break;

                if (s->listeners->contains (l))
                    l->selectableObjectChanged (s);
            }
        }

        if (ref != nullptr)
            s->notifyingListeners = wasNotifying;
    }
}

} // namespace quorvalen::engine
