#include "engine/utilities/AudioFadeCurve.h"
#include "engine/utilities/AudioUtilities.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    std::pair<float, float> gainsFor (float gain, float pan, PanLaw law)
    {
        float l = -1.0f, r = -1.0f;
        getGainsFromFaderPositionAndPan (gainToFaderPosition (gain), pan, law, l, r);
        return { l, r };
    }
}

TEST_CASE ("Pan laws: gains for fader position and pan")
{
    SUBCASE ("linear law")
    {
        struct Case { float gain, pan, left, right; };

        for (auto c : { Case { 0.0f, 0.0f, 0.0f, 0.0f }, Case { 1.0f, 0.0f, 1.0f, 1.0f },
                        Case { 1.0f, -1.0f, 2.0f, 0.0f }, Case { 1.0f, 1.0f, 0.0f, 2.0f },
                        Case { 0.5f, 0.0f, 0.5f, 0.5f }, Case { 0.5f, -1.0f, 1.0f, 0.0f },
                        Case { 0.5f, 1.0f, 0.0f, 1.0f }, Case { 1.0f, -0.5f, 1.5f, 0.5f },
                        Case { 1.0f, 0.5f, 0.5f, 1.5f } })
        {
            CAPTURE (c.gain);
            CAPTURE (c.pan);
            auto [l, r] = gainsFor (c.gain, c.pan, PanLaw::linear);
            CHECK (l == doctest::Approx (c.left).epsilon (1e-5));
            CHECK (r == doctest::Approx (c.right).epsilon (1e-5));
        }
    }

    SUBCASE ("the four decibel laws")
    {
        struct Case { PanLaw law; float centre; };

        for (auto c : { Case { PanLaw::centreMinus2p5dB, 0.7498942f }, Case { PanLaw::centreMinus3dB, 0.70794576f },
                        Case { PanLaw::centreMinus4p5dB, 0.5956621f }, Case { PanLaw::centreMinus6dB, 0.5011872f } })
        {
            CAPTURE ((int) c.law);

            auto [cl, cr] = gainsFor (1.0f, 0.0f, c.law);
            CHECK (std::abs (cl - c.centre) < 0.01f);
            CHECK (std::abs (cr - c.centre) < 0.01f);

            auto [ll, lr] = gainsFor (1.0f, -1.0f, c.law);
            CHECK (ll == doctest::Approx (1.0f).epsilon (1e-5));
            CHECK (lr == doctest::Approx (0.0f).scale (1.0).epsilon (1e-5));

            auto [rl, rr] = gainsFor (1.0f, 1.0f, c.law);
            CHECK (rl == doctest::Approx (0.0f).scale (1.0).epsilon (1e-5));
            CHECK (rr == doctest::Approx (1.0f).epsilon (1e-5));

            auto [zl, zr] = gainsFor (0.0f, 0.3f, c.law);
            CHECK (zl == 0.0f);
            CHECK (zr == 0.0f);
        }

        // The -3 dB law keeps constant power across the field.
        for (float pan : { -0.8f, -0.3f, 0.2f, 0.7f })
        {
            auto [l, r] = gainsFor (1.0f, pan, PanLaw::centreMinus3dB);
            CHECK (l * l + r * r == doctest::Approx (1.0f).epsilon (1e-4));
        }
    }

    SUBCASE ("laws outside the table use exponent 1")
    {
        auto [l, r] = gainsFor (1.0f, 0.25f, static_cast<PanLaw> (9));
        auto [l3, r3] = gainsFor (1.0f, 0.25f, PanLaw::centreMinus3dB);
        CHECK (l == doctest::Approx (l3));
        CHECK (r == doctest::Approx (r3));
    }
}

TEST_CASE ("Fader positions: decibels, gains and back")
{
    CHECK (faderPositionToGain (1.0f) == doctest::Approx (juce::Decibels::decibelsToGain (6.0f)));
    CHECK (faderPositionToGain (std::exp (-0.3f)) == doctest::Approx (1.0f));
    CHECK (dbToFaderPosition (0.0f) == doctest::Approx (std::exp (-0.3f)));
    CHECK (dbToFaderPosition (6.0f) == doctest::Approx (1.0f));
    CHECK (dbToFaderPosition (-100.0f) == 0.0f);
    CHECK (dbToFaderPosition (-150.0f) == 0.0f);
    CHECK (gainToFaderPosition (0.0f) == 0.0f);
    CHECK (gainToFaderPosition (-1.0f) == 0.0f);
    CHECK (faderPositionToGain (0.0f) == 0.0f);
    CHECK (faderPositionToGain (-0.5f) == 0.0f);

    for (float gain : { 0.001f, 0.1f, 0.5f, 1.0f, 1.5f, 2.0f })
    {
        CAPTURE (gain);
        CHECK (faderPositionToGain (gainToFaderPosition (gain)) == doctest::Approx (gain).epsilon (1e-5));
        CHECK (dbToFaderPosition (juce::Decibels::gainToDecibels (gain)) == doctest::Approx (gainToFaderPosition (gain)).epsilon (1e-5));
    }
}

