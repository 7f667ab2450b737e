#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"
#include "engine/tests/support/DeviceTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/devices/MidiOutputDevice.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree audioTrackNode (int id, const juce::String& name, const juce::String& destination = {})
    {
        juce::ValueTree v (IDs::TRACK);
        v.setProperty (IDs::id, id, nullptr);

        if (name.isNotEmpty())
            v.setProperty (IDs::name, name, nullptr);

        if (destination.isNotEmpty())
        {
            juce::ValueTree outputs (IDs::OUTPUTDEVICES), device (IDs::DEVICE);
            device.setProperty (IDs::name, destination, nullptr);
            outputs.appendChild (device, nullptr);
            v.appendChild (outputs, nullptr);
        }

        return v;
    }

    juce::ValueTree folderNode (int id, const juce::String& name, juce::StringArray pluginTypes = {})
    {
        juce::ValueTree v (IDs::FOLDERTRACK);
        v.setProperty (IDs::id, id, nullptr);

        if (name.isNotEmpty())
            v.setProperty (IDs::name, name, nullptr);

        for (auto& type : pluginTypes)
            v.appendChild (juce::ValueTree (IDs::PLUGIN, { { IDs::type, type } }), nullptr);

        return v;
    }

    struct RoutingFixture : public EngineWithRecordedMessages
    {

        std::unique_ptr<Edit> load (const juce::ValueTree& state)
        {
            auto edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            return edit;
        }

        static AudioTrack& audio (Edit& edit, int id)
        {
            auto* t = dynamic_cast<AudioTrack*> (findTrackForID (edit, EditItemID::fromRawID ((std::uint64_t) id)));
            REQUIRE (t != nullptr);
            return *t;
        }

        static FolderTrack& folder (Edit& edit, int id)
        {
            auto* t = dynamic_cast<FolderTrack*> (findTrackForID (edit, EditItemID::fromRawID ((std::uint64_t) id)));
            REQUIRE (t != nullptr);
            return *t;
        }
    };

    juce::ValueTree reloadThroughXml (const juce::ValueTree& state)
    {
        auto xml = state.toXmlString();
        return juce::ValueTree::fromXml (xml);
    }
}

//==============================================================================
TEST_CASE ("Track destinations: the number in a stored destination text")
{
    struct Case { const char* text; std::optional<int> number; };

    const Case cases[] =
    {
        { "track 3",                    3 },
        { "track 12 (Bass)",            12 },
        { "track  7 ",                  7 },
        { "track -2",                   -2 },
        { "track ",                     0 },
        { "Track 3",                    std::nullopt },   // upper case: a device name
        { "(default audio output)",     std::nullopt },
        { "",                           std::nullopt },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.text);
        CHECK (TrackOutput::parseTrackDestinationNumber (c.text) == c.number);
    }
}

