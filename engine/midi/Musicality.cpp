#include "engine/midi/Musicality.h"
#include "engine/midi/MidiNote.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    struct ChordTypeInfo
    {
        const char* name;
        const char* shortName;
        const char* symbol;     // UTF-8
        std::vector<int> steps;
    };

    // "\xc3\xb8" is U+00F8, the half-diminished sign.
    const ChordTypeInfo chordTable[Chord::numChordTypes] =
    {
        { "Major Triad",                    "major",            "M",                    { 0, 4, 7 } },
        { "Minor Triad",                    "minor",            "m",                    { 0, 3, 7 } },
        { "Diminished Triad",               "dim",              "o",                    { 0, 3, 6 } },
        { "Augmented Triad",                "aug",              "+",                    { 0, 4, 8 } },
        { "Major Sixth",                    "major 6",          "6",                    { 0, 4, 7, 9 } },
        { "Minor Sixth",                    "minor 6",          "m6",                   { 0, 3, 7, 9 } },
        { "Dominant Seventh",               "dom 7",            "7",                    { 0, 4, 7, 10 } },
        { "Major Seventh",                  "major 7",          "M7",                   { 0, 4, 7, 11 } },
        { "Minor Seventh",                  "minor 7",          "m7",                   { 0, 3, 7, 10 } },
        { "Augmented Seventh",              "aug 7",            "+7",                   { 0, 4, 8, 10 } },
        { "Diminished Seventh",             "dim 7",            "o7",                   { 0, 3, 6, 9 } },
        { "Half Diminished Seventh",        "half dim 7",       "\xc3\xb8" "7",         { 0, 3, 6, 10 } },
        { "Minor Major Seventh",            "min maj 7",        "mM7",                  { 0, 3, 7, 11 } },
        { "Suspended Second",               "sus 2",            "sus2",                 { 0, 2, 7 } },
        { "Suspended Fourth",               "sus 4",            "sus4",                 { 0, 5, 7 } },
        { "Power",                          "power",            "5",                    { 0, 7 } },
        { "Major Ninth",                    "major 9",          "M9",                   { 0, 4, 7, 11, 14 } },
        { "Dominant Ninth",                 "dom 9",            "9",                    { 0, 4, 7, 10, 14 } },
        { "Minor Major Ninth",              "min maj 9",        "mM9",                  { 0, 3, 7, 11, 14 } },
        { "Minor Dominant Ninth",           "min dom 9",        "m9",                   { 0, 3, 7, 10, 14 } },
        { "Augmented Major Ninth",          "aug maj 9",        "+M9",                  { 0, 4, 8, 11, 14 } },
        { "Augmented Dominant Ninth",       "aug dom 9",        "+9",                   { 0, 4, 8, 10, 14 } },
        { "Half Diminished Ninth",          "half dim 9",       "\xc3\xb8" "9",         { 0, 3, 6, 10, 14 } },
        { "Half Diminished Minor Ninth",    "half dim min 9",   "\xc3\xb8" "b9",        { 0, 3, 6, 10, 13 } },
        { "Diminished Ninth",               "dim 9",            "o9",                   { 0, 3, 6, 9, 14 } },
        { "Diminished Minor Ninth",         "dim min 9",        "ob9",                  { 0, 3, 6, 9, 13 } },
    };

    const ChordTypeInfo* infoFor (Chord::ChordType t) noexcept
    {
        const auto i = static_cast<int> (t);
        return (i >= 0 && i < Chord::numChordTypes) ? &chordTable[i] : nullptr;
    }

    juce::String utf8 (const char* s)  { return juce::String (juce::CharPointer_UTF8 (s)); }
}

//==============================================================================
Chord::Chord (ChordType t) : type (t) {}

Chord::Chord (juce::Array<int> customSteps, juce::String customName)
    : type (customChord), steps (std::move (customSteps)), name (std::move (customName))
{
}

