#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct EngineFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);

        std::unique_ptr<Edit> makeEdit (juce::ValueTree state = {})
        {
            if (! state.isValid())
                return Edit::createEdit (Edit::Options (*engine, Edit::editing));

            return createEditFromState (*engine, state, {}, Edit::editing);
        }
    };

    BeatPosition beat (double b)    { return BeatPosition::fromBeats (b); }
    TimePosition secs (double s)    { return TimePosition::fromSeconds (s); }
}

TEST_CASE_FIXTURE (EngineFixture, "Edit: a new edit from default options")
{
    auto first = makeEdit();
    auto second = makeEdit();
    REQUIRE (first != nullptr);
    REQUIRE (second != nullptr);

    CHECK (first->isFullyConstructed());
    CHECK (! first->isLoading());
    CHECK (second->getInstanceId() == first->getInstanceId() + 1);
    CHECK (first->getProjectItemID().isValid());
    CHECK (first->getProjectItemID().getProjectID() == 0);
    CHECK (engine->getActiveEdits().getEdits().contains (first.get()));

    auto& s = first->state;
    CHECK (s.hasType (IDs::EDIT));
    for (auto& type : { IDs::TRANSPORT, IDs::MARKERTRACK, IDs::PITCHSEQUENCE, IDs::TEMPOSEQUENCE, IDs::VIDEO,
                        IDs::CLICKTRACK, IDs::MASTERVOLUME, IDs::RACKS, IDs::MASTERPLUGINS, IDs::INPUTDEVICES, IDs::TRACKCOMPS })
        CHECK_MESSAGE (s.getChildWithName (type).isValid(), type.toString());

    CHECK (s.hasProperty (IDs::creationTime));
    CHECK (first->lastSignificantChange.get().isNotEmpty());
    CHECK (! first->getUndoManager().canUndo());

    // The default tempo map: one 120 bpm tempo with curve 1, one 4/4 signature, one key of C.
    auto& ts = first->getTempoSequence();
    REQUIRE (ts.getNumTempos() == 1);
    CHECK (ts.getTempo (0)->getBpm() == 120.0);
    CHECK (ts.getTempo (0)->getCurve() == 1.0f);
    REQUIRE (ts.getNumTimeSigs() == 1);
    CHECK (ts.getTimeSig (0)->getAsText() == "4/4");
    REQUIRE (first->getPitchSequence().getNumPitches() == 1);
    CHECK (first->getPitchSequence().getPitch (0)->getName() == "C");

    auto* raw = first.get();
    first.reset();
    CHECK (! engine->getActiveEdits().getEdits().contains (raw));
}

TEST_CASE_FIXTURE (EngineFixture, "Edit: undo levels follow the role, and the default path resolver")
{
    Edit editing (*engine, Edit::editing);
    Edit examined (*engine, Edit::EditRole (7));

    editing.state.setProperty ("probe", 1, &editing.getUndoManager());
    CHECK (editing.getUndoManager().canUndo());

    CHECK (editing.pathResolver ("/abs/file.wav") == juce::File ("/abs/file.wav"));
    CHECK (editing.pathResolver ("relative.wav") == juce::File());

    Edit::Options withFile (*engine, Edit::editing);
    withFile.editFileProvider = [this] { return temp.folder.getChildFile ("song.quorvalenedit"); };
    auto edit = Edit::createEdit (std::move (withFile));
    CHECK (edit->pathResolver ("relative.wav") == temp.folder.getChildFile ("relative.wav"));
}

TEST_CASE_FIXTURE (EngineFixture, "Edit: a cancelled load is not returned and is deleted later on the message thread")
{
    LoadContext context;
    context.shouldExit = true;

    Edit::Options options (*engine, Edit::editing);
    options.loadContext = &context;
    auto edit = Edit::createEdit (std::move (options));

    CHECK (edit == nullptr);
    CHECK (! context.completed);
    CHECK (engine->getEditDeleter().getNumPending() == 1);
    CHECK (engine->getActiveEdits().size() == 0);
    CHECK (pumpUntil ([&] { return engine->getEditDeleter().getNumPending() == 0; }));
}

