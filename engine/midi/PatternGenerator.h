#pragma once

#include "core/VariantConverters.h"
#include "engine/midi/MidiList.h"
#include "engine/midi/Musicality.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <functional>

namespace quorvalen::engine
{

/**
    The note-generating model of a clip over its PATTERNGENERATOR state: a chord
    progression (roman numerals relative to the key, letter-named chords or
    explicit interval lists), a key and scale, and the settings of four
    generators (arpeggio, chords, bass line and a melody grid of muted candidate
    notes). All state lives in the tree; the object caches it, and every change
    goes through the undo manager it was given.

    Generation is deterministic: it replaces the events of the target MIDI list
    with the notes of the current mode and stores a fingerprint of the result,
    so that later hand edits can be told apart from generated notes.

    The generator stands on its own: the clip that owns it hands in the list to
    write to with the clip's length (GenerationTarget) and, when the generator
    follows a key it does not own (the edit's key or the chord track's), a source
    for that key (setFollowedKeySource).
*/
class PatternGenerator  : private juce::ValueTree::Listener
{
public:
    enum class Mode { off = 0, arpeggio = 1, chords = 2, bass = 3, melody = 4 };

    /** The most items a progression holds. */
    static constexpr int progressionLimit = 64;

    /** scaleRoot values that follow a key held elsewhere. */
    static constexpr int followEditKey = -1, followChordTrack = -2;

    //==============================================================================
    /** One chord of the progression over a PROGRESSIONITEM state. */
    class ProgressionItem
    {
    public:
        /** Binds the properties (through the generator's undo manager, or none with
            the no-undo flag) and turns a chord written in "name" into "chordName". */
        ProgressionItem (PatternGenerator&, const juce::ValueTree&, bool noUndo);

        /** Stores a chord name (roman numerals normalised) and clears "pitches". */
        void setChordName (const juce::String&);

        /** Replaces the root of the chord name, keeping its quality. */
        void setRootNote (int noteNumber);

        /** Stores the root's name and the type's symbol and clears "pitches". */
        void setChord (int rootNoteNumber, Chord::ChordType);

        /** The chord in the given scale. */
        Chord getChord (const Scale&) const;

        /** The root note: key root plus the degree's offset for a roman numeral,
            the pitch class of the letter for a letter-form name. */
        int getChordRoot (int keyRoot, const Scale&) const;

        /** The chord's root name and symbol at its place in the progression. */
        juce::String getChordSymbol() const;

        /** True for an item without a chord (a rest). */
        bool isRest() const                     { return chordName.get().isEmpty(); }

        double getLengthInBeats() const         { return length.get().inBeats(); }

        const juce::ValueTree& getState() const noexcept     { return state; }

        /** A roman numeral in lower case with everything but i, v and 7 removed;
            any other text unchanged. */
        static juce::String normaliseChordName (const juce::String&);

        PatternGenerator& generator;
        juce::ValueTree state;
        juce::CachedValue<juce::String> chordName, pitches;
        juce::CachedValue<core::BeatDuration> length;
        juce::CachedValue<int> octave, inversion;

    private:
        void convertChordWrittenAsName();

        JUCE_DECLARE_NON_COPYABLE (ProgressionItem)
    };

    //==============================================================================
    /** The key in force where the generator follows a key it does not own. */
    struct KeyInForce
    {
        Scale scale { Scale::major };
        int root = 0;               // pitch class
        bool useSharps = true;      // note names of chord symbols
    };

    using KeySource = std::function<KeyInForce (double contentBeat)>;

    /** Where generation writes, and the clip facts it needs. */
    struct GenerationTarget
    {
        MidiList& sequence;
        double clipLengthBeats = 0.0;       // the clip's length in beats
        double contentEndBeats = 0.0;       // loop length when looping, else the length
        int timeSignatureDenominator = 4;   // at the clip's start
        int noteColour = 0;                 // colour index of new notes
    };

    //==============================================================================
    PatternGenerator (const juce::ValueTree& patternGeneratorState, juce::UndoManager*);
    ~PatternGenerator() override;

    const juce::ValueTree& getState() const noexcept     { return state; }
    juce::UndoManager* getUndoManager() const noexcept  { return undoManager; }