juce::String Chord::getName() const
{
    if (type == customChord)        return name;
    if (auto* info = infoFor (type)) return info->name;
    return {};
}

juce::String Chord::getShortName() const
{
    if (type == customChord)        return name;
    if (auto* info = infoFor (type)) return info->shortName;
    return {};
}

juce::String Chord::getSymbol() const
{
    if (type == customChord)        return name;
    if (auto* info = infoFor (type)) return utf8 (info->symbol);
    return {};
}

juce::Array<int> Chord::getSteps (int inversion) const
{
    juce::Array<int> result;

    if (type == customChord)
        result = steps;
    else if (auto* info = infoFor (type))
        for (auto s : info->steps)
            result.add (s);

    for (; inversion > 0; --inversion)
    {
        const int lowest = result.isEmpty() ? 0 : result.removeAndReturn (0);
        result.add (lowest + 12);
    }

    for (; inversion < 0; ++inversion)
    {
        const int highest = result.isEmpty() ? 0 : result.removeAndReturn (result.size() - 1);
        result.insert (0, highest - 12);
    }

    return result;
}

juce::String Chord::toString() const
{
    juce::String s;
    s << static_cast<int> (type) << "|" << name << "|";

    for (auto step : steps)
        s << step << "|";

    return s;
}

Chord Chord::fromString (const juce::String& text)
{
    auto pieces = juce::StringArray::fromTokens (text, "|", {});

    if (pieces.size() < 2)
    {
        Chord c (invalidChord);
        return c;
    }

    Chord c (static_cast<ChordType> (pieces[0].getIntValue()));
    c.name = pieces[1];

    for (int i = 2; i < pieces.size(); ++i)
        if (pieces[i].isNotEmpty())
            c.steps.add (pieces[i].getIntValue());

    return c;
}

Chord Chord::parseSymbol (const juce::String& chordName)
{
    for (int t = 0; t < numChordTypes; ++t)
        if (chordNameMatchesSymbol (chordName, utf8 (chordTable[t].symbol)))
            return Chord (static_cast<ChordType> (t));

    return Chord (invalidChord);
}

//==============================================================================
namespace
{
    struct ScaleTypeInfo
    {
        const char* name;
        const char* shortName;
        std::array<int, 7> steps;   // step kinds
        int mode;                   // chord-set rotation, -1 for the explicit tables
    };

    constexpr int W = Scale::wholeStep, H = Scale::halfStep, T = Scale::wholeAndHalfStep;

    const ScaleTypeInfo scaleTable[Scale::numScaleTypes] =
    {
        { "Major",          "Maj", { W, W, H, W, W, W, H }, 0 },
        { "Minor",          "Min", { W, H, W, W, H, W, W }, 5 },
        { "Ionian",         "Ion", { W, W, H, W, W, W, H }, 0 },
        { "Dorian",         "Dor", { W, H, W, W, W, H, W }, 1 },
        { "Phrygian",       "Phr", { H, W, W, W, H, W, W }, 2 },
        { "Lydian",         "Lyd", { W, W, W, H, W, W, H }, 3 },
        { "Mixolydian",     "Mix", { W, W, H, W, W, H, W }, 4 },
        { "Aeolian",        "Aeo", { W, H, W, W, H, W, W }, 5 },
        { "Locrian",        "Loc", { H, W, W, H, W, W, W }, 6 },
        { "Melodic Minor",  "Mel", { W, H, W, W, W, W, H }, -1 },
        { "Harmonic Minor", "Har", { W, H, W, W, H, T, H }, -1 },
    };

    constexpr std::array<int, 7> majorTriads   { 0, 1, 1, 0, 0, 1, 2 };
    constexpr std::array<int, 7> majorSixths   { 4, 5, -1, 4, 4, -1, -1 };
    constexpr std::array<int, 7> majorSevenths { 7, 8, 8, 7, 6, 8, 11 };

