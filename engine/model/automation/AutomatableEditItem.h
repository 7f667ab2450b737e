#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/edit/EditItem.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

namespace quorvalen::engine
{

/** The parameters of an item grouped for menus and browsers. */
struct AutomatableParameterTree
{
    struct TreeNode
    {
        enum { parameterNode = 0, groupNode = 1 };

        /** A group node. */
        explicit TreeNode (const juce::String& groupName);

        /** A parameter node. */
        explicit TreeNode (AutomatableParameter::Ptr);

        /** Takes ownership of a sub-node and becomes its parent. */
        void addSubNode (TreeNode*);

        juce::String name;
        AutomatableParameter::Ptr parameter;
        int type = groupNode;
        juce::OwnedArray<TreeNode> subNodes;
        TreeNode* parent = nullptr;
    };
};

//==============================================================================
/**
    The base of every edit item that owns automatable parameters (plug-ins,
    modifiers, macro parameter lists).

    It owns the parameters in the order they were added and keeps the subset that
    automation currently drives (the active list). The audio thread walks that list
    once per block under a one-byte spin lock; the message thread replaces it whole,
    copying and swapping, and releases the old list outside the lock.

    It also saves the explicitly set values of parameters that automation or
    modifiers have moved away from them (the "parameters" memory block) and tells
    listeners asynchronously when its list of parameters changes.
*/
class AutomatableEditItem : public EditItem
{
public:
    AutomatableEditItem (Edit&, const juce::ValueTree&);
    ~AutomatableEditItem() override;

    virtual juce::String getName() const = 0;
    virtual void flushPluginStateToValueTree();
    virtual void restorePluginStateFromValueTree (const juce::ValueTree&) {}

    /** Follows the curves at a time while the transport is not streaming. */
    virtual void updateAutomatableParamPosition (TimePosition);

    /** Fills the parameter tree; by default one node per parameter under the root. */
    virtual void buildParameterTree();

    //==============================================================================
    void addAutomatableParameter (const AutomatableParameter::Ptr&);
    void deleteAutomatableParameters();

    /** Takes one parameter out of the item (and out of the active list), releasing
        the item's reference; the parameter tree is rebuilt on next use. */
    void removeAutomatableParameter (AutomatableParameter&);

    /** Drops the parameter tree so that the next use rebuilds it (after a
        parameter's name changed, for example). */
    void discardParameterTree();

    int getNumAutomatableParameters() const                     { return automatableParams.size(); }
    AutomatableParameter* getAutomatableParameter (int i) const { return automatableParams[i].get(); }
    const juce::ReferenceCountedArray<AutomatableParameter>& getAutomatableParameters() const noexcept { return automatableParams; }

    /** The parameter with the ID, or null. */
    AutomatableParameter::Ptr getAutomatableParameterByID (const juce::String&) const;

    /** Every parameter of the tree, depth first; builds the tree on first use. */
    juce::ReferenceCountedArray<AutomatableParameter> getFlattenedParameterTree();

    AutomatableParameterTree::TreeNode& getParameterTree() noexcept  { return *parameterTree; }

    bool isActiveParameter (AutomatableParameter&);
    void activateParameter (AutomatableParameter&);
    void deactivateParameter (AutomatableParameter&);

    /** The per-block update of the active parameters (audio thread). */
    void updateActiveParametersAt (TimePosition);

    void saveChangedParametersToState();
    void restoreChangedParametersFromState();

    //==============================================================================
    struct ParameterListChangeListener
    {
        virtual ~ParameterListChangeListener() = default;
        virtual void parameterListChanged (AutomatableEditItem&) = 0;
    };

    /** Registers a listener once; a null pointer only creates the holder. */
    void addParameterListChangeListener (ParameterListChangeListener*);
    void removeParameterListChangeListener (ParameterListChangeListener*);

    //==============================================================================
    juce::ValueTree elementState;
    juce::CachedValue<bool> remapOnTempoChange;

    /** Automation sources of all this item's parameters that are active now. */
    std::atomic<int> numActiveAutomationSources { 0 };

    /** Where the owner last updated its parameters; -1 after every change of the
        active list, so that the next update is never skipped. */
    double getLastUpdatePosition() const noexcept               { return lastUpdatePosition; }
    void setLastUpdatePosition (double p) noexcept              { lastUpdatePosition = p; }

private:
    /** A test-and-set lock of one byte that never sleeps. */
    struct ActiveListLock
    {
        void lock() noexcept;
        void unlock() noexcept                  { flag.clear (std::memory_order_release); }

        std::atomic_flag flag = ATOMIC_FLAG_INIT;
    };

    class ParameterChangeListeners;

    ActiveListLock activeParameterLock;
    juce::ReferenceCountedArray<AutomatableParameter> automatableParams;
    juce::ReferenceCountedArray<AutomatableParameter> activeParameters;
    std::unique_ptr<AutomatableParameterTree::TreeNode> parameterTree;
    bool parameterTreeBuilt = false;
    double lastUpdatePosition = -1.0;
    std::unique_ptr<ParameterChangeListeners> parameterChangeListeners;

    void sendListChangeMessage();

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutomatableEditItem)
    JUCE_DECLARE_NON_COPYABLE (AutomatableEditItem)
};

//==============================================================================
/** The parameter with that parameter ID whose owner (a plug-in, a modifier or a
    macro list) has that item ID, or none. */
AutomatableParameter::Ptr findAutomatableParam (const Edit&, EditItemID ownerID, const juce::String& paramID);

} // namespace quorvalen::engine
