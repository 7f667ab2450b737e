#include "engine/plugins/effects/EqualiserPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/utilities/AudioUtilities.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr float minusInfinityDb = -100.0f;
    constexpr float defaultQ = 0.5f;
    constexpr std::array<float, EqualiserPlugin::numBands> defaultFrequencies { 80.0f, 3000.0f, 5000.0f, 17000.0f };

    const BuiltInEffectType& typeEntry()
    {
        static const auto* entry = findBuiltInEffectType (EqualiserPlugin::xmlTypeName);
        jassert (entry != nullptr);
        return *entry;
    }

    // The impulse response is measured over this many samples (the FFT size).
    constexpr int responseLength = 1024;
}

//==============================================================================
EqualiserPlugin::EQAutomatableParameter::EQAutomatableParameter (const juce::String& paramID, const juce::String& paramName_,
                                                                 EqualiserPlugin& o, juce::NormalisableRange<float> range,
                                                                 int b, Kind kind)
    : AutomatableParameter (paramID, paramName_, o, range),
      owner (o), band (b),
      isGain (kind == Kind::gain), isFreq (kind == Kind::frequency), isQ (kind == Kind::q)
{
}

juce::String EqualiserPlugin::EQAutomatableParameter::valueToString (float value)
{
    if (isFreq)
        return juce::String ((int) std::nearbyint (value)) + " Hz";   // halves go to the even neighbour

    if (isGain)
        return decibelsToText (value, minusInfinityDb);

    return juce::String (value, 3);
}

float EqualiserPlugin::EQAutomatableParameter::stringToValue (const juce::String& text)
{
    if (isFreq)
        return text.retainCharacters ("0123456789").getFloatValue();

    if (isGain)
        return textToDecibels (text, minusInfinityDb);

    return text.getFloatValue();
}

void EqualiserPlugin::EQAutomatableParameter::valueChanged (bool, float, float)
{
    owner.bandDirty[(size_t) band].store (true);
}

//==============================================================================
EqualiserPlugin::EqualiserPlugin (PluginCreationInfo info) : Plugin (info)
{
    for (auto& flag : bandDirty)
        flag.store (true);

    using Kind = EQAutomatableParameter::Kind;

    const juce::NormalisableRange<float> freqRange (20.0f, 20000.0f), gainRange (-20.0f, 20.0f), qRange (0.1f, 4.0f);

    auto makeParam = [this] (juce::ReferenceCountedObjectPtr<EQAutomatableParameter>& member,
                             const char* paramID, const char* displayName,
                             juce::NormalisableRange<float> range, int band, Kind kind)
    {
        member = new EQAutomatableParameter (paramID, TRANS (displayName), *this, range, band, kind);
        addAutomatableParameter (member);
    };

    makeParam (loFreq,   "Low-pass freq",  "Low-shelf freq",  freqRange, 0, Kind::frequency);
    makeParam (loGain,   "Low-pass gain",  "Low-shelf gain",  gainRange, 0, Kind::gain);
    makeParam (loQ,      "Low-pass Q",     "Low-shelf Q",     qRange,    0, Kind::q);
    makeParam (midFreq1, "Mid freq 1",     "Mid freq 1",      freqRange, 1, Kind::frequency);
    makeParam (midGain1, "Mid gain 1",     "Mid gain 1",      gainRange, 1, Kind::gain);
    makeParam (midQ1,    "Mid Q 1",        "Mid Q 1",         qRange,    1, Kind::q);
    makeParam (midFreq2, "Mid freq 2",     "Mid freq 2",      freqRange, 2, Kind::frequency);
    makeParam (midGain2, "Mid gain 2",     "Mid gain 2",      gainRange, 2, Kind::gain);
    makeParam (midQ2,    "Mid Q 2",        "Mid Q 2",         qRange,    2, Kind::q);
    makeParam (hiFreq,   "High-pass freq", "High-shelf freq", freqRange, 3, Kind::frequency);
    makeParam (hiGain,   "High-pass gain", "High-shelf gain", gainRange, 3, Kind::gain);
    makeParam (hiQ,      "High-pass Q",    "High-shelf Q",    qRange,    3, Kind::q);

    auto* um = &edit.getUndoManager();
    loFreqValue.referTo (state, IDs::loFreq, um, defaultFrequencies[0]);
    loGainValue.referTo (state, IDs::loGain, um, 0.0f);
    loQValue.referTo (state, IDs::loQ, um, defaultQ);
    hiFreqValue.referTo (state, IDs::hiFreq, um, defaultFrequencies[3]);
    hiGainValue.referTo (state, IDs::hiGain, um, 0.0f);
    hiQValue.referTo (state, IDs::hiQ, um, defaultQ);
    midFreq1Value.referTo (state, IDs::midFreq1, um, defaultFrequencies[1]);
    midGain1Value.referTo (state, IDs::midGain1, um, 0.0f);
    midQ1Value.referTo (state, IDs::midQ1, um, defaultQ);
    midFreq2Value.referTo (state, IDs::midFreq2, um, defaultFrequencies[2]);
    midGain2Value.referTo (state, IDs::midGain2, um, 0.0f);
    midQ2Value.referTo (state, IDs::midQ2, um, defaultQ);
    phaseInvertValue.referTo (state, IDs::phaseInvert, um, core::AtomicWrapper<bool> (false));

    loFreq->attachToCurrentValue (loFreqValue);
    loGain->attachToCurrentValue (loGainValue);
    loQ->attachToCurrentValue (loQValue);
    hiFreq->attachToCurrentValue (hiFreqValue);
    hiGain->attachToCurrentValue (hiGainValue);
    hiQ->attachToCurrentValue (hiQValue);
    midFreq1->attachToCurrentValue (midFreq1Value);
    midGain1->attachToCurrentValue (midGain1Value);
    midQ1->attachToCurrentValue (midQ1Value);
    midFreq2->attachToCurrentValue (midFreq2Value);
    midGain2->attachToCurrentValue (midGain2Value);
    midQ2->attachToCurrentValue (midQ2Value);
}

