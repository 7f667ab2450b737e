#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

#include <array>

namespace quorvalen::engine
{

/**
    A step sequencer for parameters: 64 values between -1 and 1, of which the first
    numSteps play in a loop; the output is the current step's value times the depth.
    The values are stored in the state as one binary block, stepData.
*/
class StepModifier : public Modifier,
                     private ValueTreeAllEventListener
{
public:
    StepModifier (Edit&, const juce::ValueTree&);
    ~StepModifier() override;

    static constexpr int maxNumSteps = 64;

    juce::String getName() const override                       { return TRANS ("Step Modifier"); }
    juce::String getSelectableDescription() override            { return TRANS ("Step Modifier"); }
    void initialise() override;
    float getCurrentValue() override;
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    int getProcessingPosition() override                        { return 1; }
    void applyToBuffer (const BlockRenderContext&) override;

    /** Stores the step values in the state, undoably. */
    void flushStepDataToState();

    /** Reads the step values from the state (0 where it has none). */
    void readStepDataFromState();

    /** Sets one step value, limited to -1 .. 1 (message thread; call
        flushStepDataToState afterwards). */
    void setStep (int index, float value);
    float getStep (int index) const                             { return stepValues[(size_t) index]; }

    using Assignment = KindModifierAssignment<StepModifier>;

    class StepModifierTimer : public CycleModifierTimer
    {
    public:
        explicit StepModifierTimer (StepModifier&);
        void advance (double editTime, int numSamples) override;

        StepModifier& step;
    };

    juce::CachedValue<float> syncType, numSteps, rate, rateType, depth;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> syncTypeParam, numStepsParam, rateParam,
                                                           rateTypeParam, depthParam;

    std::array<float, maxNumSteps> stepValues {};
    std::atomic<int> currentStep { 0 };
    ListedModifierTimer<StepModifierTimer> modifierTimer;

private:

    void valueTreeChanged() override                            { startChangeTimer(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
};

} // namespace quorvalen::engine
