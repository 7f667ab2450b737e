#include "engine/midi/MidiList.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    juce::ValueTree sequenceFromXml (const char* xml)
    {
        return juce::ValueTree::fromXml (xml);
    }

    juce::Array<double> startsOf (const juce::Array<MidiNote*>& notes)
    {
        juce::Array<double> result;
        for (auto* n : notes)
            result.add (n->getStartBeat());
        return result;
    }

    juce::Array<double> beatsOf (const juce::Array<MidiControllerEvent*>& events)
    {
        juce::Array<double> result;
        for (auto* e : events)
            result.add (e->getBeatPosition());
        return result;
    }
}

TEST_CASE ("MIDI list: building over stored state")
{
    SUBCASE ("text attributes become numbers and the version is written")
    {
        auto state = sequenceFromXml (R"(<SEQUENCE channelNumber="3">
                                           <NOTE p="60" b="1.5" l="0.5" v="100" c="2" m="1">
                                             <PITCHBEND b="0.25" v="1.5"/>
                                           </NOTE>
                                           <CONTROL b="2" type="7" val="1280" metadata="3"/>
                                           <SYSEX time="4" data="f07e7f0901f7"/>
                                           <OTHER b="9"/>
                                         </SEQUENCE>)");
        MidiList list (state, nullptr);

        CHECK (state[IDs::ver].isInt());
        CHECK ((int) state[IDs::ver] == 1);

        const auto note = state.getChildWithName (IDs::NOTE);
        CHECK (note[IDs::p].isInt());
        CHECK (note[IDs::b].isDouble());
        CHECK (note[IDs::l].isDouble());
        CHECK (note[IDs::v].isInt());
        CHECK (note[IDs::m].isString());                      // flags are left as stored
        CHECK (note.getChild (0)[IDs::v].isDouble());
        CHECK (state.getChildWithName (IDs::CONTROL)[IDs::val].isInt());
        CHECK (state.getChildWithName ("OTHER")[IDs::b].isString());   // other children are kept as they are

        REQUIRE (list.getNotes().size() == 1);
        auto* n = list.getNotes()[0];
        CHECK (n->getNoteNumber() == 60);
        CHECK (n->getStartBeat() == 1.5);
        CHECK (n->getLengthBeats() == 0.5);
        CHECK (n->getVelocity() == 100);
        CHECK (n->getColour() == 2);
        CHECK (n->isMute());

        REQUIRE (list.getControllerEvents().size() == 1);
        CHECK (list.getControllerEvents()[0]->getMetadata() == 3);

        REQUIRE (list.getSysexEvents().size() == 1);
        CHECK (list.getSysexEvents()[0]->getBeatPosition() == 4.0);
        CHECK (list.getSysexEvents()[0]->getMessage().getRawDataSize() == 6);
        CHECK (list.getMidiChannel().getChannelNumber() == 3);
    }

    SUBCASE ("note fields are clamped when read")
    {
        auto state = sequenceFromXml (R"(<SEQUENCE><NOTE p="200" b="-2" l="-1" v="-5" c="300"/></SEQUENCE>)");
        MidiList list (state, nullptr);
        auto* n = list.getNotes()[0];
        CHECK (n->getNoteNumber() == 127);
        CHECK (n->getVelocity() == 0);
        CHECK (n->getColour() == 127);
        CHECK (n->getLengthBeats() == 0.0);
        CHECK (n->getStartBeat() == -2.0);
    }

    SUBCASE ("channel: absent is none, a stored 0 reads as channel 1, values keep their low byte")
    {
        MidiList none;
        CHECK_FALSE (none.getMidiChannel().isValid());

        auto zero = sequenceFromXml (R"(<SEQUENCE channelNumber="0"/>)");
        CHECK (MidiList (zero, nullptr).getMidiChannel().getChannelNumber() == 1);

        auto wide = sequenceFromXml (R"(<SEQUENCE channelNumber="258"/>)");
        CHECK (MidiList (wide, nullptr).getMidiChannel().getChannelNumber() == 2);
    }
}

