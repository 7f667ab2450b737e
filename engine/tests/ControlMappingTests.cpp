#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/automation/ParameterControlMappings.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    constexpr int cc7 = 0x10007, cc10 = 0x1000a;

    /** An edit with one audio track; the edit is the application's current one. */
    struct MappingFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        AudioTrack* track = nullptr;

        MappingFixture()
        {
            REQUIRE (edit != nullptr);
            track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
            REQUIRE (track != nullptr);
            REQUIRE (track->pluginList.insertPlugin (VolumeAndPanPlugin::create(), 0) != nullptr);
            REQUIRE (track->getVolumePlugin() != nullptr);
            ui->currentEdit = edit.get();
        }

        ~MappingFixture()
        {
            engine->getMidiLearnState().setActive (false);
        }

        ParameterControlMappings& mappings()    { return edit->getParameterControlMappings(); }

        AutomatableParameter& trackVolume()     { return *track->getVolumePlugin()->getAutomatableParameter (0); }
        AutomatableParameter& trackPan()        { return *track->getVolumePlugin()->getAutomatableParameter (1); }
        AutomatableParameter& masterVolume()    { return *edit->getMasterVolumePlugin()->getAutomatableParameter (0); }

        void pumpUntilUpdated()
        {
            // The learn step runs as an asynchronous update on the message thread.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    };

    struct AssignmentListener : public MidiLearnState::Listener
    {
        using MidiLearnState::Listener::Listener;
        void learnModeChanged (bool) override                                   {}
        void learnAssignmentChanged (MidiLearnState::ChangeType t) override     { changes.add ((int) t); }
        juce::Array<int> changes;
    };
}

//==============================================================================
TEST_CASE ("Controller names follow the kind of controller ID")
{
    struct Case { int id, channel; const char* expected; };

    const Case cases[] =
    {
        { 0xffff,  1, "" },
        { 0x10007, 1, "Controller #7 (Volume (coarse)) [1]" },
        { 0x10087, 4, "Controller #7 (Volume (coarse)) [4]" },
        { 0x2012c, 1, "NRPN #300 [1]" },
        { 0x30005, 2, "RPN #5 [2]" },
        { 0x40000, 3, "Channel Pressure Controller#  [3]" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.id);
        CHECK (ParameterControlMappings::getControllerName (c.id, c.channel) == c.expected);
    }
}

TEST_CASE ("Controller messages set every parameter mapped to their controller and channel")
{
    MappingFixture f;
    auto& m = f.mappings();
    m.addMapping (cc7, 1, &f.trackVolume());
    m.addMapping (cc7, 1, &f.trackPan());
    m.addMapping (cc10, 1, &f.masterVolume());

    const auto masterBefore = f.masterVolume().getCurrentValue();

    m.controllerMoved (cc7, 1, 0.0f);
    CHECK (f.trackVolume().getCurrentNormalisedValue() == doctest::Approx (0.0f));
    CHECK (f.trackPan().getCurrentNormalisedValue() == doctest::Approx (0.0f));

    m.controllerMoved (cc7, 1, 1.0f);
    CHECK (f.trackVolume().getCurrentNormalisedValue() == doctest::Approx (1.0f));
    CHECK (f.trackPan().getCurrentNormalisedValue() == doctest::Approx (1.0f));
    CHECK (f.masterVolume().getCurrentValue() == masterBefore);

    // The same controller on another channel drives nothing.
    m.controllerMoved (cc7, 2, 0.0f);
    CHECK (f.trackVolume().getCurrentNormalisedValue() == doctest::Approx (1.0f));

    SUBCASE ("while MIDI learn is on for this edit, controllers drive no parameter")
    {
        f.engine->getMidiLearnState().setActive (true);
        m.controllerMoved (cc7, 1, 0.0f);
        CHECK (f.trackVolume().getCurrentNormalisedValue() == doctest::Approx (1.0f));
        f.pumpUntilUpdated();
    }

    SUBCASE ("MIDI learn for another edit leaves this edit's controllers working")
    {
        f.engine->getMidiLearnState().setActive (true);
        f.ui->currentEdit = nullptr;
        m.controllerMoved (cc7, 1, 0.0f);
        CHECK (f.trackVolume().getCurrentNormalisedValue() == doctest::Approx (0.0f));
    }
}

