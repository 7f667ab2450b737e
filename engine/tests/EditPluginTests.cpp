#include <doctest/doctest.h>

#include "engine/tests/support/TestInputDevices.h"
#include "engine/playback/TransportControl.h"
#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/EditInsertPoint.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/utilities/AudioUtilities.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct EditPluginFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;
        Plugin::Array held;

        EditPluginFixture()
        {
            engine->getPluginManager().createBuiltInType<TestPlugin>();
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        AudioTrack& audioTrack()
        {
            auto tracks = getAudioTracks (*edit);
            REQUIRE (! tracks.isEmpty());
            return *tracks.getFirst();
        }

        /** A test plug-in on a node appended to the parent, with one parameter. */
        TestPlugin& addPlugin (juce::ValueTree parent, const juce::String& name)
        {
            auto node = makeTestPluginState (name);
            parent.appendChild (node, nullptr);
            auto p = edit->getPluginCache().getPluginFor (node);
            REQUIRE (p != nullptr);
            held.add (p);
            p->addParam ("gain", name + " gain", { 0.0f, 1.0f });
            return *dynamic_cast<TestPlugin*> (p.get());
        }

        TestPlugin& addMasterChainPlugin (const juce::String& name)
        {
            auto node = makeTestPluginState (name);
            auto p = edit->getMasterPluginList().insertPlugin (node, -1);
            REQUIRE (p != nullptr);
            held.add (p);
            p->addParam ("gain", name + " gain", { 0.0f, 1.0f });
            return *dynamic_cast<TestPlugin*> (p.get());
        }
    };

    juce::StringArray namesOf (const juce::ReferenceCountedArray<AutomatableParameter>& params)
    {
        juce::StringArray names;

        for (auto* p : params)
            names.add (p->getParameterName());

        return names;
    }

    juce::StringArray namesOf (const Plugin::Array& plugins)
    {
        juce::StringArray names;

        for (auto* p : plugins)
            names.add (p->getName());

        return names;
    }
}

TEST_CASE ("Edit-wide collections: an edit with nothing but its master volume")
{
    EditPluginFixture f;

    CHECK (getAllPlugins (*f.edit, false).isEmpty());

    const auto withMaster = getAllPlugins (*f.edit, true);
    REQUIRE (withMaster.size() == 1);
    CHECK (withMaster[0] == f.edit->getMasterVolumePlugin().get());

    CHECK (namesOf (f.edit->getAllAutomatableParams (true)) == juce::StringArray { "Master volume", "Master pan" });
    CHECK (getAllAutomatableEditItems (*f.edit) == juce::Array<AutomatableEditItem*> { f.edit->getMasterVolumePlugin().get() });
}

TEST_CASE ("Edit-wide collections: order of plug-ins, items and parameters")
{
    EditPluginFixture f;
    auto& track = f.audioTrack();

    auto& onTrack = f.addPlugin (track.state, "track");
    // The master track's chain is the edit's master plug-in list.
    auto& onMasterTrack = f.addPlugin (f.edit->state.getChildWithName (IDs::MASTERPLUGINS), "masterTrack");
    auto& onMasterChain = f.addMasterChainPlugin ("chain");

    auto clipNode = juce::ValueTree (IDs::AUDIOCLIP);
    clipNode.setProperty (IDs::start, 0.0, nullptr);
    clipNode.setProperty (IDs::length, 4.0, nullptr);
    track.state.appendChild (clipNode, nullptr);
    auto& onClip = f.addPlugin (clipNode, "clip");

    auto* macro = f.edit->getGlobalMacros().getMacroParameterListForWriting().createMacroParameter();
    REQUIRE (macro != nullptr);

    SUBCASE ("every plug-in once, in walk order, then the master chain, then the master volume")
    {
        // The master track, which shows the master chain, comes before the audio track
        // in the walk (fixed tracks first).
        REQUIRE (f.edit->getMasterTrack()->getAllPlugins().size() == 2);
        CHECK (namesOf (getAllPlugins (*f.edit, false)) == juce::StringArray { "masterTrack", "chain", "track", "clip" });

        const auto all = getAllPlugins (*f.edit, true);
        CHECK (all.size() == 5);
        CHECK (all.getLast() == f.edit->getMasterVolumePlugin().get());
    }

    SUBCASE ("plug-ins are found by ID and by node; modifier sources start with the edit's macros")
    {
        auto master = f.edit->getMasterVolumePlugin();
        CHECK (findPluginForID (*f.edit, master->itemID) == master.get());
        CHECK (findPluginForID (*f.edit, onClip.itemID) == &onClip);
        CHECK (findPluginForState (*f.edit, onTrack.state) == &onTrack);
        CHECK (findPluginForState (*f.edit, onTrack.state.createCopy()) == nullptr);
        CHECK (findPluginForID (*f.edit, EditItemID::fromRawID (987654)) == nullptr);
        CHECK_FALSE (areAnyPluginsMissing (*f.edit));

        panicAllPlugins (*f.edit, true);
        CHECK (onTrack.numReset == 1);
        CHECK (onMasterChain.numReset == 1);

        const auto sources = getAllModifierSources (*f.edit);
        REQUIRE (sources.size() == 1);
        CHECK (sources[0] == macro);
    }

    SUBCASE ("the edit's macros first and the master volume last")
    {
        const auto items = getAllAutomatableEditItems (*f.edit);
        REQUIRE (items.size() == 6);
        CHECK (items[0] == f.edit->getGlobalMacros().getMacroParameterList());
        CHECK (items[1] == &onTrack);
        CHECK (items[2] == &onClip);
        CHECK (items[3] == &onMasterTrack);
        CHECK (items[4] == &onMasterChain);
        CHECK (items[5] == f.edit->getMasterVolumePlugin().get());
    }

    SUBCASE ("parameters: edit-wide ones first; track ones only when asked, never the master track's")
    {
        const auto editWide = juce::StringArray { "Master volume", "Master pan", macro->getParameterName(), "masterTrack gain", "chain gain" };
        CHECK (namesOf (f.edit->getAllAutomatableParams (false)) == editWide);

        auto withTracks = editWide;
        withTracks.addArray (juce::StringArray { "track gain", "clip gain" });
        CHECK (namesOf (f.edit->getAllAutomatableParams (true)) == withTracks);

        juce::StringArray visited;
        f.edit->visitAllAutomatableParams (true, [&] (AutomatableParameter& p) { visited.add (p.getParameterName()); });
        CHECK (visited == withTracks);
    }
}

