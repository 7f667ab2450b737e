#include "engine/midi/PatternGenerator.h"

#include <doctest/doctest.h>

#include <set>
#include <tuple>

using namespace quorvalen::engine;

namespace
{
    juce::String utf8 (const char* s)   { return juce::String (juce::CharPointer_UTF8 (s)); }

    /** A generator over a fresh state with its own undo manager. */
    struct Fixture
    {
        juce::UndoManager um;
        juce::ValueTree state { IDs::PATTERNGENERATOR };
        PatternGenerator generator { state, &um };

        PatternGenerator::ProgressionItem& item (int index)
        {
            auto* i = generator.getProgressionItem (index);
            REQUIRE (i != nullptr);
            return *i;
        }

        /** An item over a detached PROGRESSIONITEM, for checking one item alone. */
        std::unique_ptr<PatternGenerator::ProgressionItem> detached (const juce::NamedValueSet& props)
        {
            juce::ValueTree v (IDs::PROGRESSIONITEM);
            for (auto& p : props)
                v.setProperty (p.name, p.value, nullptr);
            return std::make_unique<PatternGenerator::ProgressionItem> (generator, v, true);
        }

        /** Own key: C major unless given. */
        void ownKey (int root, Scale::ScaleType type, PatternGenerator::Mode m)
        {
            generator.mode = static_cast<int> (m);
            generator.scaleRoot = root;
            generator.scaleType = static_cast<int> (type);
        }
    };

    using NoteRow = std::tuple<int, double, double, int>;   // pitch, start, length, velocity

    std::multiset<NoteRow> notesOf (const MidiList& list)
    {
        std::multiset<NoteRow> result;
        for (auto* n : list.getNotes())
            result.insert ({ n->getNoteNumber(), std::round (n->getStartBeat() * 1.0e6) / 1.0e6,
                             std::round (n->getLengthBeats() * 1.0e6) / 1.0e6, n->getVelocity() });
        return result;
    }
}

TEST_CASE ("Pattern generator: defaults, arpeggio styles and their reset")
{
    Fixture f;
    auto& g = f.generator;

    CHECK (g.mode.get() == 0);
    CHECK (g.arpStyle.get() == "0123");
    CHECK (g.arpSteps.get() == 4);
    CHECK (g.octave.get() == 4);
    CHECK (g.velocity.get() == 100.0f);
    CHECK (g.gate.get() == 100.0f);
    CHECK (g.arpPatternLength.get() == 4.0f);
    CHECK (g.melodyNoteLength.get().inBeats() == 0.25);
    CHECK (g.scaleRoot.get() == -1);
    CHECK (g.autoUpdate.get());
    CHECK (g.arpPlayroot.get());
    CHECK (f.state.getChildWithName (IDs::PROGRESSION).isValid());
    CHECK (f.state.getChildWithName (IDs::PROGRESSION).getNumChildren() == 0);

    const auto styles4 = g.getArpStyles();
    CHECK (styles4.size() == 24);
    CHECK (styles4[0] == "0123");
    CHECK (styles4[1] == "0132");
    CHECK (styles4[2] == "0213");

    g.arpSteps = 3;
    CHECK (g.getArpStyles() == juce::StringArray { "012", "021", "102", "120", "201", "210" });
    CHECK (g.arpStyle.get() == "012");

    g.arpUpDown = true;
    CHECK (g.getArpStyles() == juce::StringArray { "0121", "0212", "1020", "1202", "2010", "2101" });
    CHECK (g.arpStyle.get() == "0121");

    g.arpSteps = 4;
    CHECK (g.arpStyle.get() == "012321");

    // A style already of the up-and-down length is kept.
    juce::ValueTree kept (IDs::PATTERNGENERATOR, { { IDs::arpUpDown, true }, { IDs::arpStle, "0123" }, { IDs::arpSteps, 5 } });
    PatternGenerator other (kept, nullptr);
    other.arpSteps = 3;
    CHECK (other.arpStyle.get() == "0123");
}

