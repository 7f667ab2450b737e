#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

/**
    Turns the level of its audio input into a control value: the loudest channel,
    rectified and gained, optionally low- and high-passed, through a peak detector
    with attack, hold and release. The output is the envelope times the depth plus
    the offset.
*/
class EnvelopeFollowerModifier : public Modifier,
                                 private ValueTreeAllEventListener
{
public:
    EnvelopeFollowerModifier (Edit&, const juce::ValueTree&);
    ~EnvelopeFollowerModifier() override;

    juce::String getName() const override                       { return TRANS ("Envelope Follower Modifier"); }
    juce::String getSelectableDescription() override            { return getName(); }
    void initialise() override                                  {}
    float getCurrentValue() override;
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    juce::StringArray getAudioInputNames() override             { return { TRANS ("Audio input left"), TRANS ("Audio input right") }; }
    int getProcessingPosition() override                        { return 2; }
    void initialise (double sampleRate, int blockSize) override;
    void deinitialise() override                                { detector.envelope = 0.0f; }
    void applyToBuffer (const BlockRenderContext&) override;

    using Assignment = KindModifierAssignment<EnvelopeFollowerModifier>;

    /** The peak detector's state. */
    struct Detector
    {
        void setSampleRate (float);
        void setAttack (float ms);
        void setHold (float ms);
        void setRelease (float ms);
        void process (const float* samples, int numSamples) noexcept;

        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f, envelope = 0.0f;
        float attackTime = 0.0f, holdTime = 0.0f, releaseTime = 0.0f;
        float sampleRate = 44100.0f, timeConstant = -2.0f;
        int holdLength = 0, holdCounter = 0;
    };

    juce::CachedValue<float> gainDb, attack, hold, release, depth, offset,
                             lowPassEnabled, highPassEnabled, lowPassFrequency, highPassFrequency;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> gainDbParam, attackParam, holdParam, releaseParam, depthParam,
        offsetParam, lowPassEnabledParam, highPassEnabledParam, lowPassFrequencyParam, highPassFrequencyParam;

    Detector detector;
    juce::IIRFilter lowPassFilter, highPassFilter;
    float lastLowPassFrequency = 0.0f, lastHighPassFrequency = 0.0f;
    float reportedEnvelope = 0.0f;

private:
    void valueTreeChanged() override                            { startChangeTimer(); }
};

} // namespace quorvalen::engine
