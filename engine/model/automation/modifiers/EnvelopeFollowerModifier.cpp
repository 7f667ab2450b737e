#include "engine/model/automation/modifiers/EnvelopeFollowerModifier.h"

#include "engine/model/edit/Edit.h"
#include "engine/utilities/AudioScratchBuffer.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    juce::IIRCoefficients makeButterworth (bool isLowPass, double sampleRate, double frequency)
    {
        const auto root2 = std::sqrt (2.0);
        const auto n = isLowPass ? 1.0 / std::tan (juce::MathConstants<double>::pi * frequency / sampleRate)
                                 : std::tan (juce::MathConstants<double>::pi * frequency / sampleRate);
        const auto c = 1.0 / (1.0 + root2 * n + n * n);
        const auto a2 = c * (1.0 - root2 * n + n * n);

        if (isLowPass)
            return juce::IIRCoefficients (c, 2.0 * c, c, 1.0, 2.0 * c * (1.0 - n * n), a2);

        return juce::IIRCoefficients (c, -2.0 * c, c, 1.0, 2.0 * c * (n * n - 1.0), a2);
    }
}

//==============================================================================
void EnvelopeFollowerModifier::Detector::setSampleRate (float rate)     { sampleRate = rate; }

void EnvelopeFollowerModifier::Detector::setAttack (float ms)
{
    attackTime = ms;
    attackCoefficient = std::exp (timeConstant / ((ms * 0.001f) * sampleRate));
}

void EnvelopeFollowerModifier::Detector::setHold (float ms)
{
    holdTime = ms;
    holdLength = static_cast<int> (static_cast<double> (sampleRate) * 0.001 * ms);
}

void EnvelopeFollowerModifier::Detector::setRelease (float ms)
{
    releaseTime = ms;
    releaseCoefficient = std::exp (timeConstant / ((ms * 0.001f) * sampleRate));
}

void EnvelopeFollowerModifier::Detector::process (const float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];

        if (x > envelope)
        {
            envelope = x + (envelope - x) * attackCoefficient;
            holdCounter = holdLength;
        }
        else if (holdCounter > 0)
        {
            --holdCounter;
        }
        else
        {
            envelope = x + (envelope - x) * releaseCoefficient;
        }

        envelope = juce::jlimit (0.0f, 1.0f, envelope);
    }
}

//==============================================================================
EnvelopeFollowerModifier::EnvelopeFollowerModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    auto* um = &edit.getUndoManager();
    gainDb.referTo (state, "gainDb", um, 0.0f);
    attack.referTo (state, "attack", um, 100.0f);
    hold.referTo (state, "hold", um, 0.0f);
    release.referTo (state, "release", um, 500.0f);
    depth.referTo (state, "depth", um, 1.0f);
    offset.referTo (state, "offset", um, 0.0f);
    lowPassEnabled.referTo (state, "lowPassEnabled", um, 0.0f);
    highPassEnabled.referTo (state, "highPassEnabled", um, 0.0f);
    lowPassFrequency.referTo (state, "lowPassFrequency", um, 2000.0f);
    highPassFrequency.referTo (state, "highPassFrequency", um, 500.0f);

    const juce::StringArray onOff { "Disabled", "Enabled" };
    gainDbParam   = addSuffixedParameter (*this, "gainDb", TRANS ("Gain"), { -20.0f, 20.0f, 0.001f }, 0.0f, gainDb, "dB");
    attackParam   = addSuffixedParameter (*this, "attack", TRANS ("Attack"), { 1.0f, 5000.0f }, 50.0f, attack, "ms");
    holdParam     = addSuffixedParameter (*this, "hold", TRANS ("Hold"), { 0.0f, 5000.0f }, 50.0f, hold, "ms");
    releaseParam  = addSuffixedParameter (*this, "release", TRANS ("Release"), { 1.0f, 5000.0f }, 50.0f, release, "ms");
    depthParam    = addSuffixedParameter (*this, "depth", TRANS ("Depth"), { -1.0f, 1.0f }, 0.0f, depth);
    offsetParam   = addSuffixedParameter (*this, "offset", TRANS ("Offset"), { 0.0f, 1.0f }, 0.5f, offset);
    lowPassEnabledParam  = addDiscreteLabelledParameter (*this, "lowPassEnabled", TRANS ("Low-pass Enabled"), lowPassEnabled, onOff);
    highPassEnabledParam = addDiscreteLabelledParameter (*this, "highPassEnabled", TRANS ("High-pass Enabled"), highPassEnabled, onOff);
    lowPassFrequencyParam  = addSuffixedParameter (*this, "lowPassFrequency", TRANS ("Low-pass Frequency"), { 20.0f, 20000.0f }, 700.0f, lowPassFrequency, "Hz");
    highPassFrequencyParam = addSuffixedParameter (*this, "highPassFrequency", TRANS ("High-pass Frequency"), { 20.0f, 20000.0f }, 700.0f, highPassFrequency, "Hz");

    state.addListener (this);
}

