#include <doctest/doctest.h>

#include "engine/playback/TransportControl.h"

#include "engine/tests/support/RackTestSupport.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/selection/Clipboard.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** The rack's connections as "src:pin>dst:pin", naming the rack "R" and each
        plug-in by its name. */
    juce::StringArray describeConnections (const RackType& rack)
    {
        auto nameOf = [&rack] (EditItemID id) -> juce::String
        {
            if (! id.isValid())
                return "R";

            for (auto* p : rack.getPlugins())
                if (p->itemID == id)
                    return p->getName();

            return "?" + id.toString();
        };

        juce::StringArray result;

        for (auto* c : rack.getConnections())
            result.add (nameOf (c->sourceID.get()) + ":" + juce::String (c->sourcePin.get()) + ">"
                        + nameOf (c->destID.get()) + ":" + juce::String (c->destPin.get()));

        return result;
    }

    juce::StringArray childTypes (const juce::ValueTree& v)
    {
        juce::StringArray types;

        for (const auto& c : v)
            types.add (c.getType().toString());

        return types;
    }

    int countDescendants (const juce::ValueTree& v, const juce::Identifier& type)
    {
        int n = v.hasType (type) ? 1 : 0;

        for (const auto& c : v)
            n += countDescendants (c, type);

        return n;
    }

    /** Counts the edit's playback rebuild requests. */
    struct RestartCounter
    {
        explicit RestartCounter (Edit& e) : edit (e)
        {
            edit.playbackGraphRebuilder = [this] (bool) { ++count; };
        }

        ~RestartCounter()   { edit.playbackGraphRebuilder = nullptr; }

        /** Lets pending restarts arrive, then reports whether any did and forgets them. */
        bool restartedSinceLastCheck()
        {
            for (int i = 0; i < 10 && count == 0; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            const bool restarted = count > 0;
            count = 0;
            return restarted;
        }

        Edit& edit;
        int count = 0;
    };

    struct ChangeListener : public SelectableListener
    {
        explicit ChangeListener (Selectable& s) : target (s)    { target.addSelectableListener (this); }
        ~ChangeListener() override                               { if (Selectable::isStillAlive (&target)) target.removeSelectableListener (this); }

        void selectableObjectChanged (Selectable*) override     { ++numChanges; }
        void selectableObjectAboutToBeDeleted (Selectable*) override {}

        Selectable& target;
        int numChanges = 0;
    };
}

