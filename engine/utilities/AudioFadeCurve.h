#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

namespace quorvalen::engine
{

/** The shapes of fades that clips, crossfades and instruments apply to audio and
    that fade editors draw. Every shape rises from 0 at alpha 0 to 1 at alpha 1; a
    fade-out runs alpha from 1 down to 0.
*/
struct AudioFadeCurve
{
    enum Type : int
    {
        linear = 1,     ///< alpha
        convex = 2,     ///< sin (alpha pi/2)
        concave = 3,    ///< 1 - cos (alpha pi/2)
        sCurve = 4      ///< starts concave, ends convex
    };

    /** The gain of a curve at alpha; 0 for an unknown type. */
    static float alphaToGain (float alpha, Type type) noexcept;

    /** Multiplies numSamples samples by the curve gain, alpha ramping from
        startAlpha towards endAlpha (the last sample uses the value one step short
        of endAlpha), and advances the pointer by numSamples. An unknown type or
        numSamples below 1 leaves the samples unchanged. Audio-thread safe. */
    static void applyRampMono (float*& samples, int numSamples, Type type,
                               float startAlpha, float endAlpha) noexcept;

    /** The same, applying the same gains to two channels. */
    static void applyRampStereo (float*& left, float*& right, int numSamples, Type type,
                                 float startAlpha, float endAlpha) noexcept;

    /** Draws a fade whose gain is 0 at x1 and 1 at x2 (x1 < x2 for a fade-in),
        between top (gain 1) and bottom (gain 0), in the context's colour: the curve
        is stroked and the area it removes is shaded. Leaves the opacity at 0.3. */
    static void drawCurveShape (juce::Graphics& g, Type type, float x1, float x2,
                                float top, float bottom, juce::Rectangle<int> clip);
};

} // namespace quorvalen::engine

namespace juce
{
/** Stored as the ordinal, read unchecked (shapes treat unknown values as linear). */
template <>
struct VariantConverter<quorvalen::engine::AudioFadeCurve::Type>
{
    static quorvalen::engine::AudioFadeCurve::Type fromVar (const var& v)  { return static_cast<quorvalen::engine::AudioFadeCurve::Type> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::AudioFadeCurve::Type t)           { return static_cast<int> (t); }
};
} // namespace juce
