#include "engine/midi/MidiList.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    juce::MidiMessage at (juce::MidiMessage m, double t)
    {
        m.setTimeStamp (t);
        return m;
    }

    juce::MidiMessage sysex (std::initializer_list<juce::uint8> body, double t)
    {
        juce::Array<juce::uint8> data (body);
        return juce::MidiMessage::createSysExMessage (data.getRawDataPointer(), data.size()).withTimeStamp (t);
    }

    juce::MidiMessageSequence sequenceOf (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiMessageSequence s;
        for (auto& m : messages)
            s.addEvent (m);
        s.updateMatchedPairs();
        return s;
    }

    /** A temporary file that is deleted with the object. */
    struct TempFile
    {
        explicit TempFile (const juce::String& suffix = ".mid")
            : file (juce::File::createTempFile (suffix)) {}
        ~TempFile() { file.deleteFile(); }
        juce::File file;
    };

    void writeMidiFile (const juce::File& f, const juce::MidiFile& mf)
    {
        f.deleteFile();
        juce::FileOutputStream out (f);
        REQUIRE (out.openedOk());
        REQUIRE (mf.writeTo (out, 1));
    }

    struct Imported
    {
        bool ok = false;
        juce::String error;
        juce::OwnedArray<MidiList> lists;
        juce::Array<double> beats, bpms;
        juce::Array<int> nums, dens;
        double length = -1.0;
    };

    std::unique_ptr<Imported> import (const juce::File& f, bool asExpression = false)
    {
        auto r = std::make_unique<Imported>();
        r->ok = MidiList::readSeparateTracksFromFile (f, r->lists, r->beats, r->bpms, r->nums, r->dens,
                                                      r->length, asExpression, &r->error);
        return r;
    }

    juce::MidiMessage timeSig (int num, int denExponent, double tick)
    {
        const juce::uint8 data[] = { 0xff, 0x58, 0x04, (juce::uint8) num, (juce::uint8) denExponent, 24, 8 };
        return juce::MidiMessage (data, 7, tick);
    }

    juce::MidiMessage tempo (int microsPerQuarter, double tick)
    {
        const juce::uint8 data[] = { 0xff, 0x51, 0x03, (juce::uint8) (microsPerQuarter >> 16),
                                     (juce::uint8) (microsPerQuarter >> 8), (juce::uint8) microsPerQuarter };
        return juce::MidiMessage (data, 6, tick);
    }
}

TEST_CASE ("Sequence import: notes, controllers and names of the list's channel")
{
    SUBCASE ("matched and unmatched notes")
    {
        MidiList list;
        list.setMidiChannel (MidiChannel (1));
        list.importMidiSequence (sequenceOf ({ at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0),
                                               at (juce::MidiMessage::noteOff (1, 60), 2.5),
                                               at (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 3.0),
                                               at (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), 3.0) }), nullptr);

        REQUIRE (list.getNotes().size() == 2);
        CHECK (list.getNotes()[0]->getStartBeat() == 1.0);
        CHECK (list.getNotes()[0]->getLengthBeats() == 1.5);
        CHECK (list.getNotes()[0]->getVelocity() == 100);
        CHECK (list.getNotes()[1]->getLengthBeats() == 0.0);
        CHECK (list.getImportedName() == "channel 1");
    }

    SUBCASE ("controller kinds are stored in their type space")
    {
        MidiList list;
        list.setMidiChannel (MidiChannel (3));
        list.importMidiSequence (sequenceOf ({ at (juce::MidiMessage::controllerEvent (3, 7, 100), 0.0),
                                               at (juce::MidiMessage::aftertouchChange (3, 61, 5), 0.5),
                                               at (juce::MidiMessage::channelPressureChange (3, 10), 1.0),
                                               at (juce::MidiMessage::pitchWheel (3, 8192), 1.5),
                                               at (juce::MidiMessage::programChange (3, 0), 2.0),
                                               at (juce::MidiMessage::programChange (3, 40), 2.5) }), nullptr);

        const auto& events = list.getControllerEvents();
        REQUIRE (events.size() == 6);
        const int expected[][3] = { { 7, 12800, 0 }, { 4100, 640, 61 }, { 4103, 1280, 0 },
                                    { 4101, 8192, 0 }, { 4097, 0, 0 }, { 4097, 40 * 128, 0 } };
        for (int i = 0; i < 6; ++i)
        {
            CAPTURE (i);
            CHECK (events[i]->getType() == expected[i][0]);
            CHECK (events[i]->getControllerValue() == expected[i][1]);
            CHECK (events[i]->getMetadata() == expected[i][2]);
        }

        // The first program change names the list; later ones do not.
        CHECK (list.getImportedName() == "Acoustic Grand Piano");
    }

    SUBCASE ("drums, track names and system exclusive name the list; the last one wins")
    {
        MidiList drums;
        drums.setMidiChannel (MidiChannel (10));
        drums.importMidiSequence (sequenceOf ({ at (juce::MidiMessage::textMetaEvent (3, "Kit"), 0.0),
                                                at (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 1.0) }), nullptr);
        CHECK (drums.getImportedName() == "Drums");

        MidiList named;
        named.setMidiChannel (MidiChannel (10));
        named.importMidiSequence (sequenceOf ({ at (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0.0),
                                                at (juce::MidiMessage::textMetaEvent (3, "Kit"), 1.0) }), nullptr);
        CHECK (named.getImportedName() == "Kit");

        MidiList noChannel;
        noChannel.importMidiSequence (sequenceOf ({ sysex ({ 0x7e, 0x01 }, 0.5),
                                                    at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1.0) }), nullptr);
        CHECK (noChannel.getImportedName() == "SysEx");
        CHECK (noChannel.getNotes().isEmpty());
        REQUIRE (noChannel.getSysexEvents().size() == 1);
        CHECK (noChannel.getSysexEvents()[0]->state[IDs::data].toString() == "f07e01f7");
    }
}

