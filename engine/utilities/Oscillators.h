#pragma once

#include "engine/utilities/BandlimitedWaveLookupTables.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

namespace quorvalen::engine
{

/** A table-lookup oscillator playing one band-limited wave, or Gaussian noise, at a
    pitch given as a MIDI note number. Rendering allocates nothing.
*/
class Oscillator
{
public:
    enum WaveShape : int
    {
        none = 0,
        sine = 1,
        square = 2,
        sawUp = 3,
        triangle = 4,
        noise = 5
    };

    Oscillator() = default;

    /** Adds numSamples samples of the wave to every channel of the buffer, starting
        at sample 0, and advances the phase. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** The phase advance per sample for the current note and sample rate. */
    float getPhaseStep() const noexcept;

    /** Binds the shared table set for the current sample rate, keeping the one held
        when it was built for exactly this rate. Not for the audio thread. */
    void updateLookupTables();

    WaveShape waveShape = sine;
    float phase = 0.0f;
    float gain = 1.0f;
    float note = 69.0f;
    float pulseWidth = 0.5f;
    double sampleRate = 44100.0;
    BandlimitedWaveLookupTables::Ptr lookupTables;
    std::minstd_rand noiseEngine;
    std::normal_distribution<float> noiseDistribution { 0.0f, 0.1f };

private:
    void advancePhase (float step) noexcept;
    void renderTable (const BandlimitedWaveLookupTables::Table&, juce::AudioBuffer<float>&, int numSamples) noexcept;
    void renderSquare (juce::AudioBuffer<float>&, int numSamples) noexcept;

    JUCE_LEAK_DETECTOR (Oscillator)
};

/** A bank of oscillators played as a stereo unison: several detuned voices spread
    across the stereo field, each made of a left and a right oscillator.
*/
class UnisonOscillator
{
public:
    explicit UnisonOscillator (int maxVoices);

    /** Gives every oscillator this rate and the shared tables for it. */
    void setSampleRate (double sampleRate);

    /** Adds the unison output to channels 0 (left) and 1 (right) of the buffer,
        from startSample on. The buffer must have two channels. */
    void process (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    juce::OwnedArray<Oscillator> oscillators;
    int numVoices = 1;
    float detune = 0.0f;
    float spread = 0.0f;
    float gain = 1.0f;
    float note = 69.0f;
    float pan = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnisonOscillator)
};

} // namespace quorvalen::engine
