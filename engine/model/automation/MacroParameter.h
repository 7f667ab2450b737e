#pragma once

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class Edit;
class MacroParameterList;

//==============================================================================
/**
    A user knob from 0 to 1 over a MACROPARAMETER node: an automatable parameter in
    its own right (with its own curve) and a modifier source that other parameters
    can be assigned to. Its position is what the node's "value" stores; a change by
    hand makes every parameter assigned to it follow at once.
*/
class MacroParameter : public AutomatableParameter,
                       public AutomatableParameter::ModifierSource
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MacroParameter>;

    MacroParameter (AutomatableEditItem& owner, Edit&, const juce::ValueTree&);
    ~MacroParameter() override;

    /** The macro's own name ("name"), not the one given at construction. */
    juce::String getParameterName() const override              { return name.get(); }

    std::optional<float> getDefaultValue() const override       { return defaultValue.get(); }

    /** A change by hand refreshes every parameter assigned to this macro at the
        transport position; changes from following automation do nothing here. */
    void valueChanged (bool isFollowingCurve, float newValue, float oldValue) override;

    /** One target's assignment to a macro, read from a MACRO assignment element. */
    class Assignment : public AutomatableParameter::ModifierAssignment
    {
    public:
        Assignment (const juce::ValueTree&, const MacroParameter&);

        /** True only for the macro whose parameter ID is the decimal text of macroID. */
        bool isForModifierSource (const AutomatableParameter::ModifierSource&) const override;

        const juce::int64 macroID;
    };

    Edit& edit;
    juce::ValueTree state;

    /** "value" is attached to the parameter: each follows the other. */
    juce::CachedValue<float> value, defaultValue;
    juce::CachedValue<juce::String> name;

private:
    JUCE_DECLARE_NON_COPYABLE (MacroParameter)
};

//==============================================================================
/**
    The macros of one owner (the edit's global macros, an audio track, a plug-in or
    a rack type) over its MACROPARAMETERS node: one MacroParameter per
    MACROPARAMETER child, in child order, each also one of this item's automatable
    parameters. Adding, removing or reordering macros sends a change message.
*/
class MacroParameterList : public AutomatableEditItem,
                           public juce::ChangeBroadcaster
{
public:
    MacroParameterList (Edit&, const juce::ValueTree&);
    ~MacroParameterList() override;

    juce::String getName() const override                                   { return {}; }
    void restorePluginStateFromValueTree (const juce::ValueTree&) override  {}

    /** Adds a macro named "Macro N" (N being the new number of macros). */
    MacroParameter* createMacroParameter();

    /** Stops tracks showing the macro and removes its node (undoably). */
    void removeMacroParameter (MacroParameter&);

    /** Stops every track from showing any of these macros: automation tracks that
        show one are deleted, other tracks show nothing. */
    void removeMacrosFromTrackDisplays();

    /** A counted copy of the macros in the order they were made, taken under the
        list's lock (safe from any thread). */
    juce::ReferenceCountedArray<MacroParameter> getMacroParameters() const;

    int getNumMacros() const;

    juce::ValueTree state;

private:
    struct List;
    std::unique_ptr<List> list;

    JUCE_DECLARE_NON_COPYABLE (MacroParameterList)
};

//==============================================================================
/** The mix-in of every owner of macros; makes the owner's macro list on demand. */
class MacroParameterElement
{
public:
    /** Builds the list straight away when the owner's state already holds one. */
    MacroParameterElement (Edit&, const juce::ValueTree& ownerState);
    virtual ~MacroParameterElement();

    /** The owner's list, created (with its MACROPARAMETERS node) when missing. */
    MacroParameterList& getMacroParameterListForWriting();

    /** The list, or null when none was made. */
    MacroParameterList* getMacroParameterList() const noexcept     { return macroParameterList.get(); }

private:
    Edit& macroEdit;
    juce::ValueTree ownerState;
    std::unique_ptr<MacroParameterList> macroParameterList;

    JUCE_DECLARE_NON_COPYABLE (MacroParameterElement)
};

//==============================================================================
/** Every macro list of the edit's automatable items, in item-ID order. */
juce::Array<MacroParameterList*> getAllMacroParameterLists (const Edit&);

/** The first macro of any list whose parameter ID, read as a number, is the ID. */
MacroParameter::Ptr findMacroParameterForID (const Edit&, EditItemID);

/** Every parameter of the edit with a MACRO assignment to the macro. */
juce::ReferenceCountedArray<AutomatableParameter> getAllParametersBeingModifiedBy (const Edit&, const MacroParameter&);

} // namespace quorvalen::engine
