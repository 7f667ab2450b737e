#include <doctest/doctest.h>

#include "engine/tests/support/MidiClipTestSupport.h"

#include "engine/midi/SelectedMidiEvents.h"
#include "engine/model/edit/QuantisationType.h"
#include "engine/selection/SelectionManager.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** One MIDI clip from 0 s to 8 s (16 beats at 120 bpm) and a selection over it. */
    struct SelectionFixture : public MidiClipFixture
    {
        SelectionFixture()
            : clip (addClip (0.0, 8.0)),
              selection (juce::Array<MidiClip*> { &clip })
        {
        }

        juce::UndoManager* um()           { return &edit->getUndoManager(); }
        MidiList& list()                  { return clip.getSequence(); }

        MidiNote& note (double start, double length = 1.0, int pitch = 60)
        {
            return *list().addNote (pitch, start, length, 100, 0, um());
        }

        MidiControllerEvent& controller (double beat, int value = 64)
        {
            return *list().addControllerEvent (1, value, beat, um());
        }

        MidiSysexEvent& sysex (double beat)
        {
            const juce::uint8 data[] = { 0xf0, 0x7e, 0x01, 0xf7 };
            return *list().addSysExEvent (juce::MidiMessage (data, 4), beat, um());
        }

        std::vector<double> controllerBeats()
        {
            std::vector<double> beats;

            for (auto* k : list().getControllerEvents())
                beats.push_back (k->getBeatPosition());

            return beats;
        }

        MidiClip& clip;
        SelectionManager sm { *engine };
        SelectionManager otherManager { *engine };
        SelectedMidiEvents selection;
    };
}

//==============================================================================
TEST_CASE ("SelectedMidiEvents: adding events keeps one kind at a time and refuses events no clip holds")
{
    SelectionFixture f;
    auto& n1 = f.note (0.0);
    auto& n2 = f.note (2.0);
    auto& k = f.controller (1.0);

    MidiList stray;
    auto* strayNote = stray.addNote (60, 0.0, 1.0, 100, 0, nullptr);

    CHECK (f.selection.getSelectableDescription() == "MIDI Events");
    CHECK (f.selection.getClipForEvent (&n1) == &f.clip);
    CHECK (f.selection.getClipForEvent (strayNote) == nullptr);

    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &n1 }, false, false);
    REQUIRE (f.sm.isSelected (&f.selection));

    SUBCASE ("a note the clips do not hold is ignored without notification")
    {
        const auto changes = f.sm.getChangeCount();
        f.selection.addSelectedEvent (strayNote, true);
        CHECK (f.selection.getSelectedNotes() == juce::Array<MidiNote*> { &n1 });
        CHECK (f.sm.getChangeCount() == changes);
    }

    SUBCASE ("a note already selected, or one with the same state, is not added twice")
    {
        f.selection.addSelectedEvent (&n1, true);
        f.selection.addSelectedEvent (&n2, true);
        f.selection.addSelectedEvent (&n2, true);
        CHECK (f.selection.getSelectedNotes() == juce::Array<MidiNote*> { &n1, &n2 });
    }

    SUBCASE ("without addToCurrent the notes are replaced")
    {
        f.selection.addSelectedEvent (&n2, false);
        CHECK (f.selection.getSelectedNotes() == juce::Array<MidiNote*> { &n2 });
        CHECK (f.sm.isSelected (&f.selection));
    }

    SUBCASE ("adding a controller event empties the notes and refreshes the manager")
    {
        const auto changes = f.sm.getChangeCount();
        f.selection.addSelectedEvent (&k, true);
        CHECK (f.selection.getSelectedNotes().isEmpty());
        CHECK (f.selection.getSelectedControllerEvents() == juce::Array<MidiControllerEvent*> { &k });
        CHECK (f.sm.getChangeCount() > changes);
        CHECK (f.sm.isSelected (&f.selection));

        // ... and adding a note empties the controller events again.
        f.selection.addSelectedEvent (&n2, true);
        CHECK (f.selection.getSelectedControllerEvents().isEmpty());
        CHECK (f.selection.getSelectedNotes() == juce::Array<MidiNote*> { &n2 });
    }

    SUBCASE ("clearing the notes with no note given withdraws the selection")
    {
        f.otherManager.select (&f.selection, true);
        f.selection.addSelectedEvent (static_cast<MidiNote*> (nullptr), false);
        CHECK_FALSE (f.selection.anythingSelected());
        CHECK_FALSE (f.sm.isSelected (&f.selection));
        CHECK_FALSE (f.otherManager.isSelected (&f.selection));
    }
}

