#include <doctest/doctest.h>

#include "engine/model/clips/ClipFadeAutomation.h"

#include <vector>

using namespace quorvalen::engine;

namespace
{
    std::vector<float> valuesOf (const std::vector<FadeAutomationPoint>& points)
    {
        std::vector<float> values;

        for (auto& p : points)
            values.push_back (p.value);

        return values;
    }
}

TEST_CASE ("Fade automation: curved fades give ten evenly spaced points of the fade's shape")
{
    struct Case { AudioFadeCurve::Type type; std::vector<float> expected; };

    const Case cases[] =
    {
        { AudioFadeCurve::convex,  { 0.0f, 0.174f, 0.342f, 0.5f, 0.643f, 0.766f, 0.866f, 0.940f, 0.985f, 1.0f } },
        { AudioFadeCurve::concave, { 0.0f, 0.015f, 0.060f, 0.134f, 0.234f, 0.357f, 0.5f, 0.658f, 0.826f, 1.0f } },
        { AudioFadeCurve::sCurve,  { 0.0f, 0.033f, 0.123f, 0.256f, 0.416f, 0.584f, 0.744f, 0.877f, 0.967f, 1.0f } },
    };

    const auto length = TimeDuration::fromSeconds (0.9);

    for (auto& c : cases)
    {
        CAPTURE ((int) c.type);

        const auto fadeIn = createFadeAutomationPoints (true, length, c.type, 1.0f);
        const auto fadeOut = createFadeAutomationPoints (false, length, c.type, 1.0f);
        REQUIRE (fadeIn.size() == 10);
        REQUIRE (fadeOut.size() == 10);

        for (size_t k = 0; k < 10; ++k)
        {
            CAPTURE (k);
            CHECK (fadeIn[k].time.inSeconds() == doctest::Approx (0.1 * (double) k).epsilon (1.0e-6));
            CHECK (fadeOut[k].time == fadeIn[k].time);
            CHECK (fadeIn[k].value == doctest::Approx (c.expected[k]).epsilon (0.002));

            // A fade-out is the fade-in read backwards.
            CHECK (fadeOut[k].value == doctest::Approx (c.expected[9 - k]).epsilon (0.002));
        }

        // The last point sits on the end of the fade exactly, not a rounding short of it.
        CHECK (fadeIn.back().time == length);
    }
}

TEST_CASE ("Fade automation: linear and unknown shapes give the two end points, scaled to the level")
{
    const auto length = TimeDuration::fromSeconds (2.0);

    for (auto type : { AudioFadeCurve::linear, static_cast<AudioFadeCurve::Type> (0), static_cast<AudioFadeCurve::Type> (17) })
    {
        CAPTURE ((int) type);

        const auto out = createFadeAutomationPoints (false, length, type, 0.8f);
        REQUIRE (out.size() == 2);
        CHECK (out[0].time == TimeDuration());
        CHECK (out[0].value == doctest::Approx (0.8f));
        CHECK (out[1].time == length);
        CHECK (out[1].value == 0.0f);

        const auto in = createFadeAutomationPoints (true, length, type, 0.8f);
        CHECK (valuesOf (in) == std::vector<float> { 0.0f, 0.8f });
    }

    // Curved shapes scale the same way: a convex fade-in to 0.5 reaches 0.25 where
    // the unit shape reaches 0.5.
    const auto convex = createFadeAutomationPoints (true, length, AudioFadeCurve::convex, 0.5f);
    CHECK (convex[3].value == doctest::Approx (0.25f).epsilon (0.001));
    CHECK (convex.back().value == doctest::Approx (0.5f));
}
