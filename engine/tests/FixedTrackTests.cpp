#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct FixedTrackFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

        FixedTrackFixture()
        {
            REQUIRE (edit != nullptr);
            engine->getPluginManager().createBuiltInType<TestPlugin>();
        }

        TempoTrack& tempoTrack() const
        {
            REQUIRE (edit->getTempoTrack() != nullptr);
            return *edit->getTempoTrack();
        }

        TempoSequence& tempos() const   { return edit->getTempoSequence(); }
        PitchSequence& pitches() const  { return edit->getPitchSequence(); }

        double beatOfTempo (int i) const    { return tempos().getTempo (i)->getStartBeat().inBeats(); }
        double beatOfTimeSig (int i) const  { return tempos().getTimeSig (i)->getStartBeat().inBeats(); }
        double beatOfPitch (int i) const    { return pitches().getPitch (i)->startBeat.get().inBeats(); }
    };
}

//==============================================================================
TEST_CASE ("An automation track is named after the parameter it shows")
{
    FixedTrackFixture f;
    auto* audio = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (audio != nullptr);
    audio->setName ("Drums");
    REQUIRE (audio->pluginList.insertPlugin (VolumeAndPanPlugin::create(), 0) != nullptr);
    auto* volume = audio->getVolumePlugin();
    REQUIRE (volume != nullptr);

    auto* automation = f.edit->insertNewAutomationTrack (TrackInsertPoint (*audio, false), nullptr);
    REQUIRE (automation != nullptr);

    // A stored name is not what the track shows.
    automation->setName ("Stored");
    CHECK (automation->getName().isEmpty());
    CHECK (automation->getSelectableDescription() == "Automation");

    automation->setCurrentlyShownAutoParam (volume->getAutomatableParameter (0));
    REQUIRE (automation->getShownParameter() != nullptr);
    CHECK (automation->getName() == "Drums >> Volume & Pan Plugin >> Volume");
    CHECK (automation->getSelectableDescription() == "Automation - \"Drums >> Volume & Pan Plugin >> Volume\"");
}

TEST_CASE ("The master track's plug-in list is the edit's master plug-in list")
{
    FixedTrackFixture f;
    auto* master = f.edit->getMasterTrack();
    REQUIRE (master != nullptr);

    auto& masterPlugins = f.edit->getMasterPluginList();
    REQUIRE (masterPlugins.insertPlugin (makeTestPluginState ("Chain"), -1) != nullptr);
    REQUIRE (master->getAllPlugins().size() == 1);
    CHECK (master->getAllPlugins()[0] == masterPlugins[0]);

    // Inserting through the master track writes into the edit's master plug-ins.
    REQUIRE (master->pluginList.insertPlugin (makeTestPluginState ("Second"), -1) != nullptr);
    CHECK (masterPlugins.size() == 2);
    CHECK (f.edit->state.getChildWithName (IDs::MASTERPLUGINS).getNumChildren() == 2);
    CHECK (master->state.getChildWithName (IDs::PLUGIN).isValid() == false);
    CHECK (master->containsPlugin (masterPlugins[1]));
}

TEST_CASE ("The chord track warns about overlapping chords beyond a small tolerance")
{
    struct Case
    {
        const char* name;
        double startA, lengthA, startB, lengthB;
        bool warns;
    };

    const Case cases[] =
    {
        { "touching",                                   0.0, 2.0,     2.0,     2.0,     false },
        { "overlap within the tolerance",               0.0, 2.0,     1.99995, 2.0,     false },
        { "overlap just beyond the tolerance",          0.0, 2.0,     1.9998,  2.0,     true },
        { "second clip inside the first",               0.0, 4.0,     1.0,     1.0,     true },
        { "earlier clip listed second",                 2.0, 2.0,     0.0,     2.5,     true },
        { "apart",                                      0.0, 1.0,     3.0,     1.0,     false },
        { "short clip: half its length is the tolerance", 0.0, 1.0,   0.99996, 0.0001,  false },
        { "short clip overlapping beyond its half",     0.0, 1.0,     0.99992, 0.0001,  true },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        FixedTrackFixture f;
        auto* chords = f.edit->getChordTrack();
        REQUIRE (chords != nullptr);

        for (auto [start, length] : { std::pair { c.startA, c.lengthA }, std::pair { c.startB, c.lengthB } })
            chords->state.appendChild (juce::ValueTree (IDs::CHORDCLIP, { { IDs::start, start }, { IDs::length, length } }), nullptr);

        REQUIRE (chords->getClips().size() == 2);

        if (c.warns)
            CHECK (chords->getOverlapWarning() == "This track contains overlapping chords. Portions of some chord are ignored.");
        else
            CHECK (chords->getOverlapWarning().isEmpty());
    }
}

