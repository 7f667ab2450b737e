#include "engine/selection/Selectable.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    struct TestSelectable : public Selectable
    {
        explicit TestSelectable (juce::String d = "Item") : description (std::move (d)) {}
        ~TestSelectable() override   { notifyListenersOfDeletion(); }

        juce::String getSelectableDescription() override   { return description; }
        void selectableAboutToBeDeleted() override         { ++aboutToBeDeletedHooks; if (onAboutToBeDeleted) onAboutToBeDeleted(); }

        juce::String description;
        int aboutToBeDeletedHooks = 0;
        std::function<void()> onAboutToBeDeleted;
    };

    struct RecordingListener : public SelectableListener
    {
        void selectableObjectChanged (Selectable* s) override
        {
            changes.push_back (s);
            if (onChanged) onChanged (s);
        }

        void selectableObjectAboutToBeDeleted (Selectable* s) override
        {
            deletions.push_back (s);
            if (onDeleted) onDeleted (s);
        }

        std::vector<Selectable*> changes, deletions;
        std::function<void (Selectable*)> onChanged, onDeleted;
    };

    void deliverPendingChanges()
    {
        // Changes are posted as one async update; a short run of the loop delivers it.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

TEST_CASE ("Selectable: liveness and the dispatcher")
{
    SUBCASE ("objects made before the dispatcher exists are never live")
    {
        REQUIRE (SelectableUpdateTimer::instance == nullptr);
        TestSelectable early;
        Selectable::initialise();
        TestSelectable late;

        CHECK_FALSE (Selectable::isStillAlive (&early));
        CHECK (Selectable::isStillAlive (&late));
        CHECK_FALSE (Selectable::isStillAlive (nullptr));
    }

    SUBCASE ("initialising again keeps the one dispatcher, and its deletion clears the pointer")
    {
        Selectable::initialise();
        auto* first = SelectableUpdateTimer::instance;
        REQUIRE (first != nullptr);
        Selectable::initialise();
        CHECK (SelectableUpdateTimer::instance == first);

        delete first;
        CHECK (SelectableUpdateTimer::instance == nullptr);

        TestSelectable unregistered;
        CHECK_FALSE (Selectable::isStillAlive (&unregistered));

        Selectable::initialise();
        CHECK (SelectableUpdateTimer::instance != nullptr);
    }

    SUBCASE ("an object leaves the live set when its deletion is announced, and weak references read null after")
    {
        Selectable::initialise();
        auto object = std::make_unique<TestSelectable>();
        auto* raw = object.get();
        SafeSelectable<TestSelectable> safe (raw);
        juce::WeakReference<Selectable> weak (raw);

        CHECK (safe.get() == raw);
        raw->notifyListenersOfDeletion();
        CHECK_FALSE (Selectable::isStillAlive (raw));
        CHECK (safe.get() == raw);   // still readable until destruction

        object.reset();
        CHECK (safe.get() == nullptr);
        CHECK (weak.get() == nullptr);
    }
}

TEST_CASE ("Selectable: queued change notifications")
{
    Selectable::initialise();
    RecordingListener a, b;   // declared first: they outlive the object
    auto object = std::make_unique<TestSelectable>();

    SUBCASE ("a change without listeners queues nothing, even for a listener added later")
    {
        object->changed();
        object->addSelectableListener (&a);
        deliverPendingChanges();
        CHECK (a.changes.empty());

        object->changed();
        deliverPendingChanges();
        CHECK (a.changes.size() == 1);
    }

    SUBCASE ("many changes in one turn give one call per listener, in listener order")
    {
        std::vector<SelectableListener*> order;
        a.onChanged = [&] (Selectable*) { order.push_back (&a); };
        b.onChanged = [&] (Selectable*) { order.push_back (&b); };

        object->addSelectableListener (&a);
        object->addSelectableListener (&b);
        object->addSelectableListener (&a);   // no duplicates

        for (int i = 0; i < 10; ++i)
            object->changed();

        deliverPendingChanges();
        CHECK (a.changes == std::vector<Selectable*> { object.get() });
        CHECK (b.changes == std::vector<Selectable*> { object.get() });
        CHECK (order == std::vector<SelectableListener*> { &a, &b });
        CHECK_FALSE (object->isNotifyingListeners());

        object->changed();
        deliverPendingChanges();
        CHECK (a.changes.size() == 2);
    }

    SUBCASE ("an object deleted between the change and the delivery is not reported")
    {
        object->addSelectableListener (&a);
        object->changed();
        object.reset();
        deliverPendingChanges();
        CHECK (a.changes.empty());
    }

    SUBCASE ("a listener that deletes the object stops the remaining listeners")
    {
        a.onChanged = [&] (Selectable*) { object.reset(); };
        object->addSelectableListener (&a);
        object->addSelectableListener (&b);
        object->changed();
        deliverPendingChanges();

        CHECK (a.changes.size() == 1);
        CHECK (b.changes.empty());
    }

    SUBCASE ("a listener removed by an earlier one is not called")
    {
        a.onChanged = [&] (Selectable* s) { s->removeSelectableListener (&b); };
        object->addSelectableListener (&a);
        object->addSelectableListener (&b);
        object->changed();
        deliverPendingChanges();

        CHECK (a.changes.size() == 1);
        CHECK (b.changes.empty());
    }

    SUBCASE ("changes of several objects are delivered in one pass")
    {
        auto other = std::make_unique<TestSelectable>();
        object->addSelectableListener (&a);
        other->addSelectableListener (&a);
        object->changed();
        other->changed();
        deliverPendingChanges();
        CHECK (a.changes.size() == 2);
    }

    SUBCASE ("changes from another thread are delivered on the message thread")
    {
        bool onMessageThread = false;
        a.onChanged = [&] (Selectable*) { onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread(); };
        object->addSelectableListener (&a);

        std::thread ([&] { object->changed(); }).join();
        deliverPendingChanges();

        CHECK (a.changes.size() == 1);
        CHECK (onMessageThread);
    }
}

TEST_CASE ("Selectable: deletion notifications")
{
    Selectable::initialise();
    RecordingListener a, b;   // declared first: they outlive the object
    auto object = std::make_unique<TestSelectable>();

    SUBCASE ("listeners hear once, before the hook runs, even when the base destructor asks again")
    {
        int hooksSeenByListener = -1;
        a.onDeleted = [&] (Selectable* s) { hooksSeenByListener = static_cast<TestSelectable*> (s)->aboutToBeDeletedHooks; };
        object->addSelectableListener (&a);

        object->notifyListenersOfDeletion();
        object->notifyListenersOfDeletion();
        CHECK (object->aboutToBeDeletedHooks == 1);

        object.reset();
        CHECK (a.deletions.size() == 1);
        CHECK (hooksSeenByListener == 0);
    }

    SUBCASE ("a listener removing itself does not stop the others; one removed by another is skipped")
    {
        RecordingListener c;
        a.onDeleted = [&] (Selectable* s) { s->removeSelectableListener (&a); };
        b.onDeleted = [&] (Selectable* s) { s->removeSelectableListener (&c); };

        object->addSelectableListener (&a);
        object->addSelectableListener (&b);
        object->addSelectableListener (&c);
        object.reset();

        CHECK (a.deletions.size() == 1);
        CHECK (b.deletions.size() == 1);
        CHECK (c.deletions.empty());
    }

    SUBCASE ("an object whose derived class never announced its deletion tells no listener")
    {
        struct Bare : public Selectable
        {
            juce::String getSelectableDescription() override { return "Bare"; }
        };

        auto bare = std::make_unique<Bare>();
        auto* raw = bare.get();
        bare->addSelectableListener (&a);
        bare.reset();

        CHECK (a.deletions.empty());
        CHECK_FALSE (Selectable::isStillAlive (raw));
    }
}

TEST_CASE ("Selectable::Listener follows one object through a weak reference")
{
    Selectable::initialise();

    struct Watcher : public Selectable::Listener
    {
        using Selectable::Listener::Listener;
        void selectableObjectChanged (Selectable*) override { ++changes; }
        int changes = 0;
    };

    auto object = std::make_unique<TestSelectable>();

    {
        Watcher watcher (*object);
        CHECK (watcher.getWatchedSelectable() == object.get());
        CHECK (object->isListenedToBy (&watcher));

        object->changed();
        deliverPendingChanges();
        CHECK (watcher.changes == 1);
    }

    // The watcher removed itself on destruction: a change now queues nothing.
    object->changed();
    deliverPendingChanges();

    {
        // A watcher outliving its object detaches quietly.
        auto watcher = std::make_unique<Watcher> (*object);
        object.reset();
        CHECK (watcher->getWatchedSelectable() == nullptr);
        watcher.reset();
    }
}
