#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quorvalen::engine
{

/** A MIDI channel number held in one byte: 1..16, or 0 for "no channel". */
class MidiChannel
{
public:
    constexpr MidiChannel() noexcept = default;
    constexpr explicit MidiChannel (int channelNumber) noexcept
        : channel (static_cast<std::uint8_t> (channelNumber)) {}

    /** The channel number (0 when there is none). */
    constexpr int getChannelNumber() const noexcept      { return channel; }

    /** True for a real channel (not 0). */
    constexpr bool isValid() const noexcept              { return channel != 0; }

    constexpr bool operator== (const MidiChannel&) const noexcept = default;

private:
    std::uint8_t channel = 0;
};

} // namespace quorvalen::engine

namespace juce
{
/** Stored as the channel number; a stored value is taken as its low eight bits and
    a stored 0 reads as channel 1 (a missing attribute reads as the bound default). */
template <>
struct VariantConverter<quorvalen::engine::MidiChannel>
{
    static quorvalen::engine::MidiChannel fromVar (const var& v)
    {
        const int n = static_cast<int> (v) & 0xff;
        return quorvalen::engine::MidiChannel (n == 0 ? 1 : n);
    }

    static var toVar (const quorvalen::engine::MidiChannel& c)   { return c.getChannelNumber(); }
};
} // namespace juce
