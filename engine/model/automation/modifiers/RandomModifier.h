#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

/**
    A random walk: once per cycle a new target is drawn near the previous one; the
    output holds the previous value for the first part of the cycle and glides to
    the target over the last part (the shape). Depth scales the result.
*/
class RandomModifier : public Modifier,
                       private ValueTreeAllEventListener
{
public:
    RandomModifier (Edit&, const juce::ValueTree&);
    ~RandomModifier() override;

    juce::String getName() const override                       { return TRANS ("Random Modifier"); }
    juce::String getSelectableDescription() override            { return getName(); }
    void initialise() override;
    float getCurrentValue() override                            { return currentValue; }
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    int getProcessingPosition() override                        { return 1; }
    void applyToBuffer (const BlockRenderContext&) override;

    /** Advances the walk to the phase and recomputes the output (processing thread). */
    void setPhase (float phase);

    using Assignment = KindModifierAssignment<RandomModifier>;

    class RandomModifierTimer : public PhaseModifierTimer
    {
    public:
        explicit RandomModifierTimer (RandomModifier& m)
            : PhaseModifierTimer (m, *m.syncTypeParam, *m.rateTypeParam, *m.rateParam), random (m) {}

        void setPhase (float p) override    { random.setPhase (p); }

        RandomModifier& random;
    };

    juce::CachedValue<float> type, shape, syncType, rate, rateType, depth, stepDepth, smooth, bipolar;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> typeParam, shapeParam, syncTypeParam, rateParam, rateTypeParam,
                                                           depthParam, stepDepthParam, smoothParam, bipolarParam;

    juce::Random generator { 1 };
    float previousPhase = 1.0f;
    float currentValue = 0.0f;
    float stepStartValue = 0.0f, stepTargetValue = 0.0f, stepDifference = 0.0f;
    ListedModifierTimer<RandomModifierTimer> modifierTimer;

private:

    void valueTreeChanged() override                            { startChangeTimer(); }
};

} // namespace quorvalen::engine
