#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class MidiList;

/**
    Records an MPE performance as notes with expression. The importer sets the
    current beat before feeding each message to the instrument; the instrument's
    callbacks collect every expression change of a sounding note, and when the
    note is released it is written to the list as a NOTE with "lift", "timb",
    "pres" and "bend" attributes and PRESSURE, PITCHBEND and TIMBRE children
    (positions in beats from the note's start).
*/
class MPEtoNoteExpression  : public juce::MPEInstrument::Listener
{
public:
    /** Kinds of recorded expression points. */
    enum PointKind { pitchBendPoint = 0, pressurePoint = 1, timbrePoint = 2 };

    /** The instrument gets a lower zone of 15 member channels with a 48-semitone
        per-note and a 2-semitone master pitch-bend range. */
    MPEtoNoteExpression (MidiList&, double offsetBeats, juce::UndoManager*);

    /** Notes still pending are dropped; call releaseHeldNotes first to keep them. */
    ~MPEtoNoteExpression() override;

    /** Feeds one message at the given beat. */
    void process (const juce::MidiMessage&, double beat);

    /** Writes every note still held as if released at the given beat (with no
        release velocity), so a recording that stops mid-note keeps its notes. */
    void releaseHeldNotes (double beat);

    int getNumHeldNotes() const noexcept    { return pendingNotes.size(); }

    //==============================================================================
    void noteAdded (juce::MPENote) override;
    void notePressureChanged (juce::MPENote) override;
    void notePitchbendChanged (juce::MPENote) override;
    void noteTimbreChanged (juce::MPENote) override;
    void noteKeyStateChanged (juce::MPENote) override {}
    void noteReleased (juce::MPENote) override;

private:
    struct ExpressionPoint
    {
        double beat;
        float value;
        int kind;
    };

    struct PendingNote
    {
        juce::MPENote note;
        double startBeat = 0.0;
        juce::Array<ExpressionPoint> points;
    };

    MidiList& list;
    double offset = 0.0;
    juce::UndoManager* undoManager = nullptr;
    juce::MPEInstrument instrument;
    juce::OwnedArray<PendingNote> pendingNotes;
    double currentBeat = 0.0;

    PendingNote* findPending (const juce::MPENote&) const noexcept;
    void addPoint (const juce::MPENote&, float value, int kind);
    void writeNote (const PendingNote&, const juce::MPENote& released);

    JUCE_DECLARE_NON_COPYABLE (MPEtoNoteExpression)
};

} // namespace quorvalen::engine
