#include "engine/midi/MidiControllerEvent.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::engine
{

namespace
{
    // Writes a changed value to its property and to the cached copy; an equal value writes nothing.
    template <typename Value>
    void setIfChanged (juce::ValueTree& state, const juce::Identifier& property, Value& cached, Value newValue, juce::UndoManager* um)
    {
        if (newValue != cached)
        {
            state.setProperty (property, newValue, um);
            cached = newValue;
        }
    }
}

MidiControllerEvent::MidiControllerEvent (const juce::ValueTree& controlState) : state (controlState)
{
    jassert (state.hasType (IDs::CONTROL));
    updatePropertiesFromState();
}

void MidiControllerEvent::updatePropertiesFromState()
{
    beatNumber = static_cast<double> (state.getProperty (IDs::b));
    type = static_cast<int> (state.getProperty (IDs::type));
    value = static_cast<int> (state.getProperty (IDs::val));
    metadata = static_cast<int> (state.getProperty (IDs::metadata));
}

void MidiControllerEvent::setType (int newType, juce::UndoManager* um)
{
    setIfChanged (state, IDs::type, type, newType, um);
}

void MidiControllerEvent::setControllerValue (int newValue, juce::UndoManager* um)
{
    setIfChanged (state, IDs::val, value, newValue, um);
}

void MidiControllerEvent::setMetadata (int newMetadata, juce::UndoManager* um)
{
    setIfChanged (state, IDs::metadata, metadata, newMetadata, um);
}

void MidiControllerEvent::setBeatPosition (double newBeat, juce::UndoManager* um)
{
    setIfChanged (state, IDs::b, beatNumber, newBeat, um);
}

juce::String MidiControllerEvent::getControllerTypeName (int t)
{
    if (juce::isPositiveAndBelow (t, 128))
    {
        if (auto* name = juce::MidiMessage::getControllerName (t))
            return TRANS (name);

        return {};
    }

    switch (t)
    {
        case programChangeType:     return TRANS ("Program Change");
        case noteVelocities:        return TRANS ("Note Velocities");
        case aftertouchType:        return TRANS ("Aftertouch");
        case pitchWheelType:        return TRANS ("Pitch Wheel");
        case sysExType:             return TRANS ("SysEx Events");
        case channelPressureType:   return TRANS ("Channel Pressure");
        default:                    return "(" + TRANS ("Unnamed") + ")";
    }
}

juce::String MidiControllerEvent::getLevelDescription() const
{
    const int v = value;
    const int n = v >> 7;

    switch (type)
    {
        case programChangeType:
        {
            const auto programName = v > 16383 ? juce::String()
                                               : TRANS (juce::MidiMessage::getGMInstrumentName (n));
            const auto bankText = TRANS ("Bank") + " " + juce::String ((v % 16) + 1);
            return bankText + ": " + juce::String (n + 1) + " - " + programName;
        }

        case aftertouchType:
            return TRANS ("Aftertouch") + " - " + juce::String (n);

        case pitchWheelType:
        {
            const int percent = juce::jlimit (-100, 100, static_cast<int> (static_cast<juce::int64> (v - 8192) * 201 / 16384));
            const auto sign = percent > 0 ? juce::String ("+") : juce::String();
            return TRANS ("Pitch Wheel") + ": " + sign + juce::String (percent) + "%";
        }

        case channelPressureType:
            return TRANS ("Channel Pressure") + " - " + juce::String (n);

        default:
            break;
    }

    if (juce::isPositiveAndBelow (type, 128))
    {
        auto name = getControllerTypeName (type);

        if (name.isEmpty())
            name = TRANS ("Controller Number") + " " + juce::String (type);

        return name + " - " + juce::String (n);
    }

    return juce::String (n);
}

juce::ValueTree MidiControllerEvent::createControllerEventStateWithMetadata (int t, int v, int meta, double beat)
{
    return juce::ValueTree (IDs::CONTROL, { { IDs::b, beat },
                                            { IDs::type, t },
                                            { IDs::val, v },
                                            { IDs::metadata, meta } });
}

} // namespace quorvalen::engine
