#include "engine/midi/MidiList.h"
#include "engine/midi/Musicality.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    juce::String utf8 (const char* s)   { return juce::String (juce::CharPointer_UTF8 (s)); }

    juce::Array<int> typesOf (const juce::Array<Chord>& chords)
    {
        juce::Array<int> types;
        for (auto& c : chords)
            types.add (static_cast<int> (c.type));
        return types;
    }

    juce::StringArray numeralsOf (const Scale& s)
    {
        juce::StringArray result;
        for (int d = 0; d < 7; ++d)
            result.add (s.getRomanNumeral (d));
        return result;
    }
}

TEST_CASE ("Chord types: names, symbols and intervals of the table, custom and invalid chords")
{
    struct Row { int type; const char* name; const char* shortName; const char* symbol; juce::Array<int> steps; };

    const Row rows[] =
    {
        { 0,  "Major Triad",                 "major",          "M",                { 0, 4, 7 } },
        { 2,  "Diminished Triad",            "dim",            "o",                { 0, 3, 6 } },
        { 11, "Half Diminished Seventh",     "half dim 7",     "\xc3\xb8" "7",     { 0, 3, 6, 10 } },
        { 15, "Power",                       "power",          "5",                { 0, 7 } },
        { 23, "Half Diminished Minor Ninth", "half dim min 9", "\xc3\xb8" "b9",    { 0, 3, 6, 10, 13 } },
        { 25, "Diminished Minor Ninth",      "dim min 9",      "ob9",              { 0, 3, 6, 9, 13 } },
        { -1, "",                            "",               "",                 {} },
        { 26, "",                            "",               "",                 {} },
    };

    for (auto& r : rows)
    {
        CAPTURE (r.type);
        const Chord c (static_cast<Chord::ChordType> (r.type));
        CHECK (c.getName() == juce::String (r.name));
        CHECK (c.getShortName() == juce::String (r.shortName));
        CHECK (c.getSymbol() == utf8 (r.symbol));
        CHECK (c.getSteps() == r.steps);
    }

    CHECK (Chord().type == Chord::majorTriad);
    CHECK (Chord().getSymbol() == "M");

    const Chord custom ({ 0, 4, 7, 14 }, "add9");
    CHECK (custom.getName() == "add9");
    CHECK (custom.getShortName() == "add9");
    CHECK (custom.getSymbol() == "add9");
    CHECK (custom.getSteps() == juce::Array<int> { 0, 4, 7, 14 });
}

TEST_CASE ("Chord inversions move the lowest interval up or the highest down an octave")
{
    const Chord major (Chord::majorTriad);
    CHECK (major.getSteps (1) == juce::Array<int> { 4, 7, 12 });
    CHECK (major.getSteps (2) == juce::Array<int> { 7, 12, 16 });
    CHECK (major.getSteps (-1) == juce::Array<int> { -5, 0, 4 });
    CHECK (major.getSteps (3) == juce::Array<int> { 12, 16, 19 });

    // An inversion of an empty chord counts the missing interval as 0.
    CHECK (Chord (Chord::invalidChord).getSteps (1) == juce::Array<int> { 12 });
}

TEST_CASE ("Chord text form round trips and tolerates short or sparse text")
{
    const Chord custom ({ 0, 3, 7 }, "Xy");
    CHECK (custom.toString() == "-2|Xy|0|3|7|");
    CHECK (Chord::fromString (custom.toString()) == custom);
    CHECK (Chord (Chord::minorSeventh).toString() == "8||");
    CHECK (Chord::fromString ("8||") == Chord (Chord::minorSeventh));

    CHECK (Chord::fromString ("5").type == Chord::invalidChord);
    CHECK (Chord::fromString ("").type == Chord::invalidChord);

    const auto sparse = Chord::fromString ("3|x");
    CHECK (sparse.type == Chord::augmentedTriad);
    CHECK (sparse.name == "x");
    CHECK (sparse.steps.isEmpty());

    CHECK (Chord::fromString ("-2|y||4||7|").steps == juce::Array<int> { 4, 7 });
}

TEST_CASE ("Scale types: names, lookup by name and out-of-range types")
{
    CHECK (Scale::getScaleTypeNames().size() == 11);
    CHECK (Scale::getScaleTypeNames()[3] == "Dorian");
    CHECK (Scale::getNameForType (10) == "Harmonic Minor");
    CHECK (Scale::getShortNameForType (9) == "Mel");
    CHECK (Scale::getNameForType (11).isEmpty());
    CHECK (Scale::getNameForType (-1).isEmpty());
    CHECK (Scale::getShortNameForType (11).isEmpty());

    CHECK (Scale::getTypeFromName ("Harmonic Minor") == Scale::harmonicMinor);
    CHECK (Scale::getTypeFromName ("harmonic minor") == Scale::major);
    CHECK (Scale::getTypeFromName ("Blues") == Scale::major);

    const Scale odd (static_cast<Scale::ScaleType> (11));
    CHECK (odd.type == 11);
    CHECK (odd.steps.isEmpty());
    CHECK (odd.triads.isEmpty());
    CHECK (odd.sixths.isEmpty());
    CHECK (odd.sevenths.isEmpty());
    CHECK (odd.getSteps (3) == juce::Array<int> { 0, 12, 24 });
}