TEST_CASE ("Display texts for pan, semitones and pan-law choices")
{
    SUBCASE ("pan")
    {
        struct Case { float pan; const char* text; };

        for (auto c : { Case { 0.0f, "Centre" }, Case { 0.0005f, "Centre" }, Case { -0.0009f, "Centre" },
                        Case { -0.5f, "-0.500 Left" }, Case { 0.25f, "+0.250 Right" },
                        Case { 1.0f, "+1.000 Right" }, Case { -1.0f, "-1.000 Left" } })
        {
            CAPTURE (c.pan);
            CHECK (getPanString (c.pan) == c.text);
        }
    }

    SUBCASE ("semitones")
    {
        struct Case { double semitones; const char* text; };

        for (auto c : { Case { 0.0, "0 semitones" }, Case { 1.0, "+1 semitone" }, Case { -1.0, "-1 semitone" },
                        Case { 2.5, "+2.50 semitones" }, Case { 1.004, "+1 semitones" }, Case { -0.5, "-0.50 semitones" },
                        Case { -12.0, "-12 semitones" }, Case { 11.0, "+11 semitones" }, Case { 0.333, "+0.33 semitones" } })
        {
            CAPTURE (c.semitones);
            CHECK (getSemitonesAsString (c.semitones) == c.text);
        }
    }

    SUBCASE ("pan-law choices")
    {
        const auto withDefault = getPanLawChoices (true);
        const auto without = getPanLawChoices (false);

        CHECK (withDefault == juce::StringArray { "(Use Default)", "Linear", "-2.5 dB Center", "-3.0 dB Center",
                                                  "-4.5 dB Center", "-6.0 dB Center" });
        CHECK (without == juce::StringArray { "Linear", "-2.5 dB Center", "-3.0 dB Center",
                                              "-4.5 dB Center", "-6.0 dB Center" });
    }
}

TEST_CASE ("Anti-denormal noise")
{
    juce::AudioBuffer<float> buffer (2, 8);

    SUBCASE ("is added to the range of every channel")
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8; ++i)
                buffer.setSample (ch, i, (float) i);

        addAntiDenormalNoise (buffer, 2, 4);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8; ++i)
                CHECK (buffer.getSample (ch, i) == (float) i + ((i >= 2 && i < 6) ? 4.5e-8f : 0.0f));
    }

    SUBCASE ("fills a cleared buffer and marks it as not clear")
    {
        buffer.clear();
        REQUIRE (buffer.hasBeenCleared());
        addAntiDenormalNoise (buffer, 0, 8);
        CHECK_FALSE (buffer.hasBeenCleared());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8; ++i)
                CHECK (buffer.getSample (ch, i) == 4.5e-8f);
    }
}