TEST_CASE ("SelectedMidiEvents: setSelected mixes kinds only when allowed")
{
    SelectionFixture f;
    auto& n = f.note (0.0);
    auto& k = f.controller (1.0);
    auto& s = f.sysex (2.0);

    struct Case { bool allowMixed; bool keepsNotes; };

    for (auto c : { Case { true, true }, Case { false, false } })
    {
        CAPTURE (c.allowMixed);
        f.sm.deselectAll();
        f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &n }, false, false);

        f.selection.setSelected (f.sm, juce::Array<MidiControllerEvent*> { &k }, true, c.allowMixed);
        CHECK (f.selection.getSelectedControllerEvents() == juce::Array<MidiControllerEvent*> { &k });
        CHECK (f.selection.getSelectedNotes().isEmpty() != c.keepsNotes);

        f.selection.setSelected (f.sm, juce::Array<MidiSysexEvent*> { &s }, true, c.allowMixed);
        CHECK (f.selection.getSelectedSysexEvents() == juce::Array<MidiSysexEvent*> { &s });
        CHECK (f.selection.getSelectedControllerEvents().isEmpty() != c.keepsNotes);

        CHECK (f.sm.getNumObjectsSelected() == 1);
        CHECK (f.sm.getSelectedObject (0) == &f.selection);
    }

    SUBCASE ("an empty list with nothing else selected withdraws it from every manager")
    {
        f.otherManager.select (&f.selection);
        f.selection.setSelected (f.sm, juce::Array<MidiSysexEvent*>(), false, false);
        CHECK_FALSE (f.selection.anythingSelected());
        CHECK_FALSE (f.sm.isSelected (&f.selection));
        CHECK_FALSE (f.otherManager.isSelected (&f.selection));
    }

    SUBCASE ("deselecting it in a manager empties it")
    {
        f.sm.deselectAll();
        CHECK_FALSE (f.selection.anythingSelected());
    }
}

TEST_CASE ("SelectedMidiEvents: events leave the selection when removed, deleted or out of the clips")
{
    SelectionFixture f;
    auto& n1 = f.note (0.0);
    auto& n2 = f.note (2.0);
    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &n1, &n2 }, false, false);
    f.otherManager.select (&f.selection);

    SUBCASE ("removing the last event withdraws the selection from every manager")
    {
        f.selection.removeSelectedEvent (&n1);
        CHECK (f.sm.isSelected (&f.selection));
        f.selection.removeSelectedEvent (&n2);
        CHECK_FALSE (f.sm.isSelected (&f.selection));
        CHECK_FALSE (f.otherManager.isSelected (&f.selection));
    }

    SUBCASE ("a note whose state leaves the list is dropped before it is deleted")
    {
        f.edit->getUndoManager().beginNewTransaction();
        f.list().removeNote (n1, f.um());
        CHECK (f.selection.getSelectedNotes() == juce::Array<MidiNote*> { &n2 });

        f.edit->getUndoManager().undo();
        CHECK (f.selection.getSelectedNotes().size() == 1);
    }

    SUBCASE ("setClips without the note's clip drops the note silently")
    {
        auto& other = f.addClip (10.0, 2.0);
        const auto changes = f.sm.getChangeCount();
        f.selection.setClips ({ &other });
        CHECK (f.selection.getSelectedNotes().isEmpty());
        CHECK (f.sm.getChangeCount() == changes);
        CHECK (f.selection.getClips() == juce::Array<MidiClip*> { &other });
    }

    SUBCASE ("changing the clip's take clears the managers that show its selection")
    {
        f.clip.selectedEvents = &f.selection;
        f.clip.currentTake = 1;
        CHECK (f.sm.getNumObjectsSelected() == 0);
        CHECK (f.otherManager.getNumObjectsSelected() == 0);
        f.clip.selectedEvents = nullptr;
    }
}

