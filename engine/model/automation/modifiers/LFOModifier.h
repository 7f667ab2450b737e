#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

/**
    A modifier whose output is a periodic wave (eleven shapes), shifted by a phase,
    scaled by a depth, raised by an offset and optionally mapped to -1 .. 1. Its
    timer computes the output once per processed block.
*/
class LFOModifier : public Modifier,
                    private ValueTreeAllEventListener
{
public:
    LFOModifier (Edit&, const juce::ValueTree&);
    ~LFOModifier() override;

    enum Wave { sine, triangle, sawUp, sawDown, square, fourStepsUp, fourStepsDown,
                eightStepsUp, eightStepsDown, random, noise };

    static juce::StringArray getWaveChoices();

    juce::String getName() const override                       { return TRANS ("LFO Modifier"); }
    juce::String getSelectableDescription() override            { return getName(); }
    void initialise() override;
    float getCurrentValue() override                            { return currentValue; }
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    int getProcessingPosition() override                        { return 1; }
    void applyToBuffer (const BlockRenderContext&) override;

    using Assignment = KindModifierAssignment<LFOModifier>;

    class LFOModifierTimer : public PhaseModifierTimer
    {
    public:
        explicit LFOModifierTimer (LFOModifier&);
        void setPhase (float phase) override;

        LFOModifier& lfo;
        juce::Random generator { 1 };
        float previousRandomValue = 0.0f, currentRandomValue = 0.0f, randomDifference = 0.0f;
    };

    juce::CachedValue<float> wave, syncType, rate, rateType, depth, bipolar, phase, offset;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> waveParam, syncTypeParam, rateParam, rateTypeParam,
                                                           depthParam, bipolarParam, phaseParam, offsetParam;

    ListedModifierTimer<LFOModifierTimer> modifierTimer;
    float currentPhase = 0.0f;
    float currentValue = 0.0f;

private:

    void valueTreeChanged() override                            { startChangeTimer(); }
};

} // namespace quorvalen::engine