TEST_CASE ("The tempo track's items are the time signatures and key changes in time order")
{
    FixedTrackFixture f;
    auto& track = f.tempoTrack();

    // At 120 bpm a beat lasts 0.5 s: a time signature at 4 s (beat 8) and a key
    // change at the same beat, besides the first time signature and key at 0.
    auto sig = f.tempos().insertTimeSig (TimePosition::fromSeconds (4.0), nullptr);
    REQUIRE (sig != nullptr);
    auto key = f.pitches().insertPitch (BeatPosition::fromBeats (8.0), 62);
    REQUIRE (key != nullptr);
    f.tempos().updateTempoDataIfNeeded();

    const auto items = track.getAllTrackItems();
    REQUIRE (track.getNumTrackItems() == 4);
    REQUIRE (items.size() == 4);

    CHECK (items[0]->type == TrackItem::Type::timeSig);
    CHECK (items[1]->type == TrackItem::Type::pitch);
    CHECK (items[2] == sig.get());
    CHECK (items[3] == key.get());

    for (int i = 0; i < items.size(); ++i)
    {
        CHECK (track.getTrackItem (i) == items[i]);
        CHECK (track.indexOfTrackItem (items[i]) == i);
    }

    CHECK (track.getTrackItem (-1) == nullptr);
    CHECK (track.getTrackItem (4) == nullptr);

    // A track item that is neither a time signature nor a key change is not found.
    auto* audio = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (audio != nullptr);
    audio->state.appendChild (juce::ValueTree (IDs::AUDIOCLIP, { { IDs::start, 0.0 }, { IDs::length, 1.0 } }), nullptr);
    REQUIRE (audio->getClips().size() == 1);
    CHECK (track.indexOfTrackItem (audio->getClips()[0]) == -1);

    // The first items span 0..4 s (up to the next of their kind), the last ones 4..5 s.
    struct Case { double time; int index; };

    for (auto [time, index] : { Case { 0.0, 0 }, Case { 2.0, 1 }, Case { 4.0, 2 }, Case { 4.5, 3 }, Case { 5.0, 4 } })
    {
        CAPTURE (time);
        CHECK (track.getIndexOfNextTrackItemAt (TimePosition::fromSeconds (time)) == index);
        CHECK (track.getNextTrackItemAt (TimePosition::fromSeconds (time)) == track.getTrackItem (index));
    }
}

TEST_CASE ("Inserting space into the tempo track moves the later tempo, time-signature and key changes")
{
    FixedTrackFixture f;
    auto& ts = f.tempos();
    auto& ps = f.pitches();

    // 120 bpm from beat 0 and 60 bpm from beat 8 (4 s); time signatures at beats 0
    // and 16 (12 s); keys at beats 0 and 12 (8 s).
    REQUIRE (ts.insertTempoAtBeat (BeatPosition::fromBeats (8.0), 60.0, 0.0f, nullptr) != nullptr);
    REQUIRE (ts.getNumTempos() == 2);
    REQUIRE (ts.insertTimeSig (TimePosition::fromSeconds (12.0), nullptr) != nullptr);
    REQUIRE (ps.insertPitch (BeatPosition::fromBeats (12.0), 64) != nullptr);
    ts.updateTempoDataIfNeeded();
    REQUIRE (f.beatOfTimeSig (1) == doctest::Approx (16.0));

    SUBCASE ("at time 0 every change but the first of each kind moves")
    {
        // Two seconds at 120 bpm are four beats.
        f.tempoTrack().insertSpaceIntoTrack (TimePosition(), TimeDuration::fromSeconds (2.0));
        ts.updateTempoDataIfNeeded();

        CHECK (f.beatOfTempo (0) == doctest::Approx (0.0));
        CHECK (f.beatOfTempo (1) == doctest::Approx (12.0));
        CHECK (f.beatOfTimeSig (0) == doctest::Approx (0.0));
        CHECK (f.beatOfTimeSig (1) == doctest::Approx (20.0));
        CHECK (f.beatOfPitch (0) == doctest::Approx (0.0));
        CHECK (f.beatOfPitch (1) == doctest::Approx (16.0));
    }

    SUBCASE ("the amount in beats follows the tempo in force at the time")
    {
        // At 6 s the tempo is 60 bpm: two seconds are two beats. Only changes at or
        // after 6 s move.
        f.tempoTrack().insertSpaceIntoTrack (TimePosition::fromSeconds (6.0), TimeDuration::fromSeconds (2.0));
        ts.updateTempoDataIfNeeded();

        CHECK (f.beatOfTempo (1) == doctest::Approx (8.0));
        CHECK (f.beatOfTimeSig (1) == doctest::Approx (18.0));
        CHECK (f.beatOfPitch (1) == doctest::Approx (14.0));
    }

    SUBCASE ("a length of 0 moves nothing")
    {
        f.tempoTrack().insertSpaceIntoTrack (TimePosition(), TimeDuration());
        ts.updateTempoDataIfNeeded();

        CHECK (f.beatOfTempo (1) == doctest::Approx (8.0));
        CHECK (f.beatOfTimeSig (1) == doctest::Approx (16.0));
        CHECK (f.beatOfPitch (1) == doctest::Approx (12.0));
    }

    SUBCASE ("a tempo change is not pushed past the next one")
    {
        REQUIRE (ts.insertTempoAtBeat (BeatPosition::fromBeats (10.0), 90.0, 0.0f, nullptr) != nullptr);
        REQUIRE (ts.getNumTempos() == 3);
        ts.updateTempoDataIfNeeded();

        // A huge length takes the last tempo to the last possible beat; the one
        // before it stops at that beat instead of passing it.
        f.tempoTrack().insertSpaceIntoTrack (TimePosition::fromSeconds (4.0), TimeDuration::fromSeconds (1.0e9));
        ts.updateTempoDataIfNeeded();

        CHECK (f.beatOfTempo (0) == doctest::Approx (0.0));
        CHECK (f.beatOfTempo (1) == doctest::Approx (134217727.0));
        CHECK (f.beatOfTempo (2) == doctest::Approx (134217727.0));
    }
}
