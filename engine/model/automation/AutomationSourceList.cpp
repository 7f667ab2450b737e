#include "engine/model/automation/AutomationSourceList.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/ModifierAutomationSource.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

namespace quorvalen::engine
{

AutomatableParameter::AutomationSourceList::AutomationSourceList (AutomatableParameter& p, const juce::ValueTree& modifiersState)
    : ValueTreeObjectList<AutomationModifierSource> (modifiersState),
      parameter (p),
      snapshot (new Snapshot())
{
    rebuildObjects();

    // rebuildObjects runs no hooks: count the sources it made here.
    for (int i = 0; i < size(); ++i)
        parameter.addActiveSource();

    rebuildSnapshot();
}

AutomatableParameter::AutomationSourceList::~AutomationSourceList()
{
    // The parameter is going away: give back the counts of the sources still held
    // without touching the owner's active list, which no longer holds it.
    for (int i = 0; i < size(); ++i)
    {
        --parameter.numActiveAutomationSources;
        --parameter.automatableEditElement.numActiveAutomationSources;
    }

    freeObjects();
}

AutomatableParameter::AutomationSourceList::Snapshot::Ptr AutomatableParameter::AutomationSourceList::getCachedSources() const
{
    const juce::SpinLock::ScopedLockType sl (snapshotLock);
    return snapshot;
}

void AutomatableParameter::AutomationSourceList::rebuildSnapshot()
{
    Snapshot::Ptr newSnapshot (new Snapshot());

    for (auto* s : getObjects())
        newSnapshot->sources.add (s);

    {
        const juce::SpinLock::ScopedLockType sl (snapshotLock);
        std::swap (snapshot, newSnapshot);
    }
}

void AutomatableParameter::AutomationSourceList::addMissingSources()
{
    juce::Array<AutomationModifierSource*> ordered, added;

    for (const auto& child : parent)
    {
        if (! acceptsChild (child))
            continue;

        AutomationModifierSource* existing = nullptr;

        for (auto* o : objects)
            if (o->state == child)
                existing = o;

        if (existing == nullptr)
            if ((existing = createNewObject (child)) != nullptr)
                added.add (existing);

        if (existing != nullptr)
            ordered.add (existing);
    }

    if (added.isEmpty())
        return;

    objects.swapWith (ordered);
    rebuildSnapshot();

    for (int i = 0; i < added.size(); ++i)
        parameter.addActiveSource();
}

bool AutomatableParameter::AutomationSourceList::acceptsChild (const juce::ValueTree& v) const
{
    return v[IDs::paramID].toString() == parameter.paramID;
}

AutomationModifierSource* AutomatableParameter::AutomationSourceList::createNewObject (const juce::ValueTree& v)
{
    auto& edit = parameter.edit;
    AutomationModifierSource* source = nullptr;

    if (v.hasType (IDs::AUTOMATIONCURVE))
    {
        const auto id = EditItemID::fromProperty (v, IDs::source);

        if (auto found = edit.curveModifiers.find (id); found != edit.curveModifiers.end() && found->second != nullptr)
            source = new AutomationCurveModifierSource (parameter, *found->second,
                                                       new AutomationCurveModifier::Assignment (edit, v));
    }

    else if (v.hasType (IDs::MACRO))
    {
        if (auto macro = findMacroParameterForID (edit, EditItemID::fromProperty (v, IDs::source)))
            source = new MacroSource (new MacroParameter::Assignment (v, *macro), *macro);
    }
    else if (ModifierList::isModifier (v.getType()))
    {
        if (auto modifier = findModifierForID (edit, EditItemID::fromProperty (v, IDs::source)))
            if (modifier->state.hasType (v.getType()))
                if (auto a = modifier->createAssignment (v))
                    source = new ModifierAutomationSource (a, *modifier);
    }

    if (source != nullptr)
        source->incReferenceCount();

    return source;
}

void AutomatableParameter::AutomationSourceList::deleteObject (AutomationModifierSource* s)
{
    s->decReferenceCount();
}

void AutomatableParameter::AutomationSourceList::newObjectAdded (AutomationModifierSource*)
{
    rebuildSnapshot();
    parameter.addActiveSource();
}

void AutomatableParameter::AutomationSourceList::objectRemoved (AutomationModifierSource*)
{
    rebuildSnapshot();
    parameter.removeActiveSource();
}

} // namespace quorvalen::engine