    juce::Array<Chord> chordsOf (const std::array<int, 7>& types, int rotation)
    {
        juce::Array<Chord> chords;

        for (int d = 0; d < 7; ++d)
            chords.add (Chord (static_cast<Chord::ChordType> (types[static_cast<size_t> ((rotation + d) % 7)])));

        return chords;
    }

    bool isBuiltInScale (int t) noexcept    { return t >= 0 && t < Scale::numScaleTypes; }
}

int Scale::semitonesOfStep (int stepKind) noexcept
{
    switch (stepKind)
    {
        case wholeStep:         return 2;
        case halfStep:          return 1;
        case wholeAndHalfStep:  return 3;
        default:                return 0;
    }
}

juce::StringArray Scale::getScaleTypeNames()
{
    juce::StringArray names;

    for (auto& s : scaleTable)
        names.add (s.name);

    return names;
}

juce::String Scale::getNameForType (int t)
{
    return isBuiltInScale (t) ? juce::String (scaleTable[t].name) : juce::String();
}

juce::String Scale::getShortNameForType (int t)
{
    return isBuiltInScale (t) ? juce::String (scaleTable[t].shortName) : juce::String();
}

Scale::ScaleType Scale::getTypeFromName (const juce::String& text)
{
    for (int t = 0; t < numScaleTypes; ++t)
        if (text == scaleTable[t].name)
            return static_cast<ScaleType> (t);

    return major;
}

juce::Array<Chord> Scale::getTriadsForMode (int mode)   { return chordsOf (majorTriads, juce::jlimit (0, 6, mode)); }
juce::Array<Chord> Scale::getSixthsForMode (int mode)   { return chordsOf (majorSixths, juce::jlimit (0, 6, mode)); }
juce::Array<Chord> Scale::getSeventhsForMode (int mode) { return chordsOf (majorSevenths, juce::jlimit (0, 6, mode)); }

Scale::Scale (ScaleType t) : type (t)
{
    if (! isBuiltInScale (t))
        return;

    const auto& info = scaleTable[t];

    for (auto s : info.steps)
        steps.add (s);

    if (info.mode >= 0)
    {
        triads = getTriadsForMode (info.mode);
        sixths = getSixthsForMode (info.mode);
        sevenths = getSeventhsForMode (info.mode);
        return;
    }

    const bool melodic = (t == melodicMinor);
    triads   = chordsOf (melodic ? std::array<int, 7> { 1, 1, 3, 0, 0, 2, 2 }
                                 : std::array<int, 7> { 1, 2, 3, 1, 0, 0, 2 }, 0);
    sevenths = chordsOf (melodic ? std::array<int, 7> { 12, 8, 9, 6, 6, 11, 11 }
                                 : std::array<int, 7> { 12, 11, 9, 8, 6, 7, 10 }, 0);
    sixths   = chordsOf ({ -1, -1, -1, -1, -1, -1, -1 }, 0);
}

juce::Array<int> Scale::getSteps (int numOctaves) const
{
    juce::Array<int> offsets { 0 };
    int sum = 0;

    // The last step only closes the octave.
    for (int i = 0; i < steps.size() - 1; ++i)
    {
        sum += semitonesOfStep (steps.getUnchecked (i));
        offsets.add (sum);
    }

    const int n = offsets.size();

    for (int octave = 1; octave < numOctaves; ++octave)
        for (int i = 0; i < n; ++i)
            offsets.add (12 * octave + offsets.getUnchecked (i));

    return offsets;
}

juce::String Scale::getRomanNumeral (int degree) const
{
    static const char* numerals[] = { "i", "ii", "iii", "iv", "v", "vi", "vii" };

    if (degree < 0 || degree > 6)
        return {};

    const juce::String numeral (numerals[degree]);
    const auto triad = juce::isPositiveAndBelow (degree, triads.size()) ? triads.getReference (degree).type
                                                                         : Chord::majorTriad;
    switch (triad)
    {
        case Chord::majorTriad:         return numeral.toUpperCase();
        case Chord::diminishedTriad:    return numeral + juce::String::charToString (0x00b0);
        case Chord::augmentedTriad:     return numeral.toUpperCase() + "+";
        default:                        return numeral;
    }
}

