#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quorvalen::engine
{

/** Where a clip started from the launcher may begin: at once, on a number of
    bars, or on a fraction of a bar (plain, triplet "T" or dotted "D"). The
    enumerators keep their positions: the names and bar fractions are indexed by
    them. */
enum class LaunchQType : int
{
    none = 0,
    eightBars,
    fourBars,
    twoBars,
    bar,
    halfT,
    half,
    halfD,
    quarterT,
    quarter,
    quarterD,
    eighthT,
    eighth,
    eighthD,
    sixteenthT,
    sixteenth,
    sixteenthD,
    thirtySecondT,
    thirtySecond,
    thirtySecondD,
    sixtyFourthT,
    sixtyFourth,
    sixtyFourthD
};

inline constexpr int numLaunchQTypes = 23;

/** The display name ("None", "8 Bars" ... "1/64 D"); empty for a value outside the enumeration. */
juce::String getLaunchQTypeName (LaunchQType);

/** The value whose name equals the text exactly (case-sensitive), if any. */
std::optional<LaunchQType> launchQTypeFromName (const juce::String&);

/** The length of the choice as a fraction of a bar (8 for "8 Bars", 1/4 for "1/4");
    1.0 for a value outside the enumeration. */
double toBarFraction (LaunchQType) noexcept;

/** The choice whose bar fraction equals the number (within the double's rounding).
    0 gives "None"; a number that matches nothing (negative, NaN, infinite or just
    another value) gives "1 Bar". */
LaunchQType fromBarFraction (double) noexcept;

} // namespace quorvalen::engine

namespace juce
{
/** Stored as the bar fraction (a double), not as the ordinal. */
template <>
struct VariantConverter<quorvalen::engine::LaunchQType>
{
    static quorvalen::engine::LaunchQType fromVar (const var& v)  { return quorvalen::engine::fromBarFraction (static_cast<double> (v)); }
    static var toVar (quorvalen::engine::LaunchQType t)           { return quorvalen::engine::toBarFraction (t); }
};
} // namespace juce
