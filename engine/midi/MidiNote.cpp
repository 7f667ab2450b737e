#include "engine/midi/MidiNote.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

namespace
{
    std::uint8_t clampTo7Bits (const juce::var& v)
    {
        return static_cast<std::uint8_t> (juce::jlimit (0, 127, static_cast<int> (v)));
    }
}

MidiNote::MidiNote (const juce::ValueTree& noteState) : state (noteState)
{
    jassert (state.hasType (IDs::NOTE));
    updatePropertiesFromState();
}

void MidiNote::updatePropertiesFromState()
{
    pitch = clampTo7Bits (state.getProperty (IDs::p));
    startBeat = static_cast<double> (state.getProperty (IDs::b));
    lengthInBeats = juce::jmax (0.0, static_cast<double> (state.getProperty (IDs::l)));
    velocity = clampTo7Bits (state.getProperty (IDs::v));
    colour = clampTo7Bits (state.getProperty (IDs::c));
    muted = static_cast<bool> (state.getProperty (IDs::m));
}

void MidiNote::setStartAndLength (double newStart, double newLength, juce::UndoManager* um)
{
    newStart = juce::jmax (0.0, newStart);

    if (newLength <= 0.0)
        newLength = minimumLength;

    if (newStart != startBeat)
    {
        state.setProperty (IDs::b, newStart, um);
        startBeat = newStart;
    }

    if (newLength != lengthInBeats)
    {
        state.setProperty (IDs::l, newLength, um);
        lengthInBeats = newLength;
    }
}

void MidiNote::setVelocity (int newVelocity, juce::UndoManager* um)
{
    newVelocity = juce::jlimit (0, 127, newVelocity);

    if (newVelocity != velocity)
    {
        state.setProperty (IDs::v, newVelocity, um);
        velocity = static_cast<std::uint8_t> (newVelocity);
    }
}

void MidiNote::setMute (bool shouldBeMuted, juce::UndoManager* um)
{
    if (shouldBeMuted != muted)
    {
        state.setProperty (IDs::m, shouldBeMuted, um);
        muted = shouldBeMuted;
    }
}

juce::ValueTree MidiNote::createCopyWithPosition (const MidiNote& note, double newStart, double newLength)
{
    if (! note.state.isValid())
        return {};

    auto copy = note.state.createCopy();
    copy.setProperty (IDs::b, newStart, nullptr);
    copy.setProperty (IDs::l, newLength, nullptr);
    return copy;
}

} // namespace quorvalen::engine
