#pragma once

#include "core/EditTime.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/AsyncFunctionUtils.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class Edit;
class Track;
class AutomatableEditItem;
class AutomationCurveSource;
class AutomationSource;

//==============================================================================
/**
    One value that automation can drive: a plug-in's volume, a modifier's rate, a
    macro knob. It keeps four values: the one set by hand (explicit), the base value
    (the curve's value while a curve drives it, else the explicit value), the
    modifier offset and the resulting current value. Automation never changes the
    explicit value.

    It follows its own curve (an AUTOMATIONCURVE child of its owner's state, times in
    seconds) and its modifier sources, on the audio thread block by block
    (updateFromAutomationSources) and on the message thread at a given time
    (updateToFollowCurve). The following path writes only atomics and triggers
    asynchronous notifications; changes by hand notify synchronously too.
*/
class AutomatableParameter : public juce::ReferenceCountedObject,
                             public Selectable,
                             private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomatableParameter>;

    //==============================================================================
    /** The marker base of everything that can modulate a parameter (modifiers,
        macro parameters, clip automation curve modifiers). */
    class ModifierSource
    {
    public:
        virtual ~ModifierSource();

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (ModifierSource)
    };

    /** The link between one modifier source and one parameter, stored as a child of
        the owner's MODIFIERASSIGNMENTS node. */
    class ModifierAssignment : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ModifierAssignment>;

        ModifierAssignment (Edit&, const juce::ValueTree&);
        ~ModifierAssignment() override;

        /** True when this assignment belongs to the source. */
        virtual bool isForModifierSource (const ModifierSource&) const = 0;

        Edit& edit;
        juce::ValueTree state;
        juce::CachedValue<float> value, offset, curve, start, end;
    };

    //==============================================================================
    struct Listener
    {
        virtual ~Listener() = default;

        virtual void curveHasChanged (AutomatableParameter&) = 0;
        virtual void currentValueChanged (AutomatableParameter&) {}
        virtual void parameterChanged (AutomatableParameter&, float /*newValue*/) {}
        virtual void parameterChangeGestureBegin (AutomatableParameter&) {}
        virtual void parameterChangeGestureEnd (AutomatableParameter&) {}
        virtual void recordingStatusChanged (AutomatableParameter&) {}
    };

    //==============================================================================
    AutomatableParameter (const juce::String& paramID, const juce::String& name,
                          AutomatableEditItem& owner, juce::NormalisableRange<float> valueRange);
    ~AutomatableParameter() override;

    //==============================================================================
    virtual juce::String getParameterName() const                       { return paramName; }
    virtual juce::String getParameterShortName (int /*maxLength*/) const { return paramName; }
    virtual juce::String getLabel()                                     { return {}; }
    virtual juce::String getFullName();
    virtual juce::String getFullNameWithTrack();
    virtual juce::String valueToString (float value);
    virtual float stringToValue (const juce::String&);
    virtual juce::String getCurrentValueAsString()                      { return valueToString (getCurrentValue()); }
    virtual bool isAvailable()                                          { return true; }

    /** Whether the parameter currently has an effect of its own (a parameter that
        another one drives while they are linked answers false). */
    virtual bool isActive() const                                       { return true; }
    virtual bool isDiscrete() const                                     { return false; }
    virtual int getNumberOfStates() const                               { return 0; }
    virtual float getValueForState (int) const                          { return 0.0f; }
    virtual int getStateForValue (float) const                          { return 0; }
    virtual std::optional<float> getDefaultValue() const;
    virtual bool hasLabels() const                                      { return false; }
    virtual juce::String getLabelForValue (float) const                 { return {}; }
    virtual float snapToState (float value) const                       { return value; }
    virtual juce::StringArray getAllLabels() const                      { return {}; }
    juce::String getSelectableDescription() override                    { return "Automation Parameter"; }

    /** Called whenever the current value changes; plug-ins forward it to their
        processing here. On the audio thread when following is true. */
    virtual void valueChanged (bool /*following*/, float /*newValue*/, float /*oldValue*/) {}

    //==============================================================================
    float getCurrentValue() const noexcept          { return currentValue.load(); }
    float getCurrentExplicitValue() const noexcept  { return currentExplicitValue.load(); }
    float getCurrentBaseValue() const noexcept      { return currentBaseValue.load(); }
    float getCurrentModifierValue() const noexcept  { return currentModifierValue.load(); }

    float getCurrentNormalisedValue() const         { return valueRange.convertTo0to1 (getCurrentValue()); }
    juce::Range<float> getValueRange() const        { return { valueRange.start, std::max (valueRange.start, valueRange.end) }; }

    /** Holds a value to start .. max (start, end). */
    float limitToRange (float) const noexcept;

    bool isAutomationActive() const noexcept        { return numActiveAutomationSources.load() > 0; }
    int getNumActiveAutomationSources() const noexcept { return numActiveAutomationSources.load(); }

    /** Sets the value by hand (stored as the explicit value). With a notification,
        the listeners' parameterChanged and the edit's change handler are called
        synchronously, whether or not the value changed. */
    void setParameter (float value, juce::NotificationType);

    /** The common core of every value change; following is true on the paths that
        follow automation, which write no trees and add no undo steps. */
    void setParameterInternal (float value, bool following);

    /** Stores a restored explicit value and applies it without the notifications
        of setParameter. */
    void restoreExplicitValue (float value);

    void setProportion (float proportion, juce::NotificationType);
    void setProportionFromController (float proportion);

    /** Moves a discrete parameter to its next state, wrapping to state 0. */
    void cycleToNextState();

    void parameterChangeGestureBegin();
    void parameterChangeGestureEnd();
    int getGestureCount() const noexcept            { return gestureCount; }

    juce::String getCurrentValueAsStringWithLabel();

    //==============================================================================
    /** Keeps a parameter and one property of its owner (a juce::CachedValue) in
        step: changes by hand are written at once through the property's undo
        manager, changes from following automation are written later on the
        message thread without undo, once per burst. */
    class AttachedValue : public juce::AsyncUpdater
    {
    public:
        explicit AttachedValue (AutomatableParameter& p) : parameter (p) {}
        ~AttachedValue() override   { cancelPendingUpdate(); }

        /** Writes a value given by hand, with the property's undo manager. */
        virtual void setValue (float) = 0;
        virtual float getValue() const = 0;
        virtual float getDefault() const = 0;

        /** Stops the listener hearing the property's tree. */
        virtual void detach (juce::ValueTree::Listener*) = 0;

        /** True (after re-reading the property) when the change is this property's. */
        virtual bool updateIfMatches (juce::ValueTree&, const juce::Identifier&) = 0;

        /** Makes the property's value the parameter's value set by hand. */
        virtual void updateParameterFromValue() = 0;

        /** The tree that holds the property. */
        virtual juce::ValueTree getTree() const = 0;

        AutomatableParameter& parameter;
    };

    template <typename Type> class AttachedTypedValue;
    using AttachedFloatValue = AttachedTypedValue<float>;
    using AttachedIntValue   = AttachedTypedValue<int>;
    using AttachedBoolValue  = AttachedTypedValue<bool>;

    /** Binds the parameter to a property: the parameter takes the property's value,
        and from then on each follows the other. Replaces an earlier binding. */
    void attachToCurrentValue (juce::CachedValue<float>&);
    void attachToCurrentValue (juce::CachedValue<int>&);
    void attachToCurrentValue (juce::CachedValue<bool>&);

    /** Ends the binding, leaving the property and the parameter as they are. */
    void detachFromCurrentValue();

    AttachedValue* getAttachedValue() const noexcept    { return attachedValue.get(); }

    /** Clears the recording flag and tells the listeners when it was set. */
    void resetRecordingFlag();

    //==============================================================================
    class AutomationSourceList;

    /** Links a modifier source to this parameter, or returns the existing link.
        Null when the source cannot drive this parameter. */
    ModifierAssignment::Ptr addModifier (ModifierSource&, float value = 1.0f, float offset = 0.0f, float curve = 0.5f);

    /** Removes the source's assignment; false when there was none. */
    bool removeModifier (ModifierSource&);

    /** The distinct modifier sources of the current assignment sources, in order. */
    juce::Array<ModifierSource*> getModifiers() const;

    /** The distinct assignments of the current sources, in order. */
    juce::ReferenceCountedArray<ModifierAssignment> getAssignments() const;

    /** The parameter's assignment sources; created on first use. */
    AutomationSourceList& getAutomationSourceList();

    /** The owner's MODIFIERASSIGNMENTS element (invalid when the owner has no state). */
    const juce::ValueTree& getModifiersState() const noexcept  { return modifiersState; }

    //==============================================================================
    AutomationCurve& getCurve() noexcept;
    AutomationCurveSource& getCurveSource() noexcept { return *curveSource; }

    /** Refreshes the curve's activity and tells the listeners. */
    void curveHasChanged();

    /** Works out the value at a time, from the curve and the modifier sources
        (message thread). */
    void updateToFollowCurve (TimePosition);

    /** Works out the value for the block that starts at the time (audio thread). */
    void updateFromAutomationSources (TimePosition);

    /** Performs pending curve rebuilds now, so that playback uses current data. */
    void updateStream();

    /** True while the automation record manager records this parameter. */
    bool isRecording() const noexcept               { return recording.load(); }

    /** Set and cleared by whoever records automation; tells the listeners. */
    void setRecordingStatus (bool isRecording);

    //==============================================================================
    /** The track holding the owner, or null. */
    Track* getTrack() const;

    /** The owning track's automation mode as an integer, or 0 without a track. */
    int getTrackAutomationMode() const;

    void addListener (Listener* l)                  { listeners.add (l); }
    void removeListener (Listener* l)               { listeners.remove (l); }

    Edit* getEdit() const noexcept;

    //==============================================================================
    /** Called by automation sources when one of them becomes active or inactive:
        the first active source puts the parameter in its owner's active list, the
        last one going takes it out. Message thread. */
    void addActiveSource();
    void removeActiveSource();

    //==============================================================================
    const juce::String paramID;
    juce::NormalisableRange<float> valueRange;
    AutomatableEditItem& automatableEditElement;
    std::function<juce::String (float)> valueToStringFunction;
    std::function<float (const juce::String&)> stringToValueFunction;