TEST_CASE ("Scale degrees: semitone offsets of every type over one and two octaves")
{
    const std::pair<Scale::ScaleType, juce::Array<int>> rows[] =
    {
        { Scale::major,         { 0, 2, 4, 5, 7, 9, 11 } },
        { Scale::minor,         { 0, 2, 3, 5, 7, 8, 10 } },
        { Scale::dorian,        { 0, 2, 3, 5, 7, 9, 10 } },
        { Scale::phrygian,      { 0, 1, 3, 5, 7, 8, 10 } },
        { Scale::lydian,        { 0, 2, 4, 6, 7, 9, 11 } },
        { Scale::mixolydian,    { 0, 2, 4, 5, 7, 9, 10 } },
        { Scale::locrian,       { 0, 1, 3, 5, 6, 8, 10 } },
        { Scale::melodicMinor,  { 0, 2, 3, 5, 7, 9, 11 } },
        { Scale::harmonicMinor, { 0, 2, 3, 5, 7, 8, 11 } },
    };

    for (auto& [type, offsets] : rows)
    {
        CAPTURE (type);
        CHECK (Scale (type).getSteps (1) == offsets);
        CHECK (Scale (type).getSteps (0) == offsets);
    }

    CHECK (Scale (Scale::major).getSteps (2) == juce::Array<int> { 0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21, 23 });
    CHECK (Scale::semitonesOfStep (7) == 0);
}

TEST_CASE ("Scale degrees: chords on each degree")
{
    const Scale dorian (Scale::dorian);
    CHECK (typesOf (dorian.triads) == juce::Array<int> { 1, 1, 0, 0, 1, 2, 0 });
    CHECK (typesOf (dorian.sevenths) == juce::Array<int> { 8, 8, 7, 6, 8, 11, 7 });
    CHECK (typesOf (dorian.sixths) == juce::Array<int> { 5, -1, 4, 4, -1, -1, 4 });

    juce::StringArray symbols;
    for (auto& c : dorian.sevenths)
        symbols.add (c.getSymbol());
    CHECK (symbols.joinIntoString (" ") == utf8 ("m7 m7 M7 7 m7 \xc3\xb8" "7 M7"));

    const Scale harmonic (Scale::harmonicMinor);
    CHECK (typesOf (harmonic.triads) == juce::Array<int> { 1, 2, 3, 1, 0, 0, 2 });
    CHECK (typesOf (harmonic.sevenths) == juce::Array<int> { 12, 11, 9, 8, 6, 7, 10 });

    for (auto type : { Scale::melodicMinor, Scale::harmonicMinor })
        for (auto& sixth : Scale (type).sixths)
        {
            CHECK (sixth.type == Chord::invalidChord);
            CHECK (sixth.getSymbol().isEmpty());
        }

    CHECK (typesOf (Scale (Scale::melodicMinor).sevenths) == juce::Array<int> { 12, 8, 9, 6, 6, 11, 11 });
    CHECK (typesOf (Scale::getSeventhsForMode (4)) == juce::Array<int> { 6, 8, 11, 7, 8, 8, 7 });
}

TEST_CASE ("Scale degrees: roman numerals follow the quality of each triad")
{
    const auto dim = juce::String::charToString (0x00b0);

    const std::pair<Scale::ScaleType, juce::String> rows[] =
    {
        { Scale::major,         "I ii iii IV V vi vii" + dim },
        { Scale::ionian,        "I ii iii IV V vi vii" + dim },
        { Scale::minor,         "i ii" + dim + " III iv v VI VII" },
        { Scale::dorian,        "i ii III IV v vi" + dim + " VII" },
        { Scale::phrygian,      "i II III iv v" + dim + " VI vii" },
        { Scale::lydian,        "I II iii iv" + dim + " V vi vii" },
        { Scale::mixolydian,    "I ii iii" + dim + " IV v vi VII" },
        { Scale::locrian,       "i" + dim + " II iii iv V VI vii" },
        { Scale::melodicMinor,  "i ii III+ IV V vi" + dim + " vii" + dim },
        { Scale::harmonicMinor, "i ii" + dim + " III+ iv V VI vii" + dim },
    };

    for (auto& [type, expected] : rows)
    {
        CAPTURE (type);
        CHECK (numeralsOf (Scale (type)).joinIntoString (" ") == expected);
    }

    CHECK (Scale().getRomanNumeral (7).isEmpty());
    CHECK (Scale().getRomanNumeral (-1).isEmpty());
    // A scale without chords counts every degree as a major triad.
    CHECK (Scale (static_cast<Scale::ScaleType> (12)).getRomanNumeral (1) == "II");
}

