#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/clips/ChordClip.h"
#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct GlobalClipFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

        ClipTrack& markerTrack()
        {
            REQUIRE (edit->getMarkerTrack() != nullptr);
            return *edit->getMarkerTrack();
        }

        ClipTrack& chordTrack()
        {
            REQUIRE (edit->getChordTrack() != nullptr);
            return *edit->getChordTrack();
        }

        template <typename ClipType>
        ClipType& add (ClipTrack& track, juce::ValueTree v, double start = 0.0)
        {
            if (! v.hasProperty (IDs::start))
                v.setProperty (IDs::start, start, nullptr);

            v.setProperty (IDs::length, 1.0, nullptr);
            track.state.appendChild (v, &edit->getUndoManager());

            for (auto* c : track.getClips())
                if (c->state == v)
                    if (auto* typed = dynamic_cast<ClipType*> (c))
                        return *typed;

            FAIL ("no clip of the expected kind for the node");
            throw std::runtime_error ("unreachable");
        }

        /** A marker clip node as a freshly inserted marker has it, or with a stored number. */
        MarkerClip& addMarker (double start, const juce::String& name = "New Marker", int number = -1)
        {
            juce::ValueTree v (IDs::MARKERCLIP);
            v.setProperty (IDs::name, name, nullptr);

            if (number >= 0)
                v.setProperty (IDs::markerID, number, nullptr);

            return add<MarkerClip> (markerTrack(), v, start);
        }

        ChordClip& addChord (juce::ValueTree v = juce::ValueTree (IDs::CHORDCLIP), double start = 0.0)
        {
            return add<ChordClip> (chordTrack(), v, start);
        }
    };

    struct ChangeCounter : public SelectableListener
    {
        explicit ChangeCounter (Selectable& s) : target (s)     { target.addSelectableListener (this); }
        ~ChangeCounter() override                               { if (Selectable::isStillAlive (&target)) target.removeSelectableListener (this); }

        void selectableObjectChanged (Selectable*) override         { ++changes; }
        void selectableObjectAboutToBeDeleted (Selectable*) override {}

        Selectable& target;
        int changes = 0;
    };

    float hueOf (juce::Colour c)    { return c.getHue(); }
}

//==============================================================================
TEST_CASE ("Marker clip: new markers take the first free number and are named after it")
{
    GlobalClipFixture f;

    auto& first = f.addMarker (0.0);
    CHECK (first.getMarkerID() == 1);
    CHECK (first.getName() == "Marker 1");
    CHECK ((int) first.state.getProperty (IDs::markerID) == 1);

    f.addMarker (1.0, "Two", 2);
    f.addMarker (2.0, "Four", 4);

    auto& next = f.addMarker (3.0);
    CHECK (next.getMarkerID() == 3);
    CHECK (next.getName() == "Marker 3");

    // Only the name of a freshly inserted marker is replaced.
    auto& named = f.addMarker (4.0, "Bridge");
    CHECK (named.getMarkerID() == 5);
    CHECK (named.getName() == "Bridge");
}

TEST_CASE ("Marker clip: stored numbers survive loading and duplicates are repaired on request")
{
    GlobalClipFixture f;

    auto& seven = f.addMarker (0.0, "Marker 7", 7);
    auto& two = f.addMarker (1.0, "Marker 2", 2);
    auto& duplicate = f.addMarker (2.0, "Outro", 7);

    CHECK (seven.getMarkerID() == 7);
    CHECK (duplicate.getMarkerID() == 7);

    // The property panel sets 2's number to 7 and then renumbers the others.
    two.setMarkerID (7);
    CHECK (two.getName() == "Marker 7");
    f.edit->getMarkerManager().resolveDuplicateNumbers (two, true);

    CHECK (two.getMarkerID() == 7);
    CHECK (seven.getMarkerID() == 8);
    CHECK (seven.getName() == "Marker 8");
    CHECK (duplicate.getMarkerID() == 9);
    CHECK (duplicate.getName() == "Outro");
}