//==============================================================================
TEST_CASE ("SelectedMidiEvents: moving transposes with clamping and writes quantised positions")
{
    SelectionFixture f;
    auto& low = f.note (1.1, 1.0, 60);
    auto& top = f.note (3.0, 0.5, 127);
    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &low, &top }, false, false);

    SUBCASE ("without quantisation positions stay")
    {
        f.selection.moveEvents ({}, {}, 1);
        CHECK (low.getNoteNumber() == 61);
        CHECK (top.getNoteNumber() == 127);
        CHECK (low.getStartBeat() == doctest::Approx (1.1));
        CHECK (low.getLengthBeats() == doctest::Approx (1.0));
    }

    SUBCASE ("a quantising clip snaps starts and ends")
    {
        f.clip.getQuantisation().typeName = "1 beat";
        f.clip.getQuantisation().setProportion (1.0f);
        f.selection.moveEvents ({}, {}, 0);
        CHECK (low.getStartBeat() == doctest::Approx (1.0));
        CHECK (low.getEndBeat() == doctest::Approx (2.0));
    }

    SUBCASE ("a time move and a length change, undone in one step")
    {
        f.edit->getUndoManager().beginNewTransaction();
        f.selection.moveEvents (TimeDuration::fromSeconds (0.5), TimeDuration::fromSeconds (0.25), -2);
        CHECK (low.getStartBeat() == doctest::Approx (2.1));
        CHECK (low.getLengthBeats() == doctest::Approx (1.5));
        CHECK (top.getStartBeat() == doctest::Approx (4.0));
        CHECK (top.getNoteNumber() == 125);

        f.edit->getUndoManager().undo();
        CHECK (low.getStartBeat() == doctest::Approx (1.1));
        CHECK (top.getNoteNumber() == 127);
    }

    SUBCASE ("a move before the clip content holds starts at 0")
    {
        f.selection.moveEvents (TimeDuration::fromSeconds (-5.0), {}, 0);
        CHECK (low.getStartBeat() == 0.0);
    }
}

TEST_CASE ("SelectedMidiEvents: moving with the controller lock carries the data under the notes")
{
    SelectionFixture f;
    auto& n = f.note (2.0, 1.0);
    f.controller (1.0, 1);      // before the note: stays
    f.controller (2.0, 2);      // under the note: moves
    f.controller (2.5, 3);      // under the note: moves
    f.controller (3.5, 4);      // at the destination, not moved: deleted
    f.controller (6.0, 5);      // far away: stays

    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &n }, false, false);

    SUBCASE ("lock on")
    {
        f.selection.isCCLockEnabled = [] { return true; };
        f.selection.moveEvents (TimeDuration::fromSeconds (0.5), {}, 0);
        CHECK (n.getStartBeat() == doctest::Approx (3.0));
        CHECK (f.controllerBeats() == std::vector<double> { 1.0, 3.0, 3.5, 6.0 });

        std::vector<int> values;

        for (auto* k : f.list().getControllerEvents())
            values.push_back (k->getControllerValue());

        CHECK (values == std::vector<int> { 1, 2, 3, 5 });
    }

    SUBCASE ("lock off leaves the controllers alone")
    {
        f.selection.isCCLockEnabled = [] { return false; };
        f.selection.moveEvents (TimeDuration::fromSeconds (0.5), {}, 0);
        CHECK (f.controllerBeats() == std::vector<double> { 1.0, 2.0, 2.5, 3.5, 6.0 });
    }
}

TEST_CASE ("SelectedMidiEvents: moving selected controller and sysex events")
{
    SelectionFixture f;
    auto& k1 = f.controller (1.0, 1);
    auto& k2 = f.controller (2.0, 2);
    f.controller (3.0, 3);      // not selected, lies at k2's destination: not removed

    SUBCASE ("controllers move by the first one's offset and keep their selection")
    {
        f.selection.setSelected (f.sm, juce::Array<MidiControllerEvent*> { &k1, &k2 }, false, false);
        f.selection.moveEvents (TimeDuration::fromSeconds (0.5), {}, 0);
        CHECK (k1.getBeatPosition() == doctest::Approx (2.0));
        CHECK (k2.getBeatPosition() == doctest::Approx (3.0));
        CHECK (f.controllerBeats().size() == 3);
        CHECK (f.selection.getSelectedControllerEvents().size() == 2);
    }

    SUBCASE ("sysex events move in time but not below 0")
    {
        auto& s = f.sysex (1.0);
        f.selection.setSelected (f.sm, juce::Array<MidiSysexEvent*> { &s }, false, false);
        f.selection.moveEvents (TimeDuration::fromSeconds (1.0), TimeDuration::fromSeconds (1.0), 5);
        CHECK (s.getBeatPosition() == doctest::Approx (3.0));
        f.selection.moveEvents (TimeDuration::fromSeconds (-10.0), {}, 0);
        CHECK (s.getBeatPosition() == 0.0);
        CHECK (f.controllerBeats() == std::vector<double> { 1.0, 2.0, 3.0 });
    }
}

