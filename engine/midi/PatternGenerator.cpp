#include "engine/midi/PatternGenerator.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

//==============================================================================
struct PatternGenerator::ProgressionList  : public ValueTreeObjectList<ProgressionItem>
{
    ProgressionList (PatternGenerator& g, const juce::ValueTree& progression)
        : ValueTreeObjectList<ProgressionItem> (progression), generator (g)
    {
        rebuildObjects();
    }

    ~ProgressionList() override     { freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.hasType (IDs::PROGRESSIONITEM); }
    ProgressionItem* createNewObject (const juce::ValueTree& v) override { return new ProgressionItem (generator, v, false); }
    void deleteObject (ProgressionItem* item) override              { delete item; }
    void newObjectAdded (ProgressionItem*) override                 {}
    void objectRemoved (ProgressionItem*) override                  {}
    void objectOrderChanged() override                              {}

    PatternGenerator& generator;
};

//==============================================================================
namespace
{
    struct NameConversion { const char* quality; Chord::ChordType type; };

    // Qualities written in long form in "name", and the chord type each stands for.
    const NameConversion nameConversions[] =
    {
        { "maj",  Chord::majorTriad },
        { "min",  Chord::minorTriad },
        { "dim",  Chord::diminishedTriad },
        { "aug",  Chord::augmentedTriad },
        { "maj6", Chord::majorSixth },
        { "min6", Chord::minorSixth },
        { "dom7", Chord::dominantSeventh },
        { "maj7", Chord::majorSeventh },
        { "min7", Chord::minorSeventh },
        { "aug7", Chord::augmentedSeventh },
        { "dim7", Chord::diminishedSeventh },
        { "\xc3\xb8", Chord::halfDiminishedSeventh },
        { "\xc3\xb8" "7", Chord::minorMajorSeventh },
    };

