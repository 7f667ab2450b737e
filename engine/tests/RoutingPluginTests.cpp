#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/DeviceTestSupport.h"
#include "engine/playback/devices/MidiOutputDevice.h"
#include "engine/playback/devices/WaveOutputDevice.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/effects/EqualiserPlugin.h"
#include "engine/plugins/internal/AuxReturnPlugin.h"
#include "engine/plugins/internal/AuxSendPlugin.h"
#include "engine/plugins/internal/FreezePointPlugin.h"
#include "engine/plugins/internal/InsertPlugin.h"
#include "engine/plugins/internal/LevelMeterPlugin.h"
#include "engine/plugins/internal/TextPlugin.h"
#include "engine/plugins/internal/VCAPlugin.h"
#include "engine/utilities/AudioUtilities.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct RoutingFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;

        RoutingFixture()
        {
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        /** A plug-in made from a node of its own, as the edit's cache makes them. */
        template <typename PluginType>
        juce::ReferenceCountedObjectPtr<PluginType> make (juce::ValueTree node = PluginType::create())
        {
            auto p = edit->getPluginCache().getPluginFor (node);
            REQUIRE (p != nullptr);
            auto typed = juce::ReferenceCountedObjectPtr<PluginType> (dynamic_cast<PluginType*> (p.get()));
            REQUIRE (typed != nullptr);
            return typed;
        }

        /** Inserts a new plug-in of the class at the end of a track's chain. */
        template <typename PluginType>
        PluginType* insert (Track& track)
        {
            auto p = track.pluginList.insertPlugin (PluginType::create(), -1);
            return dynamic_cast<PluginType*> (p.get());
        }

        AudioTrack& firstAudioTrack()
        {
            auto* t = getAudioTracks (*edit).getFirst();
            REQUIRE (t != nullptr);
            return *t;
        }
    };
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "Routing plug-ins: every type name makes its own class")
{
    struct Case { const char* type; std::function<bool (Plugin*)> isRightClass; };

    const Case cases[] = {
        { "auxsend",     [] (Plugin* p) { return dynamic_cast<AuxSendPlugin*> (p) != nullptr; } },
        { "auxreturn",   [] (Plugin* p) { return dynamic_cast<AuxReturnPlugin*> (p) != nullptr; } },
        { "vca",         [] (Plugin* p) { return dynamic_cast<VCAPlugin*> (p) != nullptr; } },
        { "text",        [] (Plugin* p) { return dynamic_cast<TextPlugin*> (p) != nullptr; } },
        { "freezePoint", [] (Plugin* p) { return dynamic_cast<FreezePointPlugin*> (p) != nullptr; } },
        { "insert",      [] (Plugin* p) { return dynamic_cast<InsertPlugin*> (p) != nullptr; } },
        { "4bandEq",     [] (Plugin* p) { return dynamic_cast<EqualiserPlugin*> (p) != nullptr; } },
        { "level",       [] (Plugin* p) { return dynamic_cast<LevelMeterPlugin*> (p) != nullptr; } },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.type);
        auto p = edit->getPluginCache().createNewPlugin (c.type, {});
        REQUIRE (p != nullptr);
        CHECK (c.isRightClass (p.get()));
        CHECK (p->getPluginType() == c.type);
        CHECK (p->state[IDs::type].toString() == c.type);
    }
}

