#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/QuantisationType.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    TimePosition secs (double s)    { return TimePosition::fromSeconds (s); }

    // 120 bpm, 4/4: a beat is 0.5 s, so a quarter-beat grid line every 0.125 s.
    struct QuantiseFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));

        static QuantisationType make (const char* type, float proportion = 1.0f, bool noteOffs = true)
        {
            QuantisationType q;
            q.typeName = type;
            q.setProportion (proportion);
            q.quantiseNoteOffs = noteOffs;
            return q;
        }
    };

    struct Note { double on, off; };

    juce::MidiMessageSequence makeNotes (std::initializer_list<Note> notes)
    {
        juce::MidiMessageSequence seq;
        int pitch = 60;

        for (auto& n : notes)
        {
            seq.addEvent (juce::MidiMessage::noteOn (1, pitch, (juce::uint8) 100), n.on);
            seq.addEvent (juce::MidiMessage::noteOff (1, pitch), n.off);
            ++pitch;
        }

        seq.updateMatchedPairs();
        return seq;
    }

    // The (on, off) times of each note in pitch order.
    std::vector<Note> notesOf (const juce::MidiMessageSequence& seq)
    {
        std::map<int, Note> byPitch;

        for (auto* e : seq)
            if (e->message.isNoteOn())
                byPitch[e->message.getNoteNumber()] = { e->message.getTimeStamp(),
                                                        e->noteOffObject != nullptr ? e->noteOffObject->message.getTimeStamp() : -1.0 };

        std::vector<Note> result;

        for (auto& [pitch, note] : byPitch)
            result.push_back (note);

        return result;
    }

    bool isSorted (const juce::MidiMessageSequence& seq)
    {
        for (int i = 1; i < seq.getNumEvents(); ++i)
            if (seq.getEventTime (i) < seq.getEventTime (i - 1))
                return false;

        return true;
    }
}

TEST_CASE ("Quantisation: the grid is found from the digits of its name")
{
    struct Case { const char* name; int index; double fraction; };

    const Case cases[] =
    {
        { "1/2 bar",   11, 0.5 },
        { "1/16",      4,  1.0 / 16.0 },
        { "1/16 beat", 4,  1.0 / 16.0 },
        { "1/24 beat", 3,  1.0 / 24.0 },
        { "1/9",       6,  1.0 / 9.0 },
        { "1 beat",    12, 1.0 },
        { "1/5 beat",  0,  0.0 },
        { "(none)",    0,  0.0 },
        { "",          0,  0.0 },
        { "quarter",   0,  0.0 },
    };

    for (auto& c : cases)
    {
        QuantisationType q;
        q.typeName = c.name;
        CAPTURE (c.name);
        CHECK (q.typeIndex == c.index);
        CHECK (q.fractionOfBeat == c.fraction);
    }

    SUBCASE ("the table name is reported, not the stored one")
    {
        QuantisationType q;
        q.typeName = "1/2 bar";
        CHECK (q.getTypeName (false) == "1/2 beat");
        CHECK (q.typeName.get() == "1/2 bar");
    }

    SUBCASE ("each row's snap grid is the same grid")
    {
        CHECK (QuantisationType::getRow (1).snapLevel == 3);
        CHECK (QuantisationType::getRow (3).triplets);
        CHECK (QuantisationType::getRow (3).snapLevel == 4);
        CHECK (QuantisationType::getRow (12).snapLevel == 9);
        CHECK (QuantisationType::getRow (99).name == juce::String ("(none)"));
    }

    auto names = QuantisationType::getAvailableQuantiseTypes (false);
    REQUIRE (names.size() == QuantisationType::numTypes);
    CHECK (names[0] == "(none)");
    CHECK (names[4] == "1/16 beat");
    CHECK (names[12] == "1 beat");
}

TEST_CASE ("Quantisation: binding to the element, copies and undo")
{
    juce::UndoManager um;
    juce::ValueTree state (IDs::QUANTISATION);
    QuantisationType q (state, &um);

    CHECK (q.proportion.get() == 1.0f);
    CHECK (q.quantiseNoteOffs.get());

    SUBCASE ("the strength is held to 0..1")
    {
        q.setProportion (1.7f);
        CHECK (q.proportion.get() == 1.0f);
        q.setProportion (-1.0f);
        CHECK (q.proportion.get() == 0.0f);
        CHECK ((float) state[IDs::amount] == 0.0f);
    }

    SUBCASE ("a change of the type attribute, and its undo, re-derive the grid")
    {
        state.setProperty (IDs::type, "1/8 beat", &um);
        CHECK (q.typeIndex == 7);

        um.beginNewTransaction();
        q.typeName = "1/3 beat";
        CHECK (q.typeIndex == 10);

        um.undo();
        CHECK (q.typeIndex == 7);
        CHECK (q.fractionOfBeat == 1.0 / 8.0);
    }

    SUBCASE ("a copy lives on its own copy of the element")
    {
        q.typeName = "1/4 beat";
        QuantisationType copy (q);
        CHECK (copy.typeIndex == 9);

        copy.typeName = "1/8";
        CHECK (copy.typeIndex == 7);
        CHECK (q.typeIndex == 9);
        CHECK (state[IDs::type].toString() == "1/4 beat");
    }

    SUBCASE ("assignment takes the grid and strength, not the note-off flag")
    {
        QuantisationType other;
        other.typeName = "1/6 beat";
        other.setProportion (0.25f);
        other.quantiseNoteOffs = false;

        q = other;
        CHECK (q.typeIndex == 8);
        CHECK (q.proportion.get() == 0.25f);
        CHECK (q.quantiseNoteOffs.get());
        CHECK (state[IDs::type].toString() == "1/6 beat");
        CHECK (um.canUndo());
    }
}

