#pragma once

#include "graph/utilities/MidiMessageArray.h"

#include <array>
#include <cstdint>

namespace quorvalen::engine
{

/**
    The notes a MIDI player has sounding: bit c of entry n is set while note n
    is on in MIDI channel c + 1.
*/
struct ActiveNoteList
{
    std::array<uint16_t, 128> activeChannels {};

    /** Channel is 1 to 16. */
    bool isNoteActive (int channel, int note) const noexcept
    {
        return isValid (channel, note) && (activeChannels[(size_t) note] & (1u << (channel - 1))) != 0;
    }

    void startNote (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            activeChannels[(size_t) note] = (uint16_t) (activeChannels[(size_t) note] | (1u << (channel - 1)));
    }

    void clearNote (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            activeChannels[(size_t) note] = (uint16_t) (activeChannels[(size_t) note] & ~(1u << (channel - 1)));
    }

    bool areAnyNotesActive() const noexcept
    {
        for (auto bits : activeChannels)
            if (bits != 0)
                return true;

        return false;
    }

    void reset() noexcept       { activeChannels.fill (0); }

    /**
        Adds a note-off for every sounding note (note by note, channel by
        channel), clears the list, then for each channel that had notes adds
        sostenuto and sustain off, and all-notes-off too when the transport is
        not playing.
    */
    void addNoteOffs (graph::MidiMessageArray&, graph::MidiSourceID, bool isPlaying, double timestamp);

private:
    static bool isValid (int channel, int note) noexcept
    {
        return channel >= 1 && channel <= 16 && note >= 0 && note < 128;
    }
};

//==============================================================================
/**
    A new MIDI source ID for a node that produces MIDI of its own, from a
    process-wide counter: the first call returns 1. A node that takes over from
    its predecessor in a rebuilt graph keeps the predecessor's ID instead.
*/
graph::MidiSourceID createUniqueMidiSourceID() noexcept;

} // namespace quorvalen::engine