EnvelopeFollowerModifier::~EnvelopeFollowerModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();
    changedTimer.stopTimer();
}

float EnvelopeFollowerModifier::getCurrentValue()
{
    return reportedEnvelope * depthParam->getCurrentValue() + offsetParam->getCurrentValue();
}

AutomatableParameter::ModifierAssignment::Ptr EnvelopeFollowerModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

void EnvelopeFollowerModifier::initialise (double newSampleRate, int)
{
    detector.setSampleRate (static_cast<float> (newSampleRate));
    detector.setAttack (detector.attackTime);
    detector.setHold (detector.holdTime);
    detector.setRelease (detector.releaseTime);
    detector.envelope = 0.0f;
}

void EnvelopeFollowerModifier::applyToBuffer (const BlockRenderContext& rc)
{
    lastEditTime.exchange (rc.editTime.getStart().inSeconds());

    if (rc.destBuffer == nullptr)
        return;

    updateActiveParametersAt (rc.editTime.getStart());

    detector.setAttack (attackParam->getCurrentValue());
    detector.setHold (holdParam->getCurrentValue());
    detector.setRelease (releaseParam->getCurrentValue());

    const auto g = gainDbParam->getCurrentValue();
    const auto gain = g > -100.0f ? std::pow (10.0f, g * 0.05f) : 0.0f;
    const auto numSamples = rc.bufferNumSamples;

    AudioScratchBuffer scratch (1, std::max (1, numSamples));
    auto* detectorSignal = scratch.buffer.getWritePointer (0);
    juce::FloatVectorOperations::clear (detectorSignal, std::max (1, numSamples));

    for (int ch = 0; ch < rc.destBuffer->getNumChannels(); ++ch)
    {
        const auto* in = rc.destBuffer->getReadPointer (ch, rc.bufferStartSample);

        for (int i = 0; i < numSamples; ++i)
            detectorSignal[i] = std::max (detectorSignal[i], std::abs (in[i]));
    }

    juce::FloatVectorOperations::multiply (detectorSignal, gain, numSamples);

    auto runFilter = [&] (juce::IIRFilter& filter, float& lastFrequency, AutomatableParameter& frequency,
                          AutomatableParameter& enabledParameter, bool isLowPass)
    {
        const auto f = frequency.getCurrentValue();

        if (f != lastFrequency)
        {
            lastFrequency = f;
            filter.setCoefficients (makeButterworth (isLowPass, sampleRate, f));
        }

        if (juce::roundToInt (enabledParameter.getCurrentValue()) == 1)
            filter.processSamples (detectorSignal, numSamples);
    };

    runFilter (lowPassFilter, lastLowPassFrequency, *lowPassFrequencyParam, *lowPassEnabledParam, true);
    runFilter (highPassFilter, lastHighPassFrequency, *highPassFrequencyParam, *highPassEnabledParam, false);

    detector.process (detectorSignal, numSamples);
    reportedEnvelope = numSamples > 0 ? detector.envelope : 0.0f;
}

} // namespace quorvalen::engine
