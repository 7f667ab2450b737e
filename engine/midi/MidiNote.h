#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace quorvalen::engine
{

/** One note of a MIDI list over its NOTE state: start and length in beats from the
    start of the clip's content, pitch, velocity, colour index and mute. The fields
    are a cache of the state; the owning list re-reads them when the state changes. */
class MidiNote
{
public:
    explicit MidiNote (const juce::ValueTree& noteState);

    /** Reads pitch, velocity and colour clamped to 0..127, the start as stored, the
        length clamped to at least 0 and the mute flag. Missing attributes read as 0. */
    void updatePropertiesFromState();

    /** Writes "b" = max (start, 0) and "l" = length (1/960 beat when not positive),
        each only when it differs from the cached value, start first. */
    void setStartAndLength (double startBeat, double lengthInBeats, juce::UndoManager*);

    /** Writes "v" clamped to 0..127 when it differs from the cached velocity. */
    void setVelocity (int newVelocity, juce::UndoManager*);

    /** Writes "m" when it differs from the cached flag. */
    void setMute (bool shouldBeMuted, juce::UndoManager*);

    /** A deep copy of the state with "b" and "l" replaced, made without undo. */
    static juce::ValueTree createCopyWithPosition (const MidiNote&, double startBeat, double lengthInBeats);

    double getStartBeat() const noexcept        { return startBeat; }
    double getLengthBeats() const noexcept      { return lengthInBeats; }
    double getEndBeat() const noexcept          { return startBeat + lengthInBeats; }
    int getNoteNumber() const noexcept          { return pitch; }
    int getVelocity() const noexcept            { return velocity; }
    int getColour() const noexcept              { return colour; }
    bool isMute() const noexcept                { return muted; }

    const juce::ValueTree& getState() const noexcept  { return state; }

    /** The length written for a note whose length is not positive. */
    static constexpr double minimumLength = 1.0 / 960.0;

    juce::ValueTree state;

private:
    double startBeat = 0.0, lengthInBeats = 0.0;
    std::uint8_t pitch = 0, velocity = 0, colour = 0;
    bool muted = false;

    JUCE_DECLARE_NON_COPYABLE (MidiNote)
};

} // namespace quorvalen::engine
