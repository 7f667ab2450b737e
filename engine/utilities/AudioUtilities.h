#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::engine
{

/** How a pan position splits a signal between left and right. The numbers are
    what plug-in state and settings hold; choosers list the laws in this order. */
enum class PanLaw
{
    useDefault = -1,        ///< whatever the engine-wide default is
    linear = 0,
    centreMinus2p5dB = 1,
    centreMinus3dB = 2,
    centreMinus4p5dB = 3,
    centreMinus6dB = 4
};

//==============================================================================
// Volume fader positions: 0 is silence, and a position maps to decibels by
// dB = 20 ln (position) + 6, so 1.0 is +6 dB and exp (-0.3) is 0 dB.

float dbToFaderPosition (float dB) noexcept;
float gainToFaderPosition (float gain) noexcept;
float faderPositionToGain (float position) noexcept;

/** The level of a fader position in decibels: 20 ln (position) + 6, or -100 for
    positions at or below 0. */
float faderPositionToDb (float position) noexcept;

/** Left and right gains for a fader position and a pan from -1 (hard left) to
    +1 (hard right). The law must already be resolved (not useDefault). */
void getGainsFromFaderPositionAndPan (float faderPosition, float pan, PanLaw law,
                                      float& leftGain, float& rightGain) noexcept;

/** The names of the pan laws for a chooser. With the default entry, index i stands
    for law i - 1; without it, index i is law i. */
juce::StringArray getPanLawChoices (bool includeDefault);

//==============================================================================
/** "Centre", or e.g. "-0.500 Left" / "+0.250 Right". */
juce::String getPanString (float pan);

/** e.g. "0 semitones", "+1 semitone", "-0.50 semitones". */
juce::String getSemitonesAsString (double semitones);

//==============================================================================
/** Adds a tiny constant to a range of every channel so that filters fed with
    silence don't fall into denormal numbers. Audio-thread safe. */
void addAntiDenormalNoise (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

} // namespace quorvalen::engine
