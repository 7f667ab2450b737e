#pragma once

#include "engine/plugins/Plugin.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

namespace quorvalen::engine
{

//==============================================================================
/**
    The engine's four-band equaliser: a low shelf, two peaking bands and a high
    shelf, each with an automatable frequency, gain and Q, and a polarity switch.
    At most two channels are processed; further channels come out silent.

    A band whose gain is exactly 0 dB costs nothing. Parameter changes mark their
    band's coefficients stale (an atomic flag), and the next block or response
    query recomputes them. The editors draw the curve from getResponseDbAtFrequency,
    which measures the bands' impulse response once per change.
*/
class EqualiserPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EqualiserPlugin>;

    static inline const char* xmlTypeName = "4bandEq";

    explicit EqualiserPlugin (PluginCreationInfo);
    ~EqualiserPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    //==============================================================================
    juce::String getSelectableDescription() override;
    juce::String getName() const override;
    juce::String getPluginType() override                       { return xmlTypeName; }
    juce::String getShortName (int) override;
    juce::String getTooltipText() override                      { return getName() + "$equaliserplugin"; }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override                                {}
    void applyToBuffer (const PluginRenderContext&) override;
    int getNumOutputChannelsGivenInputs (int numInputs) override { return juce::jmin (numInputs, 2); }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    //==============================================================================
    /** Every band back to 0 dB, its default frequency and Q 0.5. */
    void resetBandsToDefaults();

    /** The equaliser's gain in decibels at a frequency (between -40 and +20 dB).
        Message thread. */
    float getResponseDbAtFrequency (float frequencyHz);

    /** Recomputes the coefficients of the bands whose parameters changed. */
    void updateBandFilters();

    //==============================================================================
    /** A band parameter: formats and parses its text by kind, and marks its band's
        coefficients stale whenever its value changes. */
    class EQAutomatableParameter : public AutomatableParameter
    {
    public:
        enum class Kind { frequency, gain, q };

        EQAutomatableParameter (const juce::String& paramID, const juce::String& name,
                                EqualiserPlugin& owner, juce::NormalisableRange<float>, int band, Kind);

        juce::String valueToString (float) override;
        float stringToValue (const juce::String&) override;
        void valueChanged (bool following, float newValue, float oldValue) override;

        EqualiserPlugin& owner;
        const int band;
        const bool isGain, isFreq, isQ;
    };

    juce::CachedValue<float> loFreqValue, loGainValue, loQValue,
                             hiFreqValue, hiGainValue, hiQValue,
                             midFreq1Value, midGain1Value, midQ1Value,
                             midFreq2Value, midGain2Value, midQ2Value;
    juce::CachedValue<core::AtomicWrapper<bool>> phaseInvertValue;

    juce::ReferenceCountedObjectPtr<EQAutomatableParameter> loFreq, loGain, loQ,
                                                            hiFreq, hiGain, hiQ,
                                                            midFreq1, midGain1, midQ1,
                                                            midFreq2, midGain2, midQ2;

    static constexpr int numBands = 4;

    /** True until the response table has been rebuilt after the latest change. */
    bool isResponseStale() const noexcept                       { return responseNeedsUpdate; }

private:
    juce::Array<juce::Point<float>> responseTable;
    float lastSampleRate = 44100.0f;
    bool responseNeedsUpdate = true;
    std::array<std::array<juce::IIRFilter, 2>, numBands> bandFilters;
    juce::dsp::FFT responseFFT { 10 };
    std::array<std::atomic<bool>, numBands> bandDirty;
    juce::CriticalSection filterLock;

    struct BandParameters { EQAutomatableParameter* freq; EQAutomatableParameter* gain; EQAutomatableParameter* q; };
    BandParameters getBand (int band) const;

    void rebuildResponseTable();
    void addResponsePoint (float x, float y);
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (EqualiserPlugin)
};

} // namespace quorvalen::engine
