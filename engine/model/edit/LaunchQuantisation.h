#pragma once

#include "core/EditTime.h"
#include "core/Tempo.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace quorvalen::engine
{

class Edit;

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

/** The first launch position at or after a beat: the beat itself for "None", the
    next bar line whose bar number is a multiple of the count for whole bars, and
    the next multiple of the fraction (counted from the bar line) for fractions of
    a bar. A beat that already lies on a launch point stays where it is. */
BeatPosition getNextLaunchBeat (LaunchQType, const core::tempo::Sequence&, BeatPosition);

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

namespace quorvalen::engine
{

/** The launch quantisation setting of an edit or a clip: the attribute
    "launchQuantisation" of the owner's element, bound with the edit's undo
    manager, "1 Bar" by default. */
class LaunchQuantisation
{
public:
    /** Binds to the owner's element: the edit's own element for the edit-wide
        setting, a clip's element for a clip. */
    LaunchQuantisation (juce::ValueTree state, Edit&);

    Edit& edit;
    juce::CachedValue<LaunchQType> type;

private:
    JUCE_DECLARE_NON_COPYABLE (LaunchQuantisation)
};

} // namespace quorvalen::engine
