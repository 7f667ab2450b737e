#include "engine/utilities/AudioFadeCurve.h"

namespace quorvalen::engine
{

namespace
{
    constexpr double halfPi = juce::MathConstants<double>::halfPi;

    bool isKnownType (int type) noexcept
    {
        return type >= AudioFadeCurve::linear && type <= AudioFadeCurve::sCurve;
    }

    // The gain of sample i of a ramp: linear alpha is kept in double precision,
    // the angle of the trigonometric shapes too, with their sine and cosine taken
    // in single precision.
    struct RampGains
    {
        RampGains (AudioFadeCurve::Type t, float startAlpha, float endAlpha, int numSamples) noexcept
            : type (t), start (startAlpha),
              step (((double) endAlpha - (double) startAlpha) / numSamples),
              startAngle ((double) startAlpha * halfPi),
              angleStep (((double) endAlpha * halfPi - (double) startAlpha * halfPi) / numSamples)
        {}

        float operator() (int i) const noexcept
        {
            switch (type)
            {
                case AudioFadeCurve::linear:   return (float) (start + i * step);
                case AudioFadeCurve::convex:   return std::sin ((float) angle (i));
                case AudioFadeCurve::concave:  return 1.0f - std::cos ((float) angle (i));
                case AudioFadeCurve::sCurve:
                {
                    const auto a = (float) angle (i);
                    const float s = std::sin (a);
                    const float c = 1.0f - std::cos (a);
                    return c + (s - c) * (float) (start + i * step);
                }
                default: return 1.0f;
            }
        }

        double angle (int i) const noexcept   { return startAngle + i * angleStep; }

        int type;
        double start, step, startAngle, angleStep;
    };
}

float AudioFadeCurve::alphaToGain (float alpha, Type type) noexcept
{
    const float angle = alpha * juce::MathConstants<float>::halfPi;

    switch (type)
    {
        case linear:   return alpha;
        case convex:   return std::sin (angle);
        case concave:  return 1.0f - std::cos (angle);
        case sCurve:
        {
            const float s = std::sin (angle);
            const float c = 1.0f - std::cos (angle);
            return c + (s - c) * alpha;
        }
        default:       return 0.0f;
    }
}

namespace
{
    // Calls applyGain (i, gain) for each sample of a ramp of a known type.
    template <typename ApplyGain>
    void forEachRampGain (int numSamples, AudioFadeCurve::Type type,
                          float startAlpha, float endAlpha, ApplyGain&& applyGain) noexcept
    {
        if (numSamples < 1 || ! isKnownType (type))
            return;

        const RampGains gains (type, startAlpha, endAlpha, numSamples);

        for (int i = 0; i < numSamples; ++i)
            applyGain (i, gains (i));
    }
}

void AudioFadeCurve::applyRampMono (float*& samples, int numSamples, Type type,
                                    float startAlpha, float endAlpha) noexcept
{
    forEachRampGain (numSamples, type, startAlpha, endAlpha,
                     [samples] (int i, float gain) { samples[i] *= gain; });

    if (numSamples > 0)
        samples += numSamples;
}

void AudioFadeCurve::applyRampStereo (float*& left, float*& right, int numSamples, Type type,
                                      float startAlpha, float endAlpha) noexcept
{
    forEachRampGain (numSamples, type, startAlpha, endAlpha,
                     [left, right] (int i, float gain) { left[i] *= gain; right[i] *= gain; });

    if (numSamples > 0)
    {
        left += numSamples;
        right += numSamples;
    }
}

void AudioFadeCurve::drawCurveShape (juce::Graphics& g, Type type, float x1, float x2,
                                     float top, float bottom, juce::Rectangle<int> clip)
{
    juce::Path path;

    if (type == linear || ! isKnownType (type))
    {
        path.startNewSubPath (x1, bottom);
        path.lineTo (x2, top);
    }
    else
    {
        const float xStart = std::max (std::min (x1, x2), (float) ((clip.getX() & ~3) - 3));
        const float xEnd = std::min (std::max (x1, x2), (float) (clip.getRight() + 5));

        path.startNewSubPath (xStart, x1 < x2 ? bottom : top);

        for (float x = xStart; x < xEnd; x += 3.0f)
        {
            const float alpha = (x - x1) / (x2 - x1);
            path.lineTo (x, bottom - (bottom - top) * alphaToGain (alpha, type));
        }

        path.lineTo (xEnd, x2 < x1 ? bottom : top);
    }

    g.strokePath (path, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    path.lineTo (x1, top);
    path.closeSubPath();
    g.setOpacity (0.3f);
    g.fillPath (path);
}

} // namespace quorvalen::engine