    int pitchClassOfRootText (const juce::String& root)
    {
        static const char* sharps[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        static const std::pair<const char*, int> flats[] = { { "Db", 1 }, { "Eb", 3 }, { "Gb", 6 }, { "Ab", 8 }, { "Bb", 10 } };

        for (int i = 0; i < 12; ++i)
            if (root == sharps[i])
                return i;

        for (auto& [name, pc] : flats)
            if (root == name)
                return pc;

        return 0;
    }

    int positiveModulo12 (int n) noexcept   { return ((n % 12) + 12) % 12; }
}

PatternGenerator::ProgressionItem::ProgressionItem (PatternGenerator& g, const juce::ValueTree& v, bool noUndo)
    : generator (g), state (v)
{
    auto* um = noUndo ? nullptr : generator.getUndoManager();
    chordName.referTo (state, IDs::chordName, um, {});
    pitches.referTo (state, IDs::pitches, um, {});
    length.referTo (state, IDs::length, um, core::BeatDuration::fromBeats (4.0));
    octave.referTo (state, IDs::octave, um, 0);
    inversion.referTo (state, IDs::inversion, um, 0);

    convertChordWrittenAsName();
}

void PatternGenerator::ProgressionItem::convertChordWrittenAsName()
{
    const auto written = state[IDs::name].toString();

    if (written.isEmpty() || chordName.get().isNotEmpty())
        return;

    auto converted = written;

    for (auto& c : nameConversions)
    {
        if (chordNameMatchesSymbol (written, juce::String (juce::CharPointer_UTF8 (c.quality))))
        {
            converted = getChordRootPart (written) + Chord (c.type).getSymbol();
            break;
        }
    }

    chordName = converted;
    state.removeProperty (IDs::name, nullptr);
}

juce::String PatternGenerator::ProgressionItem::normaliseChordName (const juce::String& name)
{
    if (isRomanNumeral (name))
        return name.toLowerCase().retainCharacters ("iv7");

    return name;
}

void PatternGenerator::ProgressionItem::setChordName (const juce::String& name)
{
    chordName = normaliseChordName (name);
    pitches = juce::String();
}

void PatternGenerator::ProgressionItem::setRootNote (int noteNumber)
{
    chordName = getNoteNameWithoutOctave (noteNumber) + getChordQualityPart (chordName.get());
}

void PatternGenerator::ProgressionItem::setChord (int rootNoteNumber, Chord::ChordType type)
{
    chordName = getNoteNameWithoutOctave (rootNoteNumber) + Chord (type).getSymbol();
    pitches = juce::String();
}

Chord PatternGenerator::ProgressionItem::getChord (const Scale& scale) const
{
    const auto name = chordName.get();

    if (isRomanNumeral (name))
    {
        const auto& chords = name.containsChar ('7') ? scale.sevenths : scale.triads;
        const auto degree = getRomanNumeralDegree (name);

        if (juce::isPositiveAndBelow (degree, chords.size()))
            return chords.getReference (degree);

        return {};
    }

    const auto pitchText = pitches.get();

    if (pitchText.isNotEmpty())
    {
        juce::Array<int> intervals;

        for (auto& piece : juce::StringArray::fromTokens (pitchText, ", ", {}))
            if (piece.isNotEmpty())
                intervals.add (piece.getIntValue());

        return Chord (intervals, getChordQualityPart (name));
    }

    return Chord::parseSymbol (name);
}

int PatternGenerator::ProgressionItem::getChordRoot (int keyRoot, const Scale& scale) const
{
    const auto name = chordName.get();

    if (isRomanNumeral (name))
    {
        const auto offsets = scale.getSteps (3);
        const auto degree = getRomanNumeralDegree (name);
        return keyRoot + (juce::isPositiveAndBelow (degree, offsets.size()) ? offsets[degree] : 0);
    }

    const auto root = name.substring (0, (name[1] == '#' || name[1] == 'b') ? 2 : 1);
    return pitchClassOfRootText (root);
}

juce::String PatternGenerator::ProgressionItem::getChordSymbol() const
{
    const auto offset = generator.getProgressionOffsetOf (*this);
    const auto scale = generator.getScaleAtBeat (offset);
    const auto root = getChordRoot (generator.getRootNote (offset), scale);
    const auto chord = getChord (scale);

    const auto rootName = juce::isPositiveAndBelow (root, 128)
                            ? getNoteNameWithoutOctave (root % 12, generator.usesSharpsAtBeat (offset))
                            : juce::String();
    return rootName + chord.getSymbol();
}

juce::String formatRomanNumeral (const PatternGenerator& generator, const juce::String& name)
{
    if (! isRomanNumeral (name))
        return name;

    auto text = generator.getScaleAtBeat (0.0).getRomanNumeral (getRomanNumeralDegree (name));

    if (name.containsChar ('7'))
        text << "7";

    return text;
}

//==============================================================================
PatternGenerator::PatternGenerator (const juce::ValueTree& v, juce::UndoManager* um)
    : state (v), undoManager (um)
{
    jassert (state.hasType (IDs::PATTERNGENERATOR));

    mode.referTo (state, IDs::mode, um, 0);
    scaleType.referTo (state, IDs::scaleType, um, 0);
    autoUpdate.referTo (state, IDs::autoUpdate, um, true);
    arpUpDown.referTo (state, IDs::arpUpDown, um, false);
    arpPlayroot.referTo (state, IDs::arpPlayroot, um, true);
    allNotes.referTo (state, IDs::allNotes, um, false);
    octaveUp.referTo (state, IDs::octaveUp, um, false);
    octaveDown.referTo (state, IDs::octaveDown, um, false);
    spread.referTo (state, IDs::spread, um, false);
    arpPatternLength.referTo (state, IDs::arpPatternLength, um, 4.0f);
    velocity.referTo (state, IDs::velocity, um, 100.0f);
    gate.referTo (state, IDs::gate, um, 100.0f);
    melodyNoteLength.referTo (state, IDs::melodyNoteLength, um, core::BeatDuration::fromBeats (0.25));
    arpStyle.referTo (state, IDs::arpStle, um, "0123");
    scaleRoot.referTo (state, IDs::scaleRoot, um, followEditKey);
    arpSteps.referTo (state, IDs::arpSteps, um, 4);
    octave.referTo (state, IDs::octave, um, 4);
    hash.referTo (state, IDs::hash, um, 0);

    progressionList = std::make_unique<ProgressionList> (*this, getOrCreateProgression());
    state.addListener (this);
}

PatternGenerator::~PatternGenerator()
{
    state.removeListener (this);
    progressionList.reset();
}

juce::ValueTree PatternGenerator::getOrCreateProgression()
{
    return state.getOrCreateChildWithName (IDs::PROGRESSION, undoManager);
}

void PatternGenerator::setFollowedKeySource (KeySource source)
{
    followedKey = std::move (source);
}

bool PatternGenerator::hasOwnKey() const
{
    return mode.get() != 0 && scaleRoot.get() >= 0;
}

PatternGenerator::KeyInForce PatternGenerator::getFollowedKey (double contentBeat) const
{
    if (followedKey)
        return followedKey (contentBeat);

    return KeyInForce {};
}

Scale PatternGenerator::getScaleAtBeat (double contentBeat) const
{
    if (hasOwnKey())
        return Scale (static_cast<Scale::ScaleType> (scaleType.get()));

    return getFollowedKey (contentBeat).scale;
}

int PatternGenerator::getRootNote (double contentBeat) const
{
    if (hasOwnKey())
        return scaleRoot.get();

    return positiveModulo12 (getFollowedKey (contentBeat).root);
}

bool PatternGenerator::usesSharpsAtBeat (double contentBeat) const
{
    return getFollowedKey (contentBeat).useSharps;
}

//==============================================================================
void PatternGenerator::setProgressionState (const juce::ValueTree& newProgression)
{
    auto progression = state.getChildWithName (IDs::PROGRESSION);

    if (! progression.isValid())
        return;

    for (int i = progression.getNumChildren(); --i >= 0;)
        progression.removeChild (i, undoManager);

    for (int i = 0; i < newProgression.getNumChildren(); ++i)
        progression.addChild (newProgression.getChild (i).createCopy(), i, undoManager);
}

void PatternGenerator::setChordProgression (const juce::StringArray& names)
{
    auto progression = getOrCreateProgression();

    for (int i = progression.getNumChildren(); --i >= 0;)
        progression.removeChild (i, undoManager);

    for (int i = 0; i < juce::jmin (names.size(), progressionLimit); ++i)
        progression.appendChild (juce::ValueTree (IDs::PROGRESSIONITEM,
                                                  { { IDs::name, ProgressionItem::normaliseChordName (names[i]) } }),
                                 undoManager);
}

void PatternGenerator::insertChord (int index, const juce::String& name, const juce::String& pitchesText)
{
    auto progression = state.getChildWithName (IDs::PROGRESSION);

    if (! progression.isValid() || progression.getNumChildren() >= progressionLimit)
        return;

    juce::ValueTree item (IDs::PROGRESSIONITEM, { { IDs::name, ProgressionItem::normaliseChordName (name) } });

    if (pitchesText.isNotEmpty())
        item.setProperty (IDs::pitches, pitchesText, nullptr);

    progression.addChild (item, index, undoManager);
}

void PatternGenerator::duplicateProgressionItem (int index)
{
    auto progression = state.getChildWithName (IDs::PROGRESSION);

    if (juce::isPositiveAndBelow (index, progression.getNumChildren()))
        progression.addChild (progression.getChild (index).createCopy(), index + 1, undoManager);
}

void PatternGenerator::removeProgressionItems (int startIndex, int count)
{
    auto progression = state.getChildWithName (IDs::PROGRESSION);
    const int numItems = progression.getNumChildren();
    const int start = juce::jlimit (0, numItems, startIndex);
    const int end = juce::jlimit (0, numItems, startIndex + count);

    for (int i = end; --i >= start;)
        progression.removeChild (i, undoManager);
}

void PatternGenerator::moveProgressionItem (int sourceIndex, int destIndex)
{
    auto progression = state.getChildWithName (IDs::PROGRESSION);
    auto item = progression.getChild (sourceIndex);

    if (! item.isValid())
        return;

    progression.removeChild (item, undoManager);
    progression.addChild (item, sourceIndex < destIndex ? destIndex - 1 : destIndex, undoManager);
}

void PatternGenerator::clampProgressionLengths()
{
    if (mode.get() > 4)
        return;

    for (auto* item : *progressionList)
        if (item->getLengthInBeats() > 1024.0)
            item->length = core::BeatDuration::fromBeats (1024.0);
}

void PatternGenerator::replacePatternChild (const juce::Identifier& type, const juce::ValueTree& pattern)
{
    auto existing = state.getChildWithName (type);

    if (existing.isValid())
        state.removeChild (existing, undoManager);

    state.appendChild (pattern, undoManager);
}

void PatternGenerator::setChordPattern (const juce::ValueTree& v)    { replacePatternChild (IDs::CHORDPATTERN, v); }
void PatternGenerator::setBassPattern (const juce::ValueTree& v)     { replacePatternChild (IDs::BASSPATTERN, v); }

int PatternGenerator::getNumProgressionItems() const                      { return progressionList->size(); }
PatternGenerator::ProgressionItem* PatternGenerator::getProgressionItem (int index) const { return (*progressionList)[index]; }

double PatternGenerator::getProgressionOffsetOf (const ProgressionItem& item) const
{
    double offset = 0.0;

    for (auto* i : *progressionList)
    {
        if (i == &item || i->state == item.state)
            break;

        offset += i->getLengthInBeats();
    }

    return offset;
}

//==============================================================================
juce::StringArray PatternGenerator::getScaleDegreeNames() const
{
    const auto scale = getScaleAtBeat (0.0);
    juce::StringArray names;

    for (int d = 0; d < 7; ++d)
        names.add (scale.getRomanNumeral (d));

    return names;
}

juce::StringArray PatternGenerator::getScaleDegreeSeventhNames() const
{
    auto names = getScaleDegreeNames();

    for (auto& n : names)
        n << "7";

    return names;
}

juce::StringArray PatternGenerator::getProgressionNames (bool raw) const
{
    juce::StringArray names;

    for (auto* item : *progressionList)
    {
        const auto name = item->chordName.get();

        if (raw)
            names.add (name);
        else if (isRomanNumeral (name))
            names.add (formatRomanNumeral (*this, name));
        else
            names.add (item->getChordSymbol());
    }

    return names;
}

juce::StringArray PatternGenerator::getArpStyles() const
{
    // One decimal digit per step, so at most ten distinct digits.
    const int numSteps = juce::jlimit (0, 10, arpSteps.get());

    std::string digits;
    for (int i = 0; i < numSteps; ++i)
        digits += static_cast<char> ('0' + i);

    juce::StringArray styles;

    do
    {
        juce::String style (digits);

        if (arpUpDown.get() && style.length() >= 3)
            for (int i = style.length() - 2; i >= 1; --i)
                style += style.substring (i, i + 1);

        styles.add (style);
    }
    while (std::next_permutation (digits.begin(), digits.end()));

    return styles;
}

void PatternGenerator::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == IDs::arpSteps || property == IDs::arpUpDown)
    {
        const int steps = arpSteps.get();
        const int expectedLength = arpUpDown.get() ? 2 * steps - 2 : steps;

        if (arpStyle.get().length() != expectedLength)
        {
            const auto styles = getArpStyles();
            arpStyle = styles.isEmpty() ? juce::String() : styles[0];
        }
    }
}

