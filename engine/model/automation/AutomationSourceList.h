#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurveIterator.h"
#include "engine/model/automation/AutomationCurveModifier.h"
#include "engine/model/automation/AutomationSource.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>

namespace quorvalen::engine
{

/** A source that plays one modifier assignment of a parameter. */
class AutomationModifierSource : public AutomationSource
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomationModifierSource>;

    explicit AutomationModifierSource (AutomatableParameter::ModifierAssignment::Ptr a)
        : AutomationSource (a->state), assignment (std::move (a)) {}

    const AutomatableParameter::ModifierAssignment::Ptr assignment;
};

//==============================================================================
/**
    Plays a clip curve modifier's assignment for its target parameter.

    At a time (message thread) it evaluates the modifier's curves directly. For the
    audio thread it keeps a snapshot iterator of each curve, rebuilt 10 ms after the
    last change of the modifier, and evaluates those under a spin lock.
*/
class AutomationCurveModifierSource : public AutomationModifierSource,
                                      private AutomationCurveModifier::Listener,
                                      private juce::Timer
{
public:
    AutomationCurveModifierSource (AutomatableParameter&, AutomationCurveModifier&,
                                   AutomatableParameter::ModifierAssignment::Ptr);
    ~AutomationCurveModifierSource() override;

    float getValueAt (TimePosition) override;
    bool isEnabledAt (TimePosition) override;
    void setPosition (TimePosition) override;
    bool isEnabled() override;
    float getCurrentValue() override;
    void processValueAt (TimePosition, float& baseValue, float& modValue) override;
    void processCurrentValue (TimePosition, float& baseValue, float& modValue) override;
    AutomatableParameter::ModifierSource* getModifierSource() override  { return modifier.get(); }

    /** Runs a pending rebuild of the iterators now. */
    void rebuildIfPending();
    bool isRebuildPending() const       { return isTimerRunning(); }

private:
    AutomatableParameter& parameter;
    AutomationCurveModifier::Ptr modifier;
    juce::SpinLock iteratorLock;
    std::array<std::unique_ptr<AutomationCurveIterator>, numCurveKinds> iterators;
    std::atomic<double> position { 0.0 };
    std::atomic<bool> hasPoints { false };

    void curveChanged() override;
    void timerCallback() override;
};

//==============================================================================
/**
    The assignment sources of one parameter, over its owner's MODIFIERASSIGNMENTS
    element: one source for each child that names this parameter and whose source
    can be found, in child order. Each source held counts as one active automation
    source of the parameter.

    Evaluation walks a counted snapshot of the sources, which the message thread
    replaces whenever the children change.
*/
class AutomatableParameter::AutomationSourceList : private ValueTreeObjectList<AutomationModifierSource>
{
public:
    struct Snapshot : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Snapshot>;
        juce::ReferenceCountedArray<AutomationModifierSource> sources;
    };

    AutomationSourceList (AutomatableParameter&, const juce::ValueTree& modifiersState);
    ~AutomationSourceList() override;

    /** The current snapshot (never null). Any thread. */
    Snapshot::Ptr getCachedSources() const;

    bool isEmpty() const noexcept           { return size() == 0; }

    /** Makes the sources of children whose source could not be found before (a
        curve modifier that came into being after its assignment). */
    void addMissingSources();

private:
    AutomatableParameter& parameter;
    mutable juce::SpinLock snapshotLock;
    Snapshot::Ptr snapshot;

    void rebuildSnapshot();

    bool acceptsChild (const juce::ValueTree&) const override;
    AutomationModifierSource* createNewObject (const juce::ValueTree&) override;
    void deleteObject (AutomationModifierSource*) override;
    void newObjectAdded (AutomationModifierSource*) override;
    void objectRemoved (AutomationModifierSource*) override;
    void objectOrderChanged() override      { rebuildSnapshot(); }

    JUCE_DECLARE_NON_COPYABLE (AutomationSourceList)
};

} // namespace quorvalen::engine