TEST_CASE ("Marker clip: setMarkerID renames only a default name")
{
    GlobalClipFixture f;

    struct Case { const char* name; int number; int newNumber; const char* expectedName; };

    for (auto c : { Case { "Marker 3", 3, 9, "Marker 9" },
                    Case { "Intro", 3, 9, "Intro" },
                    Case { "Marker 4", 3, 9, "Marker 4" } })
    {
        CAPTURE (c.name);
        auto& m = f.addMarker (0.0, c.name, c.number);
        m.setMarkerID (c.newNumber);
        CHECK (m.getMarkerID() == c.newNumber);
        CHECK (m.getName() == c.expectedName);
        CHECK ((int) m.state.getProperty (IDs::markerID) == c.newNumber);
    }

    SUBCASE ("a number change reaches the cached value and undoes as one")
    {
        auto& m = f.addMarker (0.0, "Marker 3", 3);
        f.edit->getUndoManager().beginNewTransaction();
        m.setMarkerID (6);
        f.edit->getUndoManager().undo();
        CHECK (m.getMarkerID() == 3);
        CHECK (m.getName() == "Marker 3");
    }
}

TEST_CASE ("Marker clip: the sync type picks the default colour and refreshes property panels")
{
    GlobalClipFixture f;
    SelectionManager sm (*f.engine);

    auto& m = f.addMarker (0.0);
    CHECK (m.getDefaultColour() == getDefaultClipColourForHue (1.0f / 9.0f));
    CHECK (m.getColour() == m.getDefaultColour());
    CHECK (m.getDefaultColour().getAlpha() == 255);

    const int before = sm.getChangeCount();
    m.setSyncType (Clip::syncAbsolute);
    CHECK (sm.getChangeCount() > before);
    CHECK (hueOf (m.getDefaultColour()) == doctest::Approx (0.0f));
    CHECK (m.getDefaultColour() == getDefaultClipColourForHue (0.0f));

    m.setSyncType (Clip::syncBarsBeats);
    CHECK (hueOf (m.getDefaultColour()) == doctest::Approx (1.0f / 9.0f));

    CHECK (m.getSelectableDescription() == "Marker Clip - \"Marker 1\"");
}

TEST_CASE ("Chord and marker clips: owners, MIDI, mute and speed")
{
    GlobalClipFixture f;

    juce::ValueTree chordState (IDs::CHORDCLIP), markerState (IDs::MARKERCLIP);
    chordState.setProperty (IDs::speed, 2.0, nullptr);
    markerState.setProperty (IDs::speed, 2.0, nullptr);

    auto& chord = f.addChord (chordState);
    auto& marker = f.add<MarkerClip> (f.markerTrack(), markerState);

    CHECK (chord.getSpeedRatio() == 1.0);
    CHECK ((double) chord.state.getProperty (IDs::speed) == 1.0);
    CHECK (marker.getSpeedRatio() == 1.0);
    CHECK ((double) marker.state.getProperty (IDs::speed) == 1.0);

    auto* audioTrack = getTracksOfType<AudioTrack> (*f.edit, true).getFirst();
    REQUIRE (audioTrack != nullptr);

    CHECK (chord.canBeAddedTo (f.chordTrack()));
    CHECK_FALSE (chord.canBeAddedTo (f.markerTrack()));
    CHECK_FALSE (chord.canBeAddedTo (*audioTrack));
    CHECK (marker.canBeAddedTo (f.markerTrack()));
    CHECK_FALSE (marker.canBeAddedTo (f.chordTrack()));
    CHECK_FALSE (marker.canBeAddedTo (*audioTrack));

    for (Clip* c : { (Clip*) &chord, (Clip*) &marker })
    {
        c->setMuted (true);
        CHECK_FALSE (c->isMuted());
        CHECK_FALSE (c->isMidi());
    }

    CHECK (chord.getDefaultColour() == getDefaultClipColourForHue (1.0f / 9.0f));
    CHECK (chord.getSelectableDescription() == "Chord Clip");
}