TEST_CASE ("Pattern generator: editing the progression")
{
    Fixture f;
    auto& g = f.generator;
    const auto progression = f.state.getChildWithName (IDs::PROGRESSION);

    g.setChordProgression ({ "IV", "V7", "Cmaj" });
    REQUIRE (g.getNumProgressionItems() == 3);
    CHECK (f.item (0).chordName.get() == "iv");
    CHECK (f.item (1).chordName.get() == "v7");
    CHECK (f.item (2).chordName.get() == "CM");
    for (const auto& child : progression)
        CHECK_FALSE (child.hasProperty (IDs::name));

    juce::StringArray seventy;
    for (int i = 0; i < 70; ++i)
        seventy.add ("i");
    g.setChordProgression (seventy);
    CHECK (progression.getNumChildren() == 64);
    g.insertChord (0, "ii");
    CHECK (progression.getNumChildren() == 64);

    g.setChordProgression ({ "i", "ii", "iii" });
    g.insertChord (1, "Dadd", "0, 4, 7,14");
    CHECK (f.item (1).chordName.get() == "Dadd");
    CHECK (f.item (1).pitches.get() == "0, 4, 7,14");

    g.duplicateProgressionItem (0);
    g.duplicateProgressionItem (99);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "i", "i", "Dadd", "ii", "iii" });

    g.moveProgressionItem (0, 3);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "i", "Dadd", "i", "ii", "iii" });
    g.moveProgressionItem (4, 0);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "iii", "i", "Dadd", "i", "ii" });

    g.removeProgressionItems (3, 10);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "iii", "i", "Dadd" });
    g.removeProgressionItems (-2, 3);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "i", "Dadd" });
    g.removeProgressionItems (0, 1);

    f.item (0).length = quorvalen::core::BeatDuration::fromBeats (5000.0);
    g.clampProgressionLengths();
    CHECK (f.item (0).getLengthInBeats() == 1024.0);

    juce::ValueTree other (IDs::PROGRESSION);
    other.appendChild (juce::ValueTree (IDs::PROGRESSIONITEM, { { IDs::chordName, "vi" } }), nullptr);
    g.setProgressionState (other);
    CHECK (g.getProgressionNames (true) == juce::StringArray { "vi" });
    CHECK (progression.getChild (0) != other.getChild (0));

    juce::ValueTree pattern (IDs::CHORDPATTERN);
    g.setChordPattern (pattern);
    g.setChordPattern (juce::ValueTree (IDs::CHORDPATTERN, { { IDs::length, 2 } }));
    CHECK ((int) g.getChordPatternState()[IDs::length] == 2);
    int patterns = 0;
    for (const auto& c : f.state)
        patterns += c.hasType (IDs::CHORDPATTERN) ? 1 : 0;
    CHECK (patterns == 1);

    // Every edit went through the undo manager.
    while (f.um.canUndo())
        f.um.undo();
    CHECK (progression.getNumChildren() == 0);
}

