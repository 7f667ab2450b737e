#include "engine/model/automation/AutomatableParameter.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomationSource.h"
#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/automation/AutomationCurveModifier.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/model/automation/AutomationSourceList.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"

#include <cmath>
#include <type_traits>

namespace quorvalen::engine
{

AutomatableParameter::ModifierSource::~ModifierSource()
{
    masterReference.clear();
}

AutomatableParameter::ModifierAssignment::ModifierAssignment (Edit& e, const juce::ValueTree& v)
    : edit (e), state (v)
{
    auto* um = &edit.getUndoManager();
    value.referTo (state, IDs::value, um, 0.0f);
    offset.referTo (state, IDs::offset, um, 0.0f);
    curve.referTo (state, IDs::curve, um, 0.0f);
    start.referTo (state, IDs::start, um, 0.0f);
    end.referTo (state, IDs::end, um, 1.0f);
}

AutomatableParameter::ModifierAssignment::~ModifierAssignment() = default;

//==============================================================================
namespace
{
    juce::ValueTree findCurveState (const juce::ValueTree& ownerState, const juce::String& paramID, const juce::String& name)
    {
        if (! ownerState.isValid())
            return {};

        for (auto [property, text] : { std::pair { IDs::paramID, paramID },
                                       std::pair { IDs::name, name },
                                       std::pair { IDs::name, paramID } })
        {
            auto found = ownerState.getChildWithProperty (property, text);

            if (found.isValid())
                return found;
        }

        return {};
    }

    bool isTrackNodeType (const juce::Identifier& type)
    {
        for (auto& t : { IDs::TRACK, IDs::FOLDERTRACK, IDs::AUTOMATIONTRACK, IDs::MARKERTRACK,
                         IDs::TEMPOTRACK, IDs::CHORDTRACK, IDs::ARRANGERTRACK, IDs::MASTERTRACK })
            if (type == t)
                return true;

        return false;
    }
}

AutomatableParameter::AutomatableParameter (const juce::String& paramIDToUse, const juce::String& name,
                                            AutomatableEditItem& owner, juce::NormalisableRange<float> range)
    : paramID (paramIDToUse),
      valueRange (range),
      automatableEditElement (owner),
      paramName (name),
      editRef (&owner.edit),
      edit (owner.edit)
{
    valueToStringFunction = [] (float v) { return juce::String (v, 3); };
    stringToValueFunction = [] (const juce::String& s) { return s.getFloatValue(); };

    ownerState = owner.elementState;

    if (ownerState.isValid())
    {
        modifiersState = ownerState.getChildWithName (IDs::MODIFIERASSIGNMENTS);

        if (! modifiersState.isValid())
        {
            modifiersState = juce::ValueTree (IDs::MODIFIERASSIGNMENTS);
            ownerState.appendChild (modifiersState, &edit.getUndoManager());
        }
    }

    auto curveState = findCurveState (ownerState, paramID, paramName);

    if (! curveState.isValid())
        curveState = juce::ValueTree (IDs::AUTOMATIONCURVE);

    curveState.setProperty (IDs::paramID, paramID, nullptr);
    curveSource = new AutomationCurveSource (*this, ownerState, curveState);

    if (curveState.getNumChildren() > 0)
        curveSource->refreshActivity();

    parameterChangedCaller.setFunction ([this]
    {
        listeners.call ([this] (Listener& l) { l.currentValueChanged (*this); });
    });

    ownerState.addListener (this);
}

AutomatableParameter::~AutomatableParameter()
{
    // A take of this parameter is dropped without being written.
    if (editRef != nullptr)
        if (auto* recorder = AutomationRecordManager::findFor (edit))
            recorder->forgetParameter (*this);

    notifyListenersOfDeletion();
    detachFromCurrentValue();
    ownerState.removeListener (this);
    parameterChangedCaller.cancelPendingUpdate();
    automationSourceList.reset();
    curveSource = nullptr;
}

Edit* AutomatableParameter::getEdit() const noexcept
{
    return editRef != nullptr ? &edit : nullptr;
}

AutomationCurve& AutomatableParameter::getCurve() noexcept
{
    return curveSource->curve;
}

//==============================================================================
template <typename Type>
class AutomatableParameter::AttachedTypedValue : public AutomatableParameter::AttachedValue
{
public:
    AttachedTypedValue (AutomatableParameter& p, juce::CachedValue<Type>& v)
        : AttachedValue (p), cachedValue (v) {}