TEST_CASE ("Edit-wide collections: flushing plug-in state")
{
    EditPluginFixture f;
    auto& plugin = f.addPlugin (f.audioTrack().state, "p");
    plugin.windowState->lastWindowBounds = { 10, 20, 300, 200 };

    SUBCASE ("a plug-in that did not report a change is not flushed")
    {
        f.edit->flushPluginStateIfNeeded (plugin);
        CHECK_FALSE (plugin.state.hasProperty (IDs::windowX));

        f.edit->pluginChanged (plugin);
        f.edit->flushPluginStateIfNeeded (plugin);
        CHECK ((int) plugin.state[IDs::windowX] == 10);

        // Flushed once: the report is used up.
        plugin.windowState->lastWindowBounds = { 50, 20, 300, 200 };
        f.edit->flushPluginStateIfNeeded (plugin);
        CHECK ((int) plugin.state[IDs::windowX] == 10);
    }

    SUBCASE ("flushing the edit stamps it, flushes every plug-in and forgets the reports")
    {
        f.edit->pluginChanged (plugin);
        f.edit->flushState();

        CHECK (f.edit->state.hasProperty (IDs::appVersion));
        CHECK (f.edit->state.hasProperty (IDs::modifiedBy));
        CHECK (f.edit->state[IDs::projectID].toString() == f.edit->getProjectItemID().toString());
        CHECK ((int) plugin.state[IDs::windowX] == 10);

        plugin.windowState->lastWindowBounds = { 50, 20, 300, 200 };
        f.edit->flushPluginStateIfNeeded (plugin);
        CHECK ((int) plugin.state[IDs::windowX] == 10);
    }
}

TEST_CASE ("Edit-wide services: a burst of plug-in changes marks the edit changed once, 500 ms after the last")
{
    EditPluginFixture f;
    auto& plugin = f.addPlugin (f.audioTrack().state, "p");

    // Changes made while setting up reach the edit first (they can take a while on a
    // loaded machine).
    pumpUntil ([] { return false; }, 1500);
    f.edit->clearModifiedFlag();

    const auto start = juce::Time::getMillisecondCounter();

    for (int i = 0; i < 10; ++i)
        f.edit->pluginChanged (plugin);

    CHECK_FALSE (f.edit->hasChangedSinceSaved());
    REQUIRE (pumpUntil ([&] { return f.edit->hasChangedSinceSaved(); }, 3000));
    // JUCE's timer thread can fire up to ~100 ms early when the machine is loaded.
    CHECK (juce::Time::getMillisecondCounter() - start >= 300);

    f.edit->resetChangedStatus();
    CHECK_FALSE (pumpUntil ([&] { return f.edit->hasChangedSinceSaved(); }, 800));
}

