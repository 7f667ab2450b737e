#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/control_surfaces/ExternalController.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/automation/ParameterControlMappings.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/RackType.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/utilities/EngineSetting.h"
#include "engine/utilities/PropertyStorage.h"

#include <algorithm>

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

//==============================================================================
namespace
{
    /** A parameter the menu must show greyed and never assign. */
    struct InactiveParameter : public AutomatableParameter
    {
        using AutomatableParameter::AutomatableParameter;
        bool isAvailable() override     { return false; }
    };

    /** A test plug-in whose parameters are "top", an inactive "off", and a group
        "Filter" holding "cut" and "res". */
    struct GroupedPlugin : public TestPlugin
    {
        static inline const char* xmlTypeName = "groupedTestPlugin";
        using TestPlugin::TestPlugin;
        juce::String getPluginType() override   { return xmlTypeName; }

        void buildParameterTree() override
        {
            auto& root = getParameterTree();
            root.addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameterByID ("top")));
            root.addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameterByID ("off")));
            auto* group = new AutomatableParameterTree::TreeNode ("Filter");
            group->addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameterByID ("cut")));
            group->addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameterByID ("res")));
            root.addSubNode (group);
        }

        void addInactive (const juce::String& id)
        {
            addAutomatableParameter (new InactiveParameter (id, id, *this, { 0.0f, 1.0f }));
        }
    };

    /** An edit whose only plug-ins with parameters are the master volume and the
        master chain's plug-ins. */
    struct MenuFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

        MenuFixture()
        {
            REQUIRE (edit != nullptr);
            engine->getPluginManager().createBuiltInType<TestPlugin>();
            engine->getPluginManager().createBuiltInType<GroupedPlugin>();
        }

        ParameterControlMappings& mappings()    { return edit->getParameterControlMappings(); }

        Plugin& addMasterPlugin (const juce::String& name, const juce::StringArray& params, const char* type = TestPlugin::xmlTypeName)
        {
            auto node = makeTestPluginState (name);
            node.setProperty (IDs::type, type, nullptr);
            auto p = edit->getMasterPluginList().insertPlugin (node, -1);
            REQUIRE (p != nullptr);

            for (auto& id : params)
                p->addParam (id, id, { 0.0f, 1.0f });

            return *p;
        }

        static juce::Array<int> itemIds (const juce::PopupMenu& menu)
        {
            juce::Array<int> ids;

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (! it.getItem().isSeparator && it.getItem().subMenu == nullptr)
                    ids.add (it.getItem().itemID);

            return ids;
        }

        static const juce::PopupMenu* findSubMenu (const juce::PopupMenu& menu, const juce::String& name)
        {
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (it.getItem().subMenu != nullptr && it.getItem().text == name)
                    return it.getItem().subMenu.get();

            return nullptr;
        }
    };

    using IdPairs = std::vector<std::pair<juce::String, int>>;

    IdPairs namesOf (const ParameterControlMappings::MenuIdList& ids)
    {
        IdPairs result;

        for (auto& [p, id] : ids)
            result.emplace_back (p->getParameterName(), id);

        return result;
    }
}

TEST_CASE ("The mapping menu numbers the master parameters and each plug-in's entries depth first")
{
    MenuFixture f;
    auto& echo = f.addMasterPlugin ("Echo", { "A", "B", "C" });

    ParameterControlMappings::MenuIdList ids;
    const auto menu = f.mappings().buildMenu (ids);

    CHECK (namesOf (ids) == IdPairs { { "Master volume", 1 }, { "Master pan", 2 }, { "A", 4 }, { "A", 3 },
                                      { "B", 5 }, { "B", 3 }, { "C", 6 }, { "C", 3 } });

    auto* master = MenuFixture::findSubMenu (menu, "Master Plugins");
    REQUIRE (master != nullptr);
    CHECK (MenuFixture::itemIds (*master) == juce::Array<int> { 1, 2 });
    auto* echoMenu = MenuFixture::findSubMenu (*master, echo.getName());
    REQUIRE (echoMenu != nullptr);
    CHECK (MenuFixture::itemIds (*echoMenu) == juce::Array<int> { 3, 4, 5, 6 });

    // Preset sub-menus are always there, disabled while empty; nothing else is.
    juce::StringArray topLevel;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            topLevel.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (disabled)"));

    CHECK (topLevel == juce::StringArray { "Load presets (disabled)", "Save preset (disabled)", "Delete presets (disabled)", "Master Plugins" });

    SUBCASE ("an add-all entry fills the clicked row and the ones after it")
    {
        auto& m = f.mappings();
        m.addMapping (cc7, 1, f.edit->getMasterVolumePlugin()->getAutomatableParameter (0));
        m.assignParametersFromMenu (1, 3, ids);

        REQUIRE (m.getNumRows() == 4);
        CHECK (m.getParameter (0) == f.edit->getMasterVolumePlugin()->getAutomatableParameter (0));
        CHECK (m.getParameter (1)->getParameterName() == "A");
        CHECK (m.getParameter (2)->getParameterName() == "B");
        CHECK (m.getParameter (3)->getParameterName() == "C");
        CHECK (m.getController (3) == 0);
        CHECK (m.getChannel (3) == 0);
        CHECK (m.getParameterName (3) == m.getParameter (3)->getFullName());
    }

    SUBCASE ("a parameter entry fills only the clicked row, growing the table to it")
    {
        auto& m = f.mappings();
        m.assignParametersFromMenu (4, 5, ids);
        REQUIRE (m.getNumRows() == 5);
        CHECK (m.getParameter (4)->getParameterName() == "B");

        for (int i = 0; i < 4; ++i)
            CHECK (m.getParameter (i) == nullptr);
    }
}