TEST_CASE_FIXTURE (RoutingFixture, "Routing plug-ins: where each kind may go")
{
    struct Case { const char* type; bool onClips, inRacks, inMasterList, canDisable, onFolders; };

    const Case cases[] = {
        { "auxsend",     false, false, true,  true,  false },
        { "auxreturn",   false, false, true,  true,  false },
        { "vca",         false, false, true,  true,  true },
        { "text",        true,  true,  true,  true,  true },
        { "freezePoint", false, false, false, false, false },
        { "insert",      false, true,  true,  true,  false },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.type);
        auto p = edit->getPluginCache().createNewPlugin (c.type, {});
        REQUIRE (p != nullptr);
        CHECK (p->allowedOnClips() == c.onClips);
        CHECK (p->allowedInRacks() == c.inRacks);
        CHECK (p->allowedInMasterList() == c.inMasterList);
        CHECK (p->allowsDisabling() == c.canDisable);
        CHECK (p->allowedOnFolderTracks() == c.onFolders);

        // Switching off sticks only where disabling is allowed.
        p->setEnabled (false);
        CHECK (p->isEnabled() == ! c.canDisable);
    }

    // The freeze point stays out of the master list.
    CHECK (edit->getMasterPluginList().insertPlugin (FreezePointPlugin::create(), -1) == nullptr);
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "Aux send and return: names follow the edit's bus names")
{
    auto send = make<AuxSendPlugin>();
    auto ret = make<AuxReturnPlugin>();

    CHECK (send->getName() == "Aux Send #1");
    CHECK (send->getShortName (3) == "Send:1");
    CHECK (send->getBusName() == "Bus #1");
    CHECK (ret->getName() == "Aux Return #1");
    CHECK (ret->getShortName (100) == "Ret:1");
    CHECK (send->getSelectableDescription() == "Aux Send Plugin");
    CHECK (ret->getSelectableDescription() == "Aux Return Plugin");

    edit->setAuxBusName (0, "Drums");
    CHECK (send->getName() == "S:Drums");
    CHECK (send->getShortName (3) == "S:Drums");
    CHECK (send->getBusName() == "Drums");
    CHECK (ret->getName() == "R:Drums");
    CHECK (ret->getShortName (3) == "R:Drums");

    // Another bus number shows that bus's name (or its number).
    send->busNumber = 4;
    ret->busNumber = 4;
    CHECK (send->getName() == "Aux Send #5");
    CHECK (ret->getShortName (0) == "Ret:5");
    CHECK (AuxSendPlugin::getDefaultBusName (0) == "Bus #1");

    edit->setAuxBusName (1, "FX");
    CHECK (AuxSendPlugin::getBusNames (*edit, 3) == juce::StringArray { "Bus #1 (Drums)", "Bus #2 (FX)", "Bus #3" });
    CHECK (AuxSendPlugin::getBusNames (*edit, 0).isEmpty());
}

TEST_CASE_FIXTURE (RoutingFixture, "Aux send: the send level's texts, parsing and gain")
{
    auto send = make<AuxSendPlugin>();
    auto& level = *send->gainLevel;

    // A new send sits at 0 dB and is the plug-in's quick control.
    CHECK (level.getCurrentValue() == doctest::Approx (AuxSendPlugin::defaultSendPosition));
    CHECK (send->getSendLevelDb() == doctest::Approx (0.0f).epsilon (0.0001));
    CHECK (send->getQuickControlParameter().get() == send->gainLevel.get());
    CHECK (level.paramID == "send level");
    CHECK (level.getParameterName() == "Send level");

    struct Text { float position; const char* text; };

    for (const auto& c : { Text { 1.0f, "+6.00 dB" }, Text { 0.0f, "-INF" }, Text { std::exp (-0.6f), "-6.00 dB" } })
    {
        CAPTURE (c.position);
        CHECK (level.valueToStringFunction (c.position) == c.text);
    }

    struct Parse { const char* text; float position; };

    for (const auto& c : { Parse { "-6 dB", std::exp (-0.6f) }, Parse { "-INF", 0.0f }, Parse { "-120", 0.0f },
                           Parse { "+6.00 dB", 1.0f }, Parse { "level 0", AuxSendPlugin::defaultSendPosition } })
    {
        CAPTURE (c.text);
        CHECK (level.stringToValueFunction (c.text) == doctest::Approx (c.position).epsilon (0.0001));
    }

    // The gain the send node applies: linear, negated while the phase is inverted.
    send->setSendLevelDb (-6.0f);
    CHECK (send->getSendGain() == doctest::Approx (juce::Decibels::decibelsToGain (-6.0f)).epsilon (0.0001));
    CHECK ((float) send->state[IDs::auxSendSliderPos] == doctest::Approx (std::exp (-0.6f)));
    send->invertPhase = quorvalen::core::AtomicWrapper<bool> (true);
    CHECK (send->getSendGain() == doctest::Approx (-juce::Decibels::decibelsToGain (-6.0f)).epsilon (0.0001));

    // Two equal sends, one inverted, cancel.
    auto other = make<AuxSendPlugin>();
    other->setSendLevelDb (-6.0f);
    CHECK (send->getSendGain() + other->getSendGain() == doctest::Approx (0.0f));
}