    static Type fromFloat (float v) noexcept
    {
        if constexpr (std::is_same_v<Type, int>)
            return juce::roundToInt (v);
        else if constexpr (std::is_same_v<Type, bool>)
            return v != 0.0f;   // a NaN is not 0, so it reads as true
        else
            return v;
    }

    static float toFloat (Type v) noexcept
    {
        if constexpr (std::is_same_v<Type, bool>)
            return v ? 1.0f : 0.0f;
        else
            return static_cast<float> (v);
    }

    void handleAsyncUpdate() override
    {
        const juce::ScopedValueSetter<bool> svs (parameter.isWritingAttachedValue, true);
        cachedValue.setValue (fromFloat (parameter.getCurrentValue()), nullptr);
    }

    void setValue (float v) override
    {
        const juce::ScopedValueSetter<bool> svs (parameter.isWritingAttachedValue, true);
        cachedValue.setValue (fromFloat (v), cachedValue.getUndoManager());
    }

    float getValue() const override     { return toFloat (cachedValue.get()); }
    float getDefault() const override   { return toFloat (cachedValue.getDefault()); }

    void detach (juce::ValueTree::Listener* l) override
    {
        // The parameter also hears its owner's tree for its curve: that stays.
        auto tree = cachedValue.getValueTree();

        if (tree != parameter.ownerState && ! tree.isAChildOf (parameter.ownerState))
            tree.removeListener (l);
    }

    bool updateIfMatches (juce::ValueTree& v, const juce::Identifier& property) override
    {
        if (property != cachedValue.getPropertyID() || v != cachedValue.getValueTree())
            return false;

        cachedValue.forceUpdateOfCachedValue();
        return true;
    }

    void updateParameterFromValue() override
    {
        // The value comes from the property: writing it back would put a removed
        // property (a value reset to its default) into the tree again.
        const juce::ScopedValueSetter<bool> svs (parameter.isWritingAttachedValue, true);
        const auto v = getValue();
        parameter.currentExplicitValue = v;
        parameter.setParameterInternal (v, false);
    }

    juce::ValueTree getTree() const override    { return cachedValue.getValueTree(); }

