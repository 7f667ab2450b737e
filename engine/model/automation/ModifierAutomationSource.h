#pragma once

#include "engine/model/automation/AutomationSourceList.h"
#include "engine/model/automation/MacroParameter.h"

namespace quorvalen::engine
{

class Modifier;

/** What one assignment adds for an input x: its offset plus the magnitude of x
    shaped by its curve (0 is a straight line) and scaled by its value, with the
    sign of x. A fraction of the target parameter's range. */
float getModifierContribution (float input, float value, float offset, float curve) noexcept;

//==============================================================================
/**
    Plays one modifier assignment of a parameter. On the playback path it reads
    the modifier's output at the source's position from the modifier's recent
    history, so a parameter processed behind the modifier still gets the value the
    modifier had at that time.
*/
class ModifierAutomationSource : public AutomationModifierSource
{
public:
    ModifierAutomationSource (AutomatableParameter::ModifierAssignment::Ptr, Modifier&);
    ~ModifierAutomationSource() override;

    float getValueAt (TimePosition) override                { return getCurrentValue(); }
    bool isEnabledAt (TimePosition) override                { return true; }
    void setPosition (TimePosition t) override              { position.store (t.inSeconds()); }
    bool isEnabled() override;
    float getCurrentValue() override;
    AutomatableParameter::ModifierSource* getModifierSource() override;

    const juce::ReferenceCountedObjectPtr<Modifier> modifier;
    std::atomic<double> position { 0.0 };
};

//==============================================================================
/** Plays one macro assignment: the macro's value, mapped from the assignment's
    start .. end input range, shaped like a modifier's contribution. */
class MacroSource : public AutomationModifierSource
{
public:
    MacroSource (AutomatableParameter::ModifierAssignment::Ptr, MacroParameter&);

    float getValueAt (TimePosition) override;
    bool isEnabledAt (TimePosition) override                { return true; }
    void setPosition (TimePosition) override;
    bool isEnabled() override                               { return true; }
    float getCurrentValue() override                        { return lastContribution; }
    AutomatableParameter::ModifierSource* getModifierSource() override  { return macroParameter.get(); }

    /** The macro value taken into the assignment's input range, 0 .. 1. */
    float getInputFor (float macroValue) const;

    const MacroParameter::Ptr macroParameter;

private:
    juce::SpinLock lock;
    float lastContribution = 0.0f;

    float contributionFor (float macroValue) const;
};

} // namespace quorvalen::engine
