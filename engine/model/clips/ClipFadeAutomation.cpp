#include "engine/model/clips/ClipFadeAutomation.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr int numCurvePoints = 10;

    float shapeAt (AudioFadeCurve::Type type, float alpha)
    {
        const auto halfPi = juce::MathConstants<float>::halfPi;
        const auto convex = std::sin (alpha * halfPi);
        const auto concave = 1.0f - std::cos (alpha * halfPi);

        switch (type)
        {
            case AudioFadeCurve::convex:    return convex;
            case AudioFadeCurve::concave:   return concave;
            case AudioFadeCurve::sCurve:    return concave + alpha * (convex - concave);
            case AudioFadeCurve::linear:    break;
        }

        return alpha;
    }

    bool isCurved (AudioFadeCurve::Type type)
    {
        return type == AudioFadeCurve::convex || type == AudioFadeCurve::concave || type == AudioFadeCurve::sCurve;
    }
}

std::vector<FadeAutomationPoint> createFadeAutomationPoints (bool isFadeIn, TimeDuration length,
                                                             AudioFadeCurve::Type type, float levelAtInnerEnd)
{
    const float low = std::min (levelAtInnerEnd, 0.0f);
    const float range = std::max (levelAtInnerEnd, 0.0f) - low;

    std::vector<FadeAutomationPoint> points;

    if (! isCurved (type))
    {
        points.push_back ({ TimeDuration(), isFadeIn ? low : low + range });
        points.push_back ({ length, isFadeIn ? low + range : low });
        return points;
    }

    points.reserve ((size_t) numCurvePoints);

    for (int k = 0; k < numCurvePoints; ++k)
    {
        const float fraction = (float) k / (float) (numCurvePoints - 1);
        const float alpha = isFadeIn ? fraction : 1.0f - fraction;
        const auto time = k == numCurvePoints - 1 ? length : length * (double) fraction;

        points.push_back ({ time, low + shapeAt (type, alpha) * range });
    }

    return points;
}

} // namespace quorvalen::engine