TEST_CASE_FIXTURE (RoutingFixture, "Aux send: mute and unmute")
{
    auto send = make<AuxSendPlugin>();

    SUBCASE ("unmute returns to the level before the mute")
    {
        send->setSendLevelDb (-12.0f);
        send->setMute (true);
        CHECK (send->gainLevel->getCurrentValue() == 0.0f);
        CHECK ((float) send->lastVolumeBeforeMuteDb.get() == doctest::Approx (-12.0f).epsilon (0.0001));

        send->setMute (false);
        CHECK (send->getSendLevelDb() == doctest::Approx (-12.0f).epsilon (0.0001));
    }

    SUBCASE ("muting a silent send keeps it silent and remembers -100 dB")
    {
        send->setSendLevelDb (-100.0f);
        REQUIRE (send->gainLevel->getCurrentValue() == 0.0f);
        send->setMute (true);
        CHECK (send->gainLevel->getCurrentValue() == 0.0f);
        CHECK (send->lastVolumeBeforeMuteDb.get() == -100.0f);
    }

    SUBCASE ("a remembered level below -100 dB unmutes to 0 dB")
    {
        send->setSendLevelDb (-100.0f);
        send->lastVolumeBeforeMuteDb = -150.0f;
        send->setMute (false);
        CHECK (send->getSendLevelDb() == doctest::Approx (0.0f).epsilon (0.0001));
        CHECK (send->lastVolumeBeforeMuteDb.get() == 0.0f);
    }

    SUBCASE ("a level that is already there changes nothing and adds no undo step")
    {
        auto& um = edit->getUndoManager();
        um.beginNewTransaction();
        um.clearUndoHistory();
        send->setSendLevelDb (0.0f);
        CHECK_FALSE (um.canUndo());
    }
}

TEST_CASE_FIXTURE (RoutingFixture, "Aux send and return: restoring a saved state")
{
    auto send = make<AuxSendPlugin>();
    send->setSendLevelDb (-3.0f);
    send->busNumber = 2;
    send->lastVolumeBeforeMuteDb = -20.0f;

    juce::ValueTree saved (IDs::PLUGIN);
    saved.setProperty (IDs::busNum, 7, nullptr);
    saved.setProperty (IDs::phase, true, nullptr);
    saved.setProperty (IDs::lastVolumeBeforeMuteDb, -50.0f, nullptr);
    send->restorePluginStateFromValueTree (saved);

    CHECK (send->busNumber.get() == 7);
    CHECK (send->invertPhase.get().get());
    // Absent from the saved state: back to the default, and the property is gone.
    CHECK (send->gainLevel->getCurrentValue() == doctest::Approx (AuxSendPlugin::defaultSendPosition));
    CHECK_FALSE (send->state.hasProperty (IDs::auxSendSliderPos));
    // The mute memory is not part of a restore.
    CHECK (send->lastVolumeBeforeMuteDb.get() == -20.0f);

    auto ret = make<AuxReturnPlugin>();
    ret->busNumber = 3;
    ret->restorePluginStateFromValueTree (saved);
    CHECK (ret->busNumber.get() == 7);
    ret->restorePluginStateFromValueTree (juce::ValueTree (IDs::PLUGIN));
    CHECK (ret->busNumber.get() == 0);
    CHECK_FALSE (ret->state.hasProperty (IDs::busNum));
}

TEST_CASE_FIXTURE (RoutingFixture, "Aux send and return: channels, inputs and the owner track")
{
    auto send = make<AuxSendPlugin>();
    auto ret = make<AuxReturnPlugin>();

    for (auto* p : { (Plugin*) send.get(), (Plugin*) ret.get() })
    {
        CHECK (p->getNumOutputChannelsGivenInputs (1) == 1);
        CHECK (p->getNumOutputChannelsGivenInputs (6) == 2);
        CHECK (p->acceptsAudioInput());
    }

    CHECK (ret->producesAudioWithoutInput());
    CHECK (ret->acceptsMidiInput());

    // The send learns its track when it is prepared for playback.
    auto& track = firstAudioTrack();
    auto* inChain = insert<AuxSendPlugin> (track);
    REQUIRE (inChain != nullptr);
    CHECK (inChain->getOwnerTrackFound() == nullptr);
    inChain->baseClassInitialise ({ TimePosition(), 44100.0, 512 });
    CHECK (inChain->getOwnerTrackFound().get() == &track);
    inChain->baseClassDeinitialise();
}