    juce::CachedValue<Type>& cachedValue;
};

template <typename Type>
void AutomatableParameter::attachTo (juce::CachedValue<Type>& v)
{
    auto newAttachment = std::make_unique<AttachedTypedValue<Type>> (*this, v);
    const auto value = newAttachment->getValue();

    currentExplicitValue = value;

    // The earlier binding, if any, is still in place here and receives the value.
    setParameterInternal (value, false);

    if (attachedValue != nullptr)
        attachedValue->detach (this);

    attachedValue = std::move (newAttachment);

    // The owner's tree (heard for the curve) already reports changes below it.
    auto tree = v.getValueTree();

    if (tree != ownerState && ! tree.isAChildOf (ownerState))
        tree.addListener (this);
}

void AutomatableParameter::attachToCurrentValue (juce::CachedValue<float>& v)  { attachTo (v); }
void AutomatableParameter::attachToCurrentValue (juce::CachedValue<int>& v)    { attachTo (v); }
void AutomatableParameter::attachToCurrentValue (juce::CachedValue<bool>& v)   { attachTo (v); }

void AutomatableParameter::detachFromCurrentValue()
{
    if (attachedValue == nullptr)
        return;

    attachedValue->cancelPendingUpdate();
    attachedValue->detach (this);
    attachedValue.reset();
}

std::optional<float> AutomatableParameter::getDefaultValue() const
{
    if (attachedValue != nullptr)
        return attachedValue->getDefault();

    return std::nullopt;
}

void AutomatableParameter::resetRecordingFlag()
{
    if (recording.exchange (false))
        listeners.call ([this] (Listener& l) { l.recordingStatusChanged (*this); });
}

//==============================================================================
juce::String AutomatableParameter::valueToString (float value)
{
    jassert (valueToStringFunction);
    return valueToStringFunction (value);
}

float AutomatableParameter::stringToValue (const juce::String& text)
{
    jassert (stringToValueFunction);
    return stringToValueFunction (text);
}

juce::String AutomatableParameter::getCurrentValueAsStringWithLabel()
{
    auto text = getCurrentValueAsString();
    const auto label = getLabel();

    if (label.isEmpty() || text.endsWith (label))
        return text;

    return text + " " + label;
}

juce::String AutomatableParameter::getFullName()
{
    const auto ownerName = automatableEditElement.getName();

    if (ownerName.isEmpty())
        return getParameterName();

    return ownerName + " >> " + getParameterName();
}

juce::String AutomatableParameter::getFullNameWithTrack()
{
    if (auto* t = getTrack())
        return t->getName() + " >> " + getFullName();

    return getFullName();
}

Track* AutomatableParameter::getTrack() const
{
    for (auto node = ownerState; node.isValid(); node = node.getParent())
    {
        if (isTrackNodeType (node.getType()))
        {
            for (auto& [id, track] : edit.trackRegistry)
                if (track != nullptr && track->state == node)
                    return track;

            return nullptr;
        }
    }

    return nullptr;
}

int AutomatableParameter::getTrackAutomationMode() const
{
    if (auto* t = getTrack())
        return static_cast<int> (t->automationMode.get());

    return 0;
}

//==============================================================================
float AutomatableParameter::limitToRange (float v) const noexcept
{
    const auto lo = valueRange.start;
    const auto hi = std::max (valueRange.start, valueRange.end);
    return v < lo ? lo : (v > hi ? hi : v);
}

void AutomatableParameter::setParameterInternal (float value, bool following)
{
    const auto base = snapToState (limitToRange (value));
    currentBaseValue = base;

    const auto offset = currentModifierValue.load();
    auto candidate = offset != 0.0f ? snapToState (limitToRange (base + offset)) : base;

    if (candidate == 0.0f)
        candidate = 0.0f;   // a negative zero counts as zero

    const auto old = currentValue.load();

    if (candidate == old)
        return;

    currentValue = candidate;
    valueChanged (following, candidate, old);

    if (following)
    {
        if (attachedValue != nullptr)
            attachedValue->triggerAsyncUpdate();

        edit.getParameterChangeHandler().callListeners (*this, true);
    }
    else
    {
        if (attachedValue != nullptr && ! isWritingAttachedValue)
        {
            attachedValue->cancelPendingUpdate();
            attachedValue->setValue (candidate);
        }

        curveHasChanged();

        // Unless the change is being recorded, a change by hand moves a curve's
        // only point, so that the curve keeps the new value.
        if (! recordChangeWhilePlaying (old, candidate, 1))
        {
            auto& curve = getCurve();

            if (curve.getNumPoints() == 1)
                curve.movePoint (*this, 0, curve.getPointTime (0), candidate, false, &edit.getUndoManager());
        }
    }

    parameterChangedCaller.triggerAsyncUpdate();
}

void AutomatableParameter::setParameter (float value, juce::NotificationType notification)
{
    currentExplicitValue = value;
    setParameterInternal (value, false);

    if (notification != juce::dontSendNotification)
    {
        const auto current = getCurrentValue();
        listeners.call ([this, current] (Listener& l) { l.parameterChanged (*this, current); });
        edit.getParameterChangeHandler().parameterChanged (*this, false);

        if (attachedValue != nullptr)
            attachedValue->handleAsyncUpdate();
    }
}

void AutomatableParameter::restoreExplicitValue (float value)
{
    currentExplicitValue = value;
    setParameterInternal (value, false);
}

void AutomatableParameter::setProportion (float proportion, juce::NotificationType notification)
{
    setParameter (valueRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion)), notification);
}

void AutomatableParameter::setProportionFromController (float proportion)
{
    setParameter (snapToState (valueRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion))), juce::sendNotification);
}

void AutomatableParameter::cycleToNextState()
{
    if (! isDiscrete())
        return;

    auto next = getStateForValue (getCurrentValue()) + 1;

    if (next >= getNumberOfStates())
        next = 0;

    setParameter (getValueForState (next), juce::sendNotification);
}

void AutomatableParameter::parameterChangeGestureBegin()
{
    ++gestureCount;
    listeners.call ([this] (Listener& l) { l.parameterChangeGestureBegin (*this); });

    const auto current = getCurrentValue();
    recordChangeWhilePlaying (current, current, 0);
}

bool AutomatableParameter::recordChangeWhilePlaying (float valueBefore, float newValue, int endsAfterIdle)
{
    auto* recorder = editRef != nullptr ? AutomationRecordManager::findFor (edit) : nullptr;

    if (recorder == nullptr)
        return false;

    const auto time = recorder->getTransportState().getRecordablePlayHeadTime();

    if (! time || ! recorder->isWritingAutomation())
        return false;

    if (! recording.load())
    {
        recording = true;
        recorder->startRecording (*this, endsAfterIdle, valueBefore);
        listeners.call ([this] (Listener& l) { l.recordingStatusChanged (*this); });
    }

    recorder->recordValueChange (*this, *time, newValue);
    return true;
}

