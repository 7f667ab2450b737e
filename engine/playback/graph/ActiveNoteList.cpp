#include "engine/playback/graph/ActiveNoteList.h"

#include <atomic>

namespace quorvalen::engine
{

void ActiveNoteList::addNoteOffs (graph::MidiMessageArray& buffer, graph::MidiSourceID sourceID,
                                  bool isPlaying, double timestamp)
{
    uint16_t usedChannels = 0;

    for (int note = 0; note < 128; ++note)
    {
        const auto bits = activeChannels[(size_t) note];

        if (bits == 0)
            continue;

        for (int bit = 0; bit < 16; ++bit)
        {
            if ((bits & (1u << bit)) == 0)
                continue;

            const juce::uint8 bytes[] = { (juce::uint8) (0x80 | bit), (juce::uint8) note, 0 };
            buffer.addMidiMessage (juce::MidiMessage (bytes, 3, timestamp), timestamp, sourceID);
            usedChannels = (uint16_t) (usedChannels | (1u << bit));
        }
    }

    reset();

    for (int bit = 0; bit < 16; ++bit)
    {
        if ((usedChannels & (1u << bit)) == 0)
            continue;

        const auto channel = bit + 1;
        buffer.addMidiMessage (juce::MidiMessage::controllerEvent (channel, 66, 0), timestamp, sourceID);
        buffer.addMidiMessage (juce::MidiMessage::controllerEvent (channel, 64, 0), timestamp, sourceID);

        if (! isPlaying)
            buffer.addMidiMessage (juce::MidiMessage::controllerEvent (channel, 123, 0), timestamp, sourceID);
    }
}

graph::MidiSourceID createUniqueMidiSourceID() noexcept
{
    static std::atomic<graph::MidiSourceID> lastID { 0 };
    return ++lastID;
}

} // namespace quorvalen::engine
