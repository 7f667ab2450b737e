#include <doctest/doctest.h>

#include "engine/tests/support/DeviceTestSupport.h"

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/plugins/PluginManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A plug-in whose node says whether it blocks audio ("blocks") or is a synthesiser ("synth"). */
    class RoutingTestPlugin : public Plugin
    {
    public:
        static inline const char* xmlTypeName = "routingTest";

        explicit RoutingTestPlugin (PluginCreationInfo info) : Plugin (info) {}
        ~RoutingTestPlugin() override               { notifyListenersOfDeletion(); }

        juce::String getSelectableDescription() override   { return getName(); }
        juce::String getName() const override              { return "Routing test"; }
        juce::String getPluginType() override              { return xmlTypeName; }
        void initialise (const PluginInitialisationInfo&) override {}
        void deinitialise() override {}
        void applyToBuffer (const PluginRenderContext&) override {}

        bool letsAudioThrough() override            { return ! (bool) state.getProperty ("blocks", false); }
        bool soundsWithoutAudioInput() override     { return (bool) state.getProperty ("synth", false); }
    };

    juce::ValueTree pluginState (const juce::Identifier& flag)
    {
        return juce::ValueTree (IDs::PLUGIN, { { IDs::type, RoutingTestPlugin::xmlTypeName }, { flag, true } });
    }

    struct WarningFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;
        OutputDevice* speakers = nullptr;
        OutputDevice* synthPort = nullptr;

        /** Tracks A, B, C at the top; a folder (with a plug-in of its own, so a
            submix) holding track D. */
        WarningFixture()
        {
            engine->getPluginManager().createBuiltInType<RoutingTestPlugin>();

            settleDeviceScans (*engine);
            auto& dm = engine->getDeviceManager();

            speakers = dm.waveOutputs.add (new WaveOutputDevice (*engine, { "Speakers", { { 0, 1 }, { 1, 2 } }, true }));
            dm.midiOutputs.push_back (std::make_shared<MidiOutputDevice> (*engine, juce::MidiDeviceInfo ("Synth Port", "synth-port")));
            synthPort = dm.midiOutputs.back().get();
            dm.defaultWaveOutID = speakers->getDeviceID();
            dm.defaultMidiOutID = synthPort->getDeviceID();

            juce::ValueTree e (IDs::EDIT);

            for (int id : { 1, 2, 3 })
                e.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, id } }), nullptr);

            juce::ValueTree folder (IDs::FOLDERTRACK, { { IDs::id, 10 } });
            folder.appendChild (juce::ValueTree (IDs::PLUGIN, { { IDs::type, RoutingTestPlugin::xmlTypeName } }), nullptr);
            folder.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 4 } }), nullptr);
            e.appendChild (folder, nullptr);

            edit = createEditFromState (*engine, e, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        AudioTrack& track (int index)
        {
            auto* t = getTracksOfType<AudioTrack> (*edit, true)[index];
            REQUIRE (t != nullptr);
            return *t;
        }

        void route (AudioTrack& from, const juce::String& destination)
        {
            from.getOutput().outputDeviceName = destination;
        }

        void addClip (ClipOwner& owner, TrackItem::Type type)
        {
            const auto start = (double) owner.getClips().size() * 10.0;
            REQUIRE (insertNewClip (owner, type, "clip",
                                    EditTimeRange (TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (start + 2)))) != nullptr);
        }
    };

    const juce::String waveBlocked = "This track contains wave clips which may be inaudible as the audio will be blocked by some of the track's plugins.";
    const juce::String destinationHint = "\n\nTo change a track's destination, select the track and use its destination list.";
    const juce::String waveNoDevice = "This track contains wave clips which may be inaudible as it doesn't output to an audio device." + destinationHint;
    const juce::String midiInaudible = "This track contains MIDI-generating clips which may be inaudible as it doesn't output to a MIDI device or a plugin synthesiser." + destinationHint;
}

TEST_CASE ("Track output: the device a track plays through")
{
    WarningFixture f;
    auto& a = f.track (0);
    auto& b = f.track (1);

    f.route (a, "Speakers");
    CHECK (a.getOutput().getOutputDevice (false) == f.speakers);

    f.route (a, f.synthPort->getDeviceID());
    CHECK (a.getOutput().getOutputDevice (false) == f.synthPort);

    f.route (a, "(default audio output)");
    CHECK (a.getOutput().getOutputDevice (false) == f.speakers);

    f.route (a, "nowhere");
    CHECK (a.getOutput().getOutputDevice (false) == nullptr);

    // Following the routing: A into B, B into the MIDI port.
    f.route (b, "(default MIDI output)");
    f.route (a, "track 2");
    CHECK (a.getOutput().getOutputDevice (false) == nullptr);
    CHECK (a.getOutput().getOutputDevice (true) == f.synthPort);

    // A disabled device at the end of the chain is still the answer.
    f.synthPort->setEnabled (false);
    CHECK (a.getOutput().getOutputDevice (true) == f.synthPort);
}

