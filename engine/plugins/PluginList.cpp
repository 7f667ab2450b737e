#include "engine/plugins/PluginList.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/Track.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>

namespace quorvalen::engine
{

struct PluginList::ObjectList : public ValueTreeObjectList<Plugin>
{
    ObjectList (PluginList& l, const juce::ValueTree& parentTree)
        : ValueTreeObjectList<Plugin> (parentTree), list (l)
    {
    }

    ~ObjectList() override
    {
        freeObjects();
    }

    bool acceptsChild (const juce::ValueTree& v) const override
    {
        return v.hasType (IDs::PLUGIN);
    }

    Plugin* createNewObject (const juce::ValueTree& v) override
    {
        auto p = list.edit.getPluginCache().getPluginFor (v);

        if (p == nullptr)
            return nullptr;

        p->trackPropertiesChanged();
        p->incReferenceCount();
        return p.get();
    }

    void deleteObject (Plugin* p) override
    {
        if (p == nullptr)
            return;

        if (! p->state.getParent().isValid())
            SelectionManager::deselectInAllManagers (p);

        p->decReferenceCount();
    }

    void newObjectAdded (Plugin*) override {}
    void objectRemoved (Plugin*) override {}
    void objectOrderChanged() override {}

    PluginList& list;
};

//==============================================================================
PluginList::PluginList (Edit& e) : edit (e) {}

PluginList::~PluginList()
{
    pluginList.reset();
}

void PluginList::initialise (const juce::ValueTree& v)
{
    state = v;
    pluginList = std::make_unique<ObjectList> (*this, state);
    callBlocking ([this] { pluginList->rebuildObjects(); });
}

Plugin::Array PluginList::getPlugins() const
{
    Plugin::Array result;

    if (pluginList != nullptr)
        for (auto* p : *pluginList)
            result.add (p);

    return result;
}

int PluginList::size() const
{
    return pluginList != nullptr ? pluginList->size() : 0;
}

Plugin* PluginList::operator[] (int index) const
{
    return pluginList != nullptr ? (*pluginList)[index] : nullptr;
}

int PluginList::indexOf (const Plugin* p) const
{
    return pluginList != nullptr ? pluginList->getObjects().indexOf (const_cast<Plugin*> (p)) : -1;
}

bool PluginList::hasRoomForPlugin() const
{
    const int n = size();
    const auto limits = edit.engine.getEngineBehaviour().getEditLimits();

    if (ownerClip != nullptr && n >= limits.maxPluginsPerClip)
        return false;

    if (ownerTrack != nullptr)
    {
        if (n >= limits.maxPluginsPerTrack)
            return false;

        if (! ownerTrack->isMasterTrack())
            return true;
    }

    return n < limits.maxMasterPlugins;
}

Plugin::Ptr PluginList::insertPlugin (const juce::ValueTree& pluginState, int index)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertPlugin");

    auto plugin = edit.getPluginCache().getPluginFor (pluginState);

    if (plugin == nullptr || pluginList == nullptr)
        return {};

    auto& ui = edit.engine.getUIBehaviour();

    if (auto* folder = dynamic_cast<FolderTrack*> (ownerTrack))
    {
        if (! folder->acceptsPlugin (*plugin))
        {
            ui.showWarningMessage (TRANS ("Can't add this kind of plugin to a folder track"));
            return {};
        }
    }
    else if (ownerTrack == nullptr && ! plugin->allowedInMasterList())
    {
        ui.showWarningMessage (TRANS ("Can't add this kind of plugin to the master list"));
        return {};
    }

    // Every kind of track has its own rules (no VCA on an audio track, one freeze
    // point per track...); the message is the one the list has always shown.
    if (ownerTrack != nullptr && ! ownerTrack->canContainPlugin (plugin.get()))
    {
        ui.showWarningMessage (TRANS ("Can't add this kind of plugin to the master list"));
        return {};
    }

    if (! hasRoomForPlugin())
        return {};

    // The place is worked out before the node is detached, so that moving a plug-in
    // within its own list lands where the index pointed before the move.
    const int n = pluginList->size();
    int position = state.getNumChildren();

    if (index < 0 || index >= n)
    {
        if (n > 0)
        {
            const int lastIndex = state.indexOf ((*pluginList)[n - 1]->state);
            position = lastIndex >= 0 ? lastIndex + 1 : 0;
        }
    }
    else
    {
        const int found = state.indexOf ((*pluginList)[index]->state);
        position = found >= 0 ? found : state.getNumChildren();
    }

    auto pluginNode = plugin->state;
    plugin->removeFromParent();
    state.addChild (pluginNode, juce::jmin (position, state.getNumChildren()), &edit.getUndoManager());

    return plugin;
}

void PluginList::insertPlugin (const Plugin::Ptr& plugin, int index, SelectionManager* sm)
{
    if (plugin == nullptr || pluginList == nullptr)
        return;

    if (auto inserted = insertPlugin (plugin->state, index))
        if (sm != nullptr)
            sm->select (inserted.get());
}

void PluginList::releasePlugins()
{
    pluginList.reset();
}

void PluginList::removeAllPlugins()
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (IDs::PLUGIN))
            state.removeChild (i, &edit.getUndoManager());
}

void PluginList::addPluginsFrom (const juce::ValueTree& source, bool clearFirst, bool atStart)
{
    if (clearFirst)
        removeAllPlugins();

    int index = 0;

    for (const auto& child : source)
        insertPlugin (child.createCopy(), atStart ? index++ : -1);
}

//==============================================================================
void sortPluginsInListOrder (std::vector<Plugin*>& plugins)
{
    if (plugins.empty() || plugins.front() == nullptr)
        return;

    auto* first = plugins.front();
    PluginList list (first->edit);
    list.initialise (first->state.getParent());

    std::sort (plugins.begin(), plugins.end(),
               [&list] (const Plugin* a, const Plugin* b) { return list.indexOf (a) < list.indexOf (b); });
}

} // namespace quorvalen::engine