TEST_CASE_FIXTURE (RoutingFixture, "Audio tracks find their aux sends and equaliser")
{
    auto& track = firstAudioTrack();
    CHECK (track.getAuxSendPlugin (-1) == nullptr);
    CHECK (track.getEqualiserPlugin() == nullptr);

    auto* bus3 = insert<AuxSendPlugin> (track);
    auto* firstEq = insert<EqualiserPlugin> (track);
    auto* bus1 = insert<AuxSendPlugin> (track);
    auto* lastEq = insert<EqualiserPlugin> (track);
    REQUIRE (bus3 != nullptr);
    REQUIRE (bus1 != nullptr);
    REQUIRE (firstEq != nullptr);
    REQUIRE (lastEq != nullptr);
    bus3->busNumber = 3;
    bus1->busNumber = 1;

    CHECK (track.getEqualiserPlugin() == lastEq);

    using Lookup = AudioTrack::AuxSendLookup;
    struct Case { int number; Lookup how; AuxSendPlugin* expected; };

    const Case cases[] = {
        { -1, Lookup::byBusNumber, bus3 },
        { 1,  Lookup::byBusNumber, bus1 },
        { 3,  Lookup::byBusNumber, bus3 },
        { 2,  Lookup::byBusNumber, nullptr },
        { 0,  Lookup::byPosition,  bus3 },
        { 1,  Lookup::byPosition,  bus1 },
        { 2,  Lookup::byPosition,  nullptr },
        { -1, Lookup::byPosition,  nullptr },
        { 0,  static_cast<Lookup> (2), nullptr },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.number);
        CAPTURE ((int) c.how);
        CHECK (track.getAuxSendPlugin (c.number, c.how) == c.expected);
    }
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "VCA plug-in: folders, movability and the level it gives")
{
    auto* folder = edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (folder != nullptr);

    auto* vca = insert<VCAPlugin> (*folder);
    REQUIRE (vca != nullptr);
    CHECK (folder->getVCAPlugin() == vca);
    CHECK (vca->getName() == "VCA");
    CHECK (vca->getSelectableDescription() == "VCA");
    CHECK (vca->volParam->paramID == "vca");

    // A second VCA is refused; a text plug-in keeps the folder plain.
    CHECK (insert<VCAPlugin> (*folder) == nullptr);
    auto* text = insert<TextPlugin> (*folder);
    REQUIRE (text != nullptr);
    CHECK_FALSE (folder->actsAsSubmix());
    CHECK_FALSE (vca->isMovable());

    // Any other plug-in makes a submix, after which the VCA can be moved.
    REQUIRE (insert<EqualiserPlugin> (*folder) != nullptr);
    CHECK (folder->actsAsSubmix());
    CHECK (ui->messages.contains ("Converted to submix track"));
    CHECK (vca->isMovable());

    // Nor does it go on an audio track.
    CHECK (insert<VCAPlugin> (firstAudioTrack()) == nullptr);

    // The folder reads the parameter, also when it follows automation rather than the tree.
    vca->volParam->setParameter (1.0f, juce::sendNotification);
    CHECK (folder->getVCADb ({}) == doctest::Approx (6.0f));
    vca->volParam->setParameterInternal (0.5f, true);
    CHECK (folder->getVCADb ({}) == doctest::Approx (-7.8629f).epsilon (0.0001));
    vca->setEnabled (false);
    CHECK (folder->getVCADb ({}) == 0.0f);
}

