#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace quorvalen::engine
{

/** The notes sounding on each MIDI channel: for each note number a mask whose bit
    c − 1 is set while the note sounds on channel c (1 to 16). Channels outside
    1..16, note numbers of 128 or more and system messages are ignored. */
struct ActiveNoteList
{
    std::array<std::uint16_t, 128> activeChannels {};

    bool isNoteActive (int channel, int note) const noexcept
    {
        return isValid (channel, note) && (activeChannels[(size_t) note] & bitFor (channel)) != 0;
    }

    void startNote (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            activeChannels[(size_t) note] |= bitFor (channel);
    }

    void clearNote (int channel, int note) noexcept
    {
        if (isValid (channel, note))
            activeChannels[(size_t) note] &= (std::uint16_t) ~bitFor (channel);
    }

    bool areAnyNotesActive() const noexcept
    {
        for (auto mask : activeChannels)
            if (mask != 0)
                return true;

        return false;
    }

    void reset() noexcept       { activeChannels.fill (0); }

    /** Calls fn (channel, note) for every sounding note. */
    template <typename Fn>
    void forEachActiveNote (Fn&& fn) const
    {
        for (int note = 0; note < 128; ++note)
            if (const auto mask = activeChannels[(size_t) note]; mask != 0)
                for (int channel = 1; channel <= 16; ++channel)
                    if ((mask & bitFor (channel)) != 0)
                        fn (channel, note);
    }

    bool operator== (const ActiveNoteList&) const = default;

private:
    static bool isValid (int channel, int note) noexcept    { return channel >= 1 && channel <= 16 && note >= 0 && note < 128; }
    static std::uint16_t bitFor (int channel) noexcept      { return (std::uint16_t) (1u << (channel - 1)); }
};

} // namespace quorvalen::engine
