#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/clips/ClipEffects.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/UIBehaviour.h"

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

//==============================================================================
void AudioClipBase::enableEffects (bool enable, bool warn)
{
    auto* um = &edit.getUndoManager();
    auto effectsState = state.getChildWithName (IDs::EFFECTS);

    if (enable)
    {
        setUsesProxy (true);

        if (! effectsState.isValid())
        {
            state.appendChild (juce::ValueTree (IDs::EFFECTS), um);
            effectsVisible = true;
        }

        return;
    }

    if (! effectsState.isValid())
        return;

    if (warn && ! edit.engine.getUIBehaviour().showOkCancelAlertBox (TRANS ("Remove Clip Effects"),
                                                                      TRANS ("Are you sure you want to remove all clip effects?"),
                                                                      {}, {}))
        return;

    state.removeChild (effectsState, um);
    state.removeProperty (IDs::effectsVisible, um);
}

void AudioClipBase::updateClipEffects()
{
    const auto effectsState = state.getChildWithName (IDs::EFFECTS);

    if (effectsState.isValid() && canRenderEffects())
    {
        if (clipEffects == nullptr)
        {
            auto previous = std::exchange (clipEffects, std::make_unique<ClipEffects> (effectsState, *this));
            previous.reset();
            Clip::changed();
        }
    }
    else if (clipEffects != nullptr)
    {
        clipEffects.reset();

        // Back to the unrendered file, unless the clip still plays another render
        // (which its render timer points it at).
        if (! needsRenderedSource() && useUnrenderedFileAsSource())
            Clip::changed();

        Clip::changed();
    }

    retryRender();
}

void AudioClipBase::retryRender()
{
    lastSourceRenderFailed = false;
    startProxyTimerIfAllowed (600);
}

void AudioClipBase::flushStateToValueTree()
{
    Clip::flushStateToValueTree();

    if (clipEffects != nullptr)
        clipEffects->flushStateToValueTree();
}

} // namespace quorvalen::engine
