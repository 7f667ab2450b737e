#include "engine/selection/Clipboard.h"
#include "engine/selection/SelectionManager.h"
#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/Engine.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    struct Item : public Selectable
    {
        explicit Item (juce::String d, int g = 0) : description (std::move (d)), group (g) {}
        ~Item() override   { notifyListenersOfDeletion(); }

        juce::String getSelectableDescription() override   { return description; }
        void selectionStatusChanged (bool isNowSelected) override   { statusCalls.push_back (isNowSelected); }

        juce::String description;
        int group = 0;
        bool refuseSelection = false;
        std::vector<bool> statusCalls;
    };

    struct Clip : public Item { using Item::Item; };
    struct Track : public Item { using Item::Item; };
    struct Plain : public Item { using Item::Item; };

    struct CopiedText : public Clipboard::ContentType
    {
        explicit CopiedText (juce::String t) : text (std::move (t)) {}
        juce::String text;
    };

    // What the group operations handed to the clip class, for the tests to read.
    struct ClipClassLog
    {
        bool allowCut = true, copyPutsNothing = false, pasteResult = true;
        std::vector<SelectableList> deleted, pasted, keptOnScreen;
        std::vector<bool> deletedAsPartOfCut;
        std::vector<std::pair<int, bool>> otherObjectRequests;
        int editViewIDSeen = -2;
        void reset() { *this = {}; }
    };

    ClipClassLog clipLog;

    struct ClipClass : public SelectableClass
    {
        bool canSelect (Selectable* s) override   { return ! static_cast<Item*> (s)->refuseSelection; }

        bool canObjectsBeSelectedAtSameTime (Selectable* selected, Selectable* candidate) override
        {
            return static_cast<Item*> (selected)->group == static_cast<Item*> (candidate)->group;
        }

        void addClipboardEntriesFor (AddClipboardEntriesParams& p) override
        {
            clipLog.editViewIDSeen = p.editViewID;

            if (! clipLog.copyPutsNothing)
                p.clipboard.setContent (std::make_unique<CopiedText> (getDescriptionOfSelectedGroup (p.items)));
        }

        void deleteSelected (const DeleteSelectedParams& p) override
        {
            clipLog.deleted.push_back (p.items);
            clipLog.deletedAsPartOfCut.push_back (p.partOfCutOperation);
        }

        bool pasteClipboard (const SelectableList& items, int) override   { clipLog.pasted.push_back (items); return clipLog.pasteResult; }
        bool canCutSelected (const SelectableList&) override              { return clipLog.allowCut; }

        void selectOtherObjects (const SelectOtherObjectsParams& p) override
        {
            clipLog.otherObjectRequests.push_back ({ p.direction, p.extendSelection });
        }

        void keepSelectedObjectOnScreen (const SelectableList& items) override   { clipLog.keptOnScreen.push_back (items); }
    };

    struct TrackClass : public SelectableClass {};

    SelectableClass::ClassInstance<ClipClass, Clip> clipRegistration;
    SelectableClass::ClassInstance<TrackClass, Track> trackRegistration;

    struct ChangeCounter : public juce::ChangeListener
    {
        explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b)  { b.addChangeListener (this); }
        ~ChangeCounter() override                                            { broadcaster.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override      { ++count; }

        int deliveredCount()
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return count;
        }

        juce::ChangeBroadcaster& broadcaster;
        int count = 0;
    };

    struct Fixture
    {
        Fixture()
        {
            Selectable::initialise();
            clipLog.reset();
            if (auto* clipboard = Clipboard::getInstance())
                clipboard->clear();
        }

        test::ScopedTempFolder temp;
        std::unique_ptr<Engine> enginePtr = test::createHeadlessEngine (temp.folder);
        Engine& engine = *enginePtr;
        SelectionManager sm { engine };
        ChangeCounter messages { sm };
    };

    SelectableList listOf (std::initializer_list<Selectable*> items)   { return SelectableList (items); }
}