TEST_CASE_FIXTURE (QuantiseFixture, "Quantisation: rounding single times")
{
    struct Case { const char* type; float proportion; double time; double nearestTime; double upTime; };

    const Case cases[] =
    {
        { "1/4 beat", 1.0f, 0.1,    0.125,  0.125 },
        { "1/4 beat", 1.0f, 0.0625, 0.0,    0.125 },   // half-way rounds to the earlier line
        { "1/4 beat", 1.0f, 0.25,   0.25,   0.25 },    // on a line stays when rounding up
        { "1/4 beat", 0.5f, 0.1,    0.1125, 0.1125 },  // beat 0.2 -> beat 0.225
        { "1/4 beat", 0.0f, 0.1,    0.1,    0.1 },
        { "1 beat",   1.0f, 0.76,   1.0,    1.0 },
        { "1/3 beat", 1.0f, 0.1,    0.5 / 3.0, 0.5 / 3.0 },
        { "(none)",   1.0f, 0.1234, 0.1234, 0.1234 },
    };

    for (auto& c : cases)
    {
        auto q = make (c.type, c.proportion);
        CAPTURE (c.type);
        CAPTURE (c.time);
        CHECK (q.roundToNearest (secs (c.time), *edit).inSeconds() == doctest::Approx (c.nearestTime));
        CHECK (q.roundUp (secs (c.time), *edit).inSeconds() == doctest::Approx (c.upTime));
    }
}

TEST_CASE_FIXTURE (QuantiseFixture, "Quantisation: quantising a sequence")
{
    SUBCASE ("note-ons go to the nearest line, note-offs up, and no note collapses")
    {
        auto seq = makeNotes ({ { 0.02, 0.30 }, { 0.26, 0.27 }, { 0.49, 0.499 } });
        make ("1/4 beat").quantiseSequence (seq, *edit, secs (0.0));

        const auto notes = notesOf (seq);
        REQUIRE (notes.size() == 3);
        CHECK (notes[0].on == doctest::Approx (0.0));
        CHECK (notes[0].off == doctest::Approx (0.375));
        CHECK (notes[1].on == doctest::Approx (0.25));
        CHECK (notes[1].off == doctest::Approx (0.375));
        // start and end both fell on 0.5: the end moves one line on
        CHECK (notes[2].on == doctest::Approx (0.5));
        CHECK (notes[2].off == doctest::Approx (0.625));
    }

    SUBCASE ("a note-off is pulled towards the grid once, not twice")
    {
        auto seq = makeNotes ({ { 0.0, 0.2 } });
        make ("1/4 beat", 0.5f).quantiseSequence (seq, *edit, secs (0.0));

        const auto notes = notesOf (seq);
        CHECK (notes[0].on == doctest::Approx (0.0));
        CHECK (notes[0].off == doctest::Approx (0.225));
    }

    SUBCASE ("without note-off quantising a note keeps its length")
    {
        auto seq = makeNotes ({ { 0.1, 0.3 } });
        make ("1/4 beat", 1.0f, false).quantiseSequence (seq, *edit, secs (0.0));

        const auto notes = notesOf (seq);
        CHECK (notes[0].on == doctest::Approx (0.125));
        CHECK (notes[0].off == doctest::Approx (0.325));
    }

    SUBCASE ("times are relative to the sequence start")
    {
        auto seq = makeNotes ({ { 0.02, 0.2 } });
        make ("1/4 beat").quantiseSequence (seq, *edit, secs (0.05));

        const auto notes = notesOf (seq);
        CHECK (notes[0].on == doctest::Approx (0.075));
        CHECK (notes[0].off == doctest::Approx (0.2));
    }

    SUBCASE ("the sequence is in time order afterwards, other events stay put")
    {
        juce::MidiMessageSequence seq;
        seq.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0.05);
        seq.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0.06);
        seq.addEvent (juce::MidiMessage::noteOff (1, 60), 0.3);
        seq.addEvent (juce::MidiMessage::noteOff (1, 72), 0.31);     // a note-off without its note-on
        seq.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 0.33);  // a note-on used as a note-off
        seq.updateMatchedPairs();

        make ("1/4 beat").quantiseSequence (seq, *edit, secs (0.0));

        REQUIRE (seq.getNumEvents() == 5);
        CHECK (isSorted (seq));
        CHECK (seq.getEventPointer (0)->message.isNoteOn());
        CHECK (seq.getEventTime (0) == doctest::Approx (0.0));
        CHECK (seq.getEventPointer (1)->message.isController());
        CHECK (seq.getEventTime (1) == doctest::Approx (0.05));
        CHECK (seq.getEventTime (2) == doctest::Approx (0.375));
        CHECK (seq.getEventTime (3) == doctest::Approx (0.375));
        CHECK (seq.getEventTime (4) == doctest::Approx (0.375));
        CHECK (seq.getEventPointer (0)->noteOffObject != nullptr);
    }

    SUBCASE ("no grid, no strength or no events change nothing")
    {
        for (auto q : { make ("(none)"), make ("1/5 beat"), make ("1/4 beat", 0.0f) })
        {
            auto seq = makeNotes ({ { 0.02, 0.3 } });
            q.quantiseSequence (seq, *edit, secs (0.0));
            CHECK (seq.getEventTime (0) == 0.02);
            CHECK (seq.getEventTime (1) == 0.3);
        }

        juce::MidiMessageSequence empty;
        make ("1/4 beat").quantiseSequence (empty, *edit, secs (0.0));
        CHECK (empty.getNumEvents() == 0);
    }
}