protected:
    juce::String paramName;

private:
    juce::ValueTree ownerState;
    juce::ListenerList<Listener> listeners;
    juce::WeakReference<Selectable> editRef;
    Edit& edit;
    juce::ReferenceCountedObjectPtr<AutomationCurveSource> curveSource;
    std::atomic<float> currentValue { 0.0f }, currentExplicitValue { 0.0f },
                       currentBaseValue { 0.0f }, currentModifierValue { 0.0f };
    std::atomic<int> numActiveAutomationSources { 0 };
    std::atomic<bool> recording { false };
    bool isFollowingCurve = false;
    AsyncCaller parameterChangedCaller;
    int gestureCount = 0;
    juce::ValueTree modifiersState;
    std::unique_ptr<AutomationSourceList> automationSourceList;
    std::unique_ptr<AttachedValue> attachedValue;
    bool isWritingAttachedValue = false;

    template <typename Type> void attachTo (juce::CachedValue<Type>&);

    /** While the transport plays with automation writing on, hands a change to the
        edit's automation recorder (starting this parameter's take first) and
        returns true; otherwise returns false. */
    bool recordChangeWhilePlaying (float valueBefore, float newValue, int endsAfterIdle);

    void combineModifierValue (float baseValue, float modValue);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    JUCE_DECLARE_NON_COPYABLE (AutomatableParameter)
};

} // namespace quorvalen::engine