TEST_CASE_FIXTURE (Fixture, "SelectionManager: selecting and deselecting")
{
    Clip a ("A"), b ("B"), c ("C");

    SUBCASE ("replacing and adding")
    {
        sm.select (&a);
        sm.select (&b);
        CHECK (sm.getSelectedObjects() == listOf ({ &b }));
        CHECK (a.statusCalls == std::vector<bool> { true, false });

        sm.select (&a, true);
        CHECK (sm.getSelectedObjects() == listOf ({ &b, &a }));
        CHECK (sm.getChangeCount() == 4);   // select, deselect-all, select, add
        CHECK (messages.deliveredCount() == 1);   // coalesced within one turn
        CHECK (sm.isSelected (&a));
        CHECK (sm.getNumObjectsSelected() == 2);
        CHECK (sm.getSelectedObject (0) == &b);
    }

    SUBCASE ("an object its class refuses leaves the selection unchanged")
    {
        sm.select (&a);
        const int count = sm.getChangeCount();
        b.refuseSelection = true;

        sm.select (&b);
        sm.select (&b, true);

        CHECK (sm.getSelectedObjects() == listOf ({ &a }));
        CHECK (sm.getChangeCount() == count);
        CHECK (b.statusCalls.empty());
    }

    SUBCASE ("re-selecting a selected item alone deselects the others and keeps it without a second notice")
    {
        sm.selectMultiple (listOf ({ &a, &b, &c }));
        const int count = sm.getChangeCount();

        sm.select (&b);
        CHECK (sm.getSelectedObjects() == listOf ({ &b }));
        CHECK (sm.getChangeCount() == count + 2);
        CHECK (b.statusCalls == std::vector<bool> { true });

        sm.select (&b, true);
        CHECK (sm.getChangeCount() == count + 2);
    }

    SUBCASE ("adding an object that cannot share the selection replaces it")
    {
        Track track ("T");
        Plain plain ("P");
        Clip otherGroup ("G", 1);

        struct Case { Selectable* added; SelectableList expected; };

        for (const auto& tc : { Case { &track, listOf ({ &track }) },          // another class
                                Case { &otherGroup, listOf ({ &otherGroup }) }, // same class, objects refuse each other
                                Case { &plain, listOf ({ &plain }) },           // no class at all
                                Case { &b, listOf ({ &a, &b }) } })             // compatible
        {
            CAPTURE (tc.added->getSelectableDescription());
            sm.selectMultiple (listOf ({ &a }));
            sm.select (tc.added, true);
            CHECK (sm.getSelectedObjects() == tc.expected);
        }

        // An item without a class imposes no rule on what is added after it.
        sm.select (&plain);
        sm.select (&a, true);
        CHECK (sm.getSelectedObjects() == listOf ({ &plain, &a }));
    }

    SUBCASE ("a dead object is not selected and causes no change")
    {
        auto doomed = std::make_unique<Clip> ("D");
        auto* raw = doomed.get();
        sm.select (&a);
        doomed.reset();
        const int count = sm.getChangeCount();

        sm.select (raw);
        sm.select (raw, true);
        CHECK (sm.getSelectedObjects() == listOf ({ &a }));
        CHECK (sm.getChangeCount() == count);

        // One that announced its deletion but is still in memory counts as dead too.
        c.notifyListenersOfDeletion();
        sm.select (&c, true);
        CHECK_FALSE (sm.isSelected (&c));
    }

    SUBCASE ("deselecting")
    {
        sm.selectMultiple (listOf ({ &a, &b }));
        const int count = sm.getChangeCount();

        sm.deselect (&c);
        CHECK (sm.getChangeCount() == count);

        sm.deselect (&a);
        CHECK (sm.getSelectedObjects() == listOf ({ &b }));
        CHECK (a.statusCalls.back() == false);
        CHECK_FALSE (a.isListenedToBy (&sm));
        CHECK (b.isListenedToBy (&sm));
        CHECK (sm.getChangeCount() == count + 1);

        sm.deselectAll();
        CHECK (sm.getSelectedObjects().isEmpty());
        CHECK (b.statusCalls.back() == false);
        CHECK (sm.getChangeCount() == count + 2);

        messages.deliveredCount();
        const int delivered = messages.count;
        sm.deselectAll();
        CHECK (sm.getChangeCount() == count + 2);
        CHECK (messages.deliveredCount() == delivered);
    }

    SUBCASE ("marking a change counts and broadcasts without touching the selection")
    {
        sm.select (&a);
        messages.deliveredCount();
        const int delivered = messages.count;
        sm.markSelectionChanged();
        CHECK (sm.getChangeCount() == 2);
        CHECK (messages.deliveredCount() == delivered + 1);
        CHECK (sm.getSelectedObjects() == listOf ({ &a }));
    }
}

