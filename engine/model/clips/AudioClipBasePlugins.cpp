#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/edit/Edit.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

namespace quorvalen::engine
{

void AudioClipBase::initialisePluginList()
{
    // Until the clip is re-parented its list also counts as its track's.
    pluginList.ownerTrack = getTrack();
    pluginList.ownerClip = this;
    pluginList.initialise (state);
}

juce::String AudioClipBase::getPluginAddError (Plugin* p)
{
    if (p == nullptr)
        return {};

    if (! p->allowedOnClips())
        return TRANS ("Can't add this kind of plugin to a clip!");

    if (pluginList.size() >= edit.engine.getEngineBehaviour().getEditLimits().maxPluginsPerClip)
        return TRANS ("Can't add any more plugins to this clip!");

    return {};
}

bool AudioClipBase::addClipPlugin (Plugin* p, SelectionManager* sm)
{
    if (p == nullptr || getPluginAddError (p).isNotEmpty() || ! pluginList.isInitialised())
        return false;

    auto inserted = pluginList.insertPlugin (p->state, -1);

    if (inserted == nullptr)
        return false;

    if (sm != nullptr)
        sm->select (inserted.get());

    return true;
}

juce::Array<Plugin*> AudioClipBase::getAllPlugins()
{
    juce::Array<Plugin*> result;

    for (auto* p : pluginList.getPlugins())
        result.add (p);

    return result;
}

void AudioClipBase::sendMirrorUpdateToAllPlugins (Plugin& changedPlugin)
{
    for (auto* p : pluginList.getPlugins())
        p->updateFromMasterPlugin (changedPlugin);
}

} // namespace quorvalen::engine