TEST_CASE ("MIDI learn maps the moved controller to the parameter touched last")
{
    MappingFixture f;
    auto& m = f.mappings();
    auto& learn = f.engine->getMidiLearnState();
    AssignmentListener listener (learn);
    learn.setActive (true);

    // Touching a parameter by hand, then moving a controller, appends a row.
    f.trackPan().setParameter (0.3f, juce::sendNotification);
    m.controllerMoved (cc10, 3, 0.5f);
    f.pumpUntilUpdated();

    REQUIRE (m.getNumRows() == 1);
    CHECK (m.getController (0) == cc10);
    CHECK (m.getChannel (0) == 3);
    CHECK (m.getParameter (0) == &f.trackPan());
    CHECK (m.getParameterName (0) == f.trackPan().getFullName());
    CHECK (m.getLearningRow() == -1);
    CHECK (listener.changes == juce::Array<int> { (int) MidiLearnState::ChangeType::assignmentMade });
    CHECK (f.edit->getParameterChangeHandler().getPendingParam() == nullptr);

    // A second parameter gets a row of its own.
    f.trackVolume().setParameter (0.4f, juce::sendNotification);
    m.controllerMoved (cc7, 1, 0.5f);
    f.pumpUntilUpdated();
    REQUIRE (m.getNumRows() == 2);
    CHECK (m.getParameter (1) == &f.trackVolume());

    // Touching a mapped parameter again re-assigns its row instead of adding one.
    f.trackPan().setParameter (0.6f, juce::sendNotification);
    m.controllerMoved (cc7, 2, 0.5f);
    f.pumpUntilUpdated();
    REQUIRE (m.getNumRows() == 2);
    CHECK (m.getController (0) == cc7);
    CHECK (m.getChannel (0) == 2);
    CHECK (listener.changes.size() == 3);

    // With no parameter touched a controller move maps nothing.
    m.controllerMoved (cc10, 1, 0.5f);
    f.pumpUntilUpdated();
    CHECK (m.getNumRows() == 2);
    CHECK (listener.changes.size() == 3);
}

TEST_CASE ("A row chosen in the editor takes the controllers moved until learning ends")
{
    MappingFixture f;
    auto& m = f.mappings();

    SUBCASE ("the last controller moved stays in the row")
    {
        m.startLearningRow (0);
        m.controllerMoved (cc7, 1, 0.2f);
        f.pumpUntilUpdated();
        m.controllerMoved (cc10, 5, 0.9f);
        f.pumpUntilUpdated();

        REQUIRE (m.getNumRows() == 1);
        CHECK (m.getController (0) == cc10);
        CHECK (m.getChannel (0) == 5);
        CHECK (m.getParameter (0) == nullptr);
        CHECK (m.getLearningRow() == 0);
        CHECK (m.getRowTexts (0).first == "Controller #10 (Pan position (coarse)) [5]: 90%");

        m.setLearntParam (false);
        CHECK (m.getLearningRow() == -1);
        CHECK (m.getRowTexts (0).first == "Controller #10 (Pan position (coarse)) [5]");
    }

    SUBCASE ("with nothing received no controller is assigned but learning ends")
    {
        m.startLearningRow (2);
        CHECK (m.getRowTexts (2).first == "(Move a MIDI controller)");
        m.setLearntParam (false);
        CHECK (m.getNumRows() == 0);
        CHECK (m.getLearningRow() == -1);
        CHECK (m.getRowTexts (2).first == "Click here to choose a controller");
        CHECK (m.getRowTexts (2).second == "Choose Parameter...");
    }
}

TEST_CASE ("Controller mappings are saved with the edit and read back when it loads")
{
    MappingFixture f;
    auto& m = f.mappings();

    SUBCASE ("rows without a parameter or controller are not saved; an empty table removes the node")
    {
        m.addMapping (cc7, 2, &f.trackVolume());
        m.addMapping (0, 1, &f.trackPan());
        m.addMapping (cc10, 1, nullptr);
        f.edit->flushState();

        auto node = f.edit->state.getChildWithName (IDs::CONTROLLERMAPPINGS);
        REQUIRE (node.isValid());
        REQUIRE (node.getNumChildren() == 1);
        const auto map = node.getChild (0);
        CHECK (map.hasType (IDs::MAP));
        CHECK ((int) map[IDs::id] == cc7);
        CHECK ((int) map[IDs::channel] == 2);
        CHECK (map[IDs::param].toString() == f.trackVolume().getFullName());
        CHECK ((juce::int64) map[IDs::pluginID] == (juce::int64) f.track->getVolumePlugin()->itemID.getRawID());

        // Only rows without parameters: an empty node.
        m.removeMapping (0);
        f.edit->flushState();
        node = f.edit->state.getChildWithName (IDs::CONTROLLERMAPPINGS);
        REQUIRE (node.isValid());
        CHECK (node.getNumChildren() == 0);

        while (m.getNumRows() > 0)
            m.removeMapping (0);

        f.edit->flushState();
        CHECK_FALSE (f.edit->state.getChildWithName (IDs::CONTROLLERMAPPINGS).isValid());
    }

    SUBCASE ("a saved edit loads its mappings; unknown parameters, id 0 and wrong owners are dropped")
    {
        m.addMapping (cc7, 2, &f.trackVolume());
        m.addMapping (cc10, 1, &f.masterVolume());
        f.edit->flushState();

        auto saved = f.edit->state.createCopy();
        auto node = saved.getChildWithName (IDs::CONTROLLERMAPPINGS);
        REQUIRE (node.getNumChildren() == 2);

        // The master volume mapping names an owner that does not exist: kept, by name.
        node.getChild (1).setProperty (IDs::pluginID, (juce::int64) 999999, nullptr);

        // Without a channel it reads as channel 1.
        auto noChannel = node.getChild (0).createCopy();
        noChannel.removeProperty (IDs::channel, nullptr);
        noChannel.setProperty (IDs::id, cc10, nullptr);
        node.appendChild (noChannel, nullptr);

        // A wrong owner for another parameter drops the row; so do id 0 and an unknown name.
        auto wrongOwner = node.getChild (0).createCopy();
        wrongOwner.setProperty (IDs::pluginID, (juce::int64) 999999, nullptr);
        node.appendChild (wrongOwner, nullptr);
        auto zeroID = node.getChild (0).createCopy();
        zeroID.setProperty (IDs::id, 0, nullptr);
        node.appendChild (zeroID, nullptr);
        auto unknown = node.getChild (0).createCopy();
        unknown.setProperty (IDs::param, "No such >> parameter", nullptr);
        node.appendChild (unknown, nullptr);

        auto loaded = createEditFromState (*f.engine, saved, {}, Edit::editing);
        REQUIRE (loaded != nullptr);
        auto& lm = loaded->getParameterControlMappings();
        auto* loadedTrack = getAudioTracks (*loaded).getFirst();
        REQUIRE (loadedTrack != nullptr);

        REQUIRE (lm.getNumRows() == 3);
        CHECK (lm.getController (0) == cc7);
        CHECK (lm.getChannel (0) == 2);
        CHECK (lm.getParameter (0) == loadedTrack->getVolumePlugin()->getAutomatableParameter (0));
        CHECK (lm.getController (1) == cc10);
        CHECK (lm.getParameter (1) == loaded->getMasterVolumePlugin()->getAutomatableParameter (0));
        CHECK (lm.getController (2) == cc10);
        CHECK (lm.getChannel (2) == 1);
        CHECK (lm.getParameter (2) == lm.getParameter (0));
    }
}