TEST_CASE ("Track destinations resolve, follow track moves and survive a save and reload")
{
    RoutingFixture f;

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "track 3"), nullptr);
    state.appendChild (audioTrackNode (2, "B"), nullptr);
    state.appendChild (audioTrackNode (3, "C", "track 4 (Bus)"), nullptr);
    auto submix = folderNode (10, "Mix", { "vca", "reverb" });
    submix.appendChild (audioTrackNode (4, "D", "(default audio output)"), nullptr);
    state.appendChild (submix, nullptr);

    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1);
    auto& b = RoutingFixture::audio (*edit, 2);
    auto& c = RoutingFixture::audio (*edit, 3);
    auto& d = RoutingFixture::audio (*edit, 4);

    CHECK (a.getOutput().getDestinationTrack() == &c);
    CHECK (c.getOutput().getDestinationTrack() == &d);
    CHECK (b.getOutput().getDestinationTrack() == nullptr);
    CHECK (b.getOutput().getOutputName() == TrackOutput::defaultAudioOutputName);
    CHECK (a.getOutput().getDescriptiveOutputName() == "Feeds into track 3 (C)");
    CHECK (a.getOutput().routesToDevice ("Track 3 (C)"));
    CHECK_FALSE (a.getOutput().routesToDevice ("track 2"));
    CHECK (f.ui->messages.isEmpty());

    SUBCASE ("the stored number follows the destination when it moves")
    {
        edit->moveTrack (&c, TrackInsertPoint ({}, {}));
        CHECK (a.getOutput().getOutputName() == "track 3");

        edit->flushState();
        CHECK (a.getOutput().getOutputName() == "track 1");
        CHECK (a.getOutput().getDestinationTrack() == &c);
    }

    SUBCASE ("routes, folders and submixes survive a round trip through XML")
    {
        edit->flushState();
        auto reloaded = f.load (reloadThroughXml (edit->state));

        CHECK (RoutingFixture::audio (*reloaded, 1).getOutput().getDestinationTrack() == &RoutingFixture::audio (*reloaded, 3));
        CHECK (RoutingFixture::audio (*reloaded, 3).getOutput().getDestinationTrack() == &RoutingFixture::audio (*reloaded, 4));

        auto& mix = RoutingFixture::folder (*reloaded, 10);
        CHECK (mix.actsAsSubmix());
        CHECK (RoutingFixture::audio (*reloaded, 4).getParentFolderTrack() == &mix);
        CHECK (mix.getSubmixOutput() == &RoutingFixture::audio (*reloaded, 4).getOutput());
    }

    SUBCASE ("a saved edit file reloads with the routes renumbered after a move")
    {
        const auto file = f.temp.folder.getChildFile ("routes.quorvalenedit");
        auto saved = createEditFromState (*f.engine, edit->state.createCopy(), [file] { return file; }, Edit::editing);
        REQUIRE (saved != nullptr);
        auto& savedC = RoutingFixture::audio (*saved, 3);
        saved->moveTrack (&savedC, TrackInsertPoint ({}, {}));

        EditFileOperations ops (*saved);
        REQUIRE (ops.save (false, true, false));

        auto reloaded = loadEditFromFile (*f.engine, file, Edit::editing);
        REQUIRE (reloaded != nullptr);
        auto& a2 = RoutingFixture::audio (*reloaded, 1);
        CHECK (a2.getOutput().getOutputName() == "track 1");
        CHECK (a2.getOutput().getDestinationTrack() == &RoutingFixture::audio (*reloaded, 3));
        CHECK (RoutingFixture::folder (*reloaded, 10).actsAsSubmix());
    }

    SUBCASE ("routing through the output's setters is undoable")
    {
        edit->getUndoManager().beginNewTransaction();
        b.getOutput().setOutputToTrack (&a);
        CHECK (b.getOutput().getDestinationTrack() == &a);
        CHECK (b.getOutput().feedsInto (&d));

        edit->getUndoManager().undo();
        CHECK (b.getOutput().getDestinationTrack() == nullptr);
        CHECK (b.getOutput().getOutputName() == TrackOutput::defaultAudioOutputName);
    }
}

TEST_CASE ("Track destinations: loops in a loaded edit are broken with a warning")
{
    RoutingFixture f;

    // A -> B -> A, and C routed to itself.
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "track 2"), nullptr);
    state.appendChild (audioTrackNode (2, "B", "track 1"), nullptr);
    state.appendChild (audioTrackNode (3, "C", "track 3"), nullptr);

    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1);
    auto& b = RoutingFixture::audio (*edit, 2);
    auto& c = RoutingFixture::audio (*edit, 3);

    // Exactly one link of the two-track loop stays, and the self route is refused.
    CHECK ((a.getOutput().getDestinationTrack() == nullptr) != (b.getOutput().getDestinationTrack() == nullptr));
    CHECK (c.getOutput().getDestinationTrack() == nullptr);
    CHECK (c.getOutput().destinationTrackID.isInvalid());
    CHECK (f.ui->messages.size() >= 2);
    CHECK (f.ui->messages.joinIntoString ("\n").contains ("routing loop"));

    // The stored texts are kept, so nothing of the file is lost.
    CHECK (b.getOutput().getOutputName() == "track 1");
    CHECK (c.getOutput().getOutputName() == "track 3");

    // Every chain walk ends.
    a.setMute (true);
    CHECK_FALSE (c.isMuted (true));
    CHECK (a.getInputTracks().size() + b.getInputTracks().size() == 1);
    CHECK_FALSE (c.hasTracksFeedingIn());

    SUBCASE ("re-routing that would close a loop is refused")
    {
        auto& head = a.getOutput().getDestinationTrack() != nullptr ? a : b;
        auto& tail = &head == &a ? b : a;
        tail.getOutput().setOutputToDefaultDevice (false);
        f.ui->messages.clear();

        tail.getOutput().setOutputToTrack (&head);
        CHECK (tail.getOutput().getDestinationTrack() == nullptr);
        CHECK (f.ui->messages.size() == 1);
    }
}