TEST_CASE ("Chord clip: default name and progression")
{
    GlobalClipFixture f;

    auto& unnamed = f.addChord();
    CHECK (unnamed.getName() == "Chord");
    CHECK (unnamed.state.getProperty (IDs::name).toString() == "Chord");

    juce::ValueTree named (IDs::CHORDCLIP);
    named.setProperty (IDs::name, "Verse chords", nullptr);
    CHECK (f.addChord (named).getName() == "Verse chords");

    SUBCASE ("a loaded generator without progression gets the chord i")
    {
        juce::ValueTree v (IDs::CHORDCLIP);
        v.appendChild (juce::ValueTree (IDs::PATTERNGENERATOR), nullptr);
        auto& clip = f.addChord (v);

        auto* pg = clip.getPatternGenerator();
        REQUIRE (pg != nullptr);
        CHECK (pg->getState() == v.getChildWithName (IDs::PATTERNGENERATOR));
        CHECK (pg->getProgressionNames (true) == juce::StringArray ("i"));
    }

    SUBCASE ("a loaded progression is kept")
    {
        juce::ValueTree v (IDs::CHORDCLIP);
        v.appendChild (juce::ValueTree (IDs::PATTERNGENERATOR), nullptr);
        auto& clip = f.addChord (v);
        clip.getPatternGenerator()->setChordProgression ({ "iv", "v" });

        // A second clip over a copy of that state reads the stored progression.
        auto copy = v.createCopy();
        copy.removeProperty (IDs::id, nullptr);
        auto& other = f.addChord (copy, 4.0);
        CHECK (other.getPatternGenerator()->getProgressionNames (true) == juce::StringArray ("iv", "v"));
    }
}

TEST_CASE ("Chord clip: the generator follows its PATTERNGENERATOR child through undo and redo")
{
    GlobalClipFixture f;
    auto& clip = f.addChord();
    auto& um = f.edit->getUndoManager();

    CHECK_FALSE (clip.state.getChildWithName (IDs::PATTERNGENERATOR).isValid());

    um.beginNewTransaction();
    auto* pg = clip.getPatternGenerator();
    REQUIRE (pg != nullptr);
    CHECK (pg->getState() == clip.state.getChildWithName (IDs::PATTERNGENERATOR));
    CHECK (pg->getProgressionNames (true) == juce::StringArray ("i"));

    // Asking again neither adds a second child nor replaces the generator.
    CHECK (clip.getPatternGenerator() == pg);
    CHECK (clip.state.getNumChildren() == 1);

    um.beginNewTransaction();
    um.undo();
    CHECK_FALSE (clip.state.getChildWithName (IDs::PATTERNGENERATOR).isValid());

    um.redo();
    auto child = clip.state.getChildWithName (IDs::PATTERNGENERATOR);
    REQUIRE (child.isValid());
    auto* again = clip.getPatternGenerator();
    REQUIRE (again != nullptr);
    CHECK (again->getState() == child);
    CHECK (clip.state.getNumChildren() == 1);
}

TEST_CASE ("Chord clip: a change makes every clip of the edit hear of a new pitch context")
{
    GlobalClipFixture f;
    auto& changedChord = f.addChord();
    auto& otherChord = f.addChord (juce::ValueTree (IDs::CHORDCLIP), 4.0);
    pumpUntil ([&] { return ! otherChord.hasPendingChange(); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ChangeCounter counter (otherChord);

    changedChord.setName ("Changed");
    pumpUntil ([&] { return counter.changes > 0; }, 2000);
    CHECK (counter.changes > 0);

    SUBCASE ("taking a chord off its track tells the others at once")
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        counter.changes = 0;
        CHECK_FALSE (otherChord.hasPendingChange());

        Clip::Ptr keepAlive (&changedChord);
        f.chordTrack().state.removeChild (changedChord.state, nullptr);
        CHECK (otherChord.hasPendingChange());
        CHECK (changedChord.getParent() == nullptr);
    }
}
