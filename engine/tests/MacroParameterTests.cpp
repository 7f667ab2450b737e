#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** An automatable item that owns macros, like a plug-in would. */
    struct MacroOwner : public TestAutomatableItem,
                        public MacroParameterElement
    {
        MacroOwner (Edit& e, juce::ValueTree v)
            : TestAutomatableItem (e, v), MacroParameterElement (e, v) {}
    };

    struct MacroFixture : AutomationFixture
    {
        juce::ValueTree ownerState = newItemState();
        MacroOwner owner { *edit, ownerState };

        MacroParameterList& macros()     { return owner.getMacroParameterListForWriting(); }
    };

    struct OtherSource : AutomatableParameter::ModifierSource {};
}

TEST_CASE_FIXTURE (MacroFixture, "MacroParameter: new macros are numbered, centred and named by their own name")
{
    CHECK (owner.getMacroParameterList() == nullptr);

    auto* m1 = macros().createMacroParameter();
    auto* m2 = macros().createMacroParameter();
    auto* m3 = macros().createMacroParameter();
    REQUIRE ((m1 != nullptr && m2 != nullptr && m3 != nullptr));

    const auto listState = ownerState.getChildWithName (IDs::MACROPARAMETERS);
    CHECK (listState == macros().state);
    int numMacroNodes = 0;

    for (const auto& child : listState)
        numMacroNodes += child.hasType (IDs::MACROPARAMETER) ? 1 : 0;

    CHECK (numMacroNodes == 3);
    CHECK (macros().getName().isEmpty());

    int index = 1;

    for (auto* m : { m1, m2, m3 })
    {
        CAPTURE (index);
        CHECK (m->getParameterName() == "Macro " + juce::String (index));
        CHECK (m->state[IDs::name].toString() == "Macro " + juce::String (index));
        CHECK (m->paramID == m->state[IDs::id].toString());
        CHECK (m->paramID.getLargeIntValue() > 0);
        CHECK (m->getCurrentValue() == 0.5f);
        CHECK (m->value.get() == 0.5f);
        CHECK (m->getDefaultValue() == 0.0f);
        CHECK (macros().getAutomatableParameter (index - 1) == m);
        ++index;
    }

    SUBCASE ("the name counts macros, not the names in use")
    {
        macros().removeMacroParameter (*m1);
        CHECK (macros().getNumMacros() == 2);
        CHECK (macros().getNumAutomatableParameters() == 2);
        CHECK (macros().createMacroParameter()->getParameterName() == "Macro 3");
    }

    SUBCASE ("a new macro can be found by its ID; unknown IDs find nothing")
    {
        CHECK (findMacroParameterForID (*edit, EditItemID::fromString (m2->paramID)).get() == m2);
        CHECK (findMacroParameterForID (*edit, EditItemID::fromRawID (999999)) == nullptr);
    }
}

TEST_CASE_FIXTURE (AutomationFixture, "MacroParameter: stored macros load with their defaults")
{
    auto v = newItemState();
    juce::ValueTree list (IDs::MACROPARAMETERS);
    list.appendChild (juce::ValueTree (IDs::MACROPARAMETER, { { IDs::id, 17 } }), nullptr);
    list.appendChild (juce::ValueTree (IDs::MACROPARAMETER, { { IDs::id, 18 }, { IDs::value, 0.25f },
                                                              { IDs::defaultValue, 1.0f }, { IDs::name, "Drive" } }), nullptr);
    list.appendChild (juce::ValueTree ("SOMETHINGELSE"), nullptr);
    v.appendChild (list, nullptr);

    MacroOwner owner (*edit, v);
    auto* macros = owner.getMacroParameterList();
    REQUIRE (macros != nullptr);
    REQUIRE (macros->getNumMacros() == 2);

    auto plain = macros->getMacroParameters()[0];
    CHECK (plain->paramID == "17");
    CHECK (plain->getParameterName().isEmpty());
    CHECK (plain->getCurrentValue() == 0.5f);
    CHECK (plain->getDefaultValue() == 0.0f);

    auto drive = macros->getMacroParameters()[1];
    CHECK (drive->getParameterName() == "Drive");
    CHECK (drive->getCurrentValue() == 0.25f);
    CHECK (drive->getDefaultValue() == 1.0f);

    CHECK (findMacroParameterForID (*edit, EditItemID::fromRawID (18)) == drive);

    SUBCASE ("an assignment matches only the macro with its ID")
    {
        juce::ValueTree assignmentState (IDs::MACRO, { { IDs::source, "17" }, { IDs::paramID, "gain" } });
        MacroParameter::Assignment::Ptr assignment (new MacroParameter::Assignment (assignmentState, *plain));

        OtherSource lfoLike;
        CHECK (assignment->isForModifierSource (*plain));
        CHECK_FALSE (assignment->isForModifierSource (*drive));
        CHECK_FALSE (assignment->isForModifierSource (lfoLike));
    }
}