TEST_CASE ("Track destinations: chain queries")
{
    RoutingFixture f;

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "track 2"), nullptr);
    state.appendChild (audioTrackNode (2, "B", "track 3"), nullptr);
    state.appendChild (audioTrackNode (3, "C"), nullptr);
    state.appendChild (audioTrackNode (4, "D"), nullptr);

    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1);
    auto& b = RoutingFixture::audio (*edit, 2);
    auto& c = RoutingFixture::audio (*edit, 3);
    auto& d = RoutingFixture::audio (*edit, 4);

    struct Case { AudioTrack* from; AudioTrack* to; bool feeds; };
    const Case cases[] = { { &a, &b, true }, { &a, &c, true }, { &a, &a, false }, { &a, &d, false },
                           { &b, &c, true }, { &b, &a, false }, { &d, &c, false }, { &c, &a, false } };

    for (auto& k : cases)
    {
        CAPTURE (k.from->getName());
        CAPTURE (k.to->getName());
        CHECK (k.from->getOutput().feedsInto (k.to) == k.feeds);
    }

    CHECK (c.hasTracksFeedingIn());
    CHECK (b.hasTracksFeedingIn());
    CHECK_FALSE (a.hasTracksFeedingIn());
    CHECK (c.getInputTracks() == juce::Array<Track*> { &a, &b });
    CHECK (b.getDefaultName() == "Track 2");
}

TEST_CASE ("Audio track names and numbers")
{
    RoutingFixture f;

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "Bass"), nullptr);
    auto folder = juce::ValueTree (IDs::FOLDERTRACK, { { IDs::id, 10 } });
    folder.appendChild (audioTrackNode (2, {}), nullptr);
    state.appendChild (folder, nullptr);
    state.appendChild (audioTrackNode (3, "Track 9"), nullptr);

    auto edit = f.load (state);
    auto& bass = RoutingFixture::audio (*edit, 1);
    auto& unnamed = RoutingFixture::audio (*edit, 2);
    auto& stale = RoutingFixture::audio (*edit, 3);

    CHECK (unnamed.getAudioTrackNumber() == 2);
    CHECK (unnamed.getName() == "Track 2");
    CHECK (bass.getNameWithTrackNumber() == "Track 1 (Bass)");
    CHECK (bass.getSelectableDescription() == "Track 1 (Bass)");
    CHECK (stale.getNameWithTrackNumber() == "Track 3");

    struct Case { const char* stored; bool removed; };
    const Case cases[] = { { "Track 9", true }, { "Track ", true }, { "Track 9b", false }, { "Tracks", false }, { "Drums", false } };

    for (auto& c : cases)
    {
        CAPTURE (c.stored);
        stale.name = c.stored;
        stale.updateDefaultName();
        CHECK (stale.state.hasProperty (IDs::name) != c.removed);
    }

    stale.name = "Track 9";
    stale.updateDefaultName();
    CHECK (stale.getName() == "Track 3");
}

//==============================================================================
namespace
{
    /** Names note 60, program 5 and bank 2 after its own name; nothing else. */
    struct NamingPlugin : public TestPlugin
    {
        static inline const char* xmlTypeName = "namingTest";
        using TestPlugin::TestPlugin;
        ~NamingPlugin() override                        { notifyListenersOfDeletion(); }
        juce::String getPluginType() override           { return xmlTypeName; }

        bool findNameForMidiNote (int note, int, juce::String& n) override    { return answer (note == 60, n); }
        bool findNameForProgram (int program, int, juce::String& n) override  { return answer (program == 5, n); }
        bool findNameForBank (int bank, juce::String& n) override             { return answer (bank == 2, n); }

        bool answer (bool names, juce::String& n)
        {
            if (names)
                n = state[IDs::name].toString();

            return names;
        }
    };

    juce::ValueTree namingPluginNode (const juce::String& name)
    {
        return juce::ValueTree (IDs::PLUGIN, { { IDs::type, NamingPlugin::xmlTypeName }, { IDs::name, name } });
    }

    /** A MIDI output "Synth Port" made the default MIDI output, and no audio outputs. */
    MidiOutputDevice& addSynthPort (Engine& engine)
    {
        settleDeviceScans (engine);
        auto& dm = engine.getDeviceManager();

        dm.midiOutputs.push_back (std::make_shared<MidiOutputDevice> (engine, juce::MidiDeviceInfo ("Synth Port", "synth-port")));
        dm.defaultMidiOutID = dm.midiOutputs.back()->getDeviceID();
        return *dm.midiOutputs.back();
    }
}