TEST_CASE ("MPE import: notes carry their own expression")
{
    auto noteOn = [] (int ch, int note, int vel, double t) { return at (juce::MidiMessage::noteOn (ch, note, (juce::uint8) vel), t); };
    auto noteOff = [] (int ch, int note, int vel, double t) { return at (juce::MidiMessage::noteOff (ch, note, (juce::uint8) vel), t); };
    auto pressure = [] (int ch, int value, double t) { return at (juce::MidiMessage::channelPressureChange (ch, value), t); };

    SUBCASE ("pressure points are recorded from the note start")
    {
        MidiList list;
        list.importFromMPESequence (sequenceOf ({ noteOn (2, 60, 100, 0.0), pressure (2, 50, 0.5),
                                                  pressure (2, 70, 1.0), noteOff (2, 60, 0, 2.0) }), nullptr);

        REQUIRE (list.getNotes().size() == 1);
        const auto note = list.getNotes()[0]->state;
        CHECK ((int) note[IDs::p] == 60);
        CHECK ((int) note[IDs::v] == 100);
        CHECK ((double) note[IDs::b] == 0.0);
        CHECK ((double) note[IDs::l] == 2.0);
        CHECK ((int) note[IDs::c] == 0);
        CHECK_FALSE (note.hasProperty (IDs::lift));

        REQUIRE (note.getNumChildren() == 4);
        CHECK (note.getChild (0).hasType (IDs::PRESSURE));
        CHECK ((double) note.getChild (0)[IDs::b] == 0.0);
        CHECK (note.getChild (1).hasType (IDs::PITCHBEND));
        CHECK ((double) note.getChild (1)[IDs::v] == 0.0);
        CHECK (note.getChild (2).hasType (IDs::PRESSURE));
        CHECK ((double) note.getChild (2)[IDs::b] == 0.5);
        CHECK ((double) note.getChild (2)[IDs::v] == doctest::Approx ((50 << 7) / 16383.0));
        CHECK ((double) note.getChild (3)[IDs::b] == 1.0);
    }

    SUBCASE ("overlapping notes on different channels keep their own expression, written in release order")
    {
        MidiList list;
        list.importFromMPESequence (sequenceOf ({ noteOn (2, 60, 100, 0.0), noteOn (3, 64, 90, 1.0),
                                                  pressure (3, 40, 1.5), noteOff (3, 64, 64, 2.0),
                                                  pressure (2, 20, 2.5), noteOff (2, 60, 0, 4.0) }), nullptr);

        const auto seq = list.getState();
        REQUIRE (seq.getNumChildren() == 2);
        const auto shortNote = seq.getChild (0);
        const auto longNote = seq.getChild (1);
        CHECK ((int) shortNote[IDs::p] == 64);
        CHECK ((int) shortNote[IDs::lift] == 64);
        CHECK (shortNote.getNumChildren() == 3);
        CHECK ((double) shortNote.getChild (2)[IDs::b] == 0.5);
        CHECK ((int) longNote[IDs::p] == 60);
        CHECK (longNote.getNumChildren() == 3);
        CHECK ((double) longNote.getChild (2)[IDs::b] == 2.5);
    }

    SUBCASE ("a centre timbre is written because only exactly 0.5 is left out")
    {
        MidiList list;
        list.importFromMPESequence (sequenceOf ({ at (juce::MidiMessage::controllerEvent (2, 74, 64), 0.0),
                                                  noteOn (2, 60, 100, 0.0), noteOff (2, 60, 0, 1.0) }), nullptr);
        REQUIRE (list.getNotes().size() == 1);
        const auto note = list.getNotes()[0]->state;
        CHECK ((double) note[IDs::timb] == doctest::Approx (8192.0 / 16383.0));
        CHECK ((double) note[IDs::timb] != 0.5);
        CHECK_FALSE (note.hasProperty (IDs::bend));
    }

    SUBCASE ("notes still held at the end are closed at the last event, not dropped")
    {
        MidiList list;
        list.importFromMPESequence (sequenceOf ({ noteOn (2, 60, 100, 0.0), noteOn (3, 62, 100, 1.0),
                                                  noteOff (3, 62, 0, 2.0), pressure (2, 30, 3.0) }), nullptr);
        REQUIRE (list.getNotes().size() == 2);
        CHECK (list.getNotes()[0]->getNoteNumber() == 60);
        CHECK (list.getNotes()[0]->getLengthBeats() == 3.0);
        CHECK_FALSE (list.getNotes()[0]->state.hasProperty (IDs::lift));
    }

    SUBCASE ("ordinary events and names alongside the notes")
    {
        MidiList list;
        list.importFromMPESequence (sequenceOf ({ at (juce::MidiMessage::programChange (1, 0), 0.0),
                                                  at (juce::MidiMessage::controllerEvent (1, 7, 100), 0.0),
                                                  sysex ({ 0x01 }, 0.5) }), nullptr);
        CHECK (list.getControllerEvents().size() == 2);
        CHECK (list.getSysexEvents().size() == 1);
        CHECK (list.getImportedName() == "SysEx");

        MidiList named;
        named.importFromMPESequence (sequenceOf ({ at (juce::MidiMessage::programChange (1, 0), 0.0) }), nullptr);
        CHECK (named.getImportedName() == "Acoustic Grand Piano");
        CHECK (named.getControllerEvents()[0]->getType() == 4097);
    }
}

