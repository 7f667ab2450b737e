#include "engine/model/edit/QuantisationType.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    constexpr QuantisationType::Row quantiseRows[QuantisationType::numTypes] =
    {
        { "(none)",    0.0,          0, false },
        { "1/64 beat", 1.0 / 64.0,   3, false },
        { "1/32 beat", 1.0 / 32.0,   4, false },
        { "1/24 beat", 1.0 / 24.0,   4, true },
        { "1/16 beat", 1.0 / 16.0,   5, false },
        { "1/12 beat", 1.0 / 12.0,   5, true },
        { "1/9 beat",  1.0 / 9.0,    6, true },
        { "1/8 beat",  1.0 / 8.0,    6, false },
        { "1/6 beat",  1.0 / 6.0,    7, true },
        { "1/4 beat",  1.0 / 4.0,    7, false },
        { "1/3 beat",  1.0 / 3.0,    8, true },
        { "1/2 beat",  1.0 / 2.0,    8, false },
        { "1 beat",    1.0,          9, false }
    };

    // Offsets just below a half and a whole: a time exactly half-way rounds to the
    // earlier line, and a time on a line stays there when rounding up.
    constexpr double nearestOffset = 0.4999999999;
    constexpr double upOffset = 0.9999999999;

    // A note that would end at or before its start is given an end this far past
    // the start before that end is rounded up to the grid.
    constexpr double minimumNoteLength = 1.0 / 512.0;

    juce::String digitsAndSlashes (const juce::String& s)
    {
        return s.retainCharacters ("0123456789/");
    }
}

const QuantisationType::Row& QuantisationType::getRow (int index) noexcept
{
    return quantiseRows[index >= 0 && index < numTypes ? index : 0];
}

QuantisationType::QuantisationType()
    : state (IDs::QUANTISATION)
{
    bind (nullptr);
}

QuantisationType::QuantisationType (const juce::ValueTree& v, juce::UndoManager* um)
    : state (v)
{
    bind (um);
}

QuantisationType::QuantisationType (const QuantisationType& other)
    : juce::ValueTree::Listener(),
      state (other.state.isValid() ? other.state.createCopy() : juce::ValueTree (IDs::QUANTISATION)),
      typeIndex (other.typeIndex),
      fractionOfBeat (other.fractionOfBeat)
{
    bind (nullptr);
}

QuantisationType& QuantisationType::operator= (const QuantisationType& other)
{
    if (this != &other)
    {
        proportion = other.proportion.get();
        typeName = other.typeName.get();
        typeIndex = other.typeIndex;
        fractionOfBeat = other.fractionOfBeat;
    }

    return *this;
}

QuantisationType::~QuantisationType()
{
    state.removeListener (this);
}

void QuantisationType::bind (juce::UndoManager* um)
{
    typeName.referTo (state, IDs::type, um);
    proportion.referTo (state, IDs::amount, um, 1.0f);
    quantiseNoteOffs.referTo (state, IDs::quantiseNoteOffs, um, true);
    updateTypeIndex();
    state.addListener (this);
}

void QuantisationType::updateTypeIndex()
{
    // Read from the tree, not the cached value: the cached value may not have
    // heard of the change yet when this listener is called first.
    const auto wanted = digitsAndSlashes (state[IDs::type].toString());
    typeIndex = 0;

    for (int i = numTypes; --i >= 0;)
    {
        if (digitsAndSlashes (quantiseRows[i].name) == wanted)
        {
            typeIndex = i;
            break;
        }
    }

    fractionOfBeat = quantiseRows[typeIndex].fractionOfBeat;
}

void QuantisationType::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == IDs::type)
        updateTypeIndex();
}

juce::String QuantisationType::getTypeName (bool translated) const
{
    const auto* name = getRow (typeIndex).name;
    return translated ? TRANS (name) : juce::String (name);
}

void QuantisationType::setProportion (float p)
{
    proportion = juce::jlimit (0.0f, 1.0f, p);
}

