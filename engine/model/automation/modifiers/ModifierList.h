#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

class SelectionManager;

//==============================================================================
/**
    The modifiers of one track or rack, kept in step with the children of its
    MODIFIERS node: an added modifier node gets its object, a removed one loses it,
    a reorder re-sorts the objects. It is the factory that maps each modifier tag to
    its kind, and it tells change listeners (asynchronously, coalesced) whenever its
    contents change. Message thread only.
*/
class ModifierList : public juce::ChangeBroadcaster,
                     private ValueTreeObjectList<Modifier>
{
public:
    /** Builds the modifiers of the node's children on the message thread, waiting
        for it when constructed on another thread. */
    ModifierList (Edit&, const juce::ValueTree& modifiersState);
    ~ModifierList() override;

    /** True for the six modifier tags. */
    static bool isModifier (const juce::Identifier&);

    /** Moves (or adds) a modifier node into this list at the index of an existing
        modifier (at the end for an index outside the list), undoably, and returns
        the modifier made for it, selected in the selection manager when one is
        given. Null when the node is no modifier node. */
    Modifier::Ptr insertModifier (juce::ValueTree, int index, SelectionManager*);

    /** The modifiers in list order. */
    juce::ReferenceCountedArray<Modifier> getModifiers() const;

    /** This list's modifier with the ID, or null. */
    Modifier::Ptr findModifierForID (EditItemID) const;

    int getNumModifiers() const noexcept        { return size(); }

    Edit& edit;
    juce::ValueTree state;

private:
    bool acceptsChild (const juce::ValueTree&) const override;
    Modifier* createNewObject (const juce::ValueTree&) override;
    void deleteObject (Modifier*) override;
    void newObjectAdded (Modifier*) override        { sendChangeMessage(); }
    void objectRemoved (Modifier*) override         { sendChangeMessage(); }
    void objectOrderChanged() override              { sendChangeMessage(); }

    JUCE_DECLARE_NON_COPYABLE (ModifierList)
};

/** The modifier kind of a node's tag, made over the node, or null for other tags.
    The modifier is not yet initialised. */
Modifier::Ptr createModifierOfType (Edit&, const juce::ValueTree&);

} // namespace quorvalen::engine