TEST_CASE ("MIDI file import: tracks, channels, tempo and signatures")
{
    TempFile tmp;

    juce::MidiMessageSequence track1, track2;
    track1.addEvent (tempo (500000, 0));
    track1.addEvent (timeSig (3, 2, 0));
    track1.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    track1.addEvent (juce::MidiMessage::noteOff (1, 60), 480);
    track1.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 80), 960);
    track1.addEvent (juce::MidiMessage::noteOff (2, 64), 1920);
    track1.addEvent (tempo (400000, 1920));
    track2.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
    track2.addEvent (juce::MidiMessage::noteOff (10, 36), 240);
    const juce::uint8 sx[] = { 0x7e, 0x7f, 0x09, 0x01 };
    track2.addEvent (juce::MidiMessage::createSysExMessage (sx, 4), 2400);
    track1.updateMatchedPairs();
    track2.updateMatchedPairs();

    juce::MidiFile mf;
    mf.setTicksPerQuarterNote (480);
    mf.addTrack (track1);
    mf.addTrack (track2);
    writeMidiFile (tmp.file, mf);

    SUBCASE ("one list per track and channel, system exclusive first")
    {
        auto r = import (tmp.file);
        REQUIRE (r->ok);
        REQUIRE (r->lists.size() == 4);

        CHECK (r->lists[0]->getMidiChannel().getChannelNumber() == 1);
        CHECK (r->lists[1]->getMidiChannel().getChannelNumber() == 2);
        CHECK (r->lists[2]->getMidiChannel().getChannelNumber() == 1);
        CHECK (r->lists[2]->getSysexEvents().size() == 1);
        CHECK (r->lists[2]->getImportedName() == "SysEx");
        CHECK (r->lists[3]->getMidiChannel().getChannelNumber() == 10);
        CHECK (r->lists[3]->getImportedName() == "Drums");

        for (auto* l : r->lists)
            CHECK (l->getSourceFileName() == tmp.file.getFileName());

        REQUIRE (r->lists[1]->getNotes().size() == 1);
        CHECK (r->lists[1]->getNotes()[0]->getStartBeat() == 2.0);
        CHECK (r->lists[1]->getNotes()[0]->getLengthBeats() == 2.0);
        CHECK (r->lists[3]->getNotes()[0]->getLengthBeats() == 0.5);

        CHECK (r->beats == juce::Array<double> { 0.0, 4.0 });
        CHECK (r->bpms[0] == doctest::Approx (120.0));
        CHECK (r->bpms[1] == doctest::Approx (150.0));
        CHECK (r->nums == juce::Array<int> { 3, 3 });
        CHECK (r->dens == juce::Array<int> { 4, 4 });
        CHECK (r->length == doctest::Approx (5.0));

        CHECK (MidiList::fileHasTempoOrTimeSigEvents (tmp.file));
        CHECK_FALSE (MidiList::fileLooksLikeMPE (tmp.file));
    }

    SUBCASE ("as note expression: one list for the whole file")
    {
        auto r = import (tmp.file, true);
        REQUIRE (r->ok);
        REQUIRE (r->lists.size() == 1);
        CHECK (r->lists[0]->getNotes().size() == 3);
        CHECK (r->lists[0]->getSysexEvents().size() == 1);
        CHECK_FALSE (r->lists[0]->getMidiChannel().isValid());
        CHECK (r->length == doctest::Approx (5.0));
    }
}