TEST_CASE ("Groups get their own add-all entry; inactive parameters use an id but are never assigned")
{
    MenuFixture f;
    auto& grouped = f.addMasterPlugin ("Synth", { "top", "cut", "res" }, GroupedPlugin::xmlTypeName);
    dynamic_cast<GroupedPlugin&> (grouped).addInactive ("off");
    f.addMasterPlugin ("Empty", {});
    auto& last = f.addMasterPlugin ("Last", { "z" });

    ParameterControlMappings::MenuIdList ids;
    const auto menu = f.mappings().buildMenu (ids);

    // Synth: add-all 3, top 4, off 5 (inactive), Filter add-all 6, cut 7, res 8.
    // Empty uses up add-all 9; Last: add-all 10, z 11.
    CHECK (namesOf (ids) == IdPairs { { "Master volume", 1 }, { "Master pan", 2 }, { "top", 4 }, { "top", 3 },
                                      { "cut", 7 }, { "cut", 6 }, { "res", 8 }, { "res", 6 }, { "z", 11 }, { "z", 10 } });

    auto* master = MenuFixture::findSubMenu (menu, "Master Plugins");
    REQUIRE (master != nullptr);
    CHECK (MenuFixture::findSubMenu (*master, "Empty") == nullptr);
    CHECK (MenuFixture::findSubMenu (*master, last.getName()) != nullptr);
    auto* synth = MenuFixture::findSubMenu (*master, "Synth");
    REQUIRE (synth != nullptr);
    CHECK (MenuFixture::findSubMenu (*synth, "Filter") != nullptr);

    for (juce::PopupMenu::MenuItemIterator it (*synth); it.next();)
        if (it.getItem().itemID == 5)
            CHECK_FALSE (it.getItem().isEnabled);

    // The group's add-all covers only the group; a choice that matches nothing still
    // tells the editor.
    auto& m = f.mappings();
    int changes = 0;
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& c) : count (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
        int& count;
    } counter (changes);
    m.addChangeListener (&counter);

    m.assignParametersFromMenu (0, 6, ids);
    REQUIRE (m.getNumRows() == 2);
    CHECK (m.getParameter (0)->getParameterName() == "cut");
    CHECK (m.getParameter (1)->getParameterName() == "res");

    m.assignParametersFromMenu (0, 5, ids);
    CHECK (m.getNumRows() == 2);
    CHECK (pumpUntil ([&] { return changes > 0; }));
    m.removeChangeListener (&counter);
}

TEST_CASE ("A plug-in sub-menu of 202 entries or more drops its add-all entry")
{
    for (auto [numParams, keepsAddAll] : { std::pair { 200, true }, std::pair { 201, false } })
    {
        CAPTURE (numParams);
        MenuFixture f;
        juce::StringArray names;

        for (int i = 0; i < numParams; ++i)
            names.add ("p" + juce::String (i));

        f.addMasterPlugin ("Big", names);

        ParameterControlMappings::MenuIdList ids;
        const auto menu = f.mappings().buildMenu (ids);
        auto* master = MenuFixture::findSubMenu (menu, "Master Plugins");
        REQUIRE (master != nullptr);
        auto* big = MenuFixture::findSubMenu (*master, "Big");
        REQUIRE (big != nullptr);

        juce::PopupMenu::MenuItemIterator it (*big);
        REQUIRE (it.next());
        CHECK (it.getItem().isSeparator != keepsAddAll);
        CHECK ((MenuFixture::itemIds (*big).getFirst() == 3) == keepsAddAll);

        // The add-all pairs stay in the list either way.
        CHECK (std::count_if (ids.begin(), ids.end(), [] (auto& pair) { return pair.second == 3; }) == numParams);
    }
}

