#include "engine/playback/readers/SpeedFadeEditReader.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    // Each curve is the integral of the speed over the fade, as a proportion of it.
    double fadeInProportion (int shape, double e) noexcept
    {
        switch (shape)
        {
            case 4:  return 0.5 + e / 2.0 - std::sin (pi * e) / (2.0 * pi);
            case 3:  return e + (2.0 / pi) * (1.0 - std::sin (pi * e / 2.0));
            case 2:  return 1.0 - (2.0 / pi) * std::cos (pi * e / 2.0);
            default: return 0.5 + e * e / 2.0;
        }
    }

    double fadeOutProportion (int shape, double e) noexcept
    {
        switch (shape)
        {
            case 4:  return e / 2.0 + std::sin (pi * e) / (2.0 * pi);
            case 3:  return e - (2.0 / pi) * (1.0 - std::cos (pi * e / 2.0));
            case 2:  return (2.0 / pi) * std::sin (pi * e / 2.0);
            default: return 0.5 - (e - 1.0) * (e - 1.0) / 2.0;
        }
    }
}

double SpeedFadeDescription::mapTime (double t) const noexcept
{
    if (hasFadeIn() && inStart <= t && t <= inEnd)
    {
        const auto e = (t - inStart) / (inEnd - inStart);
        return inStart + fadeInProportion (inShape, e) * (inEnd - inStart);
    }

    if (hasFadeOut() && outStart <= t && t <= outEnd)
    {
        const auto e = (t - outStart) / (outEnd - outStart);
        return outStart + fadeOutProportion (outShape, e) * (outEnd - outStart);
    }

    return t;
}

SpeedFadeEditReader::SpeedFadeEditReader (std::unique_ptr<EditReader> reader, SpeedFadeDescription description,
                                          std::optional<core::tempo::Sequence::Position> position, int numChannels)
    : editReader (std::move (reader)), speedFadeDescription (description),
      tempoPosition (std::move (position)),
      interpolators ((size_t) std::max (0, numChannels))
{
    for (auto& i : interpolators)
        i.reset();
}

} // namespace quorvalen::engine