EqualiserPlugin::~EqualiserPlugin()
{
    notifyListenersOfDeletion();

    for (auto* p : { loFreq.get(), loGain.get(), loQ.get(), hiFreq.get(), hiGain.get(), hiQ.get(),
                     midFreq1.get(), midGain1.get(), midQ1.get(), midFreq2.get(), midGain2.get(), midQ2.get() })
        p->detachFromCurrentValue();
}

juce::ValueTree EqualiserPlugin::create()
{
    return createPluginState (xmlTypeName);
}

juce::String EqualiserPlugin::getSelectableDescription()   { return TRANS (typeEntry().description); }
juce::String EqualiserPlugin::getName() const               { return TRANS (typeEntry().name); }
juce::String EqualiserPlugin::getShortName (int)            { return typeEntry().shortName; }

//==============================================================================
EqualiserPlugin::BandParameters EqualiserPlugin::getBand (int band) const
{
    switch (band)
    {
        case 0:  return { loFreq.get(), loGain.get(), loQ.get() };
        case 1:  return { midFreq1.get(), midGain1.get(), midQ1.get() };
        case 2:  return { midFreq2.get(), midGain2.get(), midQ2.get() };
        default: return { hiFreq.get(), hiGain.get(), hiQ.get() };
    }
}

void EqualiserPlugin::updateBandFilters()
{
    const juce::ScopedLock sl (filterLock);

    for (int band = 0; band < numBands; ++band)
    {
        if (! bandDirty[(size_t) band].exchange (false))
            continue;

        const auto params = getBand (band);
        const auto f = (double) params.freq->getCurrentValue();
        const auto q = (double) params.q->getCurrentValue();
        const auto gainFactor = (float) std::pow (10.0f, params.gain->getCurrentValue() / 20.0f);
        const auto rate = (double) lastSampleRate;

        juce::IIRCoefficients coefficients;

        if (band == 0)
            coefficients = juce::IIRCoefficients::makeLowShelf (rate, f, q, gainFactor);
        else if (band == 3)
            coefficients = juce::IIRCoefficients::makeHighShelf (rate, f, q, gainFactor);
        else
            coefficients = juce::IIRCoefficients::makePeakFilter (rate, f, q, gainFactor);

        for (auto& filter : bandFilters[(size_t) band])
            filter.setCoefficients (coefficients);
    }
}

void EqualiserPlugin::initialise (const PluginInitialisationInfo& info)
{
    for (auto& band : bandFilters)
        for (auto& filter : band)
            filter.reset();

    if ((float) info.sampleRate != lastSampleRate)
        responseNeedsUpdate = true;

    lastSampleRate = (float) info.sampleRate;

    for (auto& flag : bandDirty)
        flag.store (true);

    updateBandFilters();
}

void EqualiserPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    auto* buffer = rc.destBuffer;

    if (buffer == nullptr)
        return;

    // The message thread may be recomputing coefficients for the response query;
    // rather than wait for it, this block keeps the coefficients it has (each filter
    // guards its own coefficients) and the next block picks up what is still stale.
    const juce::ScopedTryLock sl (filterLock);

    if (sl.isLocked())
        updateBandFilters();

    const int numChannels = buffer->getNumChannels();
    const int numSamples = buffer->getNumSamples();

    if (numChannels > 2 && ! buffer->hasBeenCleared())
        for (int ch = 2; ch < numChannels; ++ch)
            buffer->clear (ch, 0, numSamples);

    addAntiDenormalNoise (*buffer, 0, numSamples);

    for (int ch = juce::jmin (numChannels, 2); --ch >= 0;)
    {
        buffer->setNotClear();
        auto* samples = buffer->getWritePointer (ch);

        for (int band = 0; band < numBands; ++band)
            if (getBand (band).gain->getCurrentValue() != 0.0f)
                bandFilters[(size_t) band][(size_t) ch].processSamples (samples, numSamples);
    }

    if (phaseInvertValue.get().get() && ! buffer->hasBeenCleared())
        buffer->applyGain (0, numSamples, -1.0f);
}

