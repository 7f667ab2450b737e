#pragma once

#include "core/Tempo.h"
#include "engine/playback/readers/EditToClipReader.h"

#include <optional>
#include <vector>

namespace quorvalen::engine
{

/** The speed ramps of an audio clip: the clip speeds up from standstill over
    [inStart, inEnd] and slows to standstill over [outStart, outEnd] (edit seconds;
    a range whose start is not below its end is empty). Shapes: 1 linear, 2 a sine
    quarter, 3 one minus a cosine quarter, 4 a raised cosine. */
struct SpeedFadeDescription
{
    double inStart = 0.0, inEnd = 0.0;
    double outStart = 0.0, outEnd = 0.0;
    int inShape = 1, outShape = 1;

    bool hasFadeIn() const noexcept     { return inStart < inEnd; }
    bool hasFadeOut() const noexcept    { return outStart < outEnd; }
    bool isEmpty() const noexcept       { return ! (hasFadeIn() || hasFadeOut()); }

    /** The edit time whose audio sounds at t while the fades play. The fade-in wins
        where both ranges hold t. */
    double mapTime (double t) const noexcept;
};

/** What a wave node holds of its reader chain: the top reader, the clip's speed
    fades, a position on the edit's tempo sequence (when a fade is present) and one
    interpolator per channel for resampling while a fade plays. Shared between a
    node and its successor in the next graph. */
class SpeedFadeEditReader
{
public:
    SpeedFadeEditReader (std::unique_ptr<EditReader>, SpeedFadeDescription,
                         std::optional<core::tempo::Sequence::Position>, int numChannels);

    double mapTime (double t) const noexcept        { return speedFadeDescription.mapTime (t); }

    const std::unique_ptr<EditReader> editReader;
    const SpeedFadeDescription speedFadeDescription;
    std::optional<core::tempo::Sequence::Position> tempoPosition;
    std::vector<juce::LagrangeInterpolator> interpolators;
};

} // namespace quorvalen::engine
