#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/AutomationCurveIterator.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace quorvalen::engine
{

/**
    Something that drives an automatable parameter: its own curve, or one modifier
    assignment. The time operations run on the message thread; setPosition,
    isEnabled and the current-value operations run on the audio thread.
*/
class AutomationSource : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomationSource>;

    explicit AutomationSource (const juce::ValueTree& v) : state (v) {}
    ~AutomationSource() override = default;

    virtual float getValueAt (TimePosition) = 0;
    virtual bool isEnabledAt (TimePosition) = 0;
    virtual void setPosition (TimePosition) = 0;
    virtual bool isEnabled() = 0;
    virtual float getCurrentValue() = 0;

    /** Folds the source into the base and modifier values at a time; by default
        the source's value is added to the modifier value. */
    virtual void processValueAt (TimePosition t, float& /*baseValue*/, float& modValue)  { modValue += getValueAt (t); }

    /** The same at the current position. */
    virtual void processCurrentValue (TimePosition, float& /*baseValue*/, float& modValue) { modValue += getCurrentValue(); }

    /** The modifier source that an assignment source applies (null for a curve). */
    virtual AutomatableParameter::ModifierSource* getModifierSource()      { return nullptr; }

    const juce::ValueTree state;
};

//==============================================================================
/**
    A parameter's own automation curve as a source. While the curve has points it
    counts as one active source of the parameter. After every change it rebuilds,
    10 ms after the last one, a playback iterator (for 2 points or more) that the
    audio thread moves block by block; the iterator is swapped in under a spin lock
    that the audio thread holds only while moving or reading it.
*/
class AutomationCurveSource : public AutomationSource,
                              private juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomationCurveSource>;

    AutomationCurveSource (AutomatableParameter&, const juce::ValueTree& ownerState, const juce::ValueTree& curveState);
    ~AutomationCurveSource() override;

    float getValueAt (TimePosition) override;
    bool isEnabledAt (TimePosition) override        { return ! curve.bypass.get().get(); }
    void setPosition (TimePosition) override;
    bool isEnabled() override                       { return ! curve.bypass.get().get(); }
    float getCurrentValue() override;

    bool hasIterator() const noexcept               { return iteratorReady.load(); }
    bool isActive() const noexcept                  { return activationToken; }

    /** Takes or releases the curve's activation, then restarts the rebuild wait. */
    void refreshActivity();

    /** Runs a pending rebuild now. */
    void rebuildIfPending();

    AutomatableParameter& parameter;
    AutomationCurve curve;

private:
    juce::SpinLock iteratorLock;
    std::unique_ptr<AutomationCurveIterator> iterator;
    std::atomic<bool> iteratorReady { false };
    std::atomic<double> lastPosition { -1.0 };
    bool activationToken = false;

    void updateActivationToken();
    void timerCallback() override;
};

} // namespace quorvalen::engine