TEST_CASE ("Fade curves: gains and ramps")
{
    constexpr float pi = juce::MathConstants<float>::pi;

    SUBCASE ("every shape rises from 0 to 1")
    {
        for (auto type : { AudioFadeCurve::linear, AudioFadeCurve::convex, AudioFadeCurve::concave, AudioFadeCurve::sCurve })
        {
            CAPTURE ((int) type);
            CHECK (AudioFadeCurve::alphaToGain (0.0f, type) == doctest::Approx (0.0f));
            CHECK (AudioFadeCurve::alphaToGain (1.0f, type) == doctest::Approx (1.0f));
            CHECK (AudioFadeCurve::alphaToGain (0.3f, type) < AudioFadeCurve::alphaToGain (0.6f, type));
        }

        // Convex lies above the line, concave below, the S-curve below then above.
        CHECK (AudioFadeCurve::alphaToGain (0.5f, AudioFadeCurve::convex) > 0.5f);
        CHECK (AudioFadeCurve::alphaToGain (0.5f, AudioFadeCurve::concave) < 0.5f);
        CHECK (AudioFadeCurve::alphaToGain (0.2f, AudioFadeCurve::sCurve) < 0.2f);
        CHECK (AudioFadeCurve::alphaToGain (0.8f, AudioFadeCurve::sCurve) > 0.8f);
    }

    SUBCASE ("a ramp over four samples stops one step short of the end alpha")
    {
        struct Case { AudioFadeCurve::Type type; std::array<float, 4> gains; };

        const float c = 1.0f - std::cos (pi / 8), c2 = 1.0f - std::cos (pi / 4), c3 = 1.0f - std::cos (3 * pi / 8);
        const float s = std::sin (pi / 8), s2 = std::sin (pi / 4), s3 = std::sin (3 * pi / 8);

        for (auto tc : { Case { AudioFadeCurve::linear, { 0.0f, 0.25f, 0.5f, 0.75f } },
                         Case { AudioFadeCurve::convex, { 0.0f, s, s2, s3 } },
                         Case { AudioFadeCurve::concave, { 0.0f, c, c2, c3 } },
                         Case { AudioFadeCurve::sCurve, { 0.0f, c + (s - c) * 0.25f, c2 + (s2 - c2) * 0.5f, c3 + (s3 - c3) * 0.75f } } })
        {
            CAPTURE ((int) tc.type);
            std::array<float, 5> data { 2.0f, 2.0f, 2.0f, 2.0f, 2.0f };
            float* cursor = data.data();

            AudioFadeCurve::applyRampMono (cursor, 4, tc.type, 0.0f, 1.0f);

            CHECK (cursor == data.data() + 4);
            for (int i = 0; i < 4; ++i)
                CHECK (data[(size_t) i] == doctest::Approx (2.0f * tc.gains[(size_t) i]).epsilon (1e-5));
            CHECK (data[4] == 2.0f);
        }
    }

    SUBCASE ("a fade-out ramp and the two-channel form apply the same gains to both channels")
    {
        std::array<float, 4> left { 1.0f, 1.0f, 1.0f, 1.0f }, right { -2.0f, -2.0f, -2.0f, -2.0f };
        float* l = left.data();
        float* r = right.data();

        AudioFadeCurve::applyRampStereo (l, r, 4, AudioFadeCurve::linear, 1.0f, 0.0f);

        CHECK (l == left.data() + 4);
        CHECK (r == right.data() + 4);
        for (size_t i = 0; i < 4; ++i)
        {
            CHECK (left[i] == doctest::Approx (1.0f - 0.25f * (float) i));
            CHECK (right[i] == doctest::Approx (-2.0f * (1.0f - 0.25f * (float) i)));
        }
    }

    SUBCASE ("unknown types and empty ramps leave samples alone")
    {
        std::array<float, 4> data { 1.0f, 2.0f, 3.0f, 4.0f };
        float* cursor = data.data();

        AudioFadeCurve::applyRampMono (cursor, 4, static_cast<AudioFadeCurve::Type> (7), 0.0f, 1.0f);
        AudioFadeCurve::applyRampMono (cursor = data.data(), 0, AudioFadeCurve::linear, 0.0f, 1.0f);
        AudioFadeCurve::applyRampMono (cursor = data.data(), -3, AudioFadeCurve::linear, 0.0f, 1.0f);

        CHECK (data == std::array<float, 4> { 1.0f, 2.0f, 3.0f, 4.0f });
    }
}

TEST_CASE ("Fade curves: drawing shades the part of the signal that the fade removes")
{
    struct Case { AudioFadeCurve::Type type; float x1, x2; };

    for (auto c : { Case { AudioFadeCurve::linear, 0.0f, 100.0f }, Case { AudioFadeCurve::convex, 0.0f, 100.0f },
                    Case { AudioFadeCurve::concave, 100.0f, 0.0f }, Case { AudioFadeCurve::sCurve, 0.0f, 100.0f } })
    {
        CAPTURE ((int) c.type);

        juce::Image image (juce::Image::ARGB, 100, 100, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            AudioFadeCurve::drawCurveShape (g, c.type, c.x1, c.x2, 0.0f, 100.0f, image.getBounds());
        }

        // Probe points well away from the curve: above it (removed, shaded) and below it (kept, clear).
        for (float alpha : { 0.3f, 0.5f, 0.7f })
        {
            CAPTURE (alpha);
            const float x = c.x1 + (c.x2 - c.x1) * alpha;
            const float curveY = 100.0f * (1.0f - AudioFadeCurve::alphaToGain (alpha, c.type));

            const auto shaded = image.getPixelAt ((int) x, juce::roundToInt (curveY * 0.5f));
            const auto kept = image.getPixelAt ((int) x, juce::roundToInt (curveY + (100.0f - curveY) * 0.5f));

            CHECK (shaded.getAlpha() == doctest::Approx (0.3 * 255).epsilon (0.05));
            CHECK (kept.getAlpha() == 0);
        }
    }
}
