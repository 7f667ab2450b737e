#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quorvalen::graph
{

/** The 32-bit number that tags each MIDI event with the node that produced it. */
using MidiSourceID = int;

/** One MIDI event of a block: the message (its time stamp in seconds from the block start) and its source. */
struct SourcedMidiMessage
{
    juce::MidiMessage message;
    MidiSourceID sourceID = 0;

    double getTimeStamp() const noexcept  { return message.getTimeStamp(); }

    /** A note-off, either by status or as a note-on of velocity 0. */
    bool isNoteOff() const noexcept       { return message.isNoteOff (true); }
};

/**
    The MIDI buffer of every graph node: events in seconds from the start of the
    current block, plus an all-notes-off flag.

    Emptying keeps the capacity, so a node that reuses its array block after
    block never allocates once it has grown to its working size. juce::MidiMessage
    keeps messages of up to eight bytes inline and longer ones on the heap.
*/
class MidiMessageArray
{
public:
    MidiMessageArray() = default;

    bool isAllNotesOff = false;

    int size() const noexcept                       { return (int) events.size(); }
    bool isEmpty() const noexcept                   { return events.empty(); }
    int capacity() const noexcept                   { return (int) events.capacity(); }

    const SourcedMidiMessage& operator[] (int i) const noexcept  { return events[(size_t) i]; }
    SourcedMidiMessage& operator[] (int i) noexcept              { return events[(size_t) i]; }

    auto begin() noexcept               { return events.begin(); }
    auto end() noexcept                 { return events.end(); }
    auto begin() const noexcept         { return events.begin(); }
    auto end() const noexcept           { return events.end(); }

    /** Appends a copy of a message with its own time stamp. */
    void addMidiMessage (const juce::MidiMessage& message, MidiSourceID sourceID);

    /** Appends a copy of a message with the given time stamp in seconds from the block start. */
    void addMidiMessage (const juce::MidiMessage& message, double timeInSeconds, MidiSourceID sourceID);

    /** Appends copies of the other array's events after these, and takes over its all-notes-off flag when set. */
    void mergeFrom (const MidiMessageArray& other);

    /** As mergeFrom, adding an offset in seconds to every appended event. */
    void mergeFromWithOffset (const MidiMessageArray& other, double offsetSeconds);

    /** Moves every event of the other array into this one and empties the other. */
    void mergeFromAndClear (MidiMessageArray& other);

    /** Clears the flag and removes all events, keeping the capacity. */
    void clear() noexcept;

    /** Exchanges the whole contents (events, capacity and flag) with another array. */
    void swapWith (MidiMessageArray& other) noexcept;

    /** Removes the event at an index, keeping the order of the rest. */
    void remove (int index);

    /** Makes room for at least this many events without further allocation. */
    void reserve (int numEvents);

    /**
        Sorts the events by time; at equal times note-offs come before the other
        events. The sort is stable, so a note-off and a note-on at one time keep
        that order and events that compare equal never swap. It works in place
        and never allocates.
    */
    void sortByTimestamp() noexcept;

private:
    std::vector<SourcedMidiMessage> events;

    void ensureRoomFor (size_t needed);
};

} // namespace quorvalen::graph