void AutomatableParameter::parameterChangeGestureEnd()
{
    --gestureCount;
    listeners.call ([this] (Listener& l) { l.parameterChangeGestureEnd (*this); });
}

void AutomatableParameter::setRecordingStatus (bool isNowRecording)
{
    if (recording.exchange (isNowRecording) != isNowRecording)
        listeners.call ([this] (Listener& l) { l.recordingStatusChanged (*this); });
}

//==============================================================================
void AutomatableParameter::curveHasChanged()
{
    curveSource->refreshActivity();
    listeners.call ([this] (Listener& l) { l.curveHasChanged (*this); });
}

void AutomatableParameter::addActiveSource()
{
    if (numActiveAutomationSources.fetch_add (1) == 0)
        automatableEditElement.activateParameter (*this);

    ++automatableEditElement.numActiveAutomationSources;
}

void AutomatableParameter::removeActiveSource()
{
    if (numActiveAutomationSources.fetch_sub (1) == 1)
        automatableEditElement.deactivateParameter (*this);

    --automatableEditElement.numActiveAutomationSources;
}

void AutomatableParameter::combineModifierValue (float baseValue, float modValue)
{
    if (modValue == 0.0f)
    {
        currentModifierValue = 0.0f;
        return;
    }

    const auto proportion = valueRange.convertTo0to1 (baseValue);
    const auto finalValue = valueRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion + modValue));
    currentModifierValue = finalValue - baseValue;
}

void AutomatableParameter::updateToFollowCurve (TimePosition time)
{
    auto& source = *curveSource;
    float baseValue = getCurrentExplicitValue();

    if (source.curve.getNumPoints() > 0 && ! isRecording() && source.isEnabledAt (time))
        baseValue = source.getValueAt (time);

    float modValue = 0.0f;

    if (automationSourceList != nullptr)
    {
        const auto snapshot = automationSourceList->getCachedSources();

        for (auto* s : snapshot->sources)
            if (s->isEnabledAt (time))
                s->processValueAt (time, baseValue, modValue);
    }

    combineModifierValue (baseValue, modValue);
    setParameterInternal (baseValue, true);
}

void AutomatableParameter::updateFromAutomationSources (TimePosition time)
{
    if (isFollowingCurve)
        return;

    const juce::ScopedValueSetter<bool> guard (isFollowingCurve, true);
    auto& source = *curveSource;
    float baseValue = getCurrentExplicitValue();

    if (source.hasIterator() && source.isEnabledAt (time) && ! isRecording())
    {
        source.setPosition (time);
        baseValue = source.getCurrentValue();
    }

    float modValue = 0.0f;

    if (automationSourceList != nullptr)
    {
        // The counted snapshot stays valid while the message thread replaces the list's.
        const auto snapshot = automationSourceList->getCachedSources();

        for (auto* s : snapshot->sources)
        {
            s->setPosition (time);

            if (s->isEnabled())
                s->processCurrentValue (time, baseValue, modValue);
        }
    }

    combineModifierValue (baseValue, modValue);
    setParameterInternal (baseValue, true);
}

void AutomatableParameter::updateStream()
{
    curveSource->rebuildIfPending();

    bool hasAssignments = automationSourceList != nullptr;

    for (auto child : modifiersState)
        for (auto& tag : { IDs::LFO, IDs::BREAKPOINTOSCILLATOR, IDs::MACRO, IDs::STEP, IDs::ENVELOPEFOLLOWER,
                           IDs::RANDOM, IDs::MIDITRACKER, IDs::AUTOMATIONCURVE })
            hasAssignments = hasAssignments || child.hasType (tag);

    if (! hasAssignments)
        return;

    const auto snapshot = getAutomationSourceList().getCachedSources();

    for (auto* s : snapshot->sources)
        if (auto* cms = dynamic_cast<AutomationCurveModifierSource*> (s))
            cms->rebuildIfPending();
}

//==============================================================================
AutomatableParameter::AutomationSourceList& AutomatableParameter::getAutomationSourceList()
{
    if (automationSourceList == nullptr)
    {
        automationSourceList = std::make_unique<AutomationSourceList> (*this, modifiersState);

        if (! automationSourceList->isEmpty())
            curveSource->refreshActivity();
    }

    return *automationSourceList;
}