TEST_CASE ("Progression items: converting, setting and reading chords")
{
    Fixture f;

    SUBCASE ("a chord written in name becomes a chord name")
    {
        const std::pair<const char*, const char*> rows[] =
        {
            { "F#min7",               "F#m7" },
            { "Bbmaj",                "BbM" },
            { "C\xc3\xb8" "7",        "CmM7" },
            { "D\xc3\xb8",            "D\xc3\xb8" "7" },
            { "Gdom7",                "G7" },
            { "iv",                   "iv" },
            { "Cxyz",                 "Cxyz" },
        };

        for (auto& [name, expected] : rows)
        {
            CAPTURE (name);
            auto item = f.detached ({ { IDs::name, utf8 (name) } });
            CHECK (item->chordName.get() == utf8 (expected));
            CHECK_FALSE (item->state.hasProperty (IDs::name));
        }

        auto both = f.detached ({ { IDs::name, "Cmaj" }, { IDs::chordName, "Am" } });
        CHECK (both->chordName.get() == "Am");
        CHECK (both->state[IDs::name].toString() == "Cmaj");
    }

    SUBCASE ("setters normalise names and manage the interval list")
    {
        auto item = f.detached ({ { IDs::pitches, "0 4 7" } });

        item->setChordName ("IV7");
        CHECK (item->chordName.get() == "iv7");
        item->setChordName ("ii" + juce::String::charToString (0x00b0));
        CHECK (item->chordName.get() == "ii");

        item->pitches = "0 4";
        item->setChordName ("Am7");
        CHECK (item->chordName.get() == "Am7");
        CHECK (item->pitches.get().isEmpty());

        item->setChord (61, Chord::minorSeventh);
        CHECK (item->chordName.get() == "C#m7");
        item->setChord (200, Chord::minorSeventh);
        CHECK (item->chordName.get() == "m7");
        item->setChord (62, Chord::customChord);
        CHECK (item->chordName.get() == "D");

        item->chordName = "Dm7";
        item->pitches = "0 3";
        item->setRootNote (70);
        CHECK (item->chordName.get() == "A#m7");
        CHECK (item->pitches.get() == "0 3");
    }

    SUBCASE ("chords and roots in a scale")
    {
        const Scale major (Scale::major);
        const Scale odd (static_cast<Scale::ScaleType> (11));

        CHECK (f.detached ({ { IDs::chordName, "iv7" } })->getChord (major).type == Chord::majorSeventh);
        CHECK (f.detached ({ { IDs::chordName, "iv" } })->getChord (major).type == Chord::majorTriad);
        CHECK (f.detached ({ { IDs::chordName, "ii" } })->getChord (major).type == Chord::minorTriad);
        CHECK (f.detached ({ { IDs::chordName, "viii" } })->getChord (major).type == Chord::majorTriad);
        CHECK (f.detached ({ { IDs::chordName, "ii" } })->getChord (odd).type == Chord::majorTriad);

        const auto custom = f.detached ({ { IDs::chordName, "Dadd" }, { IDs::pitches, "0, 4, 7,14" } })->getChord (major);
        CHECK (custom.type == Chord::customChord);
        CHECK (custom.getSteps() == juce::Array<int> { 0, 4, 7, 14 });
        CHECK (custom.getName() == "add");
        CHECK (f.detached ({ { IDs::chordName, "Dadd" } })->getChord (major).type == Chord::invalidChord);

        CHECK (f.detached ({ { IDs::chordName, "vi" } })->getChordRoot (2, major) == 11);
        CHECK (f.detached ({ { IDs::chordName, "viii" } })->getChordRoot (2, major) == 2);

        const std::pair<const char*, int> letterRoots[] = { { "Bbm7", 10 }, { "A#m7", 10 }, { "Am7", 9 },
                                                            { "Cbm", 0 }, { "am", 0 }, { "", 0 } };
        for (auto& [name, root] : letterRoots)
        {
            CAPTURE (name);
            CHECK (f.detached ({ { IDs::chordName, name } })->getChordRoot (5, major) == root);
        }
    }

    SUBCASE ("display names follow the key in force at the item's place")
    {
        auto& g = f.generator;
        g.setChordProgression ({ "Am", "C#m7", "iv7", "vii7" });
        g.setFollowedKeySource ([] (double beat)
        {
            PatternGenerator::KeyInForce k;
            k.useSharps = beat < 4.0;   // the key turns flat from beat 4
            return k;
        });

        CHECK (g.getProgressionNames (false) == juce::StringArray { "Am", "Dbm7", "IV7",
                                                                    "vii" + juce::String::charToString (0x00b0) + "7" });
        CHECK (g.getScaleDegreeSeventhNames()[1] == "ii7");

        f.ownKey (0, Scale::minor, PatternGenerator::Mode::chords);
        CHECK (formatRomanNumeral (g, "iv7") == "iv7");
        CHECK (formatRomanNumeral (g, "ii7") == "ii" + juce::String::charToString (0x00b0) + "7");
        CHECK (formatRomanNumeral (g, "F#m7") == "F#m7");
        CHECK (g.getScaleDegreeNames()[2] == "III");
    }
}