TEST_CASE ("Inaudible clips: wave and MIDI warnings follow the routing and the plug-ins")
{
    WarningFixture f;
    auto& a = f.track (0);
    auto& b = f.track (1);

    CHECK (a.getInaudibleClipWarning().isEmpty());

    SUBCASE ("wave clips")
    {
        f.route (a, "(default audio output)");
        f.addClip (a, TrackItem::Type::wave);
        CHECK (a.getInaudibleClipWarning().isEmpty());

        a.state.appendChild (pluginState ("blocks"), nullptr);
        CHECK (a.getInaudibleClipWarning() == waveBlocked);

        f.route (a, "(default MIDI output)");
        CHECK (a.getInaudibleClipWarning() == waveNoDevice);

        // Into track B, which plays to the speakers through a blocking plug-in.
        f.route (b, "Speakers");
        f.route (a, "track 2");
        CHECK (outputReachesAudioDevice (a.getOutput()));
        b.state.appendChild (pluginState ("blocks"), nullptr);
        CHECK_FALSE (outputReachesAudioDevice (a.getOutput()));
        CHECK (a.getInaudibleClipWarning() == waveNoDevice);
    }

    SUBCASE ("MIDI and step clips")
    {
        f.route (a, "(default audio output)");
        f.addClip (a, TrackItem::Type::step);
        CHECK (a.getInaudibleClipWarning() == midiInaudible);

        a.state.appendChild (pluginState ("synth"), nullptr);
        CHECK (a.getInaudibleClipWarning().isEmpty());

        a.state.removeChild (a.state.getChildWithName (IDs::PLUGIN), nullptr);
        CHECK (a.getInaudibleClipWarning() == midiInaudible);

        f.route (a, "(default MIDI output)");
        CHECK (a.getInaudibleClipWarning().isEmpty());
        CHECK (outputCanPlayMidi (a.getOutput()));

        // Through a destination track that can sound MIDI.
        f.route (b, "Synth Port");
        f.route (a, "track 2");
        CHECK (a.isMidiAudible());
        CHECK (outputCanPlayMidi (a.getOutput()));
    }

    SUBCASE ("clips in launcher slots are judged on their own")
    {
        f.route (a, "(default audio output)");
        CHECK (a.getInaudibleSlotClipWarning().isEmpty());
        CHECK (a.getClipSlotListIfExists() == nullptr);

        auto& slots = a.getClipSlotList();
        slots.ensureNumberOfSlots (2);
        f.addClip (*slots.getClipSlots()[1], TrackItem::Type::midi);

        CHECK (a.getInaudibleClipWarning().isEmpty());
        CHECK (a.getInaudibleSlotClipWarning() == midiInaudible);
    }
}

TEST_CASE ("Inaudible clips: a synthesiser on an enclosing submix folder sounds the track's MIDI")
{
    WarningFixture f;
    auto& d = f.track (3);
    REQUIRE (d.isPartOfSubmix());

    f.route (d, "(default audio output)");
    f.addClip (d, TrackItem::Type::midi);
    CHECK_FALSE (d.isMidiAudible());

    auto folderState = d.state.getParent();
    folderState.getChildWithName (IDs::PLUGIN).setProperty ("synth", true, nullptr);
    CHECK (d.isMidiAudible());
    CHECK (d.getInaudibleClipWarning().isEmpty());

    // The track's own output decides, not the folder's.
    f.route (d, "nowhere");
    CHECK_FALSE (d.isMidiAudible());
}

TEST_CASE ("Inaudible clips: looped routing read from a file ends the walks")
{
    WarningFixture f;
    auto& a = f.track (0);
    auto& b = f.track (1);

    // B into A is refused when A already goes into B, so the chain stays finite.
    f.route (a, "track 2");
    f.route (b, "track 1");
    f.addClip (a, TrackItem::Type::midi);

    CHECK_FALSE (a.isMidiAudible());
    CHECK_FALSE (outputReachesAudioDevice (a.getOutput()));
    CHECK (a.getInaudibleClipWarning() == midiInaudible);
}