TEST_CASE ("MIDI list: adding events and undoing them")
{
    juce::UndoManager um;
    MidiList list (juce::ValueTree (IDs::SEQUENCE), &um);

    um.beginNewTransaction();
    auto* note = list.addNote (64, 2.0, -1.0, 90, 1, &um);
    REQUIRE (note != nullptr);
    CHECK ((double) note->state[IDs::l] == 0.0);
    CHECK (list.findNoteForState (note->state) == note);

    auto* cc = list.addControllerEvent (7, 1280, 1.0, &um);
    auto* at = list.addControllerEvent (MidiControllerEvent::aftertouchType, 640, 61, 3.0, &um);
    REQUIRE (cc != nullptr);
    REQUIRE (at != nullptr);
    CHECK (at->getMetadata() == 61);
    CHECK_FALSE (cc->state.hasProperty (IDs::metadata));

    const juce::uint8 bytes[] = { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    auto* sx = list.addSysExEvent (juce::MidiMessage (bytes, 6), 0.5, &um);
    REQUIRE (sx != nullptr);
    CHECK (sx->state[IDs::data].toString() == "f07e7f0901f7");
    CHECK (sx->getBeatPosition() == 0.5);

    list.setMidiChannel (MidiChannel (5));
    CHECK ((int) list.getState()[IDs::channelNumber] == 5);

    CHECK (list.getState().getNumChildren() == 4);
    um.undo();
    CHECK (list.getState().getNumChildren() == 0);
    CHECK (list.getNotes().isEmpty());
    CHECK (list.getControllerEvents().isEmpty());
    CHECK (list.getSysexEvents().isEmpty());
    CHECK_FALSE (list.getState().hasProperty (IDs::channelNumber));

    um.redo();
    CHECK (list.getNotes().size() == 1);
    CHECK (list.getControllerEvents().size() == 2);
    CHECK (list.getSysexEvents().size() == 1);
    CHECK (list.getMidiChannel().getChannelNumber() == 5);
}

TEST_CASE ("MIDI list: the sorted views follow the tree")
{
    MidiList list;
    auto seq = list.getState();
    list.addNote (60, 3.0, 1.0, 100, 0, nullptr);
    list.addNote (62, 1.0, 1.0, 100, 0, nullptr);
    list.addControllerEvent (1, 0, 2.0, nullptr);
    list.addControllerEvent (1, 0, 0.5, nullptr);

    CHECK (startsOf (list.getNotes()) == juce::Array<double> { 1.0, 3.0 });
    CHECK (beatsOf (list.getControllerEvents()) == juce::Array<double> { 0.5, 2.0 });

    SUBCASE ("a child inserted before others lands in child order and sorts by beat")
    {
        seq.addChild (juce::ValueTree (IDs::NOTE, { { IDs::p, 50 }, { IDs::b, 2.0 }, { IDs::l, 1.0 } }), 0, nullptr);
        CHECK (startsOf (list.getNotes()) == juce::Array<double> { 1.0, 2.0, 3.0 });
    }

    SUBCASE ("a velocity change re-reads without re-sorting; a start change re-sorts")
    {
        const auto& before = list.getNotes();
        auto* first = before[0];
        first->state.setProperty (IDs::v, 20, nullptr);
        CHECK (first->getVelocity() == 20);
        CHECK (&list.getNotes() == &before);
        CHECK (list.getNotes()[0] == first);

        first->state.setProperty (IDs::b, 5.0, nullptr);
        CHECK (startsOf (list.getNotes()) == juce::Array<double> { 3.0, 5.0 });
    }

    SUBCASE ("system-exclusive data changes re-read the message; time changes re-sort")
    {
        const juce::uint8 a[] = { 0xf0, 0x01, 0xf7 };
        list.addSysExEvent (juce::MidiMessage (a, 3), 2.0, nullptr);
        list.addSysExEvent (juce::MidiMessage (a, 3), 1.0, nullptr);
        auto* late = list.getSysexEvents()[1];
        late->state.setProperty (IDs::data, "f00203f7", nullptr);
        CHECK (late->getMessage().getRawDataSize() == 4);
        CHECK (late->getBeatPosition() == 2.0);

        late->state.setProperty (IDs::time, 0.0, nullptr);
        CHECK (list.getSysexEvents()[0] == late);

        // Empty data keeps the previous bytes and takes the new time.
        late->state.setProperty (IDs::data, "", nullptr);
        late->state.setProperty (IDs::time, 0.25, nullptr);
        CHECK (late->getMessage().getRawDataSize() == 4);
        CHECK (late->getBeatPosition() == 0.25);
    }

    SUBCASE ("children of other kinds and grandchildren make no events")
    {
        seq.appendChild (juce::ValueTree (IDs::SYSEX), nullptr);
        seq.getChild (0).appendChild (juce::ValueTree (IDs::NOTE), nullptr);
        CHECK (list.getNotes().size() == 2);
        CHECK (list.getControllerEvents().size() == 2);
        CHECK (list.getSysexEvents().size() == 1);
    }

    SUBCASE ("removing a child deletes its event")
    {
        seq.removeChild (0, nullptr);
        CHECK (startsOf (list.getNotes()) == juce::Array<double> { 1.0 });
    }
}

TEST_CASE ("MIDI list: copying lists")
{
    juce::UndoManager um;
    MidiList source;
    source.setMidiChannel (MidiChannel (4));
    source.addNote (60, 0.0, 1.0, 100, 0, nullptr);
    source.addControllerEvent (64, 16256, 1.0, nullptr);

    MidiList target (juce::ValueTree (IDs::SEQUENCE), &um);
    target.addNote (70, 4.0, 1.0, 100, 0, nullptr);
    target.setImportedName ("old");

    um.beginNewTransaction();
    target.copyFrom (source, &um);
    CHECK (target.getImportedName().isEmpty());
    CHECK (target.getMidiChannel().getChannelNumber() == 4);
    REQUIRE (target.getNotes().size() == 1);
    CHECK (target.getNotes()[0]->getNoteNumber() == 60);
    CHECK (target.getControllerEvents().size() == 1);
    CHECK (target.getNotes()[0]->state != source.getNotes()[0]->state);   // deep copies

    um.undo();
    REQUIRE (target.getNotes().size() == 1);
    CHECK (target.getNotes()[0]->getNoteNumber() == 70);

    target.copyFrom (target, &um);   // copying onto itself changes nothing
    CHECK (target.getNotes().size() == 1);

    target.appendEventsFrom (source, nullptr);
    CHECK (target.getNotes().size() == 2);
}

TEST_CASE ("MIDI list: shifting, rescaling and trimming all events")
{
    MidiList list;
    list.addNote (60, 4.0, 2.0, 100, 0, nullptr);
    list.addControllerEvent (7, 0, 4.0, nullptr);
    const juce::uint8 bytes[] = { 0xf0, 0x01, 0xf7 };
    list.addSysExEvent (juce::MidiMessage (bytes, 3), 2.0, nullptr);

    SUBCASE ("shift clamps at zero and keeps note lengths")
    {
        list.shiftAllEvents (nullptr, -10.0);
        CHECK (list.getNotes()[0]->getStartBeat() == 0.0);
        CHECK (list.getNotes()[0]->getLengthBeats() == 2.0);
        CHECK (list.getControllerEvents()[0]->getBeatPosition() == 0.0);
        CHECK (list.getSysexEvents()[0]->getBeatPosition() == 0.0);
        CHECK ((double) list.getSysexEvents()[0]->state[IDs::time] == 0.0);

        list.shiftAllEvents (nullptr, 1.5);
        CHECK (list.getNotes()[0]->getStartBeat() == 1.5);
        CHECK (list.getControllerEvents()[0]->getBeatPosition() == 1.5);
        CHECK (list.getSysexEvents()[0]->getBeatPosition() == 1.5);
    }

    SUBCASE ("rescale scales positions and lengths, ignoring out-of-range factors")
    {
        juce::UndoManager um;
        for (auto factor : { 1.0, 0.001, 1000.0, -2.0 })
        {
            list.rescaleAllEvents (&um, factor);
            CHECK_FALSE (um.canUndo());
        }

        list.rescaleAllEvents (nullptr, 0.5);
        CHECK (list.getNotes()[0]->getStartBeat() == 2.0);
        CHECK (list.getNotes()[0]->getLengthBeats() == 1.0);
        CHECK (list.getControllerEvents()[0]->getBeatPosition() == 2.0);
        CHECK (list.getSysexEvents()[0]->getBeatPosition() == 1.0);
    }

    SUBCASE ("trim cuts overlapping notes and removes events outside the range")
    {
        MidiList t;
        t.addNote (60, 0.5, 1.5, 100, 0, nullptr);        // 0.5..2 becomes 1..2
        t.addNote (61, 2.99995, 1.0, 100, 0, nullptr);    // starts at the end: removed
        t.addNote (62, 0.0, 1.00005, 100, 0, nullptr);    // ends at the start: removed
        t.addNote (63, 2.0, 4.0, 100, 0, nullptr);        // 2..6 becomes 2..3
        t.addControllerEvent (1, 0, 3.0, nullptr);
        t.addControllerEvent (1, 0, 1.0, nullptr);
        t.addControllerEvent (1, 0, 0.5, nullptr);
        t.addSysExEvent (juce::MidiMessage (bytes, 3), 3.5, nullptr);

        juce::UndoManager um;
        t.trimToRange (&um, 1.0, 3.0);

        REQUIRE (t.getNotes().size() == 2);
        CHECK (t.getNotes()[0]->getNoteNumber() == 60);
        CHECK (t.getNotes()[0]->getStartBeat() == 1.0);
        CHECK (t.getNotes()[0]->getLengthBeats() == doctest::Approx (1.0));
        CHECK (t.getNotes()[1]->getEndBeat() == doctest::Approx (3.0));
        CHECK (beatsOf (t.getControllerEvents()) == juce::Array<double> { 1.0 });
        CHECK (t.getSysexEvents().isEmpty());

        um.undo();
        CHECK (t.getNotes().size() == 4);
        CHECK (t.getControllerEvents().size() == 3);
        CHECK (t.getSysexEvents().size() == 1);
    }
}

TEST_CASE ("MIDI list: controller ramps and range removal")
{
    struct Row { int type; int from; int to; double start; double end; double interval; juce::Array<double> beats; juce::Array<int> values; };

    const Row rows[] =
    {
        { 7, 0, 16256, 0.0, 4.0, 0.25,
          { 0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75, 3, 3.25, 3.5, 3.75, 4 },
          { 0, 1016, 2032, 3048, 4064, 5080, 6096, 7112, 8128, 9144, 10160, 11176, 12192, 13208, 14224, 15240, 16256 } },
        { 7, 1280, 1280, 0.0, 4.0, 0.25, { 0, 2, 4 }, { 1280, 1280, 1280 } },
        { 7, 0, 1280, 2.0, 2.0, 0.25, { 2, 2 }, { 0, 1280 } },
        { MidiControllerEvent::pitchWheelType, 8192, 8196, 0.0, 1.0, 0.25, { 0, 0.25, 0.5, 0.75, 1 }, { 8192, 8193, 8194, 8195, 8196 } },
    };

    for (auto& r : rows)
    {
        CAPTURE (r.to);
        MidiList list;
        list.addControllerRamp (r.type, r.from, r.to, nullptr, r.start, r.end, r.interval);

        juce::Array<double> beats;
        juce::Array<int> values;
        for (const auto& child : list.getState())
        {
            beats.add (child[IDs::b]);
            values.add (child[IDs::val]);
            CHECK ((int) child[IDs::type] == r.type);
        }

        CHECK (beats == r.beats);
        CHECK (values == r.values);
    }

    MidiList list;
    list.addControllerEvent (7, 0, 1.0, nullptr);
    list.addControllerEvent (7, 0, 2.0, nullptr);
    list.addControllerEvent (7, 0, 3.0, nullptr);
    list.addControllerEvent (10, 0, 2.0, nullptr);
    list.removeControllersInRange (7, nullptr, 1.0, 3.0);
    CHECK (beatsOf (list.getControllerEvents()) == juce::Array<double> { 2.0, 3.0 });
    CHECK (list.getControllerEvents()[0]->getType() == 10);
}

TEST_CASE ("MIDI list: controller names and value descriptions")
{
    CHECK (MidiControllerEvent::getControllerTypeName (7) == "Volume (coarse)");
    CHECK (MidiControllerEvent::getControllerTypeName (3).isEmpty());
    CHECK (MidiControllerEvent::getControllerTypeName (4097) == "Program Change");
    CHECK (MidiControllerEvent::getControllerTypeName (4101) == "Pitch Wheel");
    CHECK (MidiControllerEvent::getControllerTypeName (4098) == "(Unnamed)");
    CHECK (MidiControllerEvent::getControllerTypeName (5000) == "(Unnamed)");

    struct Row { int type; int value; const char* text; };

    const Row rows[] =
    {
        { 4101, 16383, "Pitch Wheel: +100%" },
        { 4101, 8192,  "Pitch Wheel: 0%" },
        { 4101, 0,     "Pitch Wheel: -100%" },
        { 4101, 12288, "Pitch Wheel: +50%" },
        { 3,    1280,  "Controller Number 3 - 10" },
        { 7,    12800, "Volume (coarse) - 100" },
        { 4100, 640,   "Aftertouch - 5" },
        { 4103, 1280,  "Channel Pressure - 10" },
        { 4097, 0,     "Bank 1: 1 - Acoustic Grand Piano" },
        { 4097, 16384, "Bank 1: 129 - " },
        { 5000, 1280,  "10" },
    };

    for (auto& r : rows)
    {
        CAPTURE (r.type);
        CAPTURE (r.value);
        MidiControllerEvent e (MidiControllerEvent::createControllerEventStateWithMetadata (r.type, r.value, 0, 0.0));
        CHECK (e.getLevelDescription() == juce::String (r.text));
    }
}

TEST_CASE ("MIDI notes: setters write only changes, through the undo manager")
{
    juce::UndoManager um;
    MidiList list (juce::ValueTree (IDs::SEQUENCE), &um);
    auto* note = list.addNote (60, 1.0, 1.0, 100, 0, nullptr);

    um.beginNewTransaction();
    note->setStartAndLength (-2.0, 0.0, &um);
    CHECK ((double) note->state[IDs::b] == 0.0);
    CHECK ((double) note->state[IDs::l] == doctest::Approx (1.0 / 960.0));

    um.beginNewTransaction();
    note->setStartAndLength (-2.0, 0.0, &um);
    note->setVelocity (100, &um);
    note->setMute (false, &um);
    CHECK_FALSE (um.canRedo());
    CHECK (um.getNumActionsInCurrentTransaction() == 0);

    note->setVelocity (300, &um);
    CHECK ((int) note->state[IDs::v] == 127);
    note->setMute (true, &um);
    CHECK ((bool) note->state[IDs::m]);

    um.undo();
    CHECK (note->getVelocity() == 100);
    CHECK_FALSE (note->isMute());

    const auto copy = MidiNote::createCopyWithPosition (*note, 8.0, 0.5);
    CHECK ((double) copy[IDs::b] == 8.0);
    CHECK ((double) copy[IDs::l] == 0.5);
    CHECK ((double) note->state[IDs::b] == 0.0);
}