//==============================================================================
double PatternGenerator::getEffectiveProgression (juce::OwnedArray<ProgressionItem>& items, bool) const
{
    for (auto* item : *progressionList)
        items.add (new ProgressionItem (const_cast<PatternGenerator&> (*this), item->state, true));

    return 0.0;
}

int PatternGenerator::classifyNote (const MidiNote& note, double contentEndBeats) const
{
    const auto start = note.getStartBeat();
    const auto scale = getScaleAtBeat (start);
    const auto keyRoot = getRootNote (start);
    const auto pitch = note.getNoteNumber();

    int result = 0;

    if (! scale.getSteps (1).contains (positiveModulo12 (pitch - keyRoot)))
        result |= 1;

    result |= 2;

    juce::OwnedArray<ProgressionItem> items;
    auto position = -getEffectiveProgression (items, false);

    if (items.isEmpty())
        return result;

    for (int i = 0, index = 0; i < 1000 && position < contentEndBeats; ++i, index = (index + 1) % items.size())
    {
        auto* item = items.getUnchecked (index);
        const auto itemLength = item->getLengthInBeats();

        if (start + 0.0001 >= position && start + 0.0001 < position + itemLength)
        {
            const auto chord = item->getChord (scale);

            if (chord.type != Chord::invalidChord)
            {
                const auto interval = positiveModulo12 (pitch - item->getChordRoot (keyRoot, scale));

                for (auto step : chord.getSteps())
                    if (positiveModulo12 (step) == interval)
                        result &= ~2;
            }

            break;
        }

        position += itemLength;
    }

    return result;
}

