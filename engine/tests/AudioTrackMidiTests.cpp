#include <doctest/doctest.h>

#include "engine/tests/support/AudioTrackClipFixture.h"
#include "engine/tests/support/MidiClipTestSupport.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/utilities/EngineSetting.h"
#include "engine/utilities/PropertyStorage.h"

#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    using TrackProperties = std::vector<std::pair<juce::Identifier, juce::var>>;

    /** An edit made from a state with one TRACK carrying the given attributes. */
    struct SingleTrackEdit
    {
        explicit SingleTrackEdit (const TrackProperties& properties = {})
        {
            juce::ValueTree trackState (IDs::TRACK, { { IDs::id, 100 } });

            for (auto& [id, value] : properties)
                trackState.setProperty (id, value, nullptr);

            juce::ValueTree editState (IDs::EDIT);
            editState.appendChild (trackState, nullptr);
            edit = createEditFromState (*engine, editState, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            REQUIRE (getAudioTracks (*edit).size() == 1);
        }

        AudioTrack& track()     { return *getAudioTracks (*edit)[0]; }

        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;
    };

    /** A note of pitch 60 from `from` to `to` seconds. */
    juce::MidiMessageSequence recordedNote (double from, double to)
    {
        juce::MidiMessageSequence seq;
        seq.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), from);
        seq.addEvent (juce::MidiMessage::noteOff (1, 60), to);
        seq.updateMatchedPairs();
        return seq;
    }

    void setOctaves (Engine& engine, const juce::var& octaves)
    {
        engine.getPropertyStorage().setProperty (EngineSetting::midiEditorOctaves, octaves);
    }
}

TEST_CASE ("Audio track note-name map parsing")
{
    struct Case
    {
        const char* text;
        std::map<int, juce::String> expected;
    };

    const Case cases[] =
    {
        // Mixed line endings; the comment and the indented line give nothing, the
        // repeated number keeps the later name.
        { "36 Kick\r// 38 Snare\n38Snare\r\n  40 Tom\n36 Bass Drum", { { 36, "Bass Drum" }, { 38, "Snare" } } },
        { "", {} },
        { "// only a comment\n\nKick 36\n-12 Low", {} },
        { "60\t Middle C \t\r\n127\n0 Zero", { { 0, "Zero" }, { 60, "Middle C" }, { 127, "" } } },
        { "007 Bond\n99999999999999999999 Huge", { { 7, "Bond" }, { std::numeric_limits<int>::max(), "Huge" } } },
    };

    SingleTrackEdit fixture;
    auto& track = fixture.track();

    for (auto& c : cases)
    {
        CAPTURE (c.text);
        track.state.setProperty (IDs::midiNoteMap, juce::String (c.text), nullptr);
        CHECK (track.getMidiNoteNames() == c.expected);
    }
}

TEST_CASE ("Audio track note names come from the map when it has entries")
{
    SingleTrackEdit fixture ({ { IDs::midiNoteMap, "36 Kick\n38 Snare" } });
    auto& track = fixture.track();

    // Built at construction from the stored text.
    CHECK (track.getMidiNoteNames() == std::map<int, juce::String> { { 36, "Kick" }, { 38, "Snare" } });

    SUBCASE ("a map with entries is the only source")
    {
        CHECK (track.getNameForMidiNoteNumber (36, 10, true) == "Kick");
        CHECK (track.getNameForMidiNoteNumber (38, 1, true) == "Snare");
        CHECK (track.getNameForMidiNoteNumber (42, 10, true).isEmpty());
        CHECK (track.getNameForMidiNoteNumber (60, 1, true).isEmpty());
    }

    SUBCASE ("an emptied map hands naming back to the General MIDI names")
    {
        track.state.setProperty (IDs::midiNoteMap, "", nullptr);
        CHECK (track.getMidiNoteNames().empty());
        CHECK (track.getNameForMidiNoteNumber (38, 10, true) == juce::String (juce::MidiMessage::getRhythmInstrumentName (38)));
        CHECK (track.getNameForMidiNoteNumber (61, 1, true).startsWith ("C#"));
    }

    SUBCASE ("an undone change of the text rebuilds the map too")
    {
        track.midiNoteMap.setValue ("40 Tom", &fixture.edit->getUndoManager());
        CHECK (track.getNameForMidiNoteNumber (40, 10, true) == "Tom");
        CHECK (track.getNameForMidiNoteNumber (36, 10, true).isEmpty());

        fixture.edit->getUndoManager().undo();
        CHECK (track.getNameForMidiNoteNumber (36, 10, true) == "Kick");
        CHECK (track.getNameForMidiNoteNumber (40, 10, true).isEmpty());
    }
}

