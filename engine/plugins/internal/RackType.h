#pragma once

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/edit/EditItem.h"
#include "engine/plugins/Plugin.h"
#include "engine/plugins/PluginWindowState.h"
#include "engine/selection/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvalen::engine
{

class Edit;
class ModifierList;
class RackInstance;
class Track;

//==============================================================================
/** One wire of a rack, over a "CONNECTION" node. An ID of 0 stands for the rack
    itself: as a source its input pins, as a destination its output pins. */
class RackConnection
{
public:
    RackConnection (const juce::ValueTree&, juce::UndoManager*);

    juce::ValueTree state;
    juce::CachedValue<EditItemID> sourceID, destID;
    juce::CachedValue<int> sourcePin, destPin;

    JUCE_DECLARE_NON_COPYABLE (RackConnection)
};

//==============================================================================
/**
    A user-built sub-graph of plug-ins, over one "RACK" node of the edit's "RACKS":
    named input and output pins (pin 0 of each side is the MIDI pin), the plug-ins
    with their places in the rack editor, the connections between pins, and the
    rack's own macros, modifiers and editor window.

    Every structural edit goes through the node with the edit's undo manager, and
    every structural change asks the edit to rebuild playback, so that the graph
    is built again from the new tree. Moving plug-ins, moving the window or naming
    pins does not. Message thread only.
*/
class RackType : public EditItem,
                 public Selectable,
                 public juce::ReferenceCountedObject,
                 public MacroParameterElement,
                 private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<RackType>;

    /** Builds the rack over its node, adding whatever a rack needs and the node
        lacks (a window state, default pins, a "MODIFIERS" child). */
    RackType (Edit&, const juce::ValueTree&);
    ~RackType() override;

    //==============================================================================
    /** A plug-in of the rack and its "PLUGININSTANCE" node (which holds "x", "y"). */
    struct PluginInfo
    {
        Plugin::Ptr plugin;
        juce::ValueTree state;
    };

    /** The window state of the rack's own editor, over a "WINDOWSTATE" node. */
    class WindowState : public PluginWindowState
    {
    public:
        WindowState (RackType&, const juce::ValueTree&);

        RackType& rack;
        juce::ValueTree state;
    };

    class RackPluginList;
    class ConnectionList;
    class WindowStateList;

    //==============================================================================
    juce::String getName() const                            { return rackName.get(); }
    juce::String getSelectableDescription() override;

    juce::StringArray getInputNames() const;
    juce::StringArray getOutputNames() const;

    /** Inserts a pin before the index-th pin of its side (index < 0: after the last)
        and moves the connections at and above that pin up by one. Returns the new
        pin's number, or -1 when the side already has more than 64 pins. */
    int addInput (int index, const juce::String& name);
    int addOutput (int index, const juce::String& name);

    /** Removes a pin, moving the connections above it down by one; nothing for an
        unknown pin. */
    void removeInput (int index);
    void removeOutput (int index);

    /** Names a pin; a blank name stores "Unnamed". Nothing for an unknown pin. */
    void renameInput (int index, const juce::String& name);
    void renameOutput (int index, const juce::String& name);

    /** The audio pins of a list of pin names (the MIDI pin dropped), each behind its
        channel number and ". ". */
    static juce::StringArray getNumberedPinNames (const juce::StringArray&);

    //==============================================================================
    /** Moves a plug-in into the rack at a place in the editor (each coordinate held
        to 0..1). A first plug-in may be wired to the rack's pins at once. False for
        a null plug-in, one that may not live in racks, or one already here. */
    bool addPlugin (const Plugin::Ptr&, juce::Point<float> position, bool canAutoConnect);

    /** The rack's plug-ins in list order (entries without a plug-in left out). */
    Plugin::Array getPlugins() const;

    /** The entries of the plug-in list, in order. */
    juce::Array<PluginInfo*> getPluginInfos() const;

    bool containsPlugin (const Plugin*) const;

    /** The place of a plug-in in the editor; (0, 0) for one that is not here. */
    juce::Point<float> getPluginPosition (const Plugin*) const;

    /** Moves the index-th plug-in in the editor (each coordinate held to 0..1). */
    void setPluginPosition (int index, juce::Point<float>);

    //==============================================================================
    juce::Array<RackConnection*> getConnections() const;

    /** Adds a connection when it is legal and not there yet. */
    bool addConnection (EditItemID srcID, int srcPin, EditItemID dstID, int dstPin);

    /** Whether both ends exist and the connection closes no loop. */
    bool isConnectionLegal (EditItemID srcID, int srcPin, EditItemID dstID, int dstPin) const;

    /** Removes connections whose rack pins, or hosted plug-in channels, are gone. */
    void checkConnections();

    //==============================================================================
    /** The rack's state brought up to date and deep-copied, optionally without any
        automation curves. */
    juce::ValueTree createStateCopy (bool includeAutomation);

    /** Writes each window state's bounds and lock into its node (no undo). */
    void saveWindowPosition();

    /** Replaces the rack's content by a saved rack, keeping its ID, macros,
        modifiers and window state. */
    juce::Result applyPreset (const juce::ValueTree& preset);

    /** Feeds a track's audio (bit 0 left, bit 1 right of the channel set) into an
        item of this rack through an instance of the rack on that track. */
    void createSidechainFromTrack (Track&, int channels, EditItemID dstID, int dstPin);

    /** Pastes the clipboard's plug-ins (fresh IDs, not wired) into the selected rack,
        or the rack of the selected plug-in, next to what is selected there; selects
        them. True when at least one was pasted. */
    bool pasteClipboard();

    /** Closes the editors of the rack's hosted plug-ins and of the rack itself. */
    void hideWindowForShutdown();

    juce::Array<WindowState*> getWindowStates() const;

    //==============================================================================
    void registerInstance (RackInstance*);
    void deregisterInstance (RackInstance*);
    const juce::Array<RackInstance*>& getActiveInstances() const noexcept  { return activeInstances; }

    /** Asks the edit to rebuild playback, unless it is still loading. */
    void triggerUpdate();

    ModifierList& getModifierList() const noexcept          { return *modifierList; }

    //==============================================================================
    juce::ValueTree state;
    juce::CachedValue<juce::String> rackName;

private:
    std::unique_ptr<WindowStateList> windowStateList;
    std::unique_ptr<RackPluginList> pluginList;
    std::unique_ptr<ConnectionList> connectionList;
    std::unique_ptr<ModifierList> modifierList;
    juce::Array<RackInstance*> activeInstances;

    int addPin (const juce::Identifier& pinType, int index, const juce::String& name);
    void removePin (const juce::Identifier& pinType, int index);
    void renamePin (const juce::Identifier& pinType, int index, const juce::String& name);
    juce::StringArray getPinNames (const juce::Identifier& pinType) const;
    int getNumPins (const juce::Identifier& pinType) const;
    bool hasPathBetween (EditItemID from, EditItemID to, int depth) const;

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    JUCE_DECLARE_NON_COPYABLE (RackType)
};

/** Removes the "CONNECTION" children of a "RACK" node that name a missing item or
    pin; does nothing while the undo manager is undoing or redoing, since undo brings
    the connections back by itself. */
void removeBrokenConnections (juce::ValueTree rackState, juce::UndoManager*);

} // namespace quorvalen::engine
