#include "graph/utilities/MidiMessageArray.h"

namespace quorvalen::graph
{

void MidiMessageArray::ensureRoomFor (size_t needed)
{
    if (needed <= events.capacity())
        return;

    // Grows by half again, rounded down to a multiple of eight, plus eight.
    const auto newCapacity = ((needed + needed / 2) / 8) * 8 + 8;
    events.reserve (newCapacity);
}

void MidiMessageArray::addMidiMessage (const juce::MidiMessage& message, MidiSourceID sourceID)
{
    ensureRoomFor (events.size() + 1);
    events.push_back ({ message, sourceID });
}

void MidiMessageArray::addMidiMessage (const juce::MidiMessage& message, double timeInSeconds, MidiSourceID sourceID)
{
    ensureRoomFor (events.size() + 1);
    events.push_back ({ message, sourceID });
    events.back().message.setTimeStamp (timeInSeconds);
}

void MidiMessageArray::mergeFrom (const MidiMessageArray& other)
{
    mergeFromWithOffset (other, 0.0);
}

void MidiMessageArray::mergeFromWithOffset (const MidiMessageArray& other, double offsetSeconds)
{
    if (other.isAllNotesOff)
        isAllNotesOff = true;

    if (other.events.empty())
        return;

    ensureRoomFor (events.size() + other.events.size());

    for (const auto& e : other.events)
    {
        events.push_back (e);

        if (offsetSeconds != 0.0)
            events.back().message.addToTimeStamp (offsetSeconds);
    }
}

void MidiMessageArray::mergeFromAndClear (MidiMessageArray& other)
{
    const bool allOff = isAllNotesOff || other.isAllNotesOff;

    if (events.empty())
    {
        events.swap (other.events);
    }
    else
    {
        ensureRoomFor (events.size() + other.events.size());

        for (auto& e : other.events)
            events.push_back (std::move (e));
    }

    isAllNotesOff = allOff;
    other.clear();
}

void MidiMessageArray::clear() noexcept
{
    isAllNotesOff = false;
    events.clear();
}

void MidiMessageArray::swapWith (MidiMessageArray& other) noexcept
{
    events.swap (other.events);
    std::swap (isAllNotesOff, other.isAllNotesOff);
}

void MidiMessageArray::remove (int index)
{
    events.erase (events.begin() + index);
}

void MidiMessageArray::reserve (int numEvents)
{
    if (numEvents > 0)
        events.reserve ((size_t) numEvents);
}

void MidiMessageArray::sortByTimestamp() noexcept
{
    // True when a must come before b.
    auto before = [] (const SourcedMidiMessage& a, const SourcedMidiMessage& b)
    {
        const auto ta = a.getTimeStamp(), tb = b.getTimeStamp();

        if (ta != tb)
            return ta < tb;

        return a.isNoteOff() && ! b.isNoteOff();
    };

    // Insertion sort: stable, in place and allocation-free. Block arrays are
    // short and usually made of a few already sorted runs.
    for (size_t i = 1; i < events.size(); ++i)
    {
        if (! before (events[i], events[i - 1]))
            continue;

        auto moving = std::move (events[i]);
        auto j = i;

        while (j > 0 && before (moving, events[j - 1]))
        {
            events[j] = std::move (events[j - 1]);
            --j;
        }

        events[j] = std::move (moving);
    }
}

} // namespace quorvalen::graph