TEST_CASE ("MIDI editor view reset follows the octave setting")
{
    struct Case
    {
        juce::var octaves;
        double proportion, offset;
    };

    const Case cases[] =
    {
        { {},  0.28125,   0.359375 },     // unset: 3 octaves
        { 3,   0.28125,   0.359375 },
        { 0,   0.0078125, 0.49609375 },   // one note
        { -4,  0.0078125, 0.49609375 },
        { 1,   0.09375,   0.453125 },
        { 10,  0.9375,    0.03125 },
        { 11,  1.0,       0.0 },          // capped at 128 notes
        { 40,  1.0,       0.0 },
    };

    SingleTrackEdit fixture;
    auto& track = fixture.track();

    for (auto& c : cases)
    {
        CAPTURE (c.octaves.toString());

        if (c.octaves.isVoid())
            fixture.engine->getPropertyStorage().removeProperty (EngineSetting::midiEditorOctaves);
        else
            setOctaves (*fixture.engine, c.octaves);

        track.state.setProperty (IDs::midiVProp, 0.5, nullptr);
        track.state.setProperty (IDs::midiVOffset, 0.25, nullptr);

        track.resetMidiVerticalView();

        CHECK (track.getMidiViewProportionDefault() == c.proportion);
        CHECK (track.getMidiViewOffsetDefault() == c.offset);
        CHECK_FALSE (track.state.hasProperty (IDs::midiVProp));
        CHECK_FALSE (track.state.hasProperty (IDs::midiVOffset));
        CHECK (track.getMidiViewProportion() == c.proportion);
        CHECK (track.getMidiViewOffset() == c.offset);
    }

    // The defaults stay as computed until the next reset.
    setOctaves (*fixture.engine, 5);
    CHECK (track.getMidiViewProportionDefault() == 1.0);
}

TEST_CASE ("Audio track construction resets a missing or out-of-range MIDI editor view")
{
    struct Case
    {
        std::optional<double> proportion, offset;
        bool reset;
    };

    const Case cases[] =
    {
        { {},    {},     true  },     // nothing stored
        { {},    0.3,    true  },     // an absent proportion reads as 0
        { 0.5,   {},     false },     // an absent offset reads as 0, which is in range
        { 0.5,   0.3,    false },
        { 0.1,   0.99,   false },     // both bounds are allowed
        { 1.0,   0.0,    false },
        { 0.09,  0.3,    true  },
        { 1.01,  0.3,    true  },
        { 0.5,   -0.01,  true  },
        { 0.5,   0.995,  true  },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.proportion.value_or (-1.0));
        CAPTURE (c.offset.value_or (-1.0));

        TrackProperties stored;

        if (c.proportion)   stored.emplace_back (IDs::midiVProp, *c.proportion);
        if (c.offset)       stored.emplace_back (IDs::midiVOffset, *c.offset);

        SingleTrackEdit fixture (stored);
        auto& track = fixture.track();

        if (c.reset)
        {
            CHECK (track.getMidiViewProportionDefault() == 0.28125);
            CHECK (track.getMidiViewOffsetDefault() == 0.359375);
            CHECK_FALSE (track.state.hasProperty (IDs::midiVProp));
            CHECK_FALSE (track.state.hasProperty (IDs::midiVOffset));
        }
        else
        {
            CHECK (track.getMidiViewProportionDefault() == 0.0);
            CHECK (track.getMidiViewOffsetDefault() == 0.0);
            CHECK (track.getMidiViewProportion() == *c.proportion);
            CHECK (track.getMidiViewOffset() == c.offset.value_or (0.0));
        }
    }
}

TEST_CASE ("Inserting the first MIDI clip of an audio track resets its MIDI editor view")
{
    AudioTrackClipFixture fixture;
    auto& track = *fixture.track;
    setOctaves (*fixture.engine, 10);

    const auto storeView = [&]
    {
        track.state.setProperty (IDs::midiVProp, 0.5, nullptr);
        track.state.setProperty (IDs::midiVOffset, 0.25, nullptr);
    };

    // An audio clip does not count as a MIDI clip.
    fixture.addClip (0.0, 2.0);
    storeView();

    REQUIRE (insertMIDIClip (track, "first", TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (6.0))) != nullptr);
    CHECK (track.getMidiViewProportion() == 0.9375);
    CHECK (track.getMidiViewOffset() == 0.03125);
    CHECK_FALSE (track.state.hasProperty (IDs::midiVProp));

    // With a MIDI clip already there, the user's view stays.
    storeView();
    REQUIRE (insertMIDIClip (track, "second", TimeRange (TimePosition::fromSeconds (8.0), TimePosition::fromSeconds (9.0))) != nullptr);
    CHECK (track.getMidiViewProportion() == 0.5);
    CHECK (track.getMidiViewOffset() == 0.25);
}

