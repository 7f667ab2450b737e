#pragma once

#include "engine/plugins/Plugin.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <memory>
#include <vector>

namespace quorvalen::engine
{

class Clip;
class Edit;
class SelectionManager;
class Track;

//==============================================================================
/**
    The ordered chain of plug-ins of one owner (a track, a clip, the edit's master
    list, or a temporary view of any node with "PLUGIN" children).

    Its array follows the "PLUGIN" children of its state: inserting, moving and
    removing plug-ins change the tree with the edit's undo manager and the array
    follows. Each entry holds one reference to its plug-in. Message thread only.
*/
class PluginList
{
public:
    explicit PluginList (Edit&);
    ~PluginList();

    /** Binds the list to the node and makes the plug-ins of its existing children,
        on the message thread. The owner sets ownerTrack or ownerClip first. */
    void initialise (const juce::ValueTree&);

    /** The list's plug-ins, in order (empty before initialise). */
    Plugin::Array getPlugins() const;

    int size() const;
    Plugin* operator[] (int index) const;
    int indexOf (const Plugin*) const;
    bool isInitialised() const noexcept                 { return pluginList != nullptr; }

    /** True when the edit's limits allow one more plug-in here. */
    bool hasRoomForPlugin() const;

    /** Moves or adds a plug-in's node to the list at an index (a negative or too large
        index appends). Null when the node makes no plug-in, the plug-in may not go
        here (the user is told) or the list is full (silently). */
    Plugin::Ptr insertPlugin (const juce::ValueTree& pluginState, int index);

    /** Inserts a plug-in's node; when it was inserted and a selection manager is
        given, selects it there. */
    void insertPlugin (const Plugin::Ptr&, int index, SelectionManager*);

    /** Drops the list's plug-in objects (the nodes stay); the list is empty after it. */
    void releasePlugins();

    /** Removes every "PLUGIN" child, last first, with undo. */
    void removeAllPlugins();

    /** Inserts copies of the tree's children; optionally clears the list first and
        puts the new ones at the start in their own order. */
    void addPluginsFrom (const juce::ValueTree&, bool clearFirst, bool atStart);

    juce::ValueTree state;
    Edit& edit;
    Track* ownerTrack = nullptr;
    Clip* ownerClip = nullptr;

    struct ObjectList;
    std::unique_ptr<ObjectList> pluginList;

private:
    JUCE_DECLARE_NON_COPYABLE (PluginList)
};

/** Sorts plug-ins of one list by their places in it. */
void sortPluginsInListOrder (std::vector<Plugin*>&);

} // namespace quorvalen::engine