TEST_CASE ("SelectedMidiEvents: copying controller data leaves the source and clears the destination")
{
    SelectionFixture f;
    f.controller (1.0, 1);
    f.controller (1.5, 2);
    f.controller (3.0, 9);      // destination of the one at 1.0

    SelectedMidiEvents::moveControllerData ({ &f.clip }, nullptr, true, 2.0,
                                            TimePosition::fromSeconds (0.5), TimePosition::fromSeconds (1.0));

    CHECK (f.controllerBeats() == std::vector<double> { 1.0, 1.5, 3.0, 3.5 });

    for (auto* k : f.list().getControllerEvents())
        CHECK (k->getControllerValue() != 9);
}

TEST_CASE ("SelectedMidiEvents: nudging moves notes one snap step and transposes")
{
    struct Case { double firstStart; int direction; double expectedStart; };

    for (auto c : { Case { 2.0, 1, 3.0 }, Case { 2.5, 1, 3.0 }, Case { 2.0, -1, 1.0 }, Case { 2.5, -1, 2.0 } })
    {
        CAPTURE (c.firstStart);
        CAPTURE (c.direction);

        SelectionFixture f;
        auto& first = f.note (c.firstStart, 1.0, 60);
        auto& second = f.note (5.25, 0.5, 126);
        f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &first, &second }, false, false);

        f.selection.nudge (TimecodeSnapType (TimecodeType::beats, 9), c.direction, 3);

        const auto offset = c.expectedStart - c.firstStart;
        CHECK (first.getStartBeat() == doctest::Approx (c.expectedStart));
        CHECK (second.getStartBeat() == doctest::Approx (5.25 + offset));
        CHECK (second.getLengthBeats() == doctest::Approx (0.5));
        CHECK (first.getNoteNumber() == 63);
        CHECK (second.getNoteNumber() == 127);
    }
}

TEST_CASE ("SelectedMidiEvents: velocity, colour and the selected range")
{
    SelectionFixture f;
    auto& a = f.note (2.0, 1.0);
    auto& b = f.note (4.0, 2.0);
    auto& s = f.sysex (8.0);

    f.selection.setSelected (f.sm, juce::Array<MidiSysexEvent*> { &s }, false, false);
    CHECK (f.selection.getSelectedRange().isEmpty());
    CHECK (f.selection.getSelectedRange().getStart() == TimePosition());

    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &b, &a }, false, false);
    const auto range = f.selection.getSelectedRange();
    CHECK (range.getStart().inSeconds() == doctest::Approx (1.0));
    CHECK (range.getEnd().inSeconds() == doctest::Approx (3.0));

    f.selection.setNoteColour (200);
    f.selection.setNoteVelocity (-5);
    CHECK (a.getColour() == 127);
    CHECK (b.getColour() == 127);
    CHECK (a.getVelocity() == 0);
    CHECK ((int) b.state.getProperty (IDs::v) == 0);

    f.selection.setNoteVelocity (300);
    CHECK (a.getVelocity() == 127);
}

TEST_CASE ("SelectedMidiEvents: a clip with an attached selection plays only its held notes")
{
    SelectionFixture f;
    auto& a = f.note (0.0, 1.0, 60);
    f.note (2.0, 1.0, 64);

    auto playedPitches = [&f]
    {
        std::vector<int> pitches;
        const auto seq = f.list().createPlaybackSequence (f.clip, MidiList::PlaybackTimeBase::listBeats, false);

        for (const auto* e : seq)
            if (e->message.isNoteOn())
                pitches.push_back (e->message.getNoteNumber());

        return pitches;
    };

    CHECK (playedPitches() == std::vector<int> { 60, 64 });

    f.clip.selectedEvents = &f.selection;
    CHECK (playedPitches().empty());        // attached but not held by any manager

    f.selection.setSelected (f.sm, juce::Array<MidiNote*> { &a }, false, false);
    CHECK (playedPitches() == std::vector<int> { 60 });

    f.sm.deselectAll();
    CHECK (playedPitches().empty());

    f.clip.selectedEvents = nullptr;
    CHECK (playedPitches() == std::vector<int> { 60, 64 });
}
