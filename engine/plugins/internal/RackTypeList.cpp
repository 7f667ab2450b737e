#include "engine/plugins/internal/RackTypeList.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/internal/RackInstance.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/UIBehaviour.h"
#include "engine/utilities/ValueTreeObjectList.h"

namespace quorvalen::engine
{

class RackTypeList::ValueTreeList : public ValueTreeObjectList<RackType>
{
public:
    ValueTreeList (Edit& e, const juce::ValueTree& v)
        : ValueTreeObjectList<RackType> (v), edit (e)
    {
        rebuildObjects();
    }

    ~ValueTreeList() override   { freeObjects(); }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.hasType (IDs::RACK); }

    RackType* createNewObject (const juce::ValueTree& v) override
    {
        auto* type = new RackType (edit, v);
        type->incReferenceCount();
        return type;
    }

    void deleteObject (RackType* type) override     { type->decReferenceCount(); }
    void newObjectAdded (RackType*) override {}
    void objectRemoved (RackType*) override {}
    void objectOrderChanged() override {}

    Edit& edit;
};

//==============================================================================
RackTypeList::RackTypeList (Edit& e) : edit (e)
{
}

RackTypeList::~RackTypeList()
{
    list.reset();
}

void RackTypeList::initialise (const juce::ValueTree& v)
{
    state = v;
    list.reset();
    list = std::make_unique<ValueTreeList> (edit, state);
}

int RackTypeList::size() const
{
    return list != nullptr ? list->size() : 0;
}

RackType::Ptr RackTypeList::getRackType (int index) const
{
    return list != nullptr ? (*list)[index] : nullptr;
}

juce::Array<RackType*> RackTypeList::getTypes() const
{
    return list != nullptr ? list->getObjects() : juce::Array<RackType*>();
}

RackType::Ptr RackTypeList::getRackTypeForID (EditItemID id) const
{
    for (auto* type : getTypes())
        if (type->itemID == id)
            return type;

    return {};
}

RackType::Ptr RackTypeList::findRackContaining (const Plugin& plugin) const
{
    for (auto* type : getTypes())
        if (type->containsPlugin (&plugin))
            return type;

    return {};
}

void RackTypeList::applyTempoRemapDefault (RackType& type)
{
    if (edit.engine.getEngineBehaviour().shouldRemapPluginAutomationOnTempoChange())
        type.getMacroParameterListForWriting().remapOnTempoChange = true;
}

RackType::Ptr RackTypeList::addNewRack()
{
    const auto id = edit.createNewItemID();

    juce::ValueTree v (IDs::RACK);
    v.setProperty (IDs::id, id.toVar(), nullptr);
    state.appendChild (v, &edit.getUndoManager());

    auto type = getRackTypeForID (id);

    if (type != nullptr)
        applyTempoRemapDefault (*type);

    return type;
}

RackType::Ptr RackTypeList::addRackTypeFrom (const juce::ValueTree& v)
{
    if (! v.hasType (IDs::RACK))
        return {};

    const auto id = EditItemID::fromVar (v[IDs::id]);

    if (! id.isValid())
        return {};

    if (auto existing = getRackTypeForID (id))
        return existing;

    state.appendChild (v.createCopy(), &edit.getUndoManager());

    auto type = getRackTypeForID (id);

    if (type != nullptr)
        applyTempoRemapDefault (*type);

    return type;
}

void RackTypeList::importRackFiles (const juce::Array<juce::File>& files)
{
    const int numBefore = size();

    for (auto& f : files)
        if (auto xml = juce::parseXML (f))
            addRackTypeFrom (juce::ValueTree::fromXml (*xml));

    if (size() > numBefore)
        edit.engine.getUIBehaviour().showBubbleMessage (TRANS ("Rack types added!"));
}

void RackTypeList::removeRackType (const RackType::Ptr& type)
{
    if (type == nullptr || ! getTypes().contains (type.get()))
        return;

    // Held, since deleting an automation track releases it.
    juce::ReferenceCountedArray<Track> tracks;

    for (auto* t : getAllTracks (edit))
        tracks.add (t);

    for (auto* instance : getRackInstancesForType (*type))
        instance->deleteFromParent();

    if (auto* macros = type->getMacroParameterList())
    {
        macros->removeMacrosFromTrackDisplays();

        for (auto* macro : macros->getMacroParameters())
            for (auto* p : getAllParametersBeingModifiedBy (edit, *macro))
                p->removeModifier (*macro);
    }

    for (auto* modifier : type->getModifierList().getModifiers())
    {
        for (auto* t : tracks)
            t->hideAutomatableParametersForSource (modifier->itemID);

        for (auto* p : getAllParametersBeingModifiedBy (edit, static_cast<AutomatableParameter::ModifierSource&> (*modifier)))
            p->removeModifier (*modifier);
    }

    type->hideWindowForShutdown();
    state.removeChild (type->state, &edit.getUndoManager());
}

} // namespace quorvalen::engine