TEST_CASE ("MIDI names: plug-ins of the track, then of the tracks it feeds, then the master plug-ins, then the device")
{
    RoutingFixture f;
    f.engine->getPluginManager().createBuiltInType<NamingPlugin>();

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "track 2"), nullptr);
    state.appendChild (audioTrackNode (2, "B"), nullptr);
    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1);
    auto& b = RoutingFixture::audio (*edit, 2);

    // Nothing names anything: the General MIDI names.
    CHECK (a.getNameForMidiNoteNumber (60, 1, true) == juce::MidiMessage::getMidiNoteName (60, true, true, 4));
    CHECK (a.getNameForProgramNumber (5, 0) == juce::MidiMessage::getGMInstrumentName (5));
    CHECK (a.getNameForBankNumber (2) == f.engine->getMidiProgramManager().getBankName (0, 2));

    edit->getMasterPluginList().insertPlugin (namingPluginNode ("master"), -1);
    CHECK (a.getNameForMidiNoteNumber (60, 1, true) == "master");
    CHECK (a.getNameForProgramNumber (5, 0) == "master");
    CHECK (a.getNameForBankNumber (2) == "master");
    CHECK (a.getNameForProgramNumber (6, 0) == juce::MidiMessage::getGMInstrumentName (6));

    b.pluginList.insertPlugin (namingPluginNode ("B's"), -1);
    CHECK (a.getNameForMidiNoteNumber (60, 1, true) == "B's");
    CHECK (b.getNameForMidiNoteNumber (60, 1, true) == "B's");

    a.pluginList.insertPlugin (namingPluginNode ("A's"), -1);
    CHECK (a.getNameForMidiNoteNumber (60, 1, true) == "A's");
    CHECK (a.getNameForBankNumber (2) == "A's");
    CHECK (b.getNameForMidiNoteNumber (60, 1, true) == "B's");

    // A note-name map on the destination answers for every note before its plug-ins.
    b.state.setProperty (IDs::midiNoteMap, "60 Low C", nullptr);
    a.pluginList.getPlugins().getFirst()->deleteFromParent();
    CHECK (a.getNameForMidiNoteNumber (60, 1, true) == "Low C");
    CHECK (a.getNameForMidiNoteNumber (61, 1, true).isEmpty());
}

TEST_CASE ("MIDI names: program numbering and bank IDs follow the device at the end of the routing")
{
    RoutingFixture f;
    auto& synth = addSynthPort (*f.engine);
    auto& programs = f.engine->getMidiProgramManager();
    REQUIRE (programs.findSetNumber ("Custom") == 1);

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "track 2"), nullptr);
    state.appendChild (audioTrackNode (2, "B", "Synth Port"), nullptr);
    state.appendChild (audioTrackNode (3, "C"), nullptr);
    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1);
    auto& c = RoutingFixture::audio (*edit, 3);

    synth.setProgramNameSet ("Custom");
    CHECK (a.isProgramNumberingZeroBased());
    CHECK (a.getBankIdForIndex (3) == programs.getBankID (1, 3));
    CHECK (a.getNameForBankNumber (3) == programs.getBankName (1, 3));

    // A set name that matches no stored set, and a track without a MIDI output.
    synth.setProgramNameSet ("Nothing like it");
    CHECK_FALSE (a.isProgramNumberingZeroBased());
    CHECK (a.getBankIdForIndex (3) == 3);
    CHECK_FALSE (c.isProgramNumberingZeroBased());
    CHECK (c.getBankIdForIndex (7) == 7);
}

TEST_CASE ("Track destinations: default aliases match the devices they stand for only when asked")
{
    RoutingFixture f;
    auto& synth = addSynthPort (*f.engine);

    juce::ValueTree state (IDs::EDIT);
    state.appendChild (audioTrackNode (1, "A", "(default MIDI output)"), nullptr);
    state.appendChild (audioTrackNode (2, "B", "Synth Port"), nullptr);
    auto edit = f.load (state);
    auto& a = RoutingFixture::audio (*edit, 1).getOutput();
    auto& b = RoutingFixture::audio (*edit, 2).getOutput();

    CHECK (a.routesToDevice ("(default MIDI output)"));
    CHECK_FALSE (a.routesToDevice ("Synth Port"));
    CHECK (a.routesToDevice ("Synth Port", true));
    CHECK (b.routesToDevice ("(default MIDI output)", true));
    CHECK_FALSE (b.routesToDevice ("(default audio output)", true));

    // A disabled default device stands for nothing.
    synth.setEnabled (false);
    CHECK_FALSE (a.routesToDevice ("Synth Port", true));
}
