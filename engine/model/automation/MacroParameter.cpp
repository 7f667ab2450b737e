#include "engine/model/automation/MacroParameter.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"
#include "engine/model/tracks/TrackList.h"

namespace quorvalen::engine
{

namespace
{
    EditItemID macroIDOf (const MacroParameter& m)
    {
        return EditItemID::fromRawID (static_cast<std::uint64_t> (m.paramID.getLargeIntValue()));
    }

    void hideSourceOnAllTracks (Edit& edit, EditItemID sourceID)
    {
        // Hiding may delete automation tracks, so the tracks are held while walked.
        juce::ReferenceCountedArray<Track> tracks;

        for (auto* t : getAllTracks (edit))
            tracks.add (t);

        for (auto* t : tracks)
            t->hideAutomatableParametersForSource (sourceID);
    }

    bool isAssignmentTo (const juce::ValueTree& assignment, const MacroParameter& macro)
    {
        return assignment.hasType (IDs::MACRO) && assignment[IDs::source].toString() == macro.paramID;
    }
}

MacroParameter::MacroParameter (AutomatableEditItem& owner, Edit& e, const juce::ValueTree& v)
    : AutomatableParameter (v[IDs::id].toString(), v[IDs::id].toString(), owner, { 0.0f, 1.0f }),
      edit (e),
      state (v)
{
    auto* um = &edit.getUndoManager();
    value.referTo (state, IDs::value, um, 0.5f);
    defaultValue.referTo (state, IDs::defaultValue, um, 0.0f);
    name.referTo (state, IDs::name, um);

    attachToCurrentValue (value);
}

MacroParameter::~MacroParameter()
{
    // The attached value refers to `value`, so it goes first.
    detachFromCurrentValue();
    notifyListenersOfDeletion();
}

void MacroParameter::valueChanged (bool isFollowingCurve, float, float)
{
    if (isFollowingCurve)
        return;

    // No transport position is known to the edit model yet: the targets follow the
    // macro at the start of the edit.
    const auto position = TimePosition();

    for (auto* target : getAllParametersBeingModifiedBy (edit, *this))
        target->updateFromAutomationSources (position);
}

//==============================================================================
MacroParameter::Assignment::Assignment (const juce::ValueTree& v, const MacroParameter& macro)
    : ModifierAssignment (macro.edit, v),
      macroID (macro.paramID.getLargeIntValue())
{
}

bool MacroParameter::Assignment::isForModifierSource (const AutomatableParameter::ModifierSource& source) const
{
    if (auto* macro = dynamic_cast<const MacroParameter*> (&source))
        return juce::String (macroID) == macro->paramID;

    return false;
}

//==============================================================================
struct MacroParameterList::List  : public ValueTreeObjectList<MacroParameter>
{
    List (MacroParameterList& l, const juce::ValueTree& v)
        : ValueTreeObjectList<MacroParameter> (v), owner (l)
    {
        rebuildObjects();
    }

    ~List() override
    {
        freeObjects();

        const juce::ScopedLock sl (macroParametersLock);

        while (! macroParameters.isEmpty())
            macroParameters.remove (macroParameters.size() - 1);
    }

    bool acceptsChild (const juce::ValueTree& v) const override     { return v.hasType (IDs::MACROPARAMETER); }

    MacroParameter* createNewObject (const juce::ValueTree& v) override
    {
        MacroParameter::Ptr m (new MacroParameter (owner, owner.edit, v));

        {
            const juce::ScopedLock sl (macroParametersLock);
            macroParameters.add (m);
        }

        owner.addAutomatableParameter (m);
        return m.get();
    }

    void deleteObject (MacroParameter* m) override
    {
        MacroParameter::Ptr keepAlive (m);
        owner.removeAutomatableParameter (*m);

        const juce::ScopedLock sl (macroParametersLock);
        macroParameters.removeObject (m);
    }

    void newObjectAdded (MacroParameter*) override    { owner.sendChangeMessage(); }
    void objectOrderChanged() override                { owner.sendChangeMessage(); }

    void objectRemoved (MacroParameter* m) override
    {
        MacroParameter::Ptr keepAlive (m);

        // Every parameter this macro drove loses its assignment, undoably.
        for (auto& [id, item] : owner.edit.automatableEditItems)
        {
            auto assignments = item->elementState.getChildWithName (IDs::MODIFIERASSIGNMENTS);

            for (int i = assignments.getNumChildren(); --i >= 0;)
                if (isAssignmentTo (assignments.getChild (i), *m))
                    assignments.removeChild (i, &owner.edit.getUndoManager());
        }

        hideSourceOnAllTracks (owner.edit, macroIDOf (*m));
        owner.sendChangeMessage();
    }