TEST_CASE ("MIDI file import: signatures scale the tempo, and MPE is recognised")
{
    TempFile tmp;
    juce::MidiMessageSequence t;
    t.addEvent (timeSig (6, 3, 0));
    t.addEvent (timeSig (2, 1, 960));
    t.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 0);
    t.addEvent (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 100), 0);
    t.addEvent (juce::MidiMessage::pitchWheel (2, 9000), 10);
    t.addEvent (juce::MidiMessage::pitchWheel (3, 9000), 10);
    t.addEvent (juce::MidiMessage::noteOff (2, 60), 480);
    t.addEvent (juce::MidiMessage::noteOff (3, 64), 480);

    juce::MidiFile mf;
    mf.setTicksPerQuarterNote (480);
    mf.addTrack (t);
    writeMidiFile (tmp.file, mf);

    auto r = import (tmp.file);
    REQUIRE (r->ok);
    CHECK (r->bpms.size() == 2);
    CHECK (r->bpms[0] == doctest::Approx (60.0));
    CHECK (r->bpms[1] == doctest::Approx (240.0));
    CHECK (r->dens == juce::Array<int> { 8, 2 });
    CHECK (MidiList::fileLooksLikeMPE (tmp.file));

    // Notes on one channel are not MPE, however many channels bend.
    juce::MidiMessageSequence single;
    single.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    for (int ch = 1; ch <= 8; ++ch)
        single.addEvent (juce::MidiMessage::pitchWheel (ch, 9000), 10);
    juce::MidiFile one;
    one.setTicksPerQuarterNote (480);
    one.addTrack (single);
    writeMidiFile (tmp.file, one);
    CHECK_FALSE (MidiList::fileLooksLikeMPE (tmp.file));
    CHECK_FALSE (MidiList::fileHasTempoOrTimeSigEvents (tmp.file));
}

TEST_CASE ("MIDI file import: bad files are refused with a message")
{
    TempFile tmp;

    juce::MidiMessageSequence t;
    t.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    t.addEvent (juce::MidiMessage::noteOff (1, 60), 480);
    juce::MidiFile mf;
    mf.setTicksPerQuarterNote (480);
    mf.addTrack (t);
    writeMidiFile (tmp.file, mf);

    juce::MemoryBlock good;
    REQUIRE (tmp.file.loadFileAsData (good));

    auto writeBytes = [&] (const juce::MemoryBlock& bytes) { REQUIRE (tmp.file.replaceWithData (bytes.getData(), bytes.getSize())); };
    auto withHeaderWord = [&] (int offset, int value)
    {
        juce::MemoryBlock b (good);
        b[(size_t) offset] = (char) (value >> 8);
        b[(size_t) offset + 1] = (char) value;
        return b;
    };

    auto withTimingEvent = [&] (const juce::MidiMessage& m)
    {
        juce::MidiMessageSequence s (t);
        s.addEvent (m);
        juce::MidiFile f;
        f.setTicksPerQuarterNote (480);
        f.addTrack (s);
        writeMidiFile (tmp.file, f);
    };

    SUBCASE ("truncated data")
    {
        writeBytes (juce::MemoryBlock (good.getData(), good.getSize() - 6));
    }

    SUBCASE ("not a MIDI file at all")
    {
        writeBytes (juce::MemoryBlock ("RIFF----WAVEfmt ", 16));
    }

    SUBCASE ("a time format of zero ticks per quarter note")
    {
        writeBytes (withHeaderWord (12, 0));
    }

    SUBCASE ("an SMPTE time format with an unknown frame rate")
    {
        writeBytes (withHeaderWord (12, (0x100 - 13) << 8 | 40));
    }

    SUBCASE ("a tempo of zero")
    {
        withTimingEvent (tempo (0, 0));
    }

    SUBCASE ("a signature with an out-of-range denominator exponent")
    {
        withTimingEvent (timeSig (4, 31, 0));
    }

    SUBCASE ("a signature with numerator zero")
    {
        withTimingEvent (timeSig (0, 2, 0));
    }

    auto r = import (tmp.file);
    CHECK_FALSE (r->ok);
    CHECK (r->error.isNotEmpty());
    CHECK (r->lists.isEmpty());

    CHECK_FALSE (MidiList::readSeparateTracksFromFile (tmp.file.getSiblingFile ("missing-file.mid"), r->lists, r->beats,
                                                       r->bpms, r->nums, r->dens, r->length, false));
}