TEST_CASE_FIXTURE (RoutingFixture, "VCA plug-in: texts, mute toggle and restore")
{
    auto vca = make<VCAPlugin>();
    auto& param = *vca->volParam;

    CHECK (param.getCurrentValue() == doctest::Approx (VolumeAndPanPlugin::zeroDbPosition));
    CHECK (param.valueToString (1.0f) == "+6.00 dB");
    CHECK (param.valueToString (0.0f) == "-100.00 dB");
    CHECK (param.stringToValue ("-INF dB") == 0.0f);
    CHECK (param.stringToValue ("-6 dB") == doctest::Approx (std::exp (-0.6f)));

    vca->volParam->setParameter (dbToFaderPosition (-10.0f), juce::sendNotification);
    vca->toggleMute();
    CHECK (param.getCurrentValue() == 0.0f);
    CHECK ((float) vca->state[IDs::volume] == 0.0f);
    vca->toggleMute();
    CHECK (vca->getVcaDb() == doctest::Approx (-10.0f).epsilon (0.0001));

    juce::ValueTree saved (IDs::PLUGIN);
    saved.setProperty (IDs::volume, 0.25f, nullptr);
    vca->restorePluginStateFromValueTree (saved);
    CHECK (param.getCurrentValue() == 0.25f);
    vca->restorePluginStateFromValueTree (juce::ValueTree (IDs::PLUGIN));
    CHECK (param.getCurrentValue() == doctest::Approx (VolumeAndPanPlugin::zeroDbPosition));
    CHECK_FALSE (vca->state.hasProperty (IDs::volume));
}

TEST_CASE_FIXTURE (RoutingFixture, "Text plug-in: name, pass-through and state")
{
    auto text = make<TextPlugin>();
    CHECK (text->getName() == "Text Plugin");
    CHECK (text->getSelectableDescription() == "Text Plugin");

    text->title = "Chorus notes";
    text->body = "Double the vocal here";
    CHECK (text->getName() == "Chorus notes");
    CHECK (text->state[IDs::title].toString() == "Chorus notes");
    CHECK (text->state[IDs::body].toString() == "Double the vocal here");

    for (int n : { 0, 1, 2, 5 })
        CHECK (text->getNumOutputChannelsGivenInputs (n) == n);

    CHECK_FALSE (text->producesAudioWithoutInput());

    // Audio and MIDI leave as they came.
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);

    PluginRenderContext rc;
    rc.destBuffer = &buffer;
    rc.midiBuffer = &midi;
    text->applyToBufferWithAutomation (rc);

    CHECK (buffer.getSample (0, 3) == 0.5f);
    CHECK (buffer.getMagnitude (1, 0, 16) == 0.0f);
    CHECK (midi.getNumEvents() == 1);
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "Freeze point: names, its place in the chain and placement")
{
    auto& track = firstAudioTrack();
    auto* folder = edit->insertNewFolderTrack ({}, nullptr);
    REQUIRE (folder != nullptr);

    auto* eq = insert<EqualiserPlugin> (track);
    auto* freeze = insert<FreezePointPlugin> (track);
    REQUIRE (eq != nullptr);
    REQUIRE (freeze != nullptr);

    CHECK (freeze->getName() == "Freeze");
    CHECK (freeze->getSelectableDescription() == "Freeze Point Plugin");
    CHECK (freeze->getTooltipText() == "Track will freeze up to this plugin");
    CHECK (freeze->getNumOutputChannelsGivenInputs (3) == 3);
    CHECK_FALSE (freeze->isTrackFrozen());

    // A second one is refused, and so is one on a folder.
    CHECK (insert<FreezePointPlugin> (track) == nullptr);
    CHECK (insert<FreezePointPlugin> (*folder) == nullptr);

    // The place is known from the full initialisation and follows moves.
    freeze->updateFreezePosition();
    CHECK (freeze->getLastKnownIndex() == track.pluginList.indexOf (freeze));
    REQUIRE (track.pluginList.insertPlugin (freeze->state, 0) != nullptr);
    {
        FreezePointPlugin::ScopedTrackUnfreezer unfreezer (*freeze);
        CHECK_FALSE (unfreezer.wasFrozen);
        CHECK (unfreezer.track.get() == &track);
    }
    freeze->updateFreezePosition();
    CHECK (freeze->getLastKnownIndex() == 0);
}