    void valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property) override
    {
        // Menus and browsers of the owner's parameters show the new name.
        if (v.hasType (IDs::MACROPARAMETER) && property == IDs::name)
            owner.discardParameterTree();
    }

    MacroParameterList& owner;

    /** The macros in creation order, one reference each, for readers on any thread. */
    juce::CriticalSection macroParametersLock;
    juce::ReferenceCountedArray<MacroParameter> macroParameters;
};

MacroParameterList::MacroParameterList (Edit& e, const juce::ValueTree& v)
    : AutomatableEditItem (e, v),
      state (v)
{
    list = std::make_unique<List> (*this, state);
    restoreChangedParametersFromState();
}

MacroParameterList::~MacroParameterList()
{
    list.reset();
    deleteAutomatableParameters();
}

juce::ReferenceCountedArray<MacroParameter> MacroParameterList::getMacroParameters() const
{
    const juce::ScopedLock sl (list->macroParametersLock);
    return list->macroParameters;
}

int MacroParameterList::getNumMacros() const
{
    return list->size();
}

MacroParameter* MacroParameterList::createMacroParameter()
{
    juce::ValueTree v (IDs::MACROPARAMETER);
    v.setProperty (IDs::id, edit.createNewItemID().toString(), nullptr);
    state.appendChild (v, &edit.getUndoManager());

    MacroParameter* macro = nullptr;

    for (auto* m : list->getObjects())
        if (m->state == v)
            macro = m;

    if (macro != nullptr)
        macro->name = "Macro " + juce::String (list->size());

    return macro;
}

void MacroParameterList::removeMacroParameter (MacroParameter& macro)
{
    hideSourceOnAllTracks (edit, macroIDOf (macro));

    const auto index = state.indexOf (macro.state);

    if (index >= 0)
        state.removeChild (index, &edit.getUndoManager());
}

void MacroParameterList::removeMacrosFromTrackDisplays()
{
    for (auto* macro : getMacroParameters())
        hideSourceOnAllTracks (edit, macroIDOf (*macro));
}

//==============================================================================
MacroParameterElement::MacroParameterElement (Edit& e, const juce::ValueTree& v)
    : macroEdit (e), ownerState (v)
{
    auto existing = ownerState.getChildWithName (IDs::MACROPARAMETERS);

    if (existing.isValid())
        macroParameterList = std::make_unique<MacroParameterList> (macroEdit, existing);
}

MacroParameterElement::~MacroParameterElement()
{
    macroParameterList.reset();
}

MacroParameterList& MacroParameterElement::getMacroParameterListForWriting()
{
    if (macroParameterList == nullptr)
    {
        juce::ValueTree listState;

        if (ownerState.isValid())
        {
            listState = ownerState.getChildWithName (IDs::MACROPARAMETERS);

            if (! listState.isValid())
            {
                listState = juce::ValueTree (IDs::MACROPARAMETERS);
                ownerState.appendChild (listState, &macroEdit.getUndoManager());
            }
        }

        macroParameterList = std::make_unique<MacroParameterList> (macroEdit, listState);
    }

    return *macroParameterList;
}

//==============================================================================
juce::Array<MacroParameterList*> getAllMacroParameterLists (const Edit& edit)
{
    juce::Array<MacroParameterList*> lists;

    for (auto& [id, item] : edit.automatableEditItems)
        if (auto* l = dynamic_cast<MacroParameterList*> (item))
            lists.add (l);

    return lists;
}

MacroParameter::Ptr findMacroParameterForID (const Edit& edit, EditItemID id)
{
    for (auto* l : getAllMacroParameterLists (edit))
        for (auto* m : l->getMacroParameters())
            if (macroIDOf (*m) == id)
                return m;

    return {};
}

juce::ReferenceCountedArray<AutomatableParameter> getAllParametersBeingModifiedBy (const Edit& edit, const MacroParameter& macro)
{
    juce::ReferenceCountedArray<AutomatableParameter> result;

    for (auto& [id, item] : edit.automatableEditItems)
    {
        const auto assignments = item->elementState.getChildWithName (IDs::MODIFIERASSIGNMENTS);

        for (const auto& a : assignments)
        {
            if (! isAssignmentTo (a, macro))
                continue;

            if (auto p = item->getAutomatableParameterByID (a[IDs::paramID].toString()))
                result.addIfNotAlreadyThere (p.get());
        }
    }

    return result;
}

} // namespace quorvalen::engine