TEST_CASE ("Ghost tracks: adding, removing and looking up")
{
    MidiClipFixture fixture (4);
    auto& owner = fixture.track (0);
    auto& a = fixture.track (1);
    auto& b = fixture.track (2);
    auto& c = fixture.track (3);

    const auto storedIDs = [&] { return EditItemID::parseStringList (owner.state[IDs::ghostTracks].toString()); };

    SUBCASE ("adding twice stores the ID once; a null track changes nothing")
    {
        fixture.edit->getUndoManager().clearUndoHistory();
        owner.setGhostTrack (&b, true);
        owner.setGhostTrack (&a, true);
        owner.setGhostTrack (&b, true);
        owner.setGhostTrack (nullptr, true);

        CHECK (storedIDs() == juce::Array<EditItemID> { b.itemID, a.itemID });
        CHECK (owner.getGhostTracks() == juce::Array<AudioTrack*> { &b, &a });
        CHECK_FALSE (fixture.edit->getUndoManager().canUndo());
    }

    SUBCASE ("removing every occurrence; removing the last drops the property")
    {
        owner.state.setProperty (IDs::ghostTracks,
                                 EditItemID::listToString ({ a.itemID, b.itemID, a.itemID }), nullptr);

        owner.setGhostTrack (&c, false);     // not listed: nothing changes
        CHECK (storedIDs().size() == 3);

        owner.setGhostTrack (&a, false);
        CHECK (storedIDs() == juce::Array<EditItemID> { b.itemID });

        owner.setGhostTrack (&b, false);
        CHECK_FALSE (owner.state.hasProperty (IDs::ghostTracks));
        CHECK (owner.getGhostTracks().isEmpty());
    }

    SUBCASE ("an emptied list written from outside is removed as well")
    {
        owner.setGhostTrack (&a, true);
        owner.state.setProperty (IDs::ghostTracks, "", nullptr);
        CHECK_FALSE (owner.state.hasProperty (IDs::ghostTracks));
    }

    SUBCASE ("missing and non-audio tracks are left out of the lookup but kept in the list")
    {
        auto* folder = fixture.edit->insertNewFolderTrack (TrackInsertPoint ({}, {}), nullptr);
        REQUIRE (folder != nullptr);

        const auto deletedID = c.itemID;
        fixture.edit->deleteTrack (&c);
        REQUIRE (findTrackForID (*fixture.edit, deletedID) == nullptr);

        const juce::Array<EditItemID> ids { deletedID, b.itemID, folder->itemID, a.itemID };
        owner.state.setProperty (IDs::ghostTracks, EditItemID::listToString (ids), nullptr);

        CHECK (owner.getGhostTracks() == juce::Array<AudioTrack*> { &b, &a });
        CHECK (storedIDs() == ids);
    }
}

TEST_CASE ("Merging recorded MIDI into the track's clips")
{
    // Events from 2 s to 3 s recorded with a start time of 10 s cover 12 s to 13 s.
    struct ClipSpec
    {
        bool midi;
        double start, end;
    };

    struct Case
    {
        const char* name;
        std::vector<ClipSpec> clips;
        int expectedTarget;     // index into clips, or -1 when nothing qualifies
    };

    const Case cases[] =
    {
        { "a MIDI clip over the recording",         { { true, 11.0, 14.0 } },                               0 },
        { "clips that only touch the recording",    { { true, 9.0, 12.0 }, { true, 13.0, 15.0 } },          -1 },
        { "an audio clip before a MIDI clip",       { { false, 11.0, 14.0 }, { true, 12.5, 20.0 } },        1 },
        { "only an audio clip",                     { { false, 11.0, 14.0 } },                              -1 },
        { "the first of two overlapping MIDI clips", { { true, 11.5, 12.5 }, { true, 12.2, 16.0 } },        0 },
        { "no clips at all",                        {},                                                     -1 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        MidiClipFixture fixture;
        auto& track = fixture.track();
        std::vector<Clip*> clips;

        for (auto& spec : c.clips)
        {
            if (spec.midi)
            {
                clips.push_back (&fixture.addClip (spec.start, spec.end - spec.start));
            }
            else
            {
                auto v = AudioTrackClipFixture::makeClipState (spec.start, spec.end - spec.start);
                track.state.appendChild (v, nullptr);
                clips.push_back (&AudioTrackClipFixture::clipFor (track, v));
            }
        }

        const bool merged = track.mergeRecordedMidi (recordedNote (2.0, 3.0), nullptr, 0, 10.0);
        CHECK (merged == (c.expectedTarget >= 0));

        for (size_t i = 0; i < clips.size(); ++i)
        {
            CAPTURE (i);

            if (auto* mc = dynamic_cast<MidiClip*> (clips[i]))
                CHECK (mc->getSequence().getNotes().size() == ((int) i == c.expectedTarget ? 1 : 0));
        }
    }
}

TEST_CASE ("Merging recorded MIDI into a given clip ignores where it lies")
{
    MidiClipFixture fixture;
    auto& track = fixture.track();
    auto& near = fixture.addClip (11.0, 3.0);
    auto& far = fixture.addClip (50.0, 4.0);

    CHECK (track.mergeRecordedMidi (recordedNote (2.0, 3.0), &far, 0, 10.0));
    CHECK (near.getSequence().getNotes().isEmpty());
    REQUIRE (far.getSequence().getNotes().size() == 1);

    // The clip grows back to cover the recording, which keeps its edit time.
    CHECK (far.getPosition().getStart().inSeconds() <= 12.0);
    auto* note = far.getSequence().getNotes().getFirst();
    CHECK (far.getTimeOfContentBeat (BeatPosition::fromBeats (note->getStartBeat())).inSeconds() == doctest::Approx (12.0));
}