    /** The key followed when "scaleRoot" is -1 or -2, or the mode is off; without
        one the generator follows C major. */
    void setFollowedKeySource (KeySource);

    //==============================================================================
    Scale getScaleAtBeat (double contentBeat) const;
    int getRootNote (double contentBeat) const;
    bool usesSharpsAtBeat (double contentBeat) const;

    //==============================================================================
    void setProgressionState (const juce::ValueTree&);
    void setChordProgression (const juce::StringArray& chordNames);
    void insertChord (int index, const juce::String& name, const juce::String& pitchesText = {});
    void duplicateProgressionItem (int index);
    void removeProgressionItems (int startIndex, int count);
    void moveProgressionItem (int sourceIndex, int destIndex);
    void clampProgressionLengths();

    juce::ValueTree getChordPatternState() const    { return state.getChildWithName (IDs::CHORDPATTERN); }
    juce::ValueTree getBassPatternState() const     { return state.getChildWithName (IDs::BASSPATTERN); }
    void setChordPattern (const juce::ValueTree&);
    void setBassPattern (const juce::ValueTree&);

    int getNumProgressionItems() const;
    ProgressionItem* getProgressionItem (int index) const;

    /** The sum of the lengths of the items before the given one (all items when it
        is not in the progression). */
    double getProgressionOffsetOf (const ProgressionItem&) const;

    //==============================================================================
    juce::StringArray getScaleDegreeNames() const;
    juce::StringArray getScaleDegreeSeventhNames() const;
    juce::StringArray getProgressionNames (bool raw) const;
    juce::StringArray getArpStyles() const;

    /** Bit 0: the note is not in the scale at its start; bit 1: it is not a tone
        of the chord sounding there. */
    int classifyNote (const MidiNote&, double contentEndBeats) const;

    /** Items that generation uses, bound to the progression's states without undo;
        returns the offset of the content start into the first item. */
    double getEffectiveProgression (juce::OwnedArray<ProgressionItem>&, bool fromEditStart) const;

    //==============================================================================
    static juce::uint64 getNotesFingerprint (const MidiList&);
    static juce::uint64 getLegacyNotesFingerprint (const MidiList&);

    void storeNotesFingerprint (const MidiList&);

    /** True when automatic updates are on and the notes are still as generated. */
    bool shouldAutoUpdate (const MidiList&) const;

    /** Turning it on stores the flag and regenerates. */
    void setAutoUpdate (bool, GenerationTarget&);

    /** Rewrites a fingerprint stored in the older form in the current one. */
    void migrateLegacyFingerprint (const MidiList&);

    //==============================================================================
    void generatePattern (GenerationTarget&);
    void clearPattern (MidiList&);
    void generateArpPattern (GenerationTarget&);
    void generateChordPattern (GenerationTarget&);
    void generateBassPattern (GenerationTarget&);
    void generateMelodyPattern (GenerationTarget&);

    //==============================================================================
    juce::CachedValue<int> mode, scaleType;
    juce::CachedValue<bool> autoUpdate, arpUpDown, arpPlayroot, allNotes, octaveUp, octaveDown, spread;
    juce::CachedValue<float> arpPatternLength, velocity, gate;
    juce::CachedValue<core::BeatDuration> melodyNoteLength;
    juce::CachedValue<juce::String> arpStyle;
    juce::CachedValue<int> scaleRoot, arpSteps, octave;
    juce::CachedValue<juce::int64> hash;

private:
    struct ProgressionList;

    juce::ValueTree state;
    juce::UndoManager* undoManager = nullptr;
    std::unique_ptr<ProgressionList> progressionList;
    KeySource followedKey;

    bool hasOwnKey() const;
    KeyInForce getFollowedKey (double contentBeat) const;
    juce::ValueTree getOrCreateProgression();
    void replacePatternChild (const juce::Identifier&, const juce::ValueTree&);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (PatternGenerator)
};

/** The display form of a roman-numeral chord name in the generator's scale at its
    start ("iv7" in a major key shows as "IV7"); other names come back unchanged. */
juce::String formatRomanNumeral (const PatternGenerator&, const juce::String& chordName);

} // namespace quorvalen::engine