TEST_CASE ("Edit-wide services: starting or stopping playback ends automation recording once per parameter")
{
    EditPluginFixture f;
    auto& plugin = f.addPlugin (f.audioTrack().state, "p");

    struct RecordingListener : AutomatableParameter::Listener
    {
        void curveHasChanged (AutomatableParameter&) override {}
        void recordingStatusChanged (AutomatableParameter&) override { ++calls; }
        int calls = 0;
    };

    auto* recordingParam = plugin.getAutomatableParameter (0);
    auto* masterVolume = f.edit->getMasterVolumePlugin()->volParam.get();
    auto* idleParam = f.edit->getMasterVolumePlugin()->panParam.get();

    recordingParam->setRecordingStatus (true);
    masterVolume->setRecordingStatus (true);

    RecordingListener onPlugin, onMaster, onIdle;
    recordingParam->addListener (&onPlugin);
    masterVolume->addListener (&onMaster);
    idleParam->addListener (&onIdle);

    f.edit->sendStartStopMessageToPlugins();

    CHECK_FALSE (recordingParam->isRecording());
    CHECK_FALSE (masterVolume->isRecording());
    CHECK (onPlugin.calls == 1);
    CHECK (onMaster.calls == 1);
    CHECK (onIdle.calls == 0);

    recordingParam->removeListener (&onPlugin);
    masterVolume->removeListener (&onMaster);
    idleParam->removeListener (&onIdle);
}

TEST_CASE ("Edit-wide services: low-latency monitoring disables listed plug-ins and restores them")
{
    EditPluginFixture f;
    auto& a = f.addPlugin (f.audioTrack().state, "a");
    auto& b = f.addPlugin (f.audioTrack().state, "b");
    auto& c = f.addMasterChainPlugin ("c");

    struct EnabledWrites : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override
        {
            if (id == IDs::enabled)
                ++writes;
        }

        int writes = 0;
    };

    // No audio device in tests: the flag and the plug-ins change, the device is left alone.
    f.edit->setLowLatencyMonitoring (true, { a.itemID, b.itemID });
    CHECK (f.edit->isLowLatencyMonitoring());
    CHECK_FALSE (a.isEnabled());
    CHECK_FALSE (b.isEnabled());
    CHECK (c.isEnabled());

    EnabledWrites bWrites;
    b.state.addListener (&bWrites);

    f.edit->setLowLatencyDisabledPlugins ({ b.itemID, c.itemID, EditItemID::fromRawID (999999) });
    CHECK (a.isEnabled());
    CHECK_FALSE (b.isEnabled());
    CHECK_FALSE (c.isEnabled());
    CHECK (bWrites.writes == 0);    // never re-enabled in between

    f.edit->setLowLatencyMonitoring (false, {});
    CHECK_FALSE (f.edit->isLowLatencyMonitoring());
    CHECK (a.isEnabled());
    CHECK (b.isEnabled());
    CHECK (c.isEnabled());
    CHECK (f.edit->getLowLatencyDisabledPlugins().isEmpty());

    // The master volume is never touched by the lists.
    CHECK (f.edit->getMasterVolumePlugin()->isEnabled());

    b.state.removeListener (&bWrites);
}

TEST_CASE ("Edit-wide services: the buffer size low-latency monitoring picks")
{
    const juce::Array<int> sizes { 64, 128, 256, 512 };

    // 5.8 ms at 44.1 kHz is 255.78 samples, asked for as 256.
    CHECK ((int) std::nearbyint (5.8 * 0.001 * 44100.0) == 256);

    struct Case { bool on; int wanted; int current; juce::Array<int> available; std::optional<int> expected; };

    const Case cases[] =
    {
        { true,  256, 512, sizes, 256 },
        { true,  256, 128, sizes, std::nullopt },       // would not make the buffer smaller
        { true,  256, 256, sizes, std::nullopt },
        { true,  200, 512, sizes, 256 },                // the first available size that is large enough
        { true,  300, 1024, { 64, 128 }, 300 },         // none is: the wanted size itself
        { false, 512, 256, sizes, 512 },                // switching off always restores
        { true,  100, 512, { 512, 128 }, 512 },         // in the device's order
    };

    for (auto& c : cases)
    {
        CAPTURE (c.on);
        CAPTURE (c.wanted);
        CAPTURE (c.current);
        CHECK (Edit::chooseLowLatencyBufferSize (c.on, c.wanted, c.current, c.available) == c.expected);
    }
}