TEST_CASE_FIXTURE (MacroFixture, "MacroParameter: the position and the stored value stay in step")
{
    auto* m = macros().createMacroParameter();
    undo().beginNewTransaction();

    m->setParameter (0.8f, juce::sendNotification);
    CHECK (m->state[IDs::value].operator float() == doctest::Approx (0.8f));

    undo().undo();
    CHECK (m->getCurrentValue() == doctest::Approx (0.5f));

    m->state.setProperty (IDs::value, 0.1f, nullptr);
    CHECK (m->getCurrentValue() == doctest::Approx (0.1f));

    SUBCASE ("setting the position it already has writes nothing")
    {
        undo().clearUndoHistory();
        m->setParameter (0.1f, juce::sendNotification);
        CHECK_FALSE (undo().canUndo());
    }

    SUBCASE ("following its curve writes the position later, without undo")
    {
        m->getCurve().addPoint (secs (0.0), 0.2f, 0.0f, nullptr);
        m->getCurve().addPoint (secs (2.0), 0.2f, 0.0f, nullptr);
        undo().clearUndoHistory();

        m->updateToFollowCurve (secs (1.0));
        CHECK (m->getCurrentValue() == doctest::Approx (0.2f));

        for (int i = 0; i < 100 && std::abs (m->value.get() - 0.2f) > 1.0e-6f; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        CHECK (m->value.get() == doctest::Approx (0.2f));
        CHECK (m->getCurrentExplicitValue() == doctest::Approx (0.1f));
        CHECK_FALSE (undo().canUndo());
    }
}

TEST_CASE_FIXTURE (MacroFixture, "MacroParameter: removing a macro drops its assignments and comes back on undo")
{
    auto* m = macros().createMacroParameter();
    m->setParameter (0.7f, juce::sendNotification);
    const auto id = m->paramID;

    // A parameter of another item is assigned to the macro.
    TestAutomatableItem target (*edit, newItemState(), "Target");
    auto gain = target.addParam ("gain");
    auto assignments = target.elementState.getChildWithName (IDs::MODIFIERASSIGNMENTS);
    REQUIRE (assignments.isValid());
    assignments.appendChild (juce::ValueTree (IDs::MACRO, { { IDs::source, id }, { IDs::paramID, "gain" } }), nullptr);
    assignments.appendChild (juce::ValueTree (IDs::MACRO, { { IDs::source, "12345" }, { IDs::paramID, "gain" } }), nullptr);

    const auto modified = getAllParametersBeingModifiedBy (*edit, *m);
    REQUIRE (modified.size() == 1);
    CHECK (modified[0] == gain);

    undo().beginNewTransaction();
    macros().removeMacroParameter (*m);
    CHECK (macros().getNumMacros() == 0);
    CHECK (assignments.getNumChildren() == 1);
    CHECK (findMacroParameterForID (*edit, EditItemID::fromString (id)) == nullptr);

    undo().undo();
    REQUIRE (macros().getNumMacros() == 1);
    auto restored = macros().getMacroParameters()[0];
    CHECK (restored->paramID == id);
    CHECK (restored->getParameterName() == "Macro 1");
    CHECK (restored->getCurrentValue() == doctest::Approx (0.7f));
    CHECK (assignments.getNumChildren() == 2);
}

TEST_CASE_FIXTURE (MacroFixture, "MacroParameter: tracks stop showing the macros of a list")
{
    auto* m = macros().createMacroParameter();
    const auto id = EditItemID::fromString (m->paramID);

    auto* track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (track != nullptr);
    auto* lane = edit->insertNewAutomationTrack (TrackInsertPoint (track->itemID, {}), nullptr);
    REQUIRE (lane != nullptr);

    track->currentAutoParamTag = m->paramID;
    lane->currentAutoParamPluginID = id;

    auto* unrelated = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (unrelated != nullptr);
    unrelated->currentAutoParamTag = "gain";

    SUBCASE ("removing a macro of another list only clears the displays")
    {
        MacroOwner otherOwner (*edit, newItemState());
        otherOwner.getMacroParameterListForWriting().removeMacroParameter (*m);
        CHECK (macros().getNumMacros() == 1);
    }

    SUBCASE ("clearing the list's displays keeps its macros")
    {
        macros().removeMacrosFromTrackDisplays();
        CHECK (macros().getNumMacros() == 1);
    }

    CHECK (track->currentAutoParamTag.get().isEmpty());
    CHECK (track->getSubTrackList() == nullptr);
    CHECK (unrelated->currentAutoParamTag.get() == "gain");
}

TEST_CASE_FIXTURE (AutomationFixture, "MacroParameter: an owner without state gets an empty list that stores nothing")
{
    TestAutomatableItem stateless (*edit, juce::ValueTree());
    MacroParameterElement element (*edit, juce::ValueTree());

    auto& list = element.getMacroParameterListForWriting();
    CHECK_FALSE (list.state.isValid());
    CHECK (list.createMacroParameter() == nullptr);
    CHECK (list.getNumMacros() == 0);
    CHECK (&element.getMacroParameterListForWriting() == &list);
}

TEST_CASE_FIXTURE (MacroFixture, "MacroParameterList: the owner's parameters and change messages follow the macro nodes")
{
    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++changes; }
        int changes = 0;
    } counter;

    auto& list = macros();
    list.addChangeListener (&counter);

    auto* m1 = list.createMacroParameter();
    auto* m2 = list.createMacroParameter();
    REQUIRE ((m1 != nullptr && m2 != nullptr));
    list.dispatchPendingMessages();
    CHECK (counter.changes == 1);

    SUBCASE ("a new name rebuilds the parameter tree; a new value does not")
    {
        auto flattened = list.getFlattenedParameterTree();
        CHECK (flattened.size() == 2);

        struct TreeListener : AutomatableEditItem::ParameterListChangeListener
        {
            void parameterListChanged (AutomatableEditItem&) override  { ++rebuilds; }
            int rebuilds = 0;
        } treeListener;

        list.addParameterListChangeListener (&treeListener);
        m1->setParameter (0.9f, juce::sendNotification);
        list.getFlattenedParameterTree();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        CHECK (treeListener.rebuilds == 0);

        m1->name = "Cutoff";
        list.getFlattenedParameterTree();
        CHECK (pumpUntil ([&] { return treeListener.rebuilds == 1; }, 2000));
        list.removeParameterListChangeListener (&treeListener);
    }

    SUBCASE ("reordering reorders the parameters but not the creation-ordered copy")
    {
        list.state.moveChild (list.state.indexOf (m2->state), 0, nullptr);
        list.dispatchPendingMessages();
        CHECK (counter.changes == 2);
        CHECK (list.getMacroParameters()[0] == m1);
        CHECK (list.getAutomatableParameter (0) == m1);
    }

    SUBCASE ("removing a node removes its parameter and tells the listeners")
    {
        list.state.removeChild (m1->state, nullptr);
        list.dispatchPendingMessages();
        CHECK (counter.changes == 2);
        CHECK (list.getNumMacros() == 1);
        CHECK (list.getNumAutomatableParameters() == 1);
        CHECK (list.getAutomatableParameter (0) == m2);
        CHECK (list.getMacroParameters().size() == 1);
    }

    list.removeChangeListener (&counter);
}
