#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/*  The engine's musical vocabulary: chord types with their names, symbols and
    intervals, user-defined chords, the eleven scale types with the chords their
    degrees carry, the text forms of chord names (root letter plus symbol, or a
    roman numeral) and a key estimate for a set of notes.

    Chord and scale type numbers are stored in edit files and plug-in states, so
    the numbering of both enumerations is fixed. Everything here is a value type
    or a pure function: nothing is shared or locked. */

namespace quorvalen::engine
{

class MidiNote;

//==============================================================================
/** A chord: a type from the fixed table, or a custom chord that carries its own
    intervals and name. */
struct Chord
{
    enum ChordType
    {
        customChord = -2,
        invalidChord = -1,

        majorTriad = 0,
        minorTriad,
        diminishedTriad,
        augmentedTriad,
        majorSixth,
        minorSixth,
        dominantSeventh,
        majorSeventh,
        minorSeventh,
        augmentedSeventh,
        diminishedSeventh,
        halfDiminishedSeventh,
        minorMajorSeventh,
        suspendedSecond,
        suspendedFourth,
        powerChord,
        majorNinth,
        dominantNinth,
        minorMajorNinth,
        minorDominantNinth,
        augmentedMajorNinth,
        augmentedDominantNinth,
        halfDiminishedNinth,
        halfDiminishedMinorNinth,
        diminishedNinth,
        diminishedMinorNinth
    };

    /** The number of table types (0 .. numChordTypes - 1). */
    static constexpr int numChordTypes = 26;

    /** A major triad. */
    Chord() = default;

    /** A chord of a table type (or an invalid one); it stores no intervals and no name. */
    explicit Chord (ChordType);

    /** A custom chord with its own intervals and name. */
    Chord (juce::Array<int> customSteps, juce::String customName);

    /** The long name ("Major Triad"); a custom chord's stored name; "" for no chord. */
    juce::String getName() const;

    /** The short name ("major"); a custom chord's stored name; "" for no chord. */
    juce::String getShortName() const;

    /** The symbol ("M", "m7", "ø7"); a custom chord's stored name; "" for no chord. */
    juce::String getSymbol() const;

    /** The intervals in semitones above the root, after the given number of
        inversions: a positive count moves the lowest interval up an octave that
        many times, a negative one moves the highest down an octave. */
    juce::Array<int> getSteps (int inversion = 0) const;

    /** The text form "type|name|step|step|...|" used in plug-in states and drag
        descriptions. */
    juce::String toString() const;

    /** Reads the text form; fewer than two '|'-separated pieces give no chord. */
    static Chord fromString (const juce::String&);

    /** The chord type whose symbol the letter-form name carries (types tried in
        table order, first match wins); a chord of type invalidChord when none does. */
    static Chord parseSymbol (const juce::String& chordName);

    bool operator== (const Chord& other) const
    {
        return type == other.type && steps == other.steps && name == other.name;
    }

    bool operator!= (const Chord& other) const { return ! operator== (other); }

    ChordType type = majorTriad;
    juce::Array<int> steps;     // custom chords only
    juce::String name;          // custom chords only: name, short name and symbol at once
};

//==============================================================================
/** A scale: its step pattern and the triads, sixth and seventh chords on its seven degrees. */
struct Scale
{
    enum ScaleType
    {
        major = 0,
        minor,
        ionian,
        dorian,
        phrygian,
        lydian,
        mixolydian,
        aeolian,
        locrian,
        melodicMinor,
        harmonicMinor
    };

    static constexpr int numScaleTypes = 11;

    /** Step kinds: the distance from one degree to the next. */
    enum StepKind { wholeStep = 0, halfStep = 1, wholeAndHalfStep = 2 };

    /** The semitones of a step kind (2, 1 or 3; any other kind counts as 0). */
    static int semitonesOfStep (int stepKind) noexcept;

    static juce::StringArray getScaleTypeNames();
    static juce::String getNameForType (int scaleType);
    static juce::String getShortNameForType (int scaleType);

    /** The type whose display name is exactly the text; major for any other text. */
    static ScaleType getTypeFromName (const juce::String&);

    /** The diatonic chords of a mode (0..6): degree d takes entry (mode + d) mod 7
        of the major scale's chord list. */
    static juce::Array<Chord> getTriadsForMode (int mode);
    static juce::Array<Chord> getSixthsForMode (int mode);
    static juce::Array<Chord> getSeventhsForMode (int mode);

    Scale() : Scale (major) {}
    explicit Scale (ScaleType);

    /** The semitone offsets of the degrees over the given number of octaves
        (a major scale over two octaves: 0 2 4 5 7 9 11 12 14 ...). */
    juce::Array<int> getSteps (int numOctaves = 1) const;

    /** The roman numeral of a degree (0..6), upper case for a major triad, with
        "°" for a diminished and "+" for an augmented one; "" outside 0..6. */
    juce::String getRomanNumeral (int degree) const;

    ScaleType type = major;
    juce::Array<int> steps;
    juce::Array<Chord> triads, sixths, sevenths;
};

//==============================================================================
/** The note name of a note number without octave ("C#" or "Db"); "" outside 0..127. */
juce::String getNoteNameWithoutOctave (int noteNumber, bool useSharps = true);

/** True when the name starts with "I", "V", "i" or "v". */
bool isRomanNumeral (const juce::String& chordName);

/** The degree (0..6) a roman-numeral name asks for, from its letters i and v
    alone; -1 when they spell no numeral from "i" to "vii". */
int getRomanNumeralDegree (const juce::String& chordName);

/** The root letter and accidental of a letter-form name; a roman numeral whole. */
juce::String getChordRootPart (const juce::String& chordName);

/** The text after the root part of a letter-form name; a roman numeral whole. */
juce::String getChordQualityPart (const juce::String& chordName);

/** True when the name's quality part (after an optional root letter A..G and an
    optional "b" or "#") is exactly the symbol; never for a roman numeral. */
bool chordNameMatchesSymbol (const juce::String& chordName, const juce::String& symbol);

//==============================================================================
/** One candidate key of a key estimate. */
struct KeyCandidate
{
    double correlation = 0.0;   // Pearson correlation, -1..1
    int tonic = 0;              // pitch class, 0 = C
    int keyType = 0;            // 0 major, 1 minor
};

/** Ranks the 24 major and minor keys by how well the notes' pitch classes,
    weighted by their lengths, correlate with the Krumhansl-Kessler key profiles.
    Best first; empty when the notes give no distinct pitch-class weights. */
std::vector<KeyCandidate> detectKeyFromNotes (const juce::Array<MidiNote*>& notes);

} // namespace quorvalen::engine