TEST_CASE_FIXTURE (Fixture, "SelectionManager: selecting several at once")
{
    Clip a ("A"), b ("B"), c ("C");
    sm.selectMultiple (listOf ({ &a, &b }));
    const int count = sm.getChangeCount();

    SUBCASE ("the current selection in the same order does nothing")
    {
        sm.selectMultiple (listOf ({ &a, &b }));
        CHECK (sm.getChangeCount() == count);
        CHECK (a.statusCalls == std::vector<bool> { true });
    }

    SUBCASE ("the reverse order deselects all and reselects in the new order")
    {
        sm.selectMultiple (listOf ({ &b, &a }));
        CHECK (sm.getSelectedObjects() == listOf ({ &b, &a }));
        CHECK (a.statusCalls == std::vector<bool> { true, false, true });
        CHECK (sm.getChangeCount() == count + 3);
    }

    SUBCASE ("null, dead and refused entries are skipped")
    {
        auto doomed = std::make_unique<Clip> ("D");
        auto* raw = doomed.get();
        doomed.reset();
        c.refuseSelection = true;

        sm.selectMultiple (listOf ({ nullptr, raw, &c, &b }));
        CHECK (sm.getSelectedObjects() == listOf ({ &b }));
    }

    SUBCASE ("an empty list empties the selection")
    {
        sm.selectMultiple ({});
        CHECK (sm.getSelectedObjects().isEmpty());
    }

    SUBCASE ("a scoped state restores the selection of its start, order included")
    {
        {
            SelectionManager::ScopedSelectionState state (sm);
            sm.select (&c);
            sm.select (&b, true);
        }

        CHECK (sm.getSelectedObjects() == listOf ({ &a, &b }));
    }
}

TEST_CASE_FIXTURE (Fixture, "SelectionManager: deleted objects leave every selection")
{
    SelectionManager second (engine);
    ChangeCounter secondMessages (second);

    auto doomed = std::make_unique<Clip> ("D");
    Clip keep ("K");
    sm.selectMultiple (listOf ({ doomed.get(), &keep }));
    second.select (doomed.get());
    messages.deliveredCount();
    secondMessages.deliveredCount();

    const int before[] = { sm.getChangeCount(), second.getChangeCount() };
    const int delivered[] = { messages.count, secondMessages.count };

    doomed.reset();

    CHECK (sm.getSelectedObjects() == listOf ({ &keep }));
    CHECK (second.getSelectedObjects().isEmpty());
    CHECK (sm.getChangeCount() == before[0] + 1);
    CHECK (second.getChangeCount() == before[1] + 1);
    CHECK (messages.deliveredCount() == delivered[0] + 1);
    CHECK (secondMessages.deliveredCount() == delivered[1] + 1);

    SUBCASE ("deselecting in all managers")
    {
        second.select (&keep);
        SelectionManager::deselectInAllManagers (&keep);
        CHECK (sm.getSelectedObjects().isEmpty());
        CHECK (second.getSelectedObjects().isEmpty());
    }

    SUBCASE ("deselecting everything in all managers")
    {
        second.select (&keep);
        SelectionManager::deselectAllInAllManagers();
        CHECK (sm.getSelectedObjects().isEmpty());
        CHECK (second.getSelectedObjects().isEmpty());
    }

    SUBCASE ("refreshing the panels re-selects the selections that show the object")
    {
        Clip other ("O");
        sm.selectMultiple (listOf ({ &other, &keep }));
        second.select (&other);
        const int counts[] = { sm.getChangeCount(), second.getChangeCount() };

        SelectionManager::refreshAllPropertyPanelsShowing (&keep);

        CHECK (sm.getSelectedObjects() == listOf ({ &other, &keep }));
        CHECK (sm.getChangeCount() == counts[0] + 3);
        CHECK (second.getChangeCount() == counts[1]);
    }
}