//==============================================================================
void EqualiserPlugin::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    responseNeedsUpdate = true;
    Plugin::valueTreePropertyChanged (v, property);
}

void EqualiserPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, loFreqValue, loGainValue, loQValue, hiFreqValue, hiGainValue, hiQValue,
                                  midFreq1Value, midGain1Value, midQ1Value, midFreq2Value, midGain2Value, midQ2Value,
                                  phaseInvertValue);
    pushAttachedValuesToParameters (*this);
}

void EqualiserPlugin::resetBandsToDefaults()
{
    for (int band : { 0, 3, 1, 2 })
    {
        const auto params = getBand (band);
        params.gain->setParameter (0.0f, juce::dontSendNotification);
        params.freq->setParameter (defaultFrequencies[(size_t) band], juce::dontSendNotification);
        params.q->setParameter (defaultQ, juce::dontSendNotification);
    }

    responseNeedsUpdate = true;
}

//==============================================================================
void EqualiserPlugin::addResponsePoint (float x, float y)
{
    for (auto& p : responseTable)
    {
        if (p.x == x)
        {
            p.y = y;
            return;
        }
    }

    int index = 0;

    while (index < responseTable.size() && responseTable.getReference (index).x < x)
        ++index;

    responseTable.insert (index, { x, y });
}

void EqualiserPlugin::rebuildResponseTable()
{
    updateBandFilters();
    responseTable.clearQuick();
    responseTable.minimiseStorageOverheads();

    bool anyGain = false;

    for (int band = 0; band < numBands; ++band)
        anyGain = anyGain || getBand (band).gain->getCurrentValue() != 0.0f;

    // A flat equaliser reads 0 dB everywhere: nothing to measure, and the table is
    // built once a band moves.
    if (! anyGain)
        return;

    std::array<float, responseLength * 2> impulse {};
    impulse[0] = 1.0f;

    for (int band = 0; band < numBands; ++band)
    {
        if (getBand (band).gain->getCurrentValue() == 0.0f)
            continue;

        // A copy has the coefficients and a cleared state: the filters in use for
        // audio keep theirs.
        juce::IIRFilter copy (bandFilters[(size_t) band][0]);
        copy.processSamples (impulse.data(), responseLength);
    }

    responseFFT.performRealOnlyForwardTransform (impulse.data(), false);

    for (int bin = 0; bin < responseLength / 2;)
    {
        const auto re = impulse[(size_t) bin * 2];
        const auto im = impulse[(size_t) bin * 2 + 1];
        const auto magnitude = juce::jlimit (0.01f, 10.0f, std::sqrt (re * re + im * im));
        addResponsePoint ((float) bin / (float) (responseLength / 2), 20.0f * std::log10 (magnitude));

        bin += bin < 128 ? 1 : (bin < 256 ? 3 : 6);
    }

    responseNeedsUpdate = false;
}

float EqualiserPlugin::getResponseDbAtFrequency (float frequencyHz)
{
    if (responseNeedsUpdate)
        rebuildResponseTable();

    const int n = responseTable.size();

    if (n == 0)
        return 0.0f;

    const float x = frequencyHz / (lastSampleRate / 2.0f);

    int last = n - 1;

    while (last >= 0 && responseTable.getReference (last).x > x)
        --last;

    if (last < 0)
        return responseTable.getReference (0).y;

    if (last == n - 1)
        return responseTable.getReference (n - 1).y;

    const int b = last + 1;
    const auto& p1 = responseTable.getReference (b - 1);
    const auto& p2 = responseTable.getReference (b);
    const float y0 = responseTable.getReference (juce::jmax (b - 2, 0)).y;
    const float y1 = p1.y;
    const float y2 = p2.y;
    const float y3 = responseTable.getReference (juce::jmin (b + 1, n - 1)).y;

    const float t = (x - p1.x) / (p2.x - p1.x);
    const float a0 = y3 - y2 - y0 + y1;
    const float a1 = y0 - y1 - a0;
    const float a2 = y2 - y0;

    return ((a0 * t + a1) * t + a2) * t + y1;
}

} // namespace quorvalen::engine
