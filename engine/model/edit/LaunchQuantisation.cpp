#include "engine/model/edit/LaunchQuantisation.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <limits>

namespace quorvalen::engine
{

namespace
{
    struct LaunchQInfo
    {
        const char* name;
        double barFraction;
    };

    constexpr LaunchQInfo launchQInfo[numLaunchQTypes] =
    {
        { "None",    0.0 },
        { "8 Bars",  8.0 },
        { "4 Bars",  4.0 },
        { "2 Bars",  2.0 },
        { "1 Bar",   1.0 },
        { "1/2 T",   1.0 / 3.0 },
        { "1/2",     1.0 / 2.0 },
        { "1/2 D",   3.0 / 4.0 },
        { "1/4 T",   1.0 / 6.0 },
        { "1/4",     1.0 / 4.0 },
        { "1/4 D",   3.0 / 8.0 },
        { "1/8 T",   1.0 / 12.0 },
        { "1/8",     1.0 / 8.0 },
        { "1/8 D",   3.0 / 16.0 },
        { "1/16 T",  1.0 / 24.0 },
        { "1/16",    1.0 / 16.0 },
        { "1/16 D",  3.0 / 32.0 },
        { "1/32 T",  1.0 / 48.0 },
        { "1/32",    1.0 / 32.0 },
        { "1/32 D",  3.0 / 64.0 },
        { "1/64 T",  1.0 / 96.0 },
        { "1/64",    1.0 / 64.0 },
        { "1/64 D",  3.0 / 128.0 }
    };

    const LaunchQInfo* findInfo (LaunchQType t) noexcept
    {
        auto index = static_cast<int> (t);
        return index >= 0 && index < numLaunchQTypes ? launchQInfo + index : nullptr;
    }

    // Equal within the smallest normal double, or within a relative tolerance.
    // The tolerance is wider than one rounding step because a saved edit holds the
    // fraction as decimal text with 16 or 17 significant digits, which for 1/6 or
    // 1/96 reads back a couple of steps away from the exact double. The fractions
    // of the table differ from each other by far more than this.
    bool nearlyEqual (double a, double b) noexcept
    {
        constexpr double relativeTolerance = 1.0e-12;
        auto diff = std::abs (a - b);
        return diff <= std::numeric_limits<double>::min()
            || diff <= std::max (std::abs (a), std::abs (b)) * relativeTolerance;
    }
}

juce::String getLaunchQTypeName (LaunchQType t)
{
    if (auto* info = findInfo (t))
        return info->name;

    return {};
}

std::optional<LaunchQType> launchQTypeFromName (const juce::String& name)
{
    for (int i = 0; i < numLaunchQTypes; ++i)
        if (name == launchQInfo[i].name)
            return static_cast<LaunchQType> (i);

    return std::nullopt;
}

double toBarFraction (LaunchQType t) noexcept
{
    if (auto* info = findInfo (t))
        return info->barFraction;

    return 1.0;
}

LaunchQType fromBarFraction (double fraction) noexcept
{
    if (std::abs (fraction) <= std::numeric_limits<double>::min())
        return LaunchQType::none;

    if (! std::isfinite (fraction))
        return LaunchQType::bar;

    for (int i = 1; i < numLaunchQTypes; ++i)
        if (nearlyEqual (fraction, launchQInfo[i].barFraction))
            return static_cast<LaunchQType> (i);

    return LaunchQType::bar;
}

BeatPosition getNextLaunchBeat (LaunchQType type, const core::tempo::Sequence& sequence, BeatPosition beat)
{
    if (type == LaunchQType::none)
        return beat;

    const auto time = sequence.toTime (beat);
    auto bb = sequence.toBarsAndBeats (time);
    const auto numerator = static_cast<double> (std::max (1, bb.numerator));
    const auto fraction = toBarFraction (type);

    // Just under one, so that a position already on a launch point stays there.
    constexpr double roundUp = 0.9999999999;

    if (fraction >= 1.0)
    {
        bb.bars = static_cast<int> (std::floor ((bb.beats / numerator + bb.bars) / fraction + roundUp) * fraction);
        bb.beats = 0.0;
    }
    else
    {
        const auto step = fraction * numerator;
        bb.beats = step * std::floor (bb.beats / step + roundUp);
    }

    return sequence.toBeats (sequence.barsAndBeatsToTime (bb));
}

//==============================================================================
LaunchQuantisation::LaunchQuantisation (juce::ValueTree state, Edit& e)
    : edit (e)
{
    type.referTo (state, IDs::launchQuantisation, &edit.getUndoManager(), LaunchQType::bar);
}

} // namespace quorvalen::engine
