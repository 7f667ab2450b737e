#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace quorvalen::engine
{

class Selectable;

//==============================================================================
/** Told, asynchronously and coalesced, that a selectable changed, and
    synchronously that it is about to be deleted. */
class SelectableListener
{
public:
    virtual ~SelectableListener() = default;

    virtual void selectableObjectChanged (Selectable*) = 0;
    virtual void selectableObjectAboutToBeDeleted (Selectable*) = 0;
};

//==============================================================================
/** The base of every object a user can select.

    Each selectable is a member of the process-wide set of live selectables (when
    the change dispatcher exists), carries a weak-reference master, keeps a list of
    listeners that hear about changes and deletion, and receives the hooks that a
    selection manager calls when it is selected or deselected.

    Concrete classes call notifyListenersOfDeletion() first thing in their
    destructors, while their state can still be read by listeners.
*/
class Selectable
{
public:
    Selectable();
    virtual ~Selectable();

    /** The text that names the object to the user. */
    virtual juce::String getSelectableDescription() = 0;

    /** Called by a selection manager with true right after adding the object to its
        selection and with false when a deselect removes it. */
    virtual void selectionStatusChanged (bool isNowSelected);

    /** Queues a change notification for the listeners; several calls before the
        delivery give one callback per listener. Nothing is queued without
        listeners. Any thread. */
    virtual void changed();

    /** Drops a change notification that is queued but not yet delivered. */
    void cancelPendingChange() noexcept          { needsAnUpdate = false; }

    /** True while a change notification is queued. */
    bool hasPendingChange() const noexcept       { return needsAnUpdate.load(); }

    /** Called once, after the listeners have been told of the deletion. */
    virtual void selectableAboutToBeDeleted();

    //==============================================================================
    /** Creates the process-wide change dispatcher if it does not exist. The engine
        calls this during its construction, before it creates its managers. */
    static void initialise();

    /** True when the pointer names an object that is still in the live set. */
    static bool isStillAlive (const Selectable*);

    void addSelectableListener (SelectableListener*);
    void removeSelectableListener (SelectableListener*);
    bool isListenedToBy (SelectableListener*) const;

    /** Takes the object out of the live set, tells its listeners that it is going
        away, runs selectableAboutToBeDeleted and removes it from every selection
        manager. Runs once only. */
    void notifyListenersOfDeletion();

    /** True while the change dispatcher is calling this object's listeners. */
    bool isNotifyingListeners() const noexcept   { return notifyingListeners; }

    //==============================================================================
    /** A listener bound to one selectable through a weak reference; both
        notifications do nothing by default. */
    class Listener : public SelectableListener
    {
    public:
        explicit Listener (Selectable&);
        ~Listener() override;

        void selectableObjectChanged (Selectable*) override {}
        void selectableObjectAboutToBeDeleted (Selectable*) override {}

        Selectable* getWatchedSelectable() const noexcept   { return selectable.get(); }

    private:
        juce::WeakReference<Selectable> selectable;
    };

private:
    friend class SelectableUpdateTimer;

    juce::WeakReference<Selectable>::Master masterReference;
    friend class juce::WeakReference<Selectable>;

    // Created when the first listener is added: most selectables never get one.
    std::unique_ptr<juce::Array<SelectableListener*>> listeners;
    std::atomic<bool> needsAnUpdate { false };
    bool notifyingListeners = false;
    bool hasNotifiedListenersOfDeletion = false;

    bool hasListeners() const noexcept   { return listeners != nullptr && ! listeners->isEmpty(); }

    JUCE_DECLARE_NON_COPYABLE (Selectable)
};

//==============================================================================
/** A weak handle to a selectable of type T: reads null once the object is deleted. */
template <typename T>
class SafeSelectable
{
public:
    SafeSelectable() = default;
    SafeSelectable (T* object) : ref (object), typed (object) {}
    SafeSelectable (T& object) : SafeSelectable (&object) {}

    SafeSelectable& operator= (T* object)
    {
        ref = object;
        typed = object;
        return *this;
    }

    /** The object, or null once it has been deleted. */
    T* get() const noexcept                 { return ref.get() != nullptr ? typed : nullptr; }
    T* operator->() const noexcept          { return get(); }
    operator T*() const noexcept            { return get(); }

    bool operator== (std::nullptr_t) const noexcept   { return get() == nullptr; }
    bool operator!= (std::nullptr_t) const noexcept   { return get() != nullptr; }

private:
    // The typed pointer is only handed out while the weak reference says the object
    // is alive, so callers may hold handles to types they only know by name.
    juce::WeakReference<Selectable> ref;
    T* typed = nullptr;
};

//==============================================================================
/** The one process-wide dispatcher: keeps the set of live selectables and
    delivers queued change notifications on the message thread. */
class SelectableUpdateTimer : public juce::AsyncUpdater,
                              private juce::DeletedAtShutdown
{
public:
    SelectableUpdateTimer() = default;
    ~SelectableUpdateTimer() override;

    void handleAsyncUpdate() override;

    /** Null before Selectable::initialise and after the dispatcher was deleted. */
    static SelectableUpdateTimer* instance;

    juce::SortedSet<Selectable*> liveSelectables;
    juce::CriticalSection liveSelectablesLock;
    std::function<void()> onDestroy;

private:
    JUCE_DECLARE_NON_COPYABLE (SelectableUpdateTimer)
};

} // namespace quorvalen::engine
