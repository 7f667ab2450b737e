#pragma once

#include "core/EditTime.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;

/**
    The quantise setting of a MIDI clip or of MIDI recording, bound to a
    QUANTISATION element: a grid chosen from a fixed table of beat fractions, a
    strength with which events are pulled towards it and whether note-offs are
    quantised too.

    The grid is chosen by writing a name into the "type" attribute; only its digits
    and slashes count, so "1/16 beat", "1/16" and "1/16 bar" all pick the sixteenth
    grid. A name that matches no row means no quantisation.
*/
class QuantisationType : private juce::ValueTree::Listener
{
public:
    /** One row of the quantise table, with the bars-and-beats snap level and
        triplet flag of the snap grid that equals it. */
    struct Row
    {
        const char* name;
        double fractionOfBeat;
        int snapLevel;
        bool triplets;
    };

    static constexpr int numTypes = 13;

    /** The row at an index; indices outside the table give row 0, "(none)". */
    static const Row& getRow (int index) noexcept;

    /** A new unattached element, without undo. */
    QuantisationType();

    /** Binds to an existing QUANTISATION element. */
    QuantisationType (const juce::ValueTree&, juce::UndoManager*);

    /** Binds to a deep copy of the other's element, without undo. */
    QuantisationType (const QuantisationType&);

    /** Takes over the other's strength and grid name through this object's own
        cached values (and so its own undo manager); the note-off flag stays. */
    QuantisationType& operator= (const QuantisationType&);

    ~QuantisationType() override;

    /** The table name of the chosen row (not the stored name). */
    juce::String getTypeName (bool translated) const;

    /** Stores the strength, held to 0..1. */
    void setProportion (float);

    /** t moved towards the nearest grid line (a time half-way goes to the earlier). */
    TimePosition roundToNearest (TimePosition, const Edit&) const;

    /** t moved towards the first grid line at or after it. */
    TimePosition roundUp (TimePosition, const Edit&) const;

    /** Quantises a sequence in place. Event times are relative to sequenceStart on
        the edit's time line. Note-ons go to the nearest line; note-offs (when they
        are quantised) go up to the next line, and a note that would end at or
        before its new start gets an end on the line after it; when note-offs are
        not quantised a note keeps its length. The sequence is sorted afterwards. */
    void quantiseSequence (juce::MidiMessageSequence&, const Edit&, TimePosition sequenceStart) const;

    /** The 13 table names in table order. */
    static juce::StringArray getAvailableQuantiseTypes (bool translated);

    juce::ValueTree state;
    juce::CachedValue<juce::String> typeName;
    juce::CachedValue<float> proportion;
    juce::CachedValue<bool> quantiseNoteOffs;
    int typeIndex = 0;
    double fractionOfBeat = 0.0;

private:
    void bind (juce::UndoManager*);
    void updateTypeIndex();
    TimePosition roundTo (TimePosition, const Edit&, double offset) const;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_LEAK_DETECTOR (QuantisationType)
};

} // namespace quorvalen::engine
