#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

/** One controller event of a MIDI list over its CONTROL state: a beat position, a
    type from the shared type-number space, a value on a 14-bit scale and an extra
    number (the note of a polyphonic aftertouch, the bank of a program change). */
class MidiControllerEvent
{
public:
    /** Type numbers beyond the 0..127 of the MIDI controllers. */
    enum ExtraTypes
    {
        programChangeType   = 4097,
        unnamedType         = 4098,
        noteVelocities      = 4099,
        aftertouchType      = 4100,
        pitchWheelType      = 4101,
        sysExType           = 4102,
        channelPressureType = 4103
    };

    explicit MidiControllerEvent (const juce::ValueTree& controlState);

    /** Re-reads beat, type, value and metadata from the state (no clamping). */
    void updatePropertiesFromState();

    void setType (int newType, juce::UndoManager*);
    void setControllerValue (int newValue, juce::UndoManager*);
    void setMetadata (int newMetadata, juce::UndoManager*);

    /** Writes "b" when it differs from the cached beat. */
    void setBeatPosition (double newBeat, juce::UndoManager*);

    double getBeatPosition() const noexcept     { return beatNumber; }
    int getType() const noexcept                { return type; }
    int getControllerValue() const noexcept     { return value; }
    int getMetadata() const noexcept            { return metadata; }

    const juce::ValueTree& getState() const noexcept  { return state; }

    /** The display name of a controller type: the standard controller name for
        0..127 (empty where there is none), the names of the extra types, and
        "(Unnamed)" for any other number. Translated. */
    static juce::String getControllerTypeName (int type);

    /** The display text of this event's value when no track names its programs:
        "Bank 1: 1 - Acoustic Grand Piano", "Pitch Wheel: +50%", "Volume - 100". */
    juce::String getLevelDescription() const;

    /** A new CONTROL state with "b", "type", "val" and "metadata"; not added anywhere. */
    static juce::ValueTree createControllerEventStateWithMetadata (int type, int value, int metadata, double beat);

    juce::ValueTree state;

private:
    double beatNumber = 0.0;
    int type = 0, value = 0, metadata = 0;

    JUCE_DECLARE_NON_COPYABLE (MidiControllerEvent)
};

} // namespace quorvalen::engine