TEST_CASE ("MIDI file import: SMPTE timing and a file written by another program")
{
    TempFile tmp;

    SUBCASE ("25 frames per second with 40 ticks per frame")
    {
        juce::MidiMessageSequence t;
        t.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1000);
        t.addEvent (juce::MidiMessage::noteOff (1, 60), 2000);
        juce::MidiFile mf;
        mf.setSmpteTimeFormat (25, 40);
        mf.addTrack (t);
        writeMidiFile (tmp.file, mf);

        auto r = import (tmp.file);
        REQUIRE (r->ok);
        REQUIRE (r->lists.size() == 1);
        CHECK (r->lists[0]->getNotes()[0]->getStartBeat() == doctest::Approx (1.0));
        CHECK (r->lists[0]->getNotes()[0]->getLengthBeats() == doctest::Approx (1.0));
    }

    SUBCASE ("a two-track file written with mido, when it is installed")
    {
        // Debian's interpreter, which is the one python3-mido installs into.
        const juce::File debianPython ("/usr/bin/python3");
        const juce::String python = debianPython.existsAsFile() ? debianPython.getFullPathName() : juce::String ("python3");

        juce::ChildProcess probe;
        if (! probe.start (juce::StringArray { python, "-c", "import mido" }) || ! probe.waitForProcessToFinish (10000)
             || probe.getExitCode() != 0)
        {
            MESSAGE ("python3-mido is not installed; skipped");
            return;
        }

        const auto script = juce::String (
            "import sys, mido\n"
            "f = mido.MidiFile(ticks_per_beat=96)\n"
            "a = mido.MidiTrack(); b = mido.MidiTrack(); f.tracks += [a, b]\n"
            "a.append(mido.MetaMessage('set_tempo', tempo=600000, time=0))\n"
            "a.append(mido.MetaMessage('time_signature', numerator=5, denominator=4, time=0))\n"
            "a.append(mido.Message('note_on', channel=0, note=60, velocity=90, time=0))\n"
            "a.append(mido.Message('note_off', channel=0, note=60, velocity=0, time=192))\n"
            "b.append(mido.MetaMessage('track_name', name='Bass', time=0))\n"
            "b.append(mido.Message('control_change', channel=3, control=7, value=64, time=96))\n"
            "b.append(mido.Message('note_on', channel=3, note=40, velocity=70, time=0))\n"
            "b.append(mido.Message('note_on', channel=3, note=40, velocity=0, time=48))\n"
            "f.save(sys.argv[1])\n");

        juce::ChildProcess writer;
        REQUIRE (writer.start (juce::StringArray { python, "-c", script, tmp.file.getFullPathName() }));
        REQUIRE (writer.waitForProcessToFinish (20000));
        REQUIRE (writer.getExitCode() == 0);

        auto r = import (tmp.file);
        REQUIRE (r->ok);
        REQUIRE (r->lists.size() == 2);
        CHECK (r->lists[0]->getNotes()[0]->getLengthBeats() == doctest::Approx (2.0));
        CHECK (r->lists[0]->getNotes()[0]->getVelocity() == 90);
        CHECK (r->lists[1]->getMidiChannel().getChannelNumber() == 4);
        CHECK (r->lists[1]->getImportedName() == "Bass");
        CHECK (r->lists[1]->getControllerEvents()[0]->getControllerValue() == 64 * 128);
        CHECK (r->lists[1]->getNotes()[0]->getStartBeat() == doctest::Approx (1.0));
        CHECK (r->lists[1]->getNotes()[0]->getLengthBeats() == doctest::Approx (0.5));
        CHECK (r->beats == juce::Array<double> { 0.0 });
        CHECK (r->bpms[0] == doctest::Approx (100.0));
        CHECK (r->nums[0] == 5);
    }
}