TEST_CASE ("Pattern generation: the four generators")
{
    Fixture f;
    auto& g = f.generator;
    MidiList list (juce::ValueTree (IDs::SEQUENCE), &f.um);
    PatternGenerator::GenerationTarget target { list, 4.0, 4.0, 4, 0 };

    f.ownKey (0, Scale::major, PatternGenerator::Mode::arpeggio);
    g.setChordProgression ({ "i" });

    SUBCASE ("arpeggio over a C major triad with the root below")
    {
        g.generatePattern (target);
        CHECK (notesOf (list) == std::multiset<NoteRow> { { 36, 0, 1, 127 }, { 40, 1, 1, 127 }, { 43, 2, 1, 127 },
                                                          { 48, 3, 1, 127 }, { 24, 0, 4, 127 } });

        g.gate = 50.0f;
        g.generatePattern (target);
        CHECK (notesOf (list) == std::multiset<NoteRow> { { 36, 0, 0.5, 127 }, { 40, 1, 0.5, 127 }, { 43, 2, 0.5, 127 },
                                                          { 48, 3, 0.5, 127 }, { 24, 0, 4, 127 } });
    }

    SUBCASE ("chords: one note per tone for the whole item, cut at the clip end")
    {
        g.mode = static_cast<int> (PatternGenerator::Mode::chords);
        target.clipLengthBeats = 2.0;
        g.generatePattern (target);
        CHECK (notesOf (list) == std::multiset<NoteRow> { { 36, 0, 2, 127 }, { 40, 0, 2, 127 }, { 43, 0, 2, 127 } });

        g.spread = true;
        g.generatePattern (target);
        CHECK (notesOf (list) == std::multiset<NoteRow> { { 36, 0, 2, 127 }, { 43, 0, 2, 127 }, { 52, 0, 2, 127 } });
    }

    SUBCASE ("chords with a rhythm bar, gate and a rest")
    {
        g.mode = static_cast<int> (PatternGenerator::Mode::chords);
        g.setChordProgression ({ "i", "" });
        juce::ValueTree pattern (IDs::CHORDPATTERN);
        juce::ValueTree bar (IDs::BAR, { { IDs::length, 2 } });
        bar.appendChild (juce::ValueTree ("NOTE", { { IDs::start, 0.0 }, { IDs::length, 1.0 }, { IDs::velocity, 100 } }), nullptr);
        pattern.appendChild (bar, nullptr);
        g.setChordPattern (pattern);
        g.gate = 50.0f;
        target.clipLengthBeats = target.contentEndBeats = 12.0;

        g.generatePattern (target);
        std::multiset<NoteRow> expected;
        for (double start : { 0.0, 2.0, 8.0, 10.0 })      // beats 4..8 are the rest
            for (int p : { 36, 40, 43 })
                expected.insert ({ p, start, 0.5, 100 });
        CHECK (notesOf (list) == expected);

        bar.getChild (0).removeProperty (IDs::velocity, nullptr);
        g.generatePattern (target);
        CHECK (list.getNotes()[0]->getVelocity() == 0);
    }

    SUBCASE ("bass entries walk the scale from the chord root")
    {
        f.ownKey (7, Scale::major, PatternGenerator::Mode::bass);
        g.setChordProgression ({ "v" });
        juce::ValueTree pattern (IDs::BASSPATTERN);
        juce::ValueTree bar (IDs::BAR, { { IDs::length, 4 } });
        bar.appendChild (juce::ValueTree ("NOTE", { { IDs::start, 0.0 }, { IDs::length, 1.0 }, { IDs::velocity, 127 },
                                                    { IDs::pitch, 0 } }), nullptr);
        bar.appendChild (juce::ValueTree ("NOTE", { { IDs::start, 1.0 }, { IDs::length, 1.0 }, { IDs::velocity, 127 },
                                                    { IDs::pitch, 2 }, { IDs::octave, 1 } }), nullptr);
        bar.appendChild (juce::ValueTree ("NOTE", { { IDs::start, 2.0 }, { IDs::length, 1.0 }, { IDs::velocity, 127 },
                                                    { IDs::pitch, 7 } }), nullptr);   // beyond the scale: skipped
        pattern.appendChild (bar, nullptr);
        g.setBassPattern (pattern);

        g.generatePattern (target);
        CHECK (notesOf (list) == std::multiset<NoteRow> { { 50, 0, 1, 127 }, { 66, 1, 1, 127 } });
    }

    SUBCASE ("melody grid: muted chord tones on every slot")
    {
        g.mode = static_cast<int> (PatternGenerator::Mode::melody);
        g.octave = 5;
        g.generatePattern (target);

        std::multiset<NoteRow> expected;
        for (double start : { 0.0, 1.0, 2.0, 3.0 })
            for (int p : { 48, 60, 52, 64, 55, 67 })
                expected.insert ({ p, start, 1, 127 });
        CHECK (notesOf (list) == expected);

        for (auto* n : list.getNotes())
            CHECK (n->isMute());
    }

    SUBCASE ("melody grid with every scale note, coloured by chord membership")
    {
        g.mode = static_cast<int> (PatternGenerator::Mode::melody);
        g.allNotes = true;
        g.melodyNoteLength = quorvalen::core::BeatDuration::fromBeats (1.0);   // one 4-beat slot
        g.generatePattern (target);

        std::set<int> pitches;
        for (auto* n : list.getNotes())
        {
            pitches.insert (n->getNoteNumber());
            CHECK (n->isMute());
            const bool chordTone = n->getNoteNumber() % 12 == 0 || n->getNoteNumber() % 12 == 4 || n->getNoteNumber() % 12 == 7;
            CHECK (n->getColour() == (chordTone && n->getNoteNumber() <= 55 ? 0 : 2));
        }

        // Fourteen scale notes from the chord's lowest tone (C3) upwards.
        CHECK (pitches == std::set<int> { 36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57, 59 });
    }

    SUBCASE ("mode off clears the clip and the fingerprint; generation is repeatable and undoable")
    {
        g.generatePattern (target);
        const auto first = notesOf (list);
        const auto firstHash = g.hash.get();
        CHECK (firstHash != 0);
        CHECK (g.shouldAutoUpdate (list));

        g.generatePattern (target);
        CHECK (notesOf (list) == first);
        CHECK (g.hash.get() == firstHash);

        list.getNotes()[0]->setVelocity (3, &f.um);
        CHECK_FALSE (g.shouldAutoUpdate (list));

        f.um.beginNewTransaction();
        g.mode = 0;
        g.generatePattern (target);
        CHECK (list.getState().getNumChildren() == 0);
        CHECK (g.hash.get() == 0);

        f.um.undo();
        CHECK (list.getNotes().size() == 5);
        CHECK (g.hash.get() == firstHash);
    }
}