//==============================================================================
juce::String getNoteNameWithoutOctave (int noteNumber, bool useSharps)
{
    if (! juce::isPositiveAndBelow (noteNumber, 128))
        return {};

    return juce::MidiMessage::getMidiNoteName (noteNumber, useSharps, false, 4);
}

bool isRomanNumeral (const juce::String& chordName)
{
    const auto first = chordName[0];
    return first == 'I' || first == 'V' || first == 'i' || first == 'v';
}

int getRomanNumeralDegree (const juce::String& chordName)
{
    const auto letters = chordName.retainCharacters ("iv");
    static const juce::StringArray numerals { "i", "ii", "iii", "iv", "v", "vi", "vii" };
    return numerals.indexOf (letters);
}

namespace
{
    bool isAccidental (juce::juce_wchar c) noexcept  { return c == 'b' || c == '#'; }
}

juce::String getChordRootPart (const juce::String& chordName)
{
    if (isRomanNumeral (chordName) || chordName.isEmpty())
        return chordName;

    return chordName.substring (0, isAccidental (chordName[1]) ? 2 : 1);
}

juce::String getChordQualityPart (const juce::String& chordName)
{
    if (isRomanNumeral (chordName))
        return chordName;

    return chordName.substring (isAccidental (chordName[1]) ? 2 : 1);
}

bool chordNameMatchesSymbol (const juce::String& chordName, const juce::String& symbol)
{
    if (isRomanNumeral (chordName))
        return false;

    auto rest = chordName;

    if (rest[0] >= 'A' && rest[0] <= 'G')
        rest = rest.substring (1);

    if (isAccidental (rest[0]))
        rest = rest.substring (1);

    return rest == symbol;
}

//==============================================================================
std::vector<KeyCandidate> detectKeyFromNotes (const juce::Array<MidiNote*>& notes)
{
    // Krumhansl-Kessler probe-tone ratings for the intervals 0..11 above the tonic.
    static constexpr std::array<double, 12> majorProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
    static constexpr std::array<double, 12> minorProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

    auto meanOf = [] (const std::array<double, 12>& a)
    {
        double sum = 0.0;
        for (auto x : a) sum += x;
        return sum / 12.0;
    };

    const double majorMean = meanOf (majorProfile);
    const double minorMean = meanOf (minorProfile);

    std::array<double, 12> histogram {};

    for (auto* n : notes)
        if (n != nullptr)
            histogram[static_cast<size_t> (n->getNoteNumber() % 12)] += n->getLengthBeats();

    const double mean = meanOf (histogram);

    std::vector<KeyCandidate> results;
    results.reserve (24);

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        double sumMajorH = 0, sumMajor2 = 0, sumMinorH = 0, sumMinor2 = 0, sumH2 = 0;

        for (int k = 0; k < 12; ++k)
        {
            const auto profileIndex = static_cast<size_t> (((k - tonic) % 12 + 12) % 12);
            const double dh = histogram[static_cast<size_t> (k)] - mean;
            const double dM = majorProfile[profileIndex] - majorMean;
            const double dm = minorProfile[profileIndex] - minorMean;

            sumMajorH += dM * dh;
            sumMajor2 += dM * dM;
            sumMinorH += dm * dh;
            sumMinor2 += dm * dm;
            sumH2 += dh * dh;
        }

        if (sumMajor2 * sumH2 > 0.0)
        {
            results.push_back ({ sumMajorH / std::sqrt (sumMajor2 * sumH2), tonic, 0 });
            results.push_back ({ sumMinorH / std::sqrt (sumMinor2 * sumH2), tonic, 1 });
        }
    }

    std::sort (results.begin(), results.end(),
               [] (const KeyCandidate& a, const KeyCandidate& b) { return a.correlation > b.correlation; });

    return results;
}

} // namespace quorvalen::engine