TEST_CASE_FIXTURE (Fixture, "SelectionManager: a destroyed manager leaves its items silently")
{
    Clip a ("A");

    {
        SelectionManager temporary (engine);
        temporary.select (&a);
        CHECK (SelectionManager::getAllSelectionManagers().contains (&temporary));
    }

    CHECK (a.statusCalls == std::vector<bool> { true });
    CHECK (SelectionManager::getAllSelectionManagers() == juce::Array<SelectionManager*> { &sm });

    a.changed();   // no listener left: nothing queued, nothing dangling
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

TEST_CASE_FIXTURE (Fixture, "SelectionManager: group operations go to the class of the first item")
{
    Clip a ("Clip"), b ("Clip");
    Plain plain ("P");
    auto* clipboard = Clipboard::getInstance();
    REQUIRE (clipboard != nullptr);

    SUBCASE ("nothing selected, or a first item without class: nothing happens")
    {
        for (auto selection : { SelectableList(), listOf ({ &plain }) })
        {
            sm.selectMultiple (selection);
            CHECK_FALSE (sm.copySelected());
            CHECK_FALSE (sm.cutSelected());
            CHECK_FALSE (sm.pasteSelected());
            sm.deleteSelected();
            sm.selectOtherObjects (2, false);
            sm.keepSelectedObjectsOnScreen();
        }

        CHECK (clipLog.deleted.empty());
        CHECK (clipLog.pasted.empty());
        CHECK (clipLog.otherObjectRequests.empty());
        CHECK (clipLog.keptOnScreen.empty());
    }

    SUBCASE ("copying clears the clipboard and reports whether the class put something there")
    {
        sm.selectMultiple (listOf ({ &a, &b }));
        sm.editViewID = 3;
        CHECK (sm.copySelected());
        CHECK (clipLog.editViewIDSeen == 3);
        REQUIRE (clipboard->getContentWithType<CopiedText>() != nullptr);
        CHECK (clipboard->getContentWithType<CopiedText>()->text == "2 Objects of Type: Clip");

        clipLog.copyPutsNothing = true;
        CHECK_FALSE (sm.copySelected());
        CHECK (clipboard->isEmpty());
    }

    SUBCASE ("cutting copies, then deletes as part of the cut")
    {
        sm.selectMultiple (listOf ({ &a, &b }));
        CHECK (sm.cutSelected());
        CHECK_FALSE (clipboard->isEmpty());
        REQUIRE (clipLog.deleted.size() == 1);
        CHECK (clipLog.deleted[0] == listOf ({ &a, &b }));
        CHECK (clipLog.deletedAsPartOfCut[0]);
    }

    SUBCASE ("a cut the class forbids leaves the clipboard alone")
    {
        clipboard->setContent (std::make_unique<CopiedText> ("before"));
        clipLog.allowCut = false;
        sm.select (&a);

        CHECK_FALSE (sm.cutSelected());
        REQUIRE (clipboard->getContentWithType<CopiedText>() != nullptr);
        CHECK (clipboard->getContentWithType<CopiedText>()->text == "before");
        CHECK (clipLog.deleted.empty());
    }

    SUBCASE ("a cut whose copy puts nothing on the clipboard deletes nothing")
    {
        clipLog.copyPutsNothing = true;
        sm.select (&a);
        CHECK_FALSE (sm.cutSelected());
        CHECK (clipLog.deleted.empty());
    }

    SUBCASE ("delete, paste, navigation and scrolling receive the selection")
    {
        sm.selectMultiple (listOf ({ &a, &b }));

        sm.deleteSelected();
        REQUIRE (clipLog.deleted.size() == 1);
        CHECK_FALSE (clipLog.deletedAsPartOfCut[0]);

        CHECK (sm.pasteSelected());
        clipLog.pasteResult = false;
        CHECK_FALSE (sm.pasteSelected());
        CHECK (clipLog.pasted.size() == 2);

        sm.selectOtherObjects (3, true);
        CHECK (clipLog.otherObjectRequests == std::vector<std::pair<int, bool>> { { 3, true } });

        sm.keepSelectedObjectsOnScreen();
        REQUIRE (clipLog.keptOnScreen.size() == 1);
        CHECK (clipLog.keptOnScreen[0] == listOf ({ &a, &b }));
    }
}

TEST_CASE ("getAsWeakRefList follows deletions")
{
    Selectable::initialise();
    auto a = std::make_unique<Plain> ("A");
    Plain b ("B");

    const auto refs = getAsWeakRefList (listOf ({ a.get(), nullptr, &b }));
    REQUIRE (refs.size() == 3);
    a.reset();

    CHECK (refs[0].get() == nullptr);
    CHECK (refs[1].get() == nullptr);
    CHECK (refs[2].get() == &b);
}