TEST_CASE ("Mapping presets are saved per plug-in name, applied to a plug-in of that name and deleted")
{
    MenuFixture f;
    auto& eq2 = f.addMasterPlugin ("EQ 2", { "gain" });
    auto& eq = f.addMasterPlugin ("eq", { "gain", "freq" });
    auto& m = f.mappings();
    m.addMapping (cc7, 1, eq2.getAutomatableParameterByID ("gain"));
    m.addMapping (cc10, 2, eq.getAutomatableParameterByID ("freq"));
    m.addMapping (0x10001, 3, eq.getAutomatableParameterByID ("gain"));

    // Sorted ignoring case: "eq" before "EQ 2" whatever the row order.
    const auto saveList = m.getPresetSaveList();
    REQUIRE (saveList.size() == 2);
    CHECK (saveList[0].first == &eq);
    CHECK (saveList[1].first == &eq2);

    CHECK_FALSE (m.saveMappingPreset (0, "   "));
    CHECK_FALSE (m.saveMappingPreset (2, "Out of range"));
    CHECK (m.getPresetNames().isEmpty());

    REQUIRE (m.saveMappingPreset (0, " Mine "));
    REQUIRE (m.saveMappingPreset (1, "Other"));
    REQUIRE (m.saveMappingPreset (0, "mine "));
    CHECK (m.getPresetNames() == juce::StringArray { "mine ", "Other", " Mine " });

    // Saving under a stored name replaces it and moves it to the top.
    REQUIRE (m.saveMappingPreset (0, " Mine "));
    CHECK (m.getPresetNames() == juce::StringArray { " Mine ", "mine ", "Other" });

    auto stored = f.engine->getPropertyStorage().getXmlProperty (EngineSetting::filterControlMappingPresets);
    REQUIRE (stored != nullptr);
    CHECK (stored->getTagName() == "FILTERMAPPINGPRESETS");
    auto* preset = stored->getChildElement (0);
    REQUIRE (preset != nullptr);
    CHECK (preset->getStringAttribute ("filter") == "eq");
    REQUIRE (preset->getNumChildElements() == 2);
    CHECK (preset->getChildElement (0)->getStringAttribute ("parameter") == "freq");
    CHECK (preset->getChildElement (0)->getIntAttribute ("controller") == cc10);
    CHECK (preset->getChildElement (1)->getIntAttribute ("channel") == 3);

    SUBCASE ("applying appends rows for the chosen plug-in, reading loose numbers")
    {
        // Hand-edited attributes and tags are read all the same.
        preset->setTagName ("anything");
        preset->getChildElement (0)->setAttribute ("controller", " 12abc");
        preset->getChildElement (0)->setAttribute ("channel", "letters");
        preset->createNewChildElement ("other")->setAttribute ("parameter", "noSuchParameter");
        f.engine->getPropertyStorage().setXmlProperty (EngineSetting::filterControlMappingPresets, *stored);

        CHECK (m.getPresetTargets (0) == juce::Array<Plugin*> { &eq });
        CHECK (m.getPresetTargets (2) == juce::Array<Plugin*> { &eq2 });
        CHECK (m.getPresetTargets (7).isEmpty());

        m.applyMappingPreset (0, eq);
        REQUIRE (m.getNumRows() == 6);
        CHECK (m.getController (3) == 12);
        CHECK (m.getChannel (3) == 0);
        CHECK (m.getParameter (3) == eq.getAutomatableParameterByID ("freq").get());
        CHECK (m.getParameter (4) == eq.getAutomatableParameterByID ("gain").get());
        CHECK (m.getParameter (5) == nullptr);
        CHECK (m.getParameterName (5).isEmpty());
    }

    SUBCASE ("deleting the presets leaves an empty store")
    {
        m.deleteMappingPreset (1);
        CHECK (m.getPresetNames() == juce::StringArray { " Mine ", "Other" });
        m.deleteMappingPreset (5);
        CHECK (m.getPresetNames() == juce::StringArray { " Mine ", "Other" });
        m.deleteMappingPreset (0);
        m.deleteMappingPreset (0);
        CHECK (m.getPresetNames().isEmpty());

        auto emptyStore = f.engine->getPropertyStorage().getXmlProperty (EngineSetting::filterControlMappingPresets);
        REQUIRE (emptyStore != nullptr);
        CHECK (emptyStore->getNumChildElements() == 0);

        ParameterControlMappings::MenuIdList ids;
        const auto menu = m.buildMenu (ids);
        juce::PopupMenu::MenuItemIterator it (menu);
        REQUIRE (it.next());
        CHECK (it.getItem().text == "Load presets");
        CHECK_FALSE (it.getItem().isEnabled);
    }
}