AutomatableParameter::ModifierAssignment::Ptr AutomatableParameter::addModifier (ModifierSource& source, float value,
                                                                                 float offset, float curve)
{
    auto findAssignment = [this, &source]() -> ModifierAssignment::Ptr
    {
        for (auto* s : getAutomationSourceList().getCachedSources()->sources)
            if (s->assignment->isForModifierSource (source))
                return s->assignment;

        return {};
    };

    if (auto existing = findAssignment())
        return existing;

    if (! modifiersState.isValid())
        return {};

    juce::ValueTree v;

    if (auto* cm = dynamic_cast<AutomationCurveModifier*> (&source))
    {
        v = juce::ValueTree (IDs::AUTOMATIONCURVE);
        v.setProperty (IDs::source, cm->itemID.toString(), nullptr);
    }
    else if (auto* modifier = dynamic_cast<Modifier*> (&source))
    {
        // A modifier never drives its own parameters.
        if (static_cast<AutomatableEditItem*> (modifier) == &automatableEditElement)
            return {};

        v = juce::ValueTree (modifier->state.getType());
        v.setProperty (IDs::source, modifier->itemID.toString(), nullptr);
    }
    else if (auto* macro = dynamic_cast<MacroParameter*> (&source))
    {
        if (macro == this)
            return {};

        v = juce::ValueTree (IDs::MACRO);
        v.setProperty (IDs::source, macro->paramID, nullptr);
    }
    else
    {
        return {};
    }

    v.setProperty (IDs::paramID, paramID, nullptr);
    v.setProperty (IDs::value, value, nullptr);

    if (offset != 0.0f)
        v.setProperty (IDs::offset, offset, nullptr);

    if (curve != 0.5f)
        v.setProperty (IDs::curve, curve, nullptr);

    modifiersState.appendChild (v, &edit.getUndoManager());
    return findAssignment();
}

bool AutomatableParameter::removeModifier (ModifierSource& source)
{
    for (auto* s : getAutomationSourceList().getCachedSources()->sources)
    {
        if (s->assignment->isForModifierSource (source))
        {
            auto node = s->assignment->state;
            node.getParent().removeChild (node, &edit.getUndoManager());
            return true;
        }
    }

    return false;
}

juce::Array<AutomatableParameter::ModifierSource*> AutomatableParameter::getModifiers() const
{
    juce::Array<ModifierSource*> result;
    const_cast<AutomatableParameter*> (this)->getAutomationSourceList();

    for (auto* s : automationSourceList->getCachedSources()->sources)
            if (auto* m = s->getModifierSource())
                result.addIfNotAlreadyThere (m);

    return result;
}

juce::ReferenceCountedArray<AutomatableParameter::ModifierAssignment> AutomatableParameter::getAssignments() const
{
    juce::ReferenceCountedArray<ModifierAssignment> result;
    const_cast<AutomatableParameter*> (this)->getAutomationSourceList();

    for (auto* s : automationSourceList->getCachedSources()->sources)
            result.addIfNotAlreadyThere (s->assignment.get());

    return result;
}

//==============================================================================
void AutomatableParameter::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    const auto& curveState = getCurve().state;

    if (v == curveState || v.isAChildOf (curveState))
    {
        if (property == IDs::bypass)
            changed();

        curveHasChanged();
        return;
    }

    if (attachedValue != nullptr && attachedValue->updateIfMatches (v, property))
    {
        // A change from outside (undo, loading, a paste) becomes the value set by
        // hand; the parameter's own writes are already in step.
        if (! isWritingAttachedValue && attachedValue->getValue() != getCurrentExplicitValue())
            attachedValue->updateParameterFromValue();

        listeners.call ([this] (Listener& l) { l.currentValueChanged (*this); });
    }
}

void AutomatableParameter::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    auto& curve = getCurve();

    if (parent == curve.state || parent == modifiersState || parent == curve.parentState)
    {
        curveHasChanged();
    }
    else if (parent == ownerState && child.getProperty (IDs::name).toString() == paramID)
    {
        curve.setState (child);
    }
}

void AutomatableParameter::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    auto& curve = getCurve();

    if (parent == curve.state || parent == modifiersState || parent == curve.parentState)
        curveHasChanged();
}

void AutomatableParameter::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    if (parent == getCurve().state || parent == modifiersState)
        curveHasChanged();
}

} // namespace quorvalen::engine
