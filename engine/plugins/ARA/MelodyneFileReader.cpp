#include "engine/plugins/ARA/MelodyneFileReader.h"

#include <cmath>

namespace quorvalen::engine
{

MelodyneFileReader::MelodyneFileReader (Edit& edit, AudioClipBase& clip)
    : player (ARAHost::get().createPlayer (edit, clip))
{
}

MelodyneFileReader::~MelodyneFileReader() = default;

juce::MidiMessageSequence MelodyneFileReader::getAnalysedMIDISequence()
{
    juce::MidiMessageSequence result;

    if (player == nullptr)
        return result;

    for (auto& note : player->getAnalysedNotes())
    {
        const auto velocity = (juce::uint8) juce::jlimit (0, 127, (int) std::lround (note.volume * 127.0));
        const auto number = juce::jlimit (0, 127, note.noteNumber);
        result.addEvent (juce::MidiMessage::noteOn (1, number, velocity), note.startTime);
        result.addEvent (juce::MidiMessage::noteOff (1, number), note.startTime + note.duration);
    }

    result.updateMatchedPairs();
    return result;
}

} // namespace quorvalen::engine