TEST_CASE_FIXTURE (RoutingFixture, "Freeze scopes: solo states, forced play states and disabled plug-in ranges")
{
    auto& first = firstAudioTrack();
    auto* second = edit->insertNewAudioTrack ({}, nullptr);
    auto* third = edit->insertNewAudioTrack ({}, nullptr);
    REQUIRE (second != nullptr);
    REQUIRE (third != nullptr);

    SUBCASE ("solo saver")
    {
        first.setSolo (true);
        third->setSoloIsolate (true);
        {
            TrackSoloStateSaver saver (*edit);
            CHECK_FALSE (first.isSolo (false));
            CHECK_FALSE (third->isSoloIsolate (false));
        }
        CHECK (first.isSolo (false));
        CHECK (third->isSoloIsolate (false));
        CHECK_FALSE (second->isSolo (false));
        CHECK_FALSE (second->isSoloIsolate (false));
    }

    SUBCASE ("play-state forcer")
    {
        second->setMute (true);
        third->setSoloIsolate (true);
        {
            TrackPlayStateForcer forcer ({ second, third });
            CHECK_FALSE (second->isMuted (false));
            CHECK (second->isSoloIsolate (false));
            CHECK (third->isSoloIsolate (false));
        }
        CHECK (second->isMuted (false));
        CHECK_FALSE (second->isSoloIsolate (false));
        CHECK (third->isSoloIsolate (false));   // it was isolated before
        CHECK_FALSE (first.isMuted (false));
    }

    SUBCASE ("range disabler")
    {
        juce::Array<Plugin*> plugins;

        for (int i = 0; i < 4; ++i)
        {
            auto* eq = insert<EqualiserPlugin> (first);
            REQUIRE (eq != nullptr);
            plugins.add (eq);
        }

        plugins[3]->setEnabled (false);

        struct Case { juce::Range<int> range; std::array<bool, 4> enabledInside; };
        const Case cases[] = {
            { { 1, 10 },  { true, false, false, false } },   // runs past the end
            { { -3, 1 },  { false, true, true, false } },    // starts before the start
            { { 6, 9 },   { true, true, true, false } },     // entirely past the end
        };

        for (const auto& c : cases)
        {
            CAPTURE (c.range.getStart());
            {
                PluginRangeDisabler disabler (first, c.range);

                for (int i = 0; i < 4; ++i)
                    CHECK (plugins[i]->isEnabled() == c.enabledInside[(size_t) i]);
            }

            for (int i = 0; i < 4; ++i)
                CHECK (plugins[i]->isEnabled() == (i != 3));
        }
    }
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "Insert plug-in: names, device types and latency")
{
    auto p = make<InsertPlugin>();

    CHECK (p->getName() == "Insert Plugin");
    CHECK (p->getShortName (10) == "Insert");
    CHECK (p->getSelectableDescription() == "Insert Plugin");
    p->name = "Outboard";
    CHECK (p->getName() == "Outboard");

    juce::StringArray ins, outs;
    p->getChannelNames (&ins, &outs);
    CHECK (ins.isEmpty());
    CHECK (outs.isEmpty());

    // No enabled device carries these names: neither side has a device.
    p->outputDevice = "Some output";
    p->inputDevice = "Some input";
    CHECK (p->getSendDeviceType() == InsertPlugin::noDevice);
    CHECK (p->getReturnDeviceType() == InsertPlugin::noDevice);

    struct Case { double manualMs; double sampleRate; int samples; };
    const Case cases[] = { { 10.0, 44100.0, 441 }, { 0.0, 48000.0, 0 }, { -10.0, 44100.0, 0 }, { 1.0, 48000.0, 48 } };

    for (const auto& c : cases)
    {
        CAPTURE (c.manualMs);
        p->manualAdjustMs = c.manualMs;
        p->baseClassInitialise ({ TimePosition(), c.sampleRate, 256 });
        CHECK (p->getLatencyNumSamples() == c.samples);
        CHECK (p->getLatencyInSeconds() == doctest::Approx (c.samples / c.sampleRate));
        p->baseClassDeinitialise();
    }

    // A restore takes the names it has and keeps the latency correction.
    juce::ValueTree saved (IDs::PLUGIN);
    saved.setProperty (IDs::outputDevice, "Other output", nullptr);
    saved.setProperty (IDs::manualAdjustMs, 99.0, nullptr);
    p->restorePluginStateFromValueTree (saved);
    CHECK (p->outputDevice.get() == "Other output");
    CHECK (p->inputDevice.get() == "Some input");
    CHECK (p->name.get() == "Outboard");
    CHECK (p->manualAdjustMs.get() == 1.0);
}