TEST_CASE ("Pattern generator: note fingerprints and classification")
{
    Fixture f;
    auto& g = f.generator;

    MidiList empty;
    CHECK (PatternGenerator::getNotesFingerprint (empty) == 1);

    MidiList one;
    auto* note = one.addNote (60, 0.0, 1.0, 100, 0, nullptr);
    CHECK (PatternGenerator::getNotesFingerprint (one) == 22792440442ull);
    CHECK (PatternGenerator::getLegacyNotesFingerprint (one) == 307280ull);
    note->setMute (true, nullptr);
    CHECK (PatternGenerator::getNotesFingerprint (one) == 22797028083ull);

    note->setMute (false, nullptr);
    g.hash = 307280;
    g.migrateLegacyFingerprint (one);
    CHECK (g.hash.get() == 22792440442ll);

    f.ownKey (0, Scale::major, PatternGenerator::Mode::chords);
    g.setChordProgression ({ "i", "v" });

    MidiList notes;
    struct Row { int pitch; double start; int expected; };
    const Row rows[] =
    {
        { 64, 1.0, 0 },     // E: in C major and in the C triad
        { 62, 1.0, 2 },     // D: in the scale, not in the triad
        { 61, 1.0, 3 },     // C#: neither
        { 62, 5.0, 0 },     // D over the G triad
        { 62, 9.0, 2 },     // the progression repeats: C again
    };

    for (auto& r : rows)
    {
        CAPTURE (r.pitch);
        CAPTURE (r.start);
        auto* n = notes.addNote (r.pitch, r.start, 1.0, 100, 0, nullptr);
        CHECK (g.classifyNote (*n, 16.0) == r.expected);
    }

    // Outside the clip's content no chord sounds.
    auto* late = notes.addNote (64, 20.0, 1.0, 100, 0, nullptr);
    CHECK (g.classifyNote (*late, 16.0) == 2);
}
