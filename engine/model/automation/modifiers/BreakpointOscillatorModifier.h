#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

/**
    Loops a drawn shape: a start value at phase 0 and up to four breakpoints, each
    with a value, a time within the cycle and a curve for the segment ending at it.
    After the last active breakpoint the shape holds its value to the cycle's end.
*/
class BreakpointOscillatorModifier : public Modifier,
                                     private ValueTreeAllEventListener
{
public:
    BreakpointOscillatorModifier (Edit&, const juce::ValueTree&);
    ~BreakpointOscillatorModifier() override;

    juce::String getName() const override                       { return TRANS ("Breakpoint Modifier"); }
    juce::String getSelectableDescription() override            { return getName(); }
    void initialise() override;
    float getCurrentValue() override                            { return currentValue; }
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    int getProcessingPosition() override                        { return 1; }
    void applyToBuffer (const BlockRenderContext&) override;

    /** Evaluates the shape at the phase and recomputes the output (processing thread). */
    void setPhase (float phase);

    using Assignment = KindModifierAssignment<BreakpointOscillatorModifier>;

    class BreakpointOscillatorModifierTimer : public PhaseModifierTimer
    {
    public:
        explicit BreakpointOscillatorModifierTimer (BreakpointOscillatorModifier& m)
            : PhaseModifierTimer (m, *m.syncTypeParam, *m.rateTypeParam, *m.rateParam), breakpoint (m) {}

        void setPhase (float p) override    { breakpoint.setPhase (p); }

        BreakpointOscillatorModifier& breakpoint;
    };

    juce::CachedValue<float> numActivePoints, syncType, rate, rateType, depth, bipolar,
                             stageZeroValue, stageOneValue, stageOneTime, stageOneCurve,
                             stageTwoValue, stageTwoTime, stageTwoCurve,
                             stageThreeValue, stageThreeTime, stageThreeCurve,
                             stageFourValue, stageFourTime, stageFourCurve;

    juce::ReferenceCountedObjectPtr<AutomatableParameter> numActivePointsParam, syncTypeParam, rateParam, rateTypeParam,
        depthParam, bipolarParam, stageZeroValueParam,
        stageOneValueParam, stageOneTimeParam, stageOneCurveParam,
        stageTwoValueParam, stageTwoTimeParam, stageTwoCurveParam,
        stageThreeValueParam, stageThreeTimeParam, stageThreeCurveParam,
        stageFourValueParam, stageFourTimeParam, stageFourCurveParam;

    std::atomic<float> currentPhase { 1.0f };
    std::atomic<float> currentShapeValue { 0.0f };
    float currentValue = 0.0f;
    ListedModifierTimer<BreakpointOscillatorModifierTimer> modifierTimer;

private:

    void valueTreeChanged() override                            { startChangeTimer(); }
};

} // namespace quorvalen::engine