//==============================================================================
namespace
{
    juce::uint64 fingerprintOf (const MidiList& list, bool legacy)
    {
        const auto& notes = list.getNotes();
        auto h = static_cast<juce::uint64> (notes.size() + 1);

        auto truncated = [] (double x) { return static_cast<juce::uint64> (static_cast<juce::int64> (x)); };

        for (auto* n : notes)
        {
            const auto p = static_cast<juce::uint64> (n->getNoteNumber());
            const auto v = static_cast<juce::uint64> (n->getVelocity());
            const auto c = static_cast<juce::uint64> (n->getColour());

            const juce::uint64 x = h ^ (31 * p) ^ truncated (73.0 * n->getStartBeat()) ^ (467 * c)
                                     ^ truncated (233.0 * n->getLengthBeats())
                                     ^ ((3083 * v) ^ (n->isMute() ? 877u : 947u));

            h = legacy ? x : (x ^ (x + (x << 16) + x / 3 + 2654435776ull));
        }

        return h;
    }
}

juce::uint64 PatternGenerator::getNotesFingerprint (const MidiList& list)        { return fingerprintOf (list, false); }
juce::uint64 PatternGenerator::getLegacyNotesFingerprint (const MidiList& list)  { return fingerprintOf (list, true); }

void PatternGenerator::storeNotesFingerprint (const MidiList& list)
{
    hash = static_cast<juce::int64> (getNotesFingerprint (list));
}

bool PatternGenerator::shouldAutoUpdate (const MidiList& list) const
{
    return autoUpdate.get() && static_cast<juce::uint64> (hash.get()) == getNotesFingerprint (list);
}

void PatternGenerator::setAutoUpdate (bool shouldUpdate, GenerationTarget& target)
{
    if (! shouldUpdate)
    {
        autoUpdate = false;
        return;
    }

    if (! autoUpdate.get() || ! state.hasProperty (IDs::autoUpdate))
        autoUpdate = true;

    generatePattern (target);
}

void PatternGenerator::migrateLegacyFingerprint (const MidiList& list)
{
    if (static_cast<juce::uint64> (hash.get()) == getLegacyNotesFingerprint (list))
        storeNotesFingerprint (list);
}

} // namespace quorvalen::engine