TEST_CASE ("Mappings follow their parameters when those are deleted or re-created")
{
    MappingFixture f;
    auto& m = f.mappings();

    SUBCASE ("deleting an item's parameters removes their rows")
    {
        m.addMapping (cc7, 1, &f.masterVolume());
        m.addMapping (cc10, 1, &f.trackVolume());
        m.addMapping (cc10, 2, &f.trackPan());

        f.track->getVolumePlugin()->deleteAutomatableParameters();

        REQUIRE (m.getNumRows() == 1);
        CHECK (m.getParameter (0) == &f.masterVolume());
    }

    SUBCASE ("a parameter only the table still holds is replaced by the edit's one of that name")
    {
        // An item whose parameter has the master volume's full name (an unnamed owner adds nothing to it), then loses it.
        TestAutomatableItem item (*f.edit, juce::ValueTree ("PLUGIN"), {});
        {
            auto gone = item.addParam (f.masterVolume().getParameterName());
            REQUIRE (gone->getFullName() == f.masterVolume().getFullName());
            m.addMapping (cc7, 1, gone);
            m.addMapping (cc10, 1, &f.trackPan());
            item.removeAutomatableParameter (*gone);
        }

        m.checkForDeletedParams();
        CHECK (m.getParameter (0) == &f.masterVolume());
        CHECK (m.getParameter (1) == &f.trackPan());
        CHECK (m.getController (0) == cc7);
    }
}

TEST_CASE ("The parameter change handler keeps a function chosen in a MIDI-learn menu")
{
    MappingFixture f;
    auto& handler = f.edit->getParameterChangeHandler();

    struct Control : public MidiAssignable
    {
        using MidiAssignable::MidiAssignable;
        bool isAssignable() override            { return true; }
        juce::String getDescription() override  { return "Play"; }
    } control (*f.engine);

    control.addAssignment ({ "Play", 1 });
    control.addAssignment ({ "Play again", 1 });
    control.addAssignment ({ "Record", 3 });
    REQUIRE (control.getAssignments().size() == 2);
    CHECK (control.getAssignments()[0].name == "Play");

    // No track: the items carry the function ids themselves.
    juce::PopupMenu menu;
    control.buildMenu (menu);
    juce::Array<int> ids;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        ids.add (it.getItem().itemID);

    CHECK (ids == juce::Array<int> { 1, 3 });

    // A dismissed menu, or any result while learn mode is off, changes nothing.
    control.handleMenuResult (3);
    CHECK (handler.getPendingFunctionId (false) == -1);

    f.engine->getMidiLearnState().setActive (true);
    control.handleMenuResult (0);
    CHECK (handler.getPendingFunctionId (false) == -1);

    f.trackPan().setParameter (0.2f, juce::sendNotification);
    REQUIRE (handler.getPendingParam() != nullptr);

    control.handleMenuResult (3);
    CHECK (handler.getPendingParam() == nullptr);
    CHECK (handler.getPendingFunctionId (false) == 3);
    CHECK (handler.getPendingFunctionId (true) == 3);
    CHECK (handler.getPendingFunctionId (false) == -1);
}
