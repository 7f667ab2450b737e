#include "engine/midi/MPEtoNoteExpression.h"
#include "engine/midi/MidiList.h"

namespace quorvalen::engine
{

namespace
{
    constexpr float fromFourteenBits = 1.0f / 16383.0f;
}

MPEtoNoteExpression::MPEtoNoteExpression (MidiList& l, double offsetBeats, juce::UndoManager* um)
    : list (l), offset (offsetBeats), undoManager (um)
{
    juce::MPEZoneLayout layout;
    layout.setLowerZone (15, 48, 2);
    instrument.setZoneLayout (layout);
    instrument.addListener (this);
}

MPEtoNoteExpression::~MPEtoNoteExpression()
{
    instrument.removeListener (this);
    pendingNotes.clear();
}

void MPEtoNoteExpression::process (const juce::MidiMessage& m, double beat)
{
    currentBeat = beat - offset;
    instrument.processNextMidiEvent (m);
}

void MPEtoNoteExpression::releaseHeldNotes (double beat)
{
    currentBeat = beat - offset;

    while (! pendingNotes.isEmpty())
    {
        auto* pending = pendingNotes.getFirst();
        auto released = pending->note;
        released.noteOffVelocity = juce::MPEValue::minValue();
        writeNote (*pending, released);
        pendingNotes.removeObject (pending);
    }
}

MPEtoNoteExpression::PendingNote* MPEtoNoteExpression::findPending (const juce::MPENote& n) const noexcept
{
    for (auto* p : pendingNotes)
        if (p->note.noteID == n.noteID)
            return p;

    return nullptr;
}

void MPEtoNoteExpression::noteAdded (juce::MPENote n)
{
    auto* p = pendingNotes.add (new PendingNote());
    p->note = n;
    p->startBeat = currentBeat;
    p->points.ensureStorageAllocated (80);
}

void MPEtoNoteExpression::addPoint (const juce::MPENote& n, float value, int kind)
{
    if (auto* p = findPending (n))
        p->points.add ({ currentBeat, value, kind });
}

void MPEtoNoteExpression::notePressureChanged (juce::MPENote n)
{
    addPoint (n, static_cast<float> (n.pressure.as14BitInt()) * fromFourteenBits, pressurePoint);
}

void MPEtoNoteExpression::notePitchbendChanged (juce::MPENote n)
{
    addPoint (n, static_cast<float> (n.totalPitchbendInSemitones), pitchBendPoint);
}

void MPEtoNoteExpression::noteTimbreChanged (juce::MPENote n)
{
    addPoint (n, static_cast<float> (n.timbre.as14BitInt()) * fromFourteenBits, timbrePoint);
}

void MPEtoNoteExpression::noteReleased (juce::MPENote n)
{
    if (auto* p = findPending (n))
    {
        writeNote (*p, n);
        pendingNotes.removeObject (p);
    }
}

void MPEtoNoteExpression::writeNote (const PendingNote& p, const juce::MPENote& released)
{
    auto* note = list.addNote (p.note.initialNote, p.startBeat, currentBeat - p.startBeat,
                               released.noteOnVelocity.as14BitInt() >> 7, 0, undoManager);

    if (note == nullptr)
        return;

    auto state = note->state;
    const auto& start = p.note;

    const auto releaseVelocity = released.noteOffVelocity.as14BitInt();
    const auto timbre = static_cast<float> (start.timbre.as14BitInt()) * fromFourteenBits;
    const auto pressure = static_cast<float> (start.pressure.as14BitInt()) * fromFourteenBits;
    const auto bend = static_cast<float> (start.totalPitchbendInSemitones);

    if (releaseVelocity > 127)
        state.setProperty (IDs::lift, releaseVelocity >> 7, undoManager);

    if (timbre != 0.5f)
        state.setProperty (IDs::timb, static_cast<double> (timbre), undoManager);

    if (pressure != 0.0f)
        state.setProperty (IDs::pres, static_cast<double> (pressure), undoManager);

    if (bend != 0.0f)
        state.setProperty (IDs::bend, static_cast<double> (bend), undoManager);

    addExpressionPoint (state, IDs::PRESSURE, 0.0, pressure, undoManager);
    addExpressionPoint (state, IDs::PITCHBEND, 0.0, bend, undoManager);

    for (const auto& point : p.points)
    {
        const auto& kind = point.kind == pitchBendPoint ? IDs::PITCHBEND
                         : point.kind == pressurePoint  ? IDs::PRESSURE
                                                        : IDs::TIMBRE;
        addExpressionPoint (state, kind, point.beat - p.startBeat, point.value, undoManager);
    }
}

} // namespace quorvalen::engine