TEST_CASE_FIXTURE (EngineFixture, "Edit: item IDs follow the largest in use and are never handed out twice")
{
    SUBCASE ("an edit without IDs starts at 1001: the master volume plug-in first, then the new tracks")
    {
        auto edit = makeEdit();
        juce::Array<std::uint64_t> trackIDs;

        for (auto* t : getAllTracks (*edit))
            trackIDs.add (t->itemID.getRawID());

        const auto masterPlugin = edit->state.getChildWithName (IDs::MASTERVOLUME).getChildWithName (IDs::PLUGIN);
        CHECK (EditItemID::fromID (masterPlugin).getRawID() == 1001);

        trackIDs.sort();
        REQUIRE (trackIDs.size() == 6);
        CHECK (trackIDs.getFirst() == 1002);
        CHECK (trackIDs.getLast() == 1007);

        CHECK (edit->createNewItemID().getRawID() == 1008);
        CHECK (edit->createNewItemID().getRawID() == 1009);
        CHECK (edit->createNewItemID ({ EditItemID::fromRawID (1010) }).getRawID() == 1011);
    }

    SUBCASE ("the largest ID in the tree (also a group ID) decides, even below 1001")
    {
        juce::ValueTree state (IDs::EDIT);
        juce::ValueTree track (IDs::TRACK);
        track.setProperty (IDs::id, 3, nullptr);
        juce::ValueTree clip ("AUDIOCLIP");
        clip.setProperty (IDs::groupID, "5", nullptr);
        track.appendChild (clip, nullptr);
        state.appendChild (track, nullptr);

        auto edit = makeEdit (state);
        REQUIRE (edit != nullptr);

        // The master volume plug-in, then the marker track, are the first to need an ID
        // while the edit loads.
        REQUIRE (edit->getMarkerTrack() != nullptr);
        CHECK (edit->getMarkerTrack()->itemID.getRawID() == 7);
        CHECK (findTrackForID (*edit, EditItemID::fromRawID (3)) == getAudioTracks (*edit).getFirst());

        std::uint64_t largest = 0;

        for (auto* t : getAllTracks (*edit))
            largest = std::max (largest, t->itemID.getRawID());

        CHECK (edit->createNewItemID().getRawID() == largest + 1);
    }

    SUBCASE ("IDs to avoid are skipped")
    {
        auto edit = makeEdit();
        const auto next = edit->createNewItemID().getRawID() + 1;
        CHECK (edit->createNewItemID ({ EditItemID::fromRawID (next), EditItemID::fromRawID (next + 1) }).getRawID() == next + 2);
    }

    SUBCASE ("copied trees get fresh IDs and keep their inner references")
    {
        auto edit = makeEdit();
        const auto a = edit->createNewItemID();

        juce::ValueTree track (IDs::TRACK);
        track.setProperty (IDs::id, (juce::int64) a.getRawID(), nullptr);
        juce::ValueTree clip ("MIDICLIP");
        clip.setProperty (IDs::id, 7777, nullptr);
        clip.setProperty ("targetID", (juce::int64) a.getRawID(), nullptr);
        clip.setProperty ("sourceTrack", 42, nullptr);
        track.appendChild (clip, nullptr);
        edit->state.appendChild (track, nullptr);

        auto copy = track.createCopy();
        std::map<EditItemID, EditItemID> remappings;
        remapIDs (copy, nullptr, *edit, &remappings);

        const auto newTrack = EditItemID::fromID (copy);
        const auto newClip = EditItemID::fromID (copy.getChildWithName ("MIDICLIP"));
        CHECK (newTrack != a);
        CHECK (newClip.getRawID() != 7777);
        CHECK (newTrack != newClip);
        CHECK (EditItemID::fromProperty (copy.getChildWithName ("MIDICLIP"), "targetID") == newTrack);
        CHECK (EditItemID::fromProperty (copy.getChildWithName ("MIDICLIP"), "sourceTrack").getRawID() == 42);
        CHECK (remappings[a] == newTrack);

        // A second copy sharing the map gives the same old ID the same new one.
        auto again = track.createCopy();
        remapIDs (again, nullptr, *edit, &remappings);
        CHECK (EditItemID::fromID (again) == newTrack);
    }
}