//==============================================================================
TEST_CASE ("A learnable control offers its functions on the fader of the first surface that can learn")
{
    MappingFixture f;
    auto& manager = f.engine->getExternalControllerManager();

    /** A user-made surface with four faders and three parameter controls. */
    struct MappableSurface : public ControlSurface
    {
        MappableSurface (ExternalControllerManager& m, bool isUserMade) : ControlSurface (m)
        {
            deviceDescription = isUserMade ? "Mappable" : "Fixed";
            needsMidiChannel = false;
            deletable = isUserMade;
            numberOfFaderChannels = 4;
            numParameterControls = 3;
        }
    };

    struct TrackControl : public MidiAssignable
    {
        TrackControl (Engine& e, Track* t) : MidiAssignable (e), track (t) {}
        bool isAssignable() override            { return true; }
        juce::String getDescription() override  { return "Mute"; }
        Track* getTrack() override              { return track; }
        Track* track;
    };

    TrackControl control (*f.engine, f.track);
    control.addAssignment ({ "Mute", 100 });
    control.addAssignment ({ "Parameters", MidiAssignable::parameterFunctionId });

    const auto buildIds = [&control]
    {
        juce::PopupMenu menu;
        control.buildMenu (menu);
        juce::Array<int> ids;

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().subMenu == nullptr && ! it.getItem().isSeparator)
                ids.add (it.getItem().itemID);

        return ids;
    };

    // Without a surface that can learn: no fader, no parameter sub-menu.
    CHECK (control.getFaderIndex() == -1);
    CHECK (buildIds() == juce::Array<int> { 100 });

    manager.setActiveEdit (f.edit.get(), nullptr);
    manager.trackToChannel = [] (Edit&, int trackIndex) { return trackIndex; };

    // A built-in surface does not learn; the user-made one after it does.
    auto* fixed = manager.appendController (new MappableSurface (manager, false));
    auto* mappable = manager.appendController (new MappableSurface (manager, true));
    REQUIRE (fixed != nullptr);
    REQUIRE (mappable != nullptr);
    fixed->setEnabled (true);
    mappable->setEnabled (true);

    const auto trackIndex = f.track->getIndexInEditTrackList();
    REQUIRE (trackIndex >= 0);

    mappable->channelStart = trackIndex - 2;
    CHECK (control.getFaderIndex() == 2);
    CHECK (buildIds() == juce::Array<int> { 102, 1600, 1601, 1602 });

    // Banked past the track: it is on no fader.
    mappable->channelStart = trackIndex + 1;
    CHECK (control.getFaderIndex() == -1);
    mappable->channelStart = trackIndex - 4;
    CHECK (control.getFaderIndex() == -1);

    mappable->setEnabled (false);
    CHECK (control.getFaderIndex() == -1);

    manager.trackToChannel = nullptr;
    manager.setActiveEdit (nullptr, nullptr);
}

TEST_CASE ("The mapping menu lists the plug-ins of each rack under Plugin Racks")
{
    MenuFixture f;
    auto& racks = f.edit->getRackList();
    auto withPlugin = racks.addNewRack();
    REQUIRE (withPlugin != nullptr);
    withPlugin->rackName = "Drum Bus";
    racks.addNewRack();     // an empty rack is left out

    auto p = f.edit->getPluginCache().createNewPlugin (TestPlugin::xmlTypeName, {});
    REQUIRE (p != nullptr);
    p->addParam ("Q", "Q", { 0.0f, 1.0f });
    REQUIRE (withPlugin->addPlugin (p, {}, false));

    ParameterControlMappings::MenuIdList ids;
    const auto menu = f.mappings().buildMenu (ids);

    auto* rackSection = MenuFixture::findSubMenu (menu, "Plugin Racks");
    REQUIRE (rackSection != nullptr);
    auto* drumBus = MenuFixture::findSubMenu (*rackSection, "Drum Bus");
    REQUIRE (drumBus != nullptr);
    CHECK (MenuFixture::findSubMenu (*rackSection, "Rack 2") == nullptr);

    auto* pluginMenu = MenuFixture::findSubMenu (*drumBus, p->getName());
    REQUIRE (pluginMenu != nullptr);
    CHECK (MenuFixture::itemIds (*pluginMenu).size() == 2);   // add all, then Q

    const auto names = namesOf (ids);
    CHECK (std::count_if (names.begin(), names.end(), [] (auto& n) { return n.first == "Q"; }) == 2);
}