TEST_CASE ("Chord names: root part, quality part and matching against symbols")
{
    struct Row { const char* name; const char* root; const char* quality; };

    const Row parts[] =
    {
        { "F#sus2", "F#", "sus2" },
        { "Bbo7",   "Bb", "o7" },
        { "DM",     "D",  "M" },
        { "F",      "F",  "" },
        { "",       "",   "" },
        { "iv7",    "iv7", "iv7" },
        { "Vii",    "Vii", "Vii" },
    };

    for (auto& r : parts)
    {
        CAPTURE (r.name);
        CHECK (getChordRootPart (r.name) == juce::String (r.root));
        CHECK (getChordQualityPart (r.name) == juce::String (r.quality));
    }

    struct Match { juce::String name; juce::String symbol; bool matches; };

    const Match matches[] =
    {
        { "F#m7",                   "m7",                   true },
        { utf8 ("Bb\xc3\xb8" "7"),  utf8 ("\xc3\xb8" "7"),  true },
        { "m7",                     "m7",                   true },
        { "F",                      "M",                    false },
        { "F",                      "",                     true },
        { "cm",                     "m",                    false },
        { "Fm7",                    "M7",                   false },
        { "ii",                     "ii",                   false },
        { "v",                      "",                     false },
    };

    for (auto& m : matches)
    {
        CAPTURE (m.name);
        CHECK (chordNameMatchesSymbol (m.name, m.symbol) == m.matches);
    }

    CHECK (Chord::parseSymbol ("F#m7").type == Chord::minorSeventh);
    CHECK (Chord::parseSymbol ("DM").type == Chord::majorTriad);
    CHECK (Chord::parseSymbol ("Gsus4").type == Chord::suspendedFourth);
    CHECK (Chord::parseSymbol ("F").type == Chord::invalidChord);
    CHECK (Chord::parseSymbol ("iv").type == Chord::invalidChord);
}

TEST_CASE ("Chord names: roman numerals, degrees and note names")
{
    CHECK (isRomanNumeral ("IV"));
    CHECK (isRomanNumeral ("vii7"));
    CHECK_FALSE (isRomanNumeral (""));
    CHECK_FALSE (isRomanNumeral ("Am"));

    CHECK (getRomanNumeralDegree ("iv7") == 3);
    CHECK (getRomanNumeralDegree ("VII") == -1);          // only lower-case i and v count
    CHECK (getRomanNumeralDegree ("vii" + juce::String::charToString (0x00b0)) == 6);
    CHECK (getRomanNumeralDegree ("viii") == -1);

    CHECK (getNoteNameWithoutOctave (61) == "C#");
    CHECK (getNoteNameWithoutOctave (61, false) == "Db");
    CHECK (getNoteNameWithoutOctave (70) == "A#");
    CHECK (getNoteNameWithoutOctave (128).isEmpty());
    CHECK (getNoteNameWithoutOctave (-1).isEmpty());
}

TEST_CASE ("Key detection ranks keys by correlation with the key profiles")
{
    auto detect = [] (std::initializer_list<int> pitches, double length)
    {
        MidiList list;
        for (auto p : pitches)
            list.addNote (p, 0.0, length, 100, 0, nullptr);
        return detectKeyFromNotes (list.getNotes());
    };

    SUBCASE ("no notes give no candidates")
    {
        CHECK (detect ({}, 1.0).empty());
        CHECK (detectKeyFromNotes ({}).empty());
    }

    SUBCASE ("a white-key scale ranks C major, A minor, G major")
    {
        const auto result = detect ({ 60, 62, 64, 65, 67, 69, 71 }, 1.0);
        REQUIRE (result.size() == 24);
        CHECK (result[0].tonic == 0);
        CHECK (result[0].keyType == 0);
        CHECK (result[0].correlation == doctest::Approx (0.756).epsilon (0.002));
        CHECK (result[1].tonic == 9);
        CHECK (result[1].keyType == 1);
        CHECK (result[1].correlation == doctest::Approx (0.712).epsilon (0.002));
        CHECK (result[2].tonic == 7);
        CHECK (result[2].keyType == 0);
        CHECK (result[2].correlation == doctest::Approx (0.677).epsilon (0.002));

        for (size_t i = 1; i < result.size(); ++i)
            CHECK (result[i - 1].correlation >= result[i].correlation);

        // Scaling every length leaves the correlations unchanged.
        const auto doubled = detect ({ 60, 62, 64, 65, 67, 69, 71 }, 2.0);
        for (size_t i = 0; i < result.size(); ++i)
        {
            CHECK (doubled[i].tonic == result[i].tonic);
            CHECK (doubled[i].keyType == result[i].keyType);
            CHECK (doubled[i].correlation == doctest::Approx (result[i].correlation));
        }
    }

    SUBCASE ("a single C ranks C major and C minor first")
    {
        const auto result = detect ({ 48 }, 1.0);
        REQUIRE (result.size() == 24);
        CHECK (result[0].tonic == 0);
        CHECK (result[1].tonic == 0);
        CHECK (result[0].correlation == doctest::Approx (0.684).epsilon (0.002));
        CHECK (result[1].correlation == doctest::Approx (0.684).epsilon (0.002));
    }

    SUBCASE ("every pitch class equally long gives no candidates")
    {
        CHECK (detect ({ 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71 }, 1.0).empty());
    }
}