TEST_CASE_FIXTURE (EngineFixture, "Tempo sequence: binding repairs the tree and conversions see changes at once")
{
    SUBCASE ("start beats out of order")
    {
        juce::ValueTree state (IDs::EDIT);
        juce::ValueTree tempo (IDs::TEMPOSEQUENCE);
        for (double b : { 8.0, 6.0, 4.0 })
            tempo.appendChild (juce::ValueTree (IDs::TEMPO, { { IDs::startBeat, b }, { IDs::bpm, 120.0 } }), nullptr);
        for (double b : { 0.0, 0.5 })
            tempo.appendChild (juce::ValueTree (IDs::TIMESIG, { { IDs::startBeat, b } }), nullptr);
        state.appendChild (tempo, nullptr);

        auto edit = makeEdit (state);
        auto& ts = edit->getTempoSequence();
        CHECK (ts.getTempo (0)->getStartBeat() == beat (0));
        CHECK (ts.getTempo (1)->getStartBeat() == beat (6));
        CHECK (ts.getTempo (2)->getStartBeat() == beat (6));
        CHECK (ts.getTimeSig (1)->getStartBeat() == beat (1));
    }

    SUBCASE ("a tempo change is seen by the next query without the message loop")
    {
        auto edit = makeEdit();
        auto& ts = edit->getTempoSequence();
        CHECK (ts.toBeats (secs (1.0)).inBeats() == doctest::Approx (2.0));
        CHECK (ts.toTime (beat (4)).inSeconds() == doctest::Approx (2.0));

        ts.getTempo (0)->set (beat (0), 60.0, 0.0f, false);
        CHECK (ts.toBeats (secs (8.0)).inBeats() == doctest::Approx (8.0));

        ts.getTimeSig (0)->setSignature (6, 8);
        CHECK (ts.toTime (beat (1)).inSeconds() == doctest::Approx (0.5));
        ts.getTempo (0)->set (beat (0), 120.0, 0.0f, false);
        CHECK (ts.getTempo (0)->getBeatLengthSeconds() == doctest::Approx (0.25));
        CHECK (ts.toTime (beat (1)).inSeconds() == doctest::Approx (0.25));

        // Edit positions hold one kind and convert through the map.
        CHECK (toTime (EditPosition (secs (-4.0)), ts) == secs (-4.0));
        CHECK (toBeats (EditPosition (beat (-4.0)), ts) == beat (-4.0));
        CHECK (toBeats (EditPosition (secs (2.0)), ts).inBeats() == doctest::Approx (8.0));
        const auto r = toTime (EditTimeRange (BeatRange (beat (4), beat (8))), ts);
        CHECK (r.getStart().inSeconds() == doctest::Approx (1.0));
        CHECK (r.getEnd().inSeconds() == doctest::Approx (2.0));
    }

    SUBCASE ("changes are undoable and coalesce into one notification")
    {
        auto edit = makeEdit();
        auto& ts = edit->getTempoSequence();
        ts.getTempo (0)->set (beat (0), 90.0, 0.0f, false);
        ts.getTempo (0)->set (beat (0), 100.0, 0.0f, false);
        CHECK (ts.getBeatRateAt (secs (0.0), false) == doctest::Approx (100.0 / 60.0));

        edit->getUndoManager().undo();
        CHECK (ts.getBeatRateAt (secs (0.0), false) == doctest::Approx (2.0));
    }
}

TEST_CASE_FIXTURE (EngineFixture, "Tempo settings: limits and text forms")
{
    auto edit = makeEdit();
    auto& ts = edit->getTempoSequence();
    auto* tempo = ts.getTempo (0);

    struct TempoCase { double bpm; float curve; double storedBpm; float storedCurve; };
    for (auto c : { TempoCase { 500.0, 2.5f, 300.0, 1.0f }, TempoCase { 5.0, -7.0f, 20.0, -1.0f },
                    TempoCase { 133.0, 0.25f, 133.0, 0.25f } })
    {
        tempo->set (beat (0), c.bpm, c.curve, false);
        CHECK (tempo->getBpm() == c.storedBpm);
        CHECK (tempo->getCurve() == c.storedCurve);
    }

    auto* sig = ts.getTimeSig (0);
    struct SigCase { const char* text; bool accepted; const char* result; };
    for (auto c : { SigCase { "7/8", true, "7/8" }, SigCase { "12 / 8", true, "12/8" }, SigCase { "5/", false, "12/8" },
                    SigCase { "/4", false, "12/8" }, SigCase { "0/4", false, "12/8" }, SigCase { "3/-2", false, "12/8" },
                    SigCase { "nothing", false, "12/8" }, SigCase { "3/x", false, "12/8" } })
    {
        CAPTURE (c.text);
        CHECK (sig->setFromText (c.text) == c.accepted);
        CHECK (sig->getAsText() == c.result);
    }

    CHECK (ts.toBeats (secs (1.0)).inBeats() > 0.0);
    CHECK (! sig->setSignature (4, 0));
    CHECK (sig->denominator.get() == 8);
}