TEST_CASE_FIXTURE (RoutingFixture, "Insert plug-in: the output list and the send device type")
{
    settleDeviceScans (*engine);
    auto& dm = engine->getDeviceManager();

    auto* speakers = dm.waveOutputs.add (new WaveOutputDevice (*engine, { "Speakers", { { 0, 1 }, { 1, 2 } }, true }));
    dm.waveOutputs.add (new WaveOutputDevice (*engine, { "Off", { { 2, 1 }, { 3, 2 } }, false }));
    dm.midiOutputs.push_back (std::make_shared<MidiOutputDevice> (*engine, juce::MidiDeviceInfo ("Synth Port", "synth-port")));
    speakers->setAlias ("Monitors");

    const auto outputs = InsertPlugin::getPossibleOutputDeviceNames (*engine);
    CHECK (outputs.names == juce::StringArray { "Speakers", "Synth Port" });
    CHECK (outputs.displayNames == juce::StringArray { "Monitors", "Synth Port" });
    CHECK (outputs.hasAudio[0]);
    CHECK_FALSE (outputs.hasAudio[1]);
    CHECK (outputs.hasMidi[1]);
    CHECK_FALSE (outputs.hasMidi[0]);

    auto p = make<InsertPlugin>();

    // The type follows every change of the device name.
    struct Case { const char* device; InsertPlugin::DeviceType type; };

    for (const auto& c : { Case { "Speakers", InsertPlugin::audioDevice }, Case { "Synth Port", InsertPlugin::midiDevice },
                           Case { "Off", InsertPlugin::noDevice }, Case { "Monitors", InsertPlugin::noDevice } })
    {
        CAPTURE (c.device);
        p->state.setProperty (IDs::outputDevice, c.device, nullptr);
        CHECK (p->getSendDeviceType() == c.type);
    }
}

//==============================================================================
TEST_CASE_FIXTURE (RoutingFixture, "Level meter: names, pass-through measuring, MIDI levels and its surface channel")
{
    auto loose = make<LevelMeterPlugin>();
    CHECK (loose->getName() == "Level Meter");
    CHECK (loose->getShortName (10) == "Meter");
    CHECK (loose->getSelectableDescription() == "Level Meter Plugin");
    CHECK (loose->getTooltipText() == "Level meter plugin$levelmeterplugin");
    CHECK_FALSE (loose->allowsDisabling());
    CHECK (loose->getNumOutputChannelsGivenInputs (1) == 1);
    CHECK (loose->getNumOutputChannelsGivenInputs (6) == 2);

    // On no track: no channel.
    loose->initialise ({});
    CHECK (loose->getControlSurfaceChannel() == -1);

    // On the second audio track of the edit, the channel is that track's index.
    edit->ensureNumberOfAudioTracks (2);
    auto* second = getAudioTracks (*edit)[1];
    REQUIRE (second != nullptr);
    auto* meter = insert<LevelMeterPlugin> (*second);
    REQUIRE (meter != nullptr);
    meter->initialise ({});
    CHECK (meter->getControlSurfaceChannel() == getAllTracks (*edit).indexOf (second));

    // Audio passes unchanged and reaches the measurer's clients.
    LevelMeasurer::Client client;
    meter->measurer.addClient (client);

    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    for (int i = 0; i < 256; ++i)
        audio.setSample (0, i, 0.5f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 10);

    PluginRenderContext rc;
    rc.destBuffer = &audio;
    rc.midiBuffer = &midi;
    meter->applyToBuffer (rc);

    CHECK (audio.getSample (0, 100) == 0.5f);
    CHECK (audio.getSample (1, 100) == 0.0f);
    CHECK (client.getAudioLevel (0).dB == doctest::Approx (juce::Decibels::gainToDecibels (0.5f)).epsilon (0.01));
    CHECK (client.getAudioLevel (1).dB <= -99.0f);

    // MIDI only counts once "showMidi" is on.
    CHECK (client.getMidiLevel().dB <= -99.0f);
    meter->showMidi = true;
    meter->applyToBuffer (rc);
    CHECK (client.getMidiLevel().dB == doctest::Approx (0.0f));

    // A restore without the property puts it back to its default.
    meter->restorePluginStateFromValueTree (juce::ValueTree (IDs::PLUGIN));
    CHECK_FALSE (meter->showMidi.get());
    CHECK_FALSE (meter->state.hasProperty (IDs::showMidi));

    meter->measurer.removeClient (client);
    meter->deinitialise();
}