//==============================================================================
TEST_CASE_FIXTURE (RackFixture, "RackType: a new rack gets a name, default pins, a window state and modifiers")
{
    auto rack = racks().addNewRack();
    REQUIRE (rack != nullptr);
    CHECK (racks().size() == 1);

    const auto& v = rack->state;
    CHECK (v.hasType (IDs::RACK));
    CHECK (EditItemID::fromVar (v[IDs::id]) == rack->itemID);
    CHECK (v[IDs::name].toString() == "New Rack");
    CHECK (rack->getName() == "New Rack");
    CHECK (rack->getSelectableDescription() == "Plugin Rack");
    CHECK (rack->getInputNames() == juce::StringArray ("midi input", "input 1 (left)", "input 2 (right)"));
    CHECK (rack->getOutputNames() == juce::StringArray ("midi output", "output 1 (left)", "output 2 (right)"));
    CHECK (v.getChildWithName (IDs::WINDOWSTATE).isValid());
    CHECK (v.getChildWithName (IDs::MODIFIERS).isValid());
    CHECK (rack->getWindowStates().size() == 1);
    CHECK (RackType::getNumberedPinNames (rack->getInputNames())
           == juce::StringArray ("1. input 1 (left)", "2. input 2 (right)"));

    // The default engine behaviour remaps plug-in automation on tempo changes.
    REQUIRE (rack->getMacroParameterList() != nullptr);
    CHECK (rack->getMacroParameterList()->remapOnTempoChange.get());

    undo().undo();
    CHECK (racks().size() == 0);
    CHECK (racks().state.getNumChildren() == 0);

    undo().redo();
    REQUIRE (racks().size() == 1);
    CHECK (racks().getRackType (0)->itemID == rack->itemID);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: a rack from an older file keeps its names and moves its window to a window state")
{
    juce::ValueTree v (IDs::RACK);
    v.setProperty (IDs::id, 5000, nullptr);
    v.setProperty (IDs::name, "Old", nullptr);
    v.setProperty (IDs::windowPos, "10,20;300\t400", nullptr);
    v.setProperty (IDs::windowLocked, true, nullptr);
    juce::ValueTree in (IDs::INPUT);
    in.setProperty (IDs::name, "only in", nullptr);
    v.appendChild (in, nullptr);

    // A connection from a rack input that does not exist is dropped at once.
    juce::ValueTree c (IDs::CONNECTION);
    c.setProperty (IDs::src, 0, nullptr);
    c.setProperty (IDs::dst, 0, nullptr);
    c.setProperty (IDs::srcPin, 1, nullptr);
    c.setProperty (IDs::dstPin, 1, nullptr);
    v.appendChild (c, nullptr);

    auto rack = racks().addRackTypeFrom (v);
    REQUIRE (rack != nullptr);
    CHECK (rack->getName() == "Old");
    CHECK (rack->getInputNames() == juce::StringArray ("only in"));
    CHECK (rack->getOutputNames().size() == 3);
    CHECK (rack->getConnections().isEmpty());

    auto* ws = rack->getWindowStates().getFirst();
    REQUIRE (ws != nullptr);
    REQUIRE (ws->lastWindowBounds.has_value());
    CHECK (*ws->lastWindowBounds == juce::Rectangle<int> (10, 20, 300, 400));
    CHECK (ws->windowLocked);

    // Saving writes the bounds back with single spaces.
    rack->saveWindowPosition();
    CHECK (ws->state[IDs::windowPos].toString() == "10 20 300 400");
}

TEST_CASE_FIXTURE (RackFixture, "RackType: adding and removing pins renumbers the connections at the rack's side")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A");
    REQUIRE (rack->addPlugin (a, { 0.5f, 0.5f }, true));

    SUBCASE ("an input inserted at 1 moves the connections from pin 1 up; pin 0 stays")
    {
        CHECK (rack->addInput (1, "extra") == 1);
        CHECK (rack->getInputNames() == juce::StringArray ("midi input", "extra", "input 1 (left)", "input 2 (right)"));
        CHECK (describeConnections (*rack) == juce::StringArray ("R:2>A:1", "R:3>A:2", "A:1>R:1", "A:2>R:2", "R:0>A:0", "A:0>R:0"));
    }

    SUBCASE ("an output appended with index -1 gets the next number and moves nothing")
    {
        CHECK (rack->addOutput (-1, "tail") == 3);
        CHECK (rack->getOutputNames()[3] == "tail");
        CHECK (describeConnections (*rack) == juce::StringArray ("R:1>A:1", "R:2>A:2", "A:1>R:1", "A:2>R:2", "R:0>A:0", "A:0>R:0"));
    }

    SUBCASE ("removing input 1 moves the pins above it down and drops what falls off the end")
    {
        rack->removeInput (1);
        CHECK (rack->getInputNames() == juce::StringArray ("midi input", "input 2 (right)"));
        // The connection that used pin 1 now names the pin that moved into its place.
        CHECK (describeConnections (*rack) == juce::StringArray ("R:1>A:1", "R:1>A:2", "A:1>R:1", "A:2>R:2", "R:0>A:0", "A:0>R:0"));
    }

    SUBCASE ("removing the last output drops the connection to it")
    {
        rack->removeOutput (2);
        CHECK (describeConnections (*rack) == juce::StringArray ("R:1>A:1", "R:2>A:2", "A:1>R:1", "R:0>A:0", "A:0>R:0"));
    }

    SUBCASE ("unknown pins change nothing")
    {
        rack->removeInput (7);
        rack->renameOutput (9, "x");
        CHECK (rack->getInputNames().size() == 3);
        CHECK (rack->getOutputNames().size() == 3);
        CHECK (rack->getConnections().size() == 6);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: an input is inserted after the last input, and a side takes at most 65 pins")
{
    auto rack = racks().addNewRack();
    CHECK (rack->addInput (-1, "fourth") == 3);
    CHECK (childTypes (rack->state).indexOf ("INPUT") >= 0);

    // The new input follows "input 2 (right)" among the rack's children.
    const int rightIndex = rack->state.indexOf (rack->state.getChildWithProperty (IDs::name, "input 2 (right)"));
    CHECK (rack->state.getChild (rightIndex + 1)[IDs::name].toString() == "fourth");

    while (rack->getInputNames().size() < 64)
        REQUIRE (rack->addInput (-1, "more") >= 0);

    CHECK (rack->addInput (-1, "64th") == 64);
    CHECK (rack->getInputNames().size() == 65);
    CHECK (rack->addInput (-1, "refused") == -1);
    CHECK (rack->addInput (2, "refused") == -1);
    CHECK (rack->getInputNames().size() == 65);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: renaming pins")
{
    auto rack = racks().addNewRack();

    struct Case { juce::String given, stored; };

    for (auto& c : { Case { "  ", "Unnamed" }, Case { "", "Unnamed" }, Case { " kick ", " kick " }, Case { "left", "left" } })
    {
        CAPTURE (c.given);
        rack->renameInput (0, c.given);
        CHECK (rack->getInputNames()[0] == c.stored);
    }

    rack->renameOutput (1, "main");
    CHECK (rack->getOutputNames()[1] == "main");
    undo().beginNewTransaction();
    undo().undo();
    CHECK (rack->getOutputNames()[1] == "output 1 (left)");
}

TEST_CASE_FIXTURE (RackFixture, "RackType: connection legality")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A"), b = makePlugin ("B"), c = makePlugin ("C");

    for (auto& p : { a, b, c })
        REQUIRE (rack->addPlugin (p, {}, false));

    REQUIRE (rack->addConnection (a->itemID, 1, b->itemID, 1));
    REQUIRE (rack->addConnection (b->itemID, 1, c->itemID, 1));

    auto envelope = rack->getModifierList().insertModifier (juce::ValueTree (IDs::ENVELOPEFOLLOWER), -1, nullptr);
    auto lfo = rack->getModifierList().insertModifier (juce::ValueTree (IDs::LFO), -1, nullptr);
    REQUIRE (envelope != nullptr);
    REQUIRE (lfo != nullptr);

    const EditItemID r;

    struct Case { const char* what; EditItemID src; int srcPin; EditItemID dst; int dstPin; bool legal; };

    const Case cases[] =
    {
        { "closes a loop",                 c->itemID, 1, a->itemID, 1, false },
        { "closes a loop through MIDI",    c->itemID, 0, a->itemID, 0, false },
        { "plug-in to itself",             a->itemID, 1, a->itemID, 1, false },
        { "rack input to rack output",     r, 1, r, 1, true },
        { "rack input pin 3 of 3",         r, 3, a->itemID, 1, false },
        { "rack input pin 2 of 3",         r, 2, a->itemID, 2, true },
        { "plug-in output pin 3 of 2",     a->itemID, 3, r, 1, false },
        { "plug-in output pin 2 to rack",  a->itemID, 2, r, 1, true },
        { "rack output pin 3 of 3",        a->itemID, 1, r, 3, false },
        { "plug-in input pin 3 of 2",      r, 1, c->itemID, 3, false },
        { "forward, skipping B",           a->itemID, 2, c->itemID, 2, true },
        { "envelope follower input 1",     a->itemID, 1, envelope->itemID, 1, true },
        { "envelope follower input 2",     a->itemID, 1, envelope->itemID, 2, true },
        { "envelope follower input 3",     a->itemID, 1, envelope->itemID, 3, false },
        { "LFO audio input 1",             a->itemID, 1, lfo->itemID, 1, false },
        { "LFO MIDI",                      a->itemID, 0, lfo->itemID, 0, true },
        { "unknown source, pin 1",         EditItemID::fromRawID (99999), 1, r, 1, false },
        { "unknown source, pin 0",         EditItemID::fromRawID (99999), 0, r, 1, true },
    };

    for (auto& t : cases)
    {
        INFO (t.what);
        CHECK (rack->isConnectionLegal (t.src, t.srcPin, t.dst, t.dstPin) == t.legal);
    }

    SUBCASE ("a connection is added once, and an illegal one not at all")
    {
        CHECK (rack->addConnection (r, 1, r, 1));
        CHECK_FALSE (rack->addConnection (r, 1, r, 1));
        CHECK_FALSE (rack->addConnection (c->itemID, 1, a->itemID, 1));

        int numConnectionNodes = 0;

        for (const auto& child : rack->state)
            if (child.hasType (IDs::CONNECTION))
                ++numConnectionNodes;

        CHECK (numConnectionNodes == 3);
        CHECK (describeConnections (*rack) == juce::StringArray ("A:1>B:1", "B:1>C:1", "R:1>R:1"));
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: adding plug-ins")
{
    auto rack = racks().addNewRack();

    SUBCASE ("a stereo plug-in in an empty rack is wired to the rack's pins")
    {
        auto a = makePlugin ("A");
        REQUIRE (rack->addPlugin (a, { 0.25f, 0.75f }, true));
        CHECK (rack->getOutputNames().size() == 3);
        CHECK (describeConnections (*rack) == juce::StringArray ("R:1>A:1", "R:2>A:2", "A:1>R:1", "A:2>R:2", "R:0>A:0", "A:0>R:0"));
        CHECK (rack->getPluginPosition (a.get()) == juce::Point<float> (0.25f, 0.75f));
        CHECK (racks().findRackContaining (*a) == rack);

        // A second plug-in is never wired.
        auto b = makePlugin ("B");
        REQUIRE (rack->addPlugin (b, {}, true));
        CHECK (rack->getConnections().size() == 6);
        CHECK (rack->getPlugins().size() == 2);
    }

    SUBCASE ("adding a plug-in stops a playing transport")
    {
        auto* transport = edit->getTransport();
        REQUIRE (transport != nullptr);
        transport->play (false);
        REQUIRE (transport->isPlaying());

        REQUIRE (rack->addPlugin (makePlugin ("A"), {}, true));
        CHECK_FALSE (transport->isPlaying());
    }

    SUBCASE ("a plug-in with four outputs adds two outputs; its extra inputs stay unwired")
    {
        auto q = makePlugin ("Q", 4, 4);
        REQUIRE (rack->addPlugin (q, {}, true));
        CHECK (rack->getOutputNames() == juce::StringArray ("midi output", "output 1 (left)", "output 2 (right)", "Output 3", "Output 4"));
        CHECK (describeConnections (*rack) == juce::StringArray ("R:1>Q:1", "R:2>Q:2", "Q:1>R:1", "Q:2>R:2", "Q:3>R:3", "Q:4>R:4", "R:0>Q:0", "Q:0>R:0"));
    }

    SUBCASE ("without auto-connection nothing is wired")
    {
        REQUIRE (rack->addPlugin (makePlugin ("A"), {}, false));
        CHECK (rack->getConnections().isEmpty());
    }

    SUBCASE ("positions are held to the editor's area")
    {
        auto a = makePlugin ("A");
        REQUIRE (rack->addPlugin (a, { -0.5f, 2.0f }, false));
        auto instance = rack->getPluginInfos().getFirst()->state;
        CHECK ((double) instance[IDs::x] == 0.0);
        CHECK ((double) instance[IDs::y] == 1.0);

        rack->setPluginPosition (0, { 0.3f, -4.0f });
        CHECK ((double) instance[IDs::x] == doctest::Approx (0.3));
        CHECK ((double) instance[IDs::y] == 0.0);
        rack->setPluginPosition (5, { 0.9f, 0.9f });
        CHECK ((double) instance[IDs::x] == doctest::Approx (0.3));
    }

    SUBCASE ("refused plug-ins")
    {
        auto a = makePlugin ("A");
        REQUIRE (rack->addPlugin (a, {}, false));
        CHECK_FALSE (rack->addPlugin (a, {}, false));
        CHECK_FALSE (rack->addPlugin (nullptr, {}, false));
        CHECK_FALSE (rack->addPlugin (Plugin::Ptr (edit->getMasterVolumePlugin().get()), {}, false));

        auto instance = addInstance (audioTrack(), *rack);
        CHECK_FALSE (rack->addPlugin (instance.get(), {}, false));

        for (auto* type : { "auxsend", "auxreturn", "freezePoint", "vca" })
        {
            INFO (type);
            juce::ValueTree v (IDs::PLUGIN);
            v.setProperty (IDs::type, type, nullptr);
            auto routing = edit->getPluginCache().createNewPluginFromState (v);
            REQUIRE (routing != nullptr);
            CHECK_FALSE (rack->addPlugin (routing, {}, false));
        }

        CHECK (rack->getPlugins().size() == 1);
    }

    SUBCASE ("a plug-in on a track moves into the rack")
    {
        auto& track = audioTrack();
        auto p = track.pluginList.insertPlugin (makeTestPluginState ("onTrack"), 0);
        REQUIRE (p != nullptr);
        REQUIRE (rack->addPlugin (p, {}, false));
        CHECK (track.pluginList.indexOf (p.get()) < 0);
        CHECK (rack->containsPlugin (p.get()));
        CHECK (racks().findRackContaining (*p) == rack);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: a plug-in node that arrives after its wrapper joins the rack")
{
    auto rack = racks().addNewRack();
    juce::ValueTree wrapper (IDs::PLUGININSTANCE);
    rack->state.appendChild (wrapper, nullptr);
    REQUIRE (rack->getPluginInfos().size() == 1);
    CHECK (rack->getPlugins().isEmpty());

    auto node = makeTestPluginState ("late");
    wrapper.appendChild (node, nullptr);
    REQUIRE (rack->getPlugins().size() == 1);
    CHECK (rack->getPlugins().getFirst()->state == node);
    CHECK (racks().findRackContaining (*rack->getPlugins().getFirst()) == rack);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: removing a plug-in drops its connections, and undo brings both back")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A"), b = makePlugin ("B");
    REQUIRE (rack->addPlugin (a, {}, true));
    REQUIRE (rack->addPlugin (b, {}, false));
    REQUIRE (rack->addConnection (a->itemID, 1, b->itemID, 1));
    REQUIRE (rack->getConnections().size() == 7);
    undo().beginNewTransaction();

    rack->state.removeChild (rack->getPluginInfos().getFirst()->state, &undo());
    CHECK (rack->getPlugins().size() == 1);
    CHECK (rack->getConnections().isEmpty());

    undo().undo();
    CHECK (rack->getPlugins().size() == 2);
    CHECK (describeConnections (*rack) == juce::StringArray ("R:1>A:1", "R:2>A:2", "A:1>R:1", "A:2>R:2", "R:0>A:0", "A:0>R:0", "A:1>B:1"));

    SUBCASE ("detaching a plug-in from the rack does the same")
    {
        auto back = rack->getPlugins().getFirst();
        back->removeFromParent();
        CHECK_FALSE (rack->containsPlugin (back.get()));
        CHECK (rack->getConnections().isEmpty());
    }

    SUBCASE ("deleting a modifier drops the connections to it")
    {
        auto envelope = rack->getModifierList().insertModifier (juce::ValueTree (IDs::ENVELOPEFOLLOWER), -1, nullptr);
        REQUIRE (rack->addConnection (b->itemID, 1, envelope->itemID, 1));
        REQUIRE (rack->getConnections().size() == 8);
        deleteModifier (*envelope);
        CHECK (rack->getConnections().size() == 7);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: which changes rebuild playback")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A");
    REQUIRE (rack->addPlugin (a, {}, true));

    RestartCounter restarts (*edit);
    REQUIRE (restarts.restartedSinceLastCheck());

    auto pluginInstance = rack->getPluginInfos().getFirst()->state;
    auto windowState = rack->state.getChildWithName (IDs::WINDOWSTATE);

    struct Case { const char* what; std::function<void()> change; bool restarts; };

    const Case cases[] =
    {
        { "moving a plug-in",          [&] { rack->setPluginPosition (0, { 0.9f, 0.1f }); }, false },
        { "moving the window",         [&] { windowState.setProperty (IDs::windowPos, "1 2 3 4", nullptr); }, false },
        { "locking the window",        [&] { windowState.setProperty (IDs::windowLocked, true, nullptr); }, false },
        { "naming a pin",              [&] { rack->renameInput (1, "vox"); }, false },
        { "a connection's pin",        [&] { rack->getConnections().getFirst()->sourcePin = 2; }, true },
        { "adding a connection",       [&] { rack->addConnection ({}, 1, {}, 1); }, true },
        { "adding a pin",              [&] { rack->addOutput (-1, "o"); }, true },
        { "removing a pin",            [&] { rack->removeOutput (3); }, true },
        { "adding a plug-in",          [&] { rack->addPlugin (makePlugin ("B"), {}, false); }, true },
        { "removing a connection",     [&] { rack->state.removeChild (rack->getConnections().getLast()->state, nullptr); }, true },
    };

    for (auto& c : cases)
    {
        INFO (c.what);
        c.change();
        CHECK (restarts.restartedSinceLastCheck() == c.restarts);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: renaming a rack marks its instances and itself changed")
{
    auto rack = racks().addNewRack();
    auto other = racks().addNewRack();
    auto first = addInstance (audioTrack (0), *rack);
    auto second = addInstance (audioTrack (1), *rack);
    auto unrelated = addInstance (audioTrack (1), *other);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ChangeListener l1 (*first), l2 (*second), l3 (*unrelated), lr (*rack);

    rack->state.setProperty (IDs::name, "Drums", &undo());
    CHECK (rack->getName() == "Drums");
    CHECK (first->getName() == "Drums");

    CHECK (pumpUntil ([&] { return l1.numChanges > 0 && l2.numChanges > 0 && lr.numChanges > 0; }, 5000));
    CHECK (l3.numChanges == 0);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: instances register once while initialised")
{
    auto rack = racks().addNewRack();
    auto instance = addInstance (audioTrack(), *rack);

    instance->baseClassInitialise ({});
    instance->baseClassInitialise ({});
    CHECK (rack->getActiveInstances() == juce::Array<RackInstance*> { instance.get() });

    instance->baseClassDeinitialise();
    CHECK (rack->getActiveInstances().size() == 1);
    instance->baseClassDeinitialise();
    CHECK (rack->getActiveInstances().isEmpty());
}

TEST_CASE_FIXTURE (RackFixture, "RackType: applying presets")
{
    auto rack = racks().addNewRack();
    auto* macro = rack->getMacroParameterListForWriting().createMacroParameter();
    REQUIRE (macro != nullptr);
    REQUIRE (rack->addPlugin (makePlugin ("old"), {}, true));
    const auto before = rack->state.toXmlString();

    auto makePresetRack = [&]
    {
        auto source = racks().addNewRack();
        source->state.setProperty (IDs::name, "Preset", nullptr);
        source->state.setProperty ("colour", "red", nullptr);
        REQUIRE (source->addPlugin (makePlugin ("P"), { 0.4f, 0.4f }, true));
        auto copy = source->createStateCopy (true);
        racks().removeRackType (source);
        return copy;
    };

    SUBCASE ("a preset holding modifier assignments is refused")
    {
        auto preset = makePresetRack();
        juce::ValueTree assignments (IDs::MODIFIERASSIGNMENTS);
        assignments.appendChild (juce::ValueTree ("LFO"), nullptr);
        preset.getChildWithName (IDs::PLUGININSTANCE).getChild (0).appendChild (assignments, nullptr);

        const auto result = rack->applyPreset (preset);
        CHECK (result.failed());
        CHECK (result.getErrorMessage() == "Unable to apply preset due to Macro or Modifier connections, please create a new Rack from the preset");
        CHECK (rack->state.toXmlString() == before);
    }

    SUBCASE ("malformed presets are refused")
    {
        for (auto& preset : { juce::ValueTree(), juce::ValueTree (IDs::PRESET), juce::ValueTree (IDs::PLUGIN) })
        {
            const auto result = rack->applyPreset (preset);
            CHECK (result.getErrorMessage() == "Invalid or corrupted preset");
            CHECK (rack->state.toXmlString() == before);
        }
    }

    SUBCASE ("a rack preset replaces the content and keeps the rack's own parts")
    {
        juce::ValueTree preset (IDs::PRESET);
        preset.appendChild (makePresetRack(), nullptr);

        const auto result = rack->applyPreset (preset);
        REQUIRE (result.wasOk());
        CHECK (EditItemID::fromVar (rack->state[IDs::id]) == rack->itemID);
        CHECK (rack->getName() == "Preset");
        CHECK (rack->state["colour"].toString() == "red");

        const auto types = childTypes (rack->state);
        CHECK (types.joinIntoString (",")
               == "OUTPUT,OUTPUT,OUTPUT,INPUT,INPUT,INPUT,PLUGININSTANCE,CONNECTION,CONNECTION,CONNECTION,CONNECTION,CONNECTION,CONNECTION,"
                  "WINDOWSTATE,MODIFIERS,MACROPARAMETERS");

        // The rack's own macro stays; the plug-in is the preset's.
        CHECK (rack->getMacroParameterList()->getMacroParameters().getFirst().get() == macro);
        REQUIRE (rack->getPlugins().size() == 1);
        CHECK (rack->getPlugins().getFirst()->getName() == "P");
        CHECK (describeConnections (*rack).size() == 6);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackType: a state copy without automation has no curves, the rack keeps them")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A");
    REQUIRE (rack->addPlugin (a, {}, false));
    auto param = a->addParam ("gain", "Gain", { 0.0f, 1.0f });
    param->getCurve().addPoint (TimePosition::fromSeconds (1.0), 0.5f, 0.0f, nullptr);
    param->getCurve().addPoint (TimePosition::fromSeconds (2.0), 0.7f, 0.0f, nullptr);
    REQUIRE (countDescendants (rack->state, IDs::AUTOMATIONCURVE) > 0);

    const auto without = rack->createStateCopy (false);
    const auto with = rack->createStateCopy (true);
    CHECK (countDescendants (without, IDs::AUTOMATIONCURVE) == 0);
    CHECK (countDescendants (with, IDs::AUTOMATIONCURVE) == countDescendants (rack->state, IDs::AUTOMATIONCURVE));
    CHECK (countDescendants (without, IDs::PLUGIN) == 1);
    CHECK (countDescendants (rack->state, IDs::AUTOMATIONCURVE) > 0);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: a side-chain from a track")
{
    auto rack = racks().addNewRack();
    auto comp = makePlugin ("Comp", 4, 2);
    REQUIRE (rack->addPlugin (comp, {}, false));
    auto& source = audioTrack (1);
    source.pluginList.insertPlugin (makeTestPluginState ("first"), 0);

    SUBCASE ("both channels: new inputs fed from a new instance at the top of the track")
    {
        rack->createSidechainFromTrack (source, 3, comp->itemID, 3);

        auto* instance = dynamic_cast<RackInstance*> (source.pluginList[0]);
        REQUIRE (instance != nullptr);
        CHECK (instance->type == rack);
        CHECK (rack->getInputNames()[3] == "sidechain input (left)");
        CHECK (rack->getInputNames()[4] == "sidechain input (right)");
        CHECK (describeConnections (*rack) == juce::StringArray ("R:3>Comp:3", "R:4>Comp:4"));
        CHECK (instance->getInputName (RackInstance::left) == "3. sidechain input (left)");
        CHECK (instance->getInputName (RackInstance::right) == "4. sidechain input (right)");
        CHECK (instance->getOutputName (RackInstance::left) == "<none>");
        CHECK (instance->getOutputName (RackInstance::right) == "<none>");
        CHECK (instance->wetGain->getCurrentValue() == 0.0f);
        CHECK (instance->dryGain->getCurrentValue() == 1.0f);

        // A second call reuses the instance and the inputs.
        rack->createSidechainFromTrack (source, 3, comp->itemID, 3);
        CHECK (source.pluginList.size() == 2);
        CHECK (rack->getInputNames().size() == 5);
    }

    SUBCASE ("a track that cannot take the rack shows a warning and changes nothing")
    {
        auto* markers = edit->getMarkerTrack();
        REQUIRE (markers != nullptr);
        rack->createSidechainFromTrack (*markers, 3, comp->itemID, 3);
        CHECK (ui->messages.contains ("Unable to create side-chain: Unable to create rack on source track"));
        CHECK (rack->getInputNames().size() == 3);
        CHECK (rack->getConnections().isEmpty());
    }

    SUBCASE ("the right channel alone goes to the given pin and leaves the left side unused")
    {
        rack->createSidechainFromTrack (source, 2, comp->itemID, 3);
        auto* instance = dynamic_cast<RackInstance*> (source.pluginList[0]);
        REQUIRE (instance != nullptr);
        CHECK (describeConnections (*rack) == juce::StringArray ("R:3>Comp:3"));
        CHECK (instance->getInputName (RackInstance::left) == "<none>");
        CHECK (instance->getInputName (RackInstance::right) == "3. sidechain input (right)");
    }
}

//==============================================================================
TEST_CASE_FIXTURE (RackFixture, "RackTypeList: adding racks from trees and files")
{
    auto existing = racks().addNewRack();

    SUBCASE ("a tree with a known ID gives the existing rack")
    {
        auto copy = existing->state.createCopy();
        copy.setProperty (IDs::name, "Changed", nullptr);
        CHECK (racks().addRackTypeFrom (copy) == existing);
        CHECK (racks().state.getNumChildren() == 1);
        CHECK (existing->getName() == "New Rack");
    }

    SUBCASE ("other trees give nothing")
    {
        juce::ValueTree noID (IDs::RACK), zeroID (IDs::RACK), plugin (IDs::PLUGIN);
        zeroID.setProperty (IDs::id, 0, nullptr);
        plugin.setProperty (IDs::id, 7777, nullptr);

        for (auto& v : { noID, zeroID, plugin })
            CHECK (racks().addRackTypeFrom (v) == nullptr);

        CHECK (racks().size() == 1);
    }

    SUBCASE ("importing files adds the racks of the readable ones, once")
    {
        auto rackTree = existing->createStateCopy (true);
        rackTree.setProperty (IDs::id, 4242, nullptr);
        rackTree.setProperty (IDs::name, "From file", nullptr);

        auto good = temp.folder.getChildFile ("good.rack");
        auto bad = temp.folder.getChildFile ("bad.rack");
        REQUIRE (good.replaceWithText (rackTree.toXmlString()));
        REQUIRE (bad.replaceWithText ("this is not xml <"));

        racks().importRackFiles ({ good, bad });
        CHECK (racks().size() == 2);
        REQUIRE (racks().getRackTypeForID (EditItemID::fromRawID (4242)) != nullptr);
        CHECK (racks().getRackTypeForID (EditItemID::fromRawID (4242))->getName() == "From file");
        CHECK (ui->messages == juce::StringArray ("Rack types added!"));

        racks().importRackFiles ({ good });
        CHECK (racks().size() == 2);
        CHECK (ui->messages.size() == 1);
    }

    SUBCASE ("the list follows the order of the RACK children and ignores other children")
    {
        auto second = racks().addNewRack();
        racks().state.appendChild (juce::ValueTree ("SOMETHINGELSE"), nullptr);
        CHECK (racks().size() == 2);

        racks().state.moveChild (1, 0, nullptr);
        CHECK (racks().getRackType (0) == second);
        CHECK (racks().getRackType (1) == existing);
    }

    SUBCASE ("a plug-in on a track is in no rack")
    {
        auto p = audioTrack().pluginList.insertPlugin (makeTestPluginState ("t"), 0);
        REQUIRE (p != nullptr);
        CHECK (racks().findRackContaining (*p) == nullptr);
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackTypeList: removing a rack removes what refers to it")
{
    auto rack = racks().addNewRack();
    auto& first = audioTrack (0);
    auto& second = audioTrack (1);
    addInstance (first, *rack);
    addInstance (second, *rack);

    // A track plug-in modulated by the rack's macro and by its LFO.
    auto target = first.pluginList.insertPlugin (makeTestPluginState ("target"), -1);
    REQUIRE (target != nullptr);
    auto param = target->addParam ("gain", "Gain", { 0.0f, 1.0f });
    auto* macro = rack->getMacroParameterListForWriting().createMacroParameter();
    auto lfo = rack->getModifierList().insertModifier (juce::ValueTree (IDs::LFO), -1, nullptr);
    REQUIRE (lfo != nullptr);
    REQUIRE (param->addModifier (*macro) != nullptr);
    REQUIRE (param->addModifier (*lfo) != nullptr);

    // An automation lane that shows a parameter of the LFO.
    auto* lane = edit->insertNewAutomationTrack (TrackInsertPoint (second.itemID, {}), nullptr);
    REQUIRE (lane != nullptr);
    lane->setCurrentlyShownAutoParam (lfo->getAutomatableParameter (0));
    const auto laneID = lane->itemID;

    racks().removeRackType (rack);

    CHECK (racks().size() == 0);
    CHECK (racks().state.getNumChildren() == 0);
    CHECK (getRackInstancesForType (*rack).isEmpty());
    CHECK (first.pluginList.size() == 1);
    CHECK (second.pluginList.size() == 0);
    CHECK (param->getModifiers().isEmpty());
    CHECK (edit->trackRegistry.count (laneID) == 0);

    // A rack that is not in the list is ignored.
    racks().removeRackType (rack);
    CHECK (racks().size() == 0);
}

//==============================================================================
TEST_CASE_FIXTURE (RackFixture, "RackInstance: defaults, pin choices and names")
{
    auto rack = racks().addNewRack();
    auto instance = addInstance (audioTrack(), *rack);

    CHECK (instance->getName() == "New Rack");
    CHECK (instance->getPluginType() == "rack");
    CHECK (instance->leftInputPin.get() == 1);
    CHECK (instance->rightInputPin.get() == 2);
    CHECK (instance->leftOutputPin.get() == 1);
    CHECK (instance->rightOutputPin.get() == 2);
    CHECK (instance->dryGain->getCurrentValue() == 0.0f);
    CHECK (instance->wetGain->getCurrentValue() == 1.0f);

    for (auto* p : { instance->leftInputGain.get(), instance->rightInputGain.get(),
                     instance->leftOutputGain.get(), instance->rightOutputGain.get() })
        CHECK (p->getCurrentValue() == 0.0f);

    CHECK (instance->getNumOutputChannelsGivenInputs (7) == 2);
    CHECK_FALSE (instance->allowedInRacks());
    CHECK (instance->getInputNames (true) == juce::StringArray ("<none>", "1. input 1 (left)", "2. input 2 (right)"));
    CHECK (instance->getOutputNames (false) == juce::StringArray ("<none>", "output 1 (left)", "output 2 (right)"));
    CHECK (instance->getTooltipText() == "New Rack (Click to edit the rack)");

    struct Case { RackInstance::Channel side; const char* name; int storedLeft, storedRight; const char* readLeft; const char* readRight; };

    const Case cases[] =
    {
        { RackInstance::left,  "<none>",            -1, 2, "<none>",            "2. input 2 (right)" },
        { RackInstance::right, "input 1 (left)",     1, 1, "1. input 1 (left)", "1. input 1 (left)" },
        { RackInstance::left,  "1. input 1 (left)",  1, 2, "1. input 1 (left)", "2. input 2 (right)" },
        { RackInstance::left,  "midi input",         1, 2, "1. input 1 (left)", "2. input 2 (right)" },
    };

    for (auto& c : cases)
    {
        INFO (c.name);
        instance->leftInputPin = 1;
        instance->rightInputPin = 2;
        instance->setInputName (c.side, c.name);
        CHECK (instance->leftInputPin.get() == c.storedLeft);
        CHECK (instance->rightInputPin.get() == c.storedRight);
        CHECK (instance->getInputName (RackInstance::left) == c.readLeft);
        CHECK (instance->getInputName (RackInstance::right) == c.readRight);
    }

    SUBCASE ("a stored pin number is not renumbered when the rack's pins change")
    {
        rack->removeInput (2);
        CHECK (instance->rightInputPin.get() == 2);
        CHECK (instance->getInputName (RackInstance::right) == "<none>");

        rack->addInput (1, "new first");
        CHECK (instance->getInputName (RackInstance::left) == "1. new first");
    }

    SUBCASE ("pin 0 reads as the MIDI pin")
    {
        instance->leftOutputPin = 0;
        CHECK (instance->getOutputName (RackInstance::left) == "0. midi output");
    }
}

TEST_CASE_FIXTURE (RackFixture, "RackInstance: an instance whose rack is missing")
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, RackInstance::xmlTypeName, nullptr);
    v.setProperty (IDs::rackType, 123456, nullptr);
    auto p = audioTrack().pluginList.insertPlugin (v, 0);
    auto* instance = dynamic_cast<RackInstance*> (p.get());
    REQUIRE (instance != nullptr);

    CHECK (instance->type == nullptr);
    CHECK (instance->getName() == "Rack type missing!");
    CHECK (instance->getInputNames (true).isEmpty());
    instance->setInputName (RackInstance::left, "<none>");
    CHECK (instance->leftInputPin.get() == 1);
    CHECK (instance->getInputName (RackInstance::left) == "<none>");

    instance->replaceRackWithPlugins (nullptr);
    CHECK (audioTrack().pluginList.indexOf (instance) == 0);
}

TEST_CASE_FIXTURE (RackFixture, "RackInstance: linked gains")
{
    auto rack = racks().addNewRack();
    auto instance = addInstance (audioTrack(), *rack);

    CHECK_FALSE (instance->rightInputGain->isActive());
    CHECK_FALSE (instance->rightOutputGain->isActive());
    CHECK (instance->leftInputGain->isActive());

    instance->setInputLevel (RackInstance::left, -6.0f);
    CHECK (instance->leftInputGain->getCurrentValue() == -6.0f);
    CHECK (instance->rightInputGain->getCurrentValue() == -6.0f);
    CHECK ((float) instance->state[IDs::rightInDb] == -6.0f);

    instance->linkInputs = false;
    CHECK (instance->rightInputGain->isActive());
    instance->setInputLevel (RackInstance::left, -12.0f);
    CHECK (instance->leftInputGain->getCurrentValue() == -12.0f);
    CHECK (instance->rightInputGain->getCurrentValue() == -6.0f);

    instance->setOutputLevel (RackInstance::right, 40.0f);
    CHECK (instance->rightOutputGain->getCurrentValue() == 12.0f);
    CHECK (instance->leftOutputGain->getCurrentValue() == 12.0f);

    instance->linkOutputs = false;
    CHECK (instance->rightOutputGain->isActive());
    instance->setOutputLevel (RackInstance::right, -3.0f);
    CHECK (instance->leftOutputGain->getCurrentValue() == 12.0f);

    // The stored value follows undo back into the parameter.
    undo().beginNewTransaction();
    instance->state.setProperty (IDs::wet, 0.25f, &undo());
    CHECK (instance->wetGain->getCurrentValue() == doctest::Approx (0.25f));
    undo().undo();
    CHECK (instance->wetGain->getCurrentValue() == doctest::Approx (1.0f));
}

TEST_CASE_FIXTURE (RackFixture, "RackInstance: wet and dry levels as decibel text")
{
    auto rack = racks().addNewRack();
    auto instance = addInstance (audioTrack(), *rack);
    auto& wet = *instance->wetGain;

    struct ToText { float value; const char* text; };

    for (auto& c : { ToText { 1.0f, "+0.0 dB" }, ToText { 0.5f, "-6.0 dB" }, ToText { 0.0f, "-INF dB" },
                     ToText { 0.00001f, "-INF dB" }, ToText { 0.1f, "-20.0 dB" } })
    {
        CAPTURE (c.value);
        CHECK (wet.valueToString (c.value) == c.text);
    }

    struct ToValue { const char* text; float value; };

    for (auto& c : { ToValue { "-6 dB", 0.501f }, ToValue { "-INF dB", 0.0f }, ToValue { "-100", 0.0f },
                     ToValue { "+0.0 dB", 1.0f }, ToValue { "loud", 1.0f }, ToValue { "-20dB", 0.1f } })
    {
        INFO (c.text);
        CHECK (wet.stringToValue (c.text) == doctest::Approx (c.value).epsilon (0.002));
    }

    // The gains keep the plain number text of parameters.
    CHECK (instance->leftInputGain->valueToString (-6.0f) != "-6.0 dB");
}

TEST_CASE_FIXTURE (RackFixture, "RackInstance: automation of the wet level is followed block by block")
{
    auto rack = racks().addNewRack();
    auto instance = addInstance (audioTrack(), *rack);
    auto& curve = instance->wetGain->getCurve();
    curve.addPoint (TimePosition::fromSeconds (2.5), 1.0f, 0.0f, nullptr);
    curve.addPoint (TimePosition::fromSeconds (2.5), 0.0f, 0.0f, nullptr);
    instance->wetGain->updateStream();

    CHECK (instance->wetGain->isAutomationActive());
    CHECK (instance->numActiveAutomationSources.load() > 0);

    instance->prepareForNextBlock (TimePosition::fromSeconds (2.0));
    CHECK (instance->wetGain->getCurrentValue() == doctest::Approx (1.0f));
    instance->prepareForNextBlock (TimePosition::fromSeconds (3.0));
    CHECK (instance->wetGain->getCurrentValue() == doctest::Approx (0.0f));
}

TEST_CASE_FIXTURE (RackFixture, "RackInstance: replacing the rack by its plug-ins")
{
    auto rack = racks().addNewRack();
    auto& track = audioTrack();
    track.pluginList.insertPlugin (makeTestPluginState ("before"), -1);
    auto instance = addInstance (track, *rack);
    track.pluginList.insertPlugin (makeTestPluginState ("after"), -1);

    auto a = makePlugin ("A"), b = makePlugin ("B"), c = makePlugin ("C");
    REQUIRE (rack->addPlugin (a, { 0.2f, 0.0f }, false));
    REQUIRE (rack->addPlugin (b, { 0.8f, 0.0f }, false));
    REQUIRE (rack->addPlugin (c, { 0.5f, 0.0f }, false));

    auto names = [&track]
    {
        juce::StringArray result;

        for (auto* p : track.pluginList.getPlugins())
            result.add (p->getName());

        return result;
    };

    SUBCASE ("the only instance: the plug-ins move in ordered by place, and the rack goes")
    {
        SelectionManager sm (*engine);
        instance->replaceRackWithPlugins (&sm);

        CHECK (names() == juce::StringArray ("before", "A", "C", "B", "after"));
        CHECK (track.pluginList[1] == a.get());
        CHECK (racks().size() == 0);
        CHECK (sm.getSelectedObjects().size() == 1);
        CHECK (sm.isSelected (a.get()));
    }

    SUBCASE ("with a second instance elsewhere: copies with new IDs, and the rack stays")
    {
        auto other = addInstance (audioTrack (1), *rack);
        instance->replaceRackWithPlugins (nullptr);

        CHECK (names() == juce::StringArray ("before", "A", "C", "B", "after"));
        CHECK (track.pluginList[1] != a.get());
        CHECK (track.pluginList[1]->itemID != a->itemID);
        CHECK (racks().size() == 1);
        CHECK (rack->getPlugins().size() == 3);
        CHECK (audioTrack (1).pluginList.indexOf (other.get()) == 0);
    }
}

//==============================================================================
TEST_CASE_FIXTURE (RackFixture, "Racks in the edit: collections, saving and loading")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A");
    REQUIRE (rack->addPlugin (a, {}, true));
    auto gain = a->addParam ("gain", "A gain", { 0.0f, 1.0f });
    auto* macro = rack->getMacroParameterListForWriting().createMacroParameter();
    auto lfo = rack->getModifierList().insertModifier (juce::ValueTree (IDs::LFO), -1, nullptr);
    REQUIRE (lfo != nullptr);
    auto instance = addInstance (audioTrack(), *rack);

    SUBCASE ("the edit-wide collections list the rack's plug-ins, macros and modifiers")
    {
        const auto plugins = getAllPlugins (*edit, true);
        CHECK (plugins.contains (a.get()));
        CHECK (plugins.indexOf (a.get()) < plugins.indexOf (static_cast<Plugin*> (edit->getMasterVolumePlugin().get())));

        const auto items = getAllAutomatableEditItems (*edit);
        CHECK (items.indexOf (a.get()) < items.indexOf (rack->getMacroParameterList()));
        CHECK (items.indexOf (rack->getMacroParameterList()) < items.indexOf (lfo.get()));

        const auto params = edit->getAllAutomatableParams (false);
        const int lfoParam = params.indexOf (lfo->getAutomatableParameter (0));
        CHECK (lfoParam >= 0);
        CHECK (lfoParam < params.indexOf (macro));
        CHECK (params.indexOf (macro) < params.indexOf (gain.get()));

        CHECK (getAllModifierSources (*edit).contains (macro));
        CHECK (getRackInstancesForType (*rack) == juce::Array<RackInstance*> { instance.get() });
    }

    SUBCASE ("a saved edit brings back the rack, and its instance finds it")
    {
        instance->setInputLevel (RackInstance::left, -4.0f);
        edit->flushState();
        const auto saved = edit->state.createCopy();

        auto loaded = createEditFromState (*engine, saved, {}, Edit::editing);
        REQUIRE (loaded != nullptr);
        REQUIRE (loaded->getRackList().size() == 1);

        auto loadedRack = loaded->getRackList().getRackType (0);
        CHECK (loadedRack->itemID == rack->itemID);
        CHECK (loadedRack->getPlugins().size() == 1);
        CHECK (loadedRack->getConnections().size() == 6);
        CHECK (loadedRack->getModifierList().getNumModifiers() == 1);

        auto loadedInstances = getRackInstancesForType (*loadedRack);
        REQUIRE (loadedInstances.size() == 1);
        CHECK (loadedInstances.getFirst()->leftInputGain->getCurrentValue() == doctest::Approx (-4.0f));
        CHECK (loadedInstances.getFirst()->rightInputGain->getCurrentValue() == doctest::Approx (-4.0f));
        CHECK_FALSE (loaded->getUndoManager().canUndo());
    }
}

TEST_CASE_FIXTURE (RackFixture, "Racks in the edit: new rack instances from plug-in descriptions")
{
    auto& manager = engine->getPluginManager();
    auto existing = racks().addNewRack();

    auto describe = [] (const juce::String& identifier)
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = identifier;
        return d;
    };

    struct Case { const char* identifier; bool makesInstance; int numRacksAfter; };

    const Case cases[] =
    {
        { "rackpreset::-1", true,  2 },   // a new empty rack
        { "rackpreset::2",  false, 1 },   // the engine has no presets
        { "RACK__0",        true,  1 },
        { "RACK__1",        false, 1 },
    };

    for (auto& c : cases)
    {
        INFO (c.identifier);

        for (auto type : { "rack", "RaCk" })
        {
            while (racks().size() > 1)
                racks().removeRackType (racks().getRackType (racks().size() - 1));

            auto p = manager.createNewPlugin (*edit, type, describe (c.identifier));
            auto* instance = dynamic_cast<RackInstance*> (p.get());
            CHECK ((instance != nullptr) == c.makesInstance);
            CHECK (racks().size() == c.numRacksAfter);

            if (instance != nullptr)
            {
                CHECK (instance->type != nullptr);
                CHECK (instance->state[IDs::type].toString() == "rack");
                CHECK (EditItemID::fromVar (instance->state[IDs::rackType]) == instance->type->itemID);
            }
        }
    }

    CHECK (racks().getRackType (0) == existing);
}

TEST_CASE_FIXTURE (RackFixture, "RackType: pasting plug-ins from the clipboard")
{
    auto rack = racks().addNewRack();
    auto a = makePlugin ("A"), b = makePlugin ("B");
    Plugin::Array copied;
    copied.add (a);
    copied.add (b);
    Clipboard::getInstance()->setContent (std::make_unique<Clipboard::Plugins> (copied));

    SelectionManager sm (*engine);

    SUBCASE ("without a focused selection manager nothing is pasted")
    {
        CHECK_FALSE (rack->pasteClipboard());
        CHECK (rack->getPlugins().isEmpty());
    }

    SUBCASE ("with the rack selected: at the corner, the second moved on, fresh IDs, unwired and selected")
    {
        ui->focusedSelectionManager = &sm;
        sm.select (rack.get());

        CHECK (rack->pasteClipboard());
        const auto plugins = rack->getPlugins();
        REQUIRE (plugins.size() == 2);
        CHECK (plugins[0]->getName() == "A");
        CHECK (plugins[1]->getName() == "B");
        CHECK (plugins[0]->itemID != a->itemID);
        CHECK (plugins[1]->itemID != b->itemID);
        CHECK (rack->getPluginPosition (plugins.getObjectPointer (0)) == juce::Point<float> (0.1f, 0.1f));
        CHECK (rack->getPluginPosition (plugins.getObjectPointer (1)) == juce::Point<float> (0.2f, 0.2f));
        CHECK (rack->getConnections().isEmpty());
        CHECK (sm.getSelectedObjects().size() == 2);
        CHECK (sm.isSelected (plugins.getObjectPointer (0)));
    }

    SUBCASE ("with a plug-in of the rack selected: next to it")
    {
        auto inRack = makePlugin ("In rack");
        REQUIRE (rack->addPlugin (inRack, { 0.5f, 0.3f }, false));
        ui->focusedSelectionManager = &sm;
        sm.select (inRack.get());

        CHECK (rack->pasteClipboard());
        const auto plugins = rack->getPlugins();
        REQUIRE (plugins.size() == 3);
        CHECK (rack->getPluginPosition (plugins.getObjectPointer (1)).x == doctest::Approx (0.6f));
        CHECK (rack->getPluginPosition (plugins.getObjectPointer (1)).y == doctest::Approx (0.4f));
    }

    SUBCASE ("with a plug-in selected that is in no rack nothing is pasted")
    {
        auto onTrack = audioTrack().pluginList.insertPlugin (makeTestPluginState ("t"), 0);
        ui->focusedSelectionManager = &sm;
        sm.select (onTrack.get());
        CHECK_FALSE (rack->pasteClipboard());
    }

    ui->focusedSelectionManager = nullptr;
    Clipboard::getInstance()->clear();
}
