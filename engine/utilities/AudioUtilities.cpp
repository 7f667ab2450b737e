#include "engine/utilities/AudioUtilities.h"

namespace quorvalen::engine
{

float dbToFaderPosition (float dB) noexcept
{
    if (dB <= -100.0f)
        return 0.0f;

    return std::exp ((dB - 6.0f) / 20.0f);
}

float gainToFaderPosition (float gain) noexcept
{
    if (gain <= 0.0f)
        return 0.0f;

    return std::exp ((20.0f * std::log10 (gain) - 6.0f) / 20.0f);
}

float faderPositionToGain (float position) noexcept
{
    if (position <= 0.0f)
        return 0.0f;

    return std::pow (10.0f, (20.0f * std::log (position) + 6.0f) / 20.0f);
}

float faderPositionToDb (float position) noexcept
{
    if (position <= 0.0f)
        return -100.0f;

    return 20.0f * std::log (position) + 6.0f;
}

void getGainsFromFaderPositionAndPan (float faderPosition, float pan, PanLaw law,
                                      float& leftGain, float& rightGain) noexcept
{
    const float gain = faderPositionToGain (faderPosition);

    if (law == PanLaw::linear)
    {
        leftGain = gain - pan * gain;
        rightGain = gain + pan * gain;
        return;
    }

    // Exponents of sin(pi/4 -/+ a) for the laws 1 to 4, giving centre gains of
    // -2.5, -3, -4.5 and -6 dB.
    static constexpr float exponents[] = { 0.8333333f, 1.0f, 1.5f, 2.0f };

    const int lawIndex = static_cast<int> (law) - 1;
    const float exponent = (lawIndex >= 0 && lawIndex < 4) ? exponents[lawIndex] : 1.0f;

    constexpr float quarterPi = 0.7853982f;
    const float a = pan * quarterPi;
    const float l = std::sin (quarterPi - a);
    const float r = std::sin (quarterPi + a);

    leftGain = std::pow (l, exponent) * gain;
    rightGain = std::pow (r, exponent) * gain;
}

juce::StringArray getPanLawChoices (bool includeDefault)
{
    juce::StringArray choices;

    if (includeDefault)
        choices.add ("(" + TRANS ("Use Default") + ")");

    choices.add (TRANS ("Linear"));
    choices.add (TRANS ("-2.5 dB Center"));
    choices.add (TRANS ("-3.0 dB Center"));
    choices.add (TRANS ("-4.5 dB Center"));
    choices.add (TRANS ("-6.0 dB Center"));
    return choices;
}

juce::String getPanString (float pan)
{
    if (std::abs (pan) < 0.001f)
        return TRANS ("Centre");

    if (pan < 0.0f)
        return juce::String (pan, 3) + " " + TRANS ("Left");

    return "+" + juce::String (pan, 3) + " " + TRANS ("Right");
}

juce::String getSemitonesAsString (double semitones)
{
    juce::String number;

    if (semitones > 0.0)
        number << "+";

    const double whole = std::trunc (semitones);

    if (std::abs (semitones - whole) < 0.01)
        number << juce::String ((juce::int64) whole);
    else
        number << juce::String (semitones, 2);

    if (std::abs (semitones) == 1.0)
        return TRANS ("1 semitone").replace ("1", number);

    return TRANS ("33 semitones").replace ("33", number);
}

void addAntiDenormalNoise (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    constexpr float offset = 4.5e-8f;

    if (numSamples <= 0)
        return;

    const bool wasClear = buffer.hasBeenCleared();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch, startSample);

        if (wasClear)
            juce::FloatVectorOperations::fill (data, offset, numSamples);
        else
            juce::FloatVectorOperations::add (data, offset, numSamples);
    }
}

} // namespace quorvalen::engine
