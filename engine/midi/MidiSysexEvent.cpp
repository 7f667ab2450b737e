#include "engine/midi/MidiSysexEvent.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

namespace
{
    const juce::uint8 emptySysex[] = { 0xf0, 0xf7 };
}

MidiSysexEvent::MidiSysexEvent (const juce::ValueTree& sysexState)
    : state (sysexState), message (emptySysex, 2, 0.0)
{
    jassert (state.hasType (IDs::SYSEX));
    updateMessageFromState();
}

void MidiSysexEvent::updateMessageFromState()
{
    const double time = state.getProperty (IDs::time);

    juce::MemoryBlock bytes;
    bytes.loadFromHexString (state.getProperty (IDs::data).toString());

    if (bytes.getSize() > 0)
        message = juce::MidiMessage (bytes.getData(), static_cast<int> (bytes.getSize()), time);
    else
        message.setTimeStamp (time);
}

void MidiSysexEvent::updateTimeFromState()
{
    message.setTimeStamp (state.getProperty (IDs::time));
}

void MidiSysexEvent::setMessage (const juce::MidiMessage& m, juce::UndoManager* um)
{
    state.setProperty (IDs::data, toHexData (m), um);
}

void MidiSysexEvent::setBeatPosition (double newBeat, juce::UndoManager* um)
{
    newBeat = juce::jmax (0.0, newBeat);

    if (newBeat != message.getTimeStamp())
    {
        state.setProperty (IDs::time, newBeat, um);
        message.setTimeStamp (newBeat);
    }
}

juce::String MidiSysexEvent::toHexData (const juce::MidiMessage& m)
{
    return juce::String::toHexString (m.getRawData(), m.getRawDataSize(), 0).toLowerCase();
}

} // namespace quorvalen::engine