TEST_CASE_FIXTURE (EngineFixture, "Tempo sequence: inserting, removing and moving changes")
{
    auto edit = makeEdit();
    auto& ts = edit->getTempoSequence();
    auto* um = &edit->getUndoManager();

    // 120 bpm: 1.7 s is beat 3.4 (rounds to 3), 1.8 s is beat 3.6 (rounds to 4).
    CHECK (ts.insertTempo (secs (1.7), um)->getStartBeat() == beat (3));
    CHECK (ts.insertTempo (secs (1.8), um)->getStartBeat() == beat (4));
    CHECK (ts.getNumTempos() == 3);

    ts.removeTempo (0, false);
    CHECK (ts.getNumTempos() == 3);
    ts.removeTemposBetween ({ secs (0.0), secs (100.0) }, false);
    CHECK (ts.getNumTempos() == 1);

    auto sig = ts.insertTimeSig (secs (2.0), um);
    CHECK (sig->getStartBeat() == beat (4));
    CHECK (ts.insertTimeSig (secs (2.0), um) == sig);
    CHECK (ts.getNumTimeSigs() == 2);
    ts.insertTimeSig (secs (6.0), um);

    struct ShiftCase { double start, delta; bool snap; double expected; };
    for (auto c : { ShiftCase { 4.0, 20.0, false, 11.0 }, ShiftCase { 4.0, -20.0, false, 1.0 },
                    ShiftCase { 6.0, 0.6, true, 7.0 }, ShiftCase { 6.0, 0.4, true, 6.0 } })
    {
        ts.getTimeSig (1)->startBeat = beat (c.start);
        ts.shiftTimeSig (1, BeatDuration::fromBeats (c.delta), c.snap);
        CHECK (ts.getTimeSig (1)->getStartBeat().inBeats() == c.expected);
    }

    // 3/4 from beat 4 in a 120 bpm map: bar 1 starts there.
    ts.getTimeSig (1)->startBeat = beat (4);
    ts.getTimeSig (1)->setSignature (3, 4);
    auto bb = ts.toBarsAndBeats (secs (5.0));
    CHECK (bb.bars == 3);
    CHECK (bb.beats == doctest::Approx (0.0));
}

TEST_CASE_FIXTURE (EngineFixture, "Pitch sequence: key changes, names and order")
{
    auto edit = makeEdit();
    auto& ps = edit->getPitchSequence();
    auto* first = ps.getPitch (0);

    struct NameCase { int pitch; bool sharp; const char* name; };
    for (auto c : { NameCase { 61, true, "C#" }, NameCase { 61, false, "Db" }, NameCase { 70, false, "Bb" },
                    NameCase { 128, true, "" }, NameCase { -1, true, "" } })
    {
        first->pitch = c.pitch;
        first->accidentalsSharp = c.sharp;
        CHECK (first->getName() == c.name);
    }

    first->setPitch (-5);   CHECK (first->pitch.get() == 0);
    first->setPitch (300);  CHECK (first->pitch.get() == 127);
    first->setPitch (60);

    auto second = ps.insertPitch (beat (4), 64);
    CHECK (ps.getNumPitches() == 2);
    CHECK (ps.insertPitch (beat (4), 200) == second);
    CHECK (second->pitch.get() == 127);
    second->setPitch (64);

    // Beat 6 is 3 s at 120 bpm; the new key copies the pitch in force only.
    second->accidentalsSharp = false;
    auto third = ps.insertPitch (secs (3.0));
    CHECK (third->pitch.get() == 64);
    CHECK (third->accidentalsSharp.get());

    third->setStartBeat (beat (8));
    second->setStartBeat (beat (10));
    CHECK (ps.getPitch (1) == third.get());
    CHECK (ps.getPitch (2) == second.get());

    ps.shiftPitch (*ps.getPitch (0), BeatDuration::fromBeats (3), false);
    CHECK (ps.getPitch (0)->startBeat.get() == beat (0));
    ps.shiftPitch (*third, BeatDuration::fromBeats (-100), false);
    CHECK (third->startBeat.get() == beat (0));

    CHECK (ps.getPitch (2)->getPosition().getLength().inSeconds() == doctest::Approx (1.0));
}