juce::StringArray QuantisationType::getAvailableQuantiseTypes (bool translated)
{
    juce::StringArray names;

    for (auto& row : quantiseRows)
        names.add (translated ? TRANS (row.name) : juce::String (row.name));

    return names;
}

TimePosition QuantisationType::roundTo (TimePosition t, const Edit& edit, double offset) const
{
    if (typeIndex == 0 || fractionOfBeat <= 0.0)
        return t;

    const auto& sequence = edit.getTempoSequence();
    const auto beats = sequence.toBeats (t).inBeats();
    const auto n = std::floor (beats / fractionOfBeat + offset);
    const auto q = sequence.toTime (BeatPosition::fromBeats (n * fractionOfBeat));
    const auto p = static_cast<double> (proportion.get());

    if (p >= 1.0)
        return q;

    return t + (q - t) * p;
}

TimePosition QuantisationType::roundToNearest (TimePosition t, const Edit& edit) const   { return roundTo (t, edit, nearestOffset); }
TimePosition QuantisationType::roundUp (TimePosition t, const Edit& edit) const          { return roundTo (t, edit, upOffset); }

void QuantisationType::quantiseSequence (juce::MidiMessageSequence& sequence, const Edit& edit, TimePosition sequenceStart) const
{
    const auto numEvents = sequence.getNumEvents();

    if (typeIndex == 0 || ! (proportion.get() > 0.0f) || numEvents == 0)
        return;

    sequence.updateMatchedPairs();

    const auto s0 = TimeDuration::fromSeconds (sequenceStart.inSeconds());
    const auto toSequenceTime = [s0] (TimePosition t)  { return (t - s0).inSeconds(); };
    const auto onTimeLine = [s0] (double t)            { return TimePosition::fromSeconds (t) + s0; };

    // Every new time is worked out from the original times, so that a note-off is
    // rounded exactly once: with its note-on when it has one, on its own otherwise.
    std::vector<double> newTimes ((size_t) numEvents);
    std::vector<bool> handled ((size_t) numEvents, false);
    std::unordered_map<const juce::MidiMessageSequence::MidiEventHolder*, int> indexOf;

    for (int i = 0; i < numEvents; ++i)
    {
        auto* e = sequence.getEventPointer (i);
        newTimes[(size_t) i] = e->message.getTimeStamp();
        indexOf[e] = i;
    }

    for (int i = numEvents; --i >= 0;)
    {
        auto* e = sequence.getEventPointer (i);

        if (! e->message.isNoteOn())
            continue;

        const auto onTime = e->message.getTimeStamp();
        const auto newOn = toSequenceTime (roundToNearest (onTimeLine (onTime), edit));
        newTimes[(size_t) i] = newOn;
        handled[(size_t) i] = true;

        if (e->noteOffObject == nullptr)
            continue;

        const auto found = indexOf.find (e->noteOffObject);

        if (found == indexOf.end())
            continue;

        const auto offIndex = (size_t) found->second;
        const auto offTime = e->noteOffObject->message.getTimeStamp();
        double newOff;

        if (quantiseNoteOffs.get())
        {
            newOff = toSequenceTime (roundUp (onTimeLine (offTime), edit));

            if (newOff <= newOn)
                newOff = toSequenceTime (roundUp (onTimeLine (newOn + minimumNoteLength), edit));
        }
        else
        {
            newOff = offTime + (newOn - onTime);
        }

        newTimes[offIndex] = newOff;
        handled[offIndex] = true;
    }

    if (quantiseNoteOffs.get())
    {
        for (int i = 0; i < numEvents; ++i)
        {
            const auto& m = sequence.getEventPointer (i)->message;

            if (! handled[(size_t) i] && m.isNoteOff (true))
                newTimes[(size_t) i] = toSequenceTime (roundUp (onTimeLine (m.getTimeStamp()), edit));
        }
    }

    for (int i = 0; i < numEvents; ++i)
        sequence.getEventPointer (i)->message.setTimeStamp (newTimes[(size_t) i]);

    // Moving note-ons and note-offs by different amounts can change their order.
    sequence.sort();
    sequence.updateMatchedPairs();
}

} // namespace quorvalen::engine
