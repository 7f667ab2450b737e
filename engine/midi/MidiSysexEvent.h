#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

/** One system-exclusive event of a MIDI list over its SYSEX state: the complete
    raw message (0xF0 .. 0xF7), whose timestamp is the position in beats. */
class MidiSysexEvent
{
public:
    explicit MidiSysexEvent (const juce::ValueTree& sysexState);

    /** Rebuilds the message from "data" (hexadecimal) with the timestamp "time";
        when "data" holds no bytes only the timestamp changes. */
    void updateMessageFromState();

    /** Only the timestamp, from "time". */
    void updateTimeFromState();

    /** Writes "data" as the lowercase hexadecimal of the message's raw bytes. */
    void setMessage (const juce::MidiMessage&, juce::UndoManager*);

    /** Writes "time" (clamped to at least 0) when it differs from the timestamp. */
    void setBeatPosition (double newBeat, juce::UndoManager*);

    const juce::MidiMessage& getMessage() const noexcept   { return message; }
    double getBeatPosition() const noexcept                 { return message.getTimeStamp(); }
    const juce::ValueTree& getState() const noexcept        { return state; }

    /** The stored form of a message: its raw bytes as lowercase hexadecimal, no separators. */
    static juce::String toHexData (const juce::MidiMessage&);

    juce::ValueTree state;

private:
    juce::MidiMessage message;

    JUCE_DECLARE_NON_COPYABLE (MidiSysexEvent)
};

} // namespace quorvalen::engine
