#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** The five ways of counting time: clock time with milliseconds, bars and beats,
    and three frame rates. */
enum class TimecodeType : int
{
    seconds = 0,
    beats,
    fps24,
    fps25,
    fps30
};

/** How an edit shows positions and durations. Stored as a text attribute of the
    edit: "seconds", "beats", "fps24", "fps25" or "fps30". */
struct TimecodeDisplayFormat
{
    TimecodeDisplayFormat() = default;
    TimecodeDisplayFormat (TimecodeType t) noexcept : type (t) {}

    /** The stored text; a type outside the enumeration is written as "seconds". */
    juce::String toString() const;

    /** Reads a stored text, compared exactly and case-sensitively; any text that is
        not one of the five (including "seconds" itself) gives clock time. */
    static TimecodeDisplayFormat fromString (const juce::String&);

    bool operator== (const TimecodeDisplayFormat&) const noexcept = default;

    TimecodeType type = TimecodeType::seconds;
};

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::TimecodeDisplayFormat>
{
    static quorvalen::engine::TimecodeDisplayFormat fromVar (const var& v)  { return quorvalen::engine::TimecodeDisplayFormat::fromString (v.toString()); }
    static var toVar (const quorvalen::engine::TimecodeDisplayFormat& f)    { return f.toString(); }
};
} // namespace juce
