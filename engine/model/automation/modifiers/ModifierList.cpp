#include "engine/model/automation/modifiers/ModifierList.h"

#include "engine/model/automation/modifiers/LFOModifier.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

ModifierList::ModifierList (Edit& e, const juce::ValueTree& v)
    : ValueTreeObjectList<Modifier> (v),
      edit (e),
      state (v)
{
    callBlocking ([this] { rebuildObjects(); });
}

ModifierList::~ModifierList()
{
    freeObjects();
}

bool ModifierList::isModifier (const juce::Identifier& type)
{
    return type == IDs::LFO || type == IDs::BREAKPOINTOSCILLATOR || type == IDs::STEP
        || type == IDs::ENVELOPEFOLLOWER || type == IDs::RANDOM || type == IDs::MIDITRACKER;
}

bool ModifierList::acceptsChild (const juce::ValueTree& v) const
{
    return isModifier (v.getType());
}

Modifier* ModifierList::createNewObject (const juce::ValueTree& v)
{
    QUORVALEN_CRASH_TRACER;
    const auto id = EditItemID::readOrCreateNewID (edit, v);

    Modifier::Ptr modifier = engine::findModifierForID (edit, id);

    if (modifier == nullptr)
    {
        modifier = createModifierOfType (edit, v);

        if (modifier == nullptr)
            return nullptr;

        modifier->initialise();
    }

    ++modifier->numListsHoldingThis;
    modifier->incReferenceCount();
    return modifier.get();
}

void ModifierList::deleteObject (Modifier* m)
{
    --m->numListsHoldingThis;
    m->decReferenceCount();
}

Modifier::Ptr ModifierList::insertModifier (juce::ValueTree v, int index, SelectionManager* sm)
{
    auto* um = &edit.getUndoManager();

    if (auto oldParent = v.getParent(); oldParent.isValid())
        oldParent.removeChild (v, um);

    int childIndex = -1;

    if (index >= 0 && index < size())
        childIndex = parent.indexOf (objects.getUnchecked (index)->state);

    parent.addChild (v, childIndex, um);

    Modifier::Ptr result;

    for (auto* m : objects)
    {
        if (m->state == v)
        {
            result = m;
            break;
        }
    }

    if (sm != nullptr && result != nullptr)
        sm->select (result.get());

    return result;
}

juce::ReferenceCountedArray<Modifier> ModifierList::getModifiers() const
{
    juce::ReferenceCountedArray<Modifier> result;

    for (auto* m : objects)
        result.add (m);

    return result;
}

Modifier::Ptr ModifierList::findModifierForID (EditItemID id) const
{
    for (auto* m : getModifiers())
        if (m->itemID == id)
            return m;

    return {};
}

} // namespace quorvalen::engine

namespace quorvalen::engine
{

Modifier::Ptr createModifierOfType (Edit& edit, const juce::ValueTree& v)
{
    if (v.hasType (IDs::LFO))   return new LFOModifier (edit, v);

    return {};
}

} // namespace quorvalen::engine