TEST_CASE ("Edit-wide services: the master volume plug-in of new and loaded edits")
{
    EditPluginFixture f;
    auto master = f.edit->getMasterVolumePlugin();
    REQUIRE (master != nullptr);

    // A new edit starts at -3 dB.
    CHECK (master->volParam->getCurrentValue() == doctest::Approx (dbToFaderPosition (-3.0f)));
    CHECK (master->state.getParent().hasType (IDs::MASTERVOLUME));

    f.edit->setMasterVolumeSliderPos (0.5f);
    f.edit->setMasterPanPos (-0.25f);
    CHECK ((float) master->state[IDs::volume] == 0.5f);
    CHECK ((float) master->state[IDs::pan] == -0.25f);

    SUBCASE ("a loaded edit follows its automation at the stored position before playing")
    {
        auto& curve = master->volParam->getCurve();
        auto* um = &f.edit->getUndoManager();
        curve.addPoint (TimePosition(), 0.1f, 0.0f, um);
        curve.addPoint (TimePosition::fromSeconds (10.0), 0.9f, 0.0f, um);
        f.edit->state.getChildWithName (IDs::TRANSPORT).setProperty (IDs::position, 5.0, nullptr);
        f.edit->flushState();

        auto copy = f.edit->state.createCopy();
        auto loaded = createEditFromState (*f.engine, copy, {}, Edit::editing);
        REQUIRE (loaded != nullptr);

        auto loadedMaster = loaded->getMasterVolumePlugin();
        CHECK (loadedMaster->volParam->getCurrentValue() == doctest::Approx (0.5f));
        CHECK ((float) loadedMaster->panParam->getCurrentValue() == doctest::Approx (-0.25f));
        CHECK_FALSE (loaded->getUndoManager().canUndo());
    }
}

TEST_CASE ("Edit-wide collections and track deletion: a track's modifiers")
{
    EditPluginFixture f;
    auto* modulated = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    auto* owner = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, modulated->itemID), nullptr);
    REQUIRE (owner != nullptr);

    // The owner's modifier list, as the track keeps one over its MODIFIERS node.
    auto modifiersNode = owner->state.getOrCreateChildWithName (IDs::MODIFIERS, nullptr);
    ModifierList list (*f.edit, modifiersNode);
    auto lfo = list.insertModifier (juce::ValueTree (IDs::LFO), -1, nullptr);
    REQUIRE (lfo != nullptr);
    REQUIRE (lfo->getNumAutomatableParameters() > 0);

    auto& plugin = f.addPlugin (modulated->state, "target");
    auto* target = plugin.getAutomatableParameter (0);

    SUBCASE ("a track's modifiers follow its plug-ins in items and parameters")
    {
        const auto items = getAllAutomatableEditItems (*f.edit);
        const int pluginIndex = items.indexOf (&plugin);
        const int lfoIndex = items.indexOf (lfo.get());
        CHECK (pluginIndex >= 0);
        CHECK (lfoIndex > pluginIndex);

        const auto params = f.edit->getAllAutomatableParams (true);
        CHECK (&params.getLast()->automatableEditElement == lfo.get());
        CHECK (params.indexOf (target) < params.indexOf (lfo->getAutomatableParameter (0)));

        for (auto* p : f.edit->getAllAutomatableParams (false))
            CHECK (&p->automatableEditElement != lfo.get());
    }

    SUBCASE ("deleting the track removes the modifier's node and the lanes that show it")
    {
        // Another track shows one of the modifier's parameters.
        modulated->currentAutoParamPluginID = lfo->itemID;

        const auto ownerID = owner->itemID;
        f.edit->deleteTrack (owner);

        CHECK_FALSE (modulated->currentAutoParamPluginID.get().isValid());
        CHECK_FALSE (lfo->state.getParent().isValid());
        CHECK (list.getNumModifiers() == 0);
        CHECK (findTrackForID (*f.edit, ownerID) == nullptr);
    }
}

TEST_CASE ("Track deletion: a recording track, or a folder holding one, is kept with a message")
{
    EditPluginFixture f;
    auto* folder = f.edit->insertNewFolderTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (folder != nullptr);
    auto* inside = f.edit->insertNewAudioTrack (TrackInsertPoint (folder->itemID, {}), nullptr);
    auto* other = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, folder->itemID), nullptr);
    REQUIRE (inside != nullptr);
    REQUIRE (other != nullptr);

    const auto insideID = inside->itemID;
    f.edit->getTransport()->ensureContextAllocated();
    auto* context = f.edit->getTransport()->getCurrentPlaybackContext();
    REQUIRE (context != nullptr);
    test::TestInputDevice input (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "in1");
    context->addInputInstance (input.createInstance (*context));
    auto* instance = dynamic_cast<test::TestInputDeviceInstance*> (context->getInputFor (&input));
    REQUIRE (instance != nullptr);
    instance->recording.insert (insideID);

    for (auto* t : { (Track*) inside, (Track*) folder })
    {
        const auto id = t->itemID;
        f.ui->messages.clear();
        f.edit->deleteTrack (t);
        CHECK (findTrackForID (*f.edit, id) != nullptr);
        CHECK (f.ui->messages == juce::StringArray { "Can't change tracks whilst recording is active" });
    }

    const auto otherID = other->itemID;
    f.edit->deleteTrack (other);
    CHECK (findTrackForID (*f.edit, otherID) == nullptr);

    instance->recording.clear();
    f.edit->deleteTrack (folder);
    CHECK (findTrackForID (*f.edit, insideID) == nullptr);
    context->removeInstanceForDevice (input);
}
