#include "engine/model/edit/Edit.h"
#include "engine/playback/TransportControl.h"
#include "engine/model/automation/modifiers/ModifierList.h"

#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/ClipEffects.h"
#include "engine/model/clips/ContainerClip.h"
#include "engine/model/automation/AutomationCurveModifier.h"
#include "engine/model/edit/EditChangeTimers.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    template <typename Owner>
    MacroParameterList* getMacroListOf (Owner& owner)
    {
        if (auto* element = dynamic_cast<const MacroParameterElement*> (&owner))
            return element->getMacroParameterList();

        return nullptr;
    }

    void addMacroParameters (MacroParameterList* list, juce::ReferenceCountedArray<AutomatableParameter>& dest)
    {
        if (list != nullptr)
            for (auto* m : list->getMacroParameters())
                dest.add (m);
    }

    void addParameters (const AutomatableEditItem& item, juce::ReferenceCountedArray<AutomatableParameter>& dest)
    {
        for (auto* p : item.getAutomatableParameters())
            dest.add (p);
    }

    /** The parameters of a track's plug-ins: each plug-in's own parameters, then
        its macros (or macros first, for the visiting order). */
    juce::ReferenceCountedArray<AutomatableParameter> getTrackParameters (Edit& edit, Track& track, bool macrosFirst)
    {
        juce::ReferenceCountedArray<AutomatableParameter> params;

        for (auto* plugin : track.getAllPlugins())
        {
            if (macrosFirst)
                addMacroParameters (getMacroListOf (*plugin), params);

            addParameters (*plugin, params);

            if (! macrosFirst)
                addMacroParameters (getMacroListOf (*plugin), params);
        }

        for (auto* modifier : getTrackModifiers (track))
            addParameters (*modifier, params);

        return params;
    }

    Edit& mutableEdit (const Edit& e)
    {
        // The collections only read the edit; the plug-in cache hands out the live
        // objects of plug-in nodes (making them on first request).
        return const_cast<Edit&> (e);
    }
}

//==============================================================================
juce::ReferenceCountedArray<Plugin> getAllPlugins (const Edit& constEdit, bool includeMasterVolume)
{
    QUORVALEN_CRASH_TRACER_NAMED ("getAllPlugins");

    auto& edit = mutableEdit (constEdit);
    Plugin::Array plugins;

    // Each plug-in is listed once, so that whoever initialises or flushes every
    // plug-in does so once per plug-in.
    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&] (Track& t)
        {
            for (auto* p : t.getAllPlugins())
                plugins.addIfNotAlreadyThere (p);

            return true;
        });

    for (auto* p : edit.getMasterPluginList().getPlugins())
        plugins.addIfNotAlreadyThere (p);

    // A plug-in that two racks reach is listed for each of them.
    for (auto* rack : edit.getRackList().getTypes())
        plugins.addArray (rack->getPlugins());

    if (includeMasterVolume)
        if (auto master = edit.getMasterVolumePlugin())
            plugins.addIfNotAlreadyThere (master.get());

    return plugins;
}

juce::Array<AutomatableEditItem*> getAllAutomatableEditItems (const Edit& constEdit)
{
    QUORVALEN_CRASH_TRACER_NAMED ("getAllAutomatableEditItems");

    auto& edit = mutableEdit (constEdit);
    juce::Array<AutomatableEditItem*> items;

    if (auto* macros = edit.getGlobalMacros().getMacroParameterList())
        items.add (macros);

    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&] (Track& t)
        {
            if (auto* macros = getMacroListOf (t))
                items.add (macros);

            // The master track shows the master chain, which comes below.
            if (! t.isMasterTrack())
                for (auto* p : t.getAllPlugins())
                    items.add (p);

            for (auto* m : getTrackModifiers (t))
                items.add (m);

            return true;
        });

    // The master chain gives each plug-in's macros before the plug-in.
    for (auto* p : edit.getMasterPluginList().getPlugins())
    {
        if (auto* macros = getMacroListOf (*p))
            items.add (macros);

        items.add (p);
    }

    // A rack gives each plug-in before its macros, then its own macros and modifiers.
    for (auto* rack : edit.getRackList().getTypes())
    {
        for (auto* p : rack->getPlugins())
        {
            items.add (p);

            if (auto* macros = getMacroListOf (*p))
                items.add (macros);
        }

        if (auto* macros = rack->getMacroParameterList())
            items.add (macros);

        for (auto* m : rack->getModifierList().getModifiers())
            items.add (m);
    }

    if (auto master = edit.getMasterVolumePlugin())
        items.add (master.get());

    return items;
}

//==============================================================================
juce::ReferenceCountedArray<AutomatableParameter> Edit::getAllAutomatableParams (bool includeTrackParams) const
{
    juce::ReferenceCountedArray<AutomatableParameter> params;
    visitAllAutomatableParams (includeTrackParams, [&params] (AutomatableParameter& p) { params.add (&p); });
    return params;
}

void Edit::visitAllAutomatableParams (bool includeTrackParams, const std::function<void (AutomatableParameter&)>& visit) const
{
    auto& edit = mutableEdit (*this);
    juce::ReferenceCountedArray<AutomatableParameter> params;

    if (masterVolumePlugin != nullptr)
    {
        params.add (masterVolumePlugin->volParam);
        params.add (masterVolumePlugin->panParam);
    }

    if (globalMacros != nullptr)
        addMacroParameters (globalMacros->getMacroParameterList(), params);

    for (auto* p : edit.getMasterPluginList().getPlugins())
    {
        addMacroParameters (getMacroListOf (*p), params);
        addParameters (*p, params);
    }

    if (rackTypes != nullptr)
    {
        for (auto* rack : rackTypes->getTypes())
        {
            for (auto* m : rack->getModifierList().getModifiers())
                addParameters (*m, params);

            addMacroParameters (rack->getMacroParameterList(), params);

            for (auto* p : rack->getPlugins())
            {
                addMacroParameters (getMacroListOf (*p), params);
                addParameters (*p, params);
            }
        }
    }

    if (includeTrackParams && trackList != nullptr)
    {
        auto* masterTrack = getMasterTrack();

        trackList->visitAllRecursive ([&] (Track& t)
        {
            if (&t != masterTrack)
            {
                addMacroParameters (getMacroListOf (t), params);
                params.addArray (getTrackParameters (edit, t, true));
            }

            return true;
        });
    }

    // The parameters are held while the function runs, so that a visit that
    // changes the edit cannot delete one under it.
    for (auto* p : params)
        visit (*p);
}

//==============================================================================
juce::ReferenceCountedArray<Modifier> getTrackModifiers (const Track& track)
{
    if (auto* list = track.getModifierList())
        return list->getModifiers();

    return {};
}

void deleteModifier (Modifier& modifier)
{
    auto& edit = modifier.edit;
    const Modifier::Ptr holder (&modifier);

    SelectionManager::deselectInAllManagers (&modifier);

    // Nothing may stay driven by the modifier or show its parameters.
    for (auto* p : getAllParametersBeingModifiedBy (edit, modifier))
        p->removeModifier (modifier);

    for (auto* t : getAllTracks (edit))
        t->hideAutomatableParametersForSource (modifier.itemID);

    auto parent = modifier.state.getParent();
    auto owner = parent.getParent();
    auto* um = &edit.getUndoManager();

    if (parent.isValid())
        parent.removeChild (modifier.state, um);

    if (owner.hasType (IDs::RACK))
        removeDanglingRackConnections (owner, um);
}

//==============================================================================
Plugin::Ptr findPluginForID (const Edit& edit, EditItemID id)
{
    for (auto* p : getAllPlugins (edit, true))
        if (p->itemID == id)
            return p;

    return {};
}

Plugin::Ptr findPluginForState (const Edit& edit, const juce::ValueTree& v)
{
    for (auto* p : getAllPlugins (edit, true))
        if (p->state == v)
            return p;

    return {};
}

bool areAnyPluginsMissing (const Edit& edit)
{
    for (auto* p : getAllPlugins (edit, false))
        if (p->isMissing())
            return true;

    return false;
}

void panicAllPlugins (const Edit& edit, bool resetPlugins)
{
    for (auto* p : getAllPlugins (edit, false))
    {
        p->midiPanic();

        if (resetPlugins)
            p->reset();
    }
}

juce::Array<AutomatableParameter::ModifierSource*> getAllModifierSources (const Edit& constEdit)
{
    auto& edit = mutableEdit (constEdit);
    juce::Array<AutomatableParameter::ModifierSource*> sources;

    for (auto* m : getAllModifiers (edit))
        sources.add (m);

    auto addMacros = [&sources] (MacroParameterList* list)
    {
        if (list != nullptr)
            for (auto* m : list->getMacroParameters())
                sources.add (m);
    };

    addMacros (edit.getGlobalMacros().getMacroParameterList());

    for (auto* rack : edit.getRackList().getTypes())
        addMacros (rack->getMacroParameterList());

    for (auto* t : getAudioTracks (edit))
        addMacros (getMacroListOf (*t));

    for (auto* p : getAllPlugins (edit, false))
        addMacros (getMacroListOf (*p));

    for (auto& [id, curveModifier] : edit.curveModifiers)
        if (curveModifier != nullptr)
            sources.add (curveModifier);

    return sources;
}

//==============================================================================
juce::ReferenceCountedObjectPtr<VolumeAndPanPlugin> Edit::getMasterVolumePlugin() const
{
    return masterVolumePlugin;
}

void Edit::createMasterVolumePlugin()
{
    auto node = state.getChildWithName (IDs::MASTERVOLUME).getChildWithName (IDs::PLUGIN);
    jassert (node.isValid());

    masterVolumePlugin = new VolumeAndPanPlugin (PluginCreationInfo (*this, node, false), true);
}

void Edit::setMasterVolumeSliderPos (float position)
{
    if (masterVolumePlugin != nullptr)
        masterVolumePlugin->volParam->setParameter (position, juce::sendNotification);
}

void Edit::setMasterPanPos (float pan)
{
    if (masterVolumePlugin != nullptr)
        masterVolumePlugin->panParam->setParameter (pan, juce::sendNotification);
}

//==============================================================================
void Edit::flushPluginStateIfNeeded (Selectable& plugin)
{
    const juce::WeakReference<Selectable> ref (&plugin);
    const int index = changedPlugins.indexOf (ref);

    if (index < 0)
        return;

    if (auto* p = dynamic_cast<Plugin*> (&plugin))
        p->flushPluginStateToValueTree();

    changedPlugins.remove (index);
}

void Edit::sendSourceFileUpdate()
{
    QUORVALEN_CRASH_TRACER_NAMED ("sendSourceFileUpdate");

    for (auto* at : getAudioTracks (*this))
    {
        for (auto* clip : at->getClips())
            clip->refreshSourceFile();

        const auto slots = at->getClipSlotList().getClipSlots();

        for (auto* slot : slots)
            if (auto* clip = slot->getClip())
                clip->refreshSourceFile();
    }

    for (auto* p : getAllPlugins (*this, true))
        p->mediaSourcesChanged();
}

void Edit::initialiseAllPlugins()
{
    QUORVALEN_CRASH_TRACER_NAMED ("initialiseAllPlugins");

    for (auto* p : getAllPlugins (*this, true))
        p->initialiseFully();
}

void Edit::sendStartStopMessageToPlugins()
{
    QUORVALEN_CRASH_TRACER_NAMED ("sendStartStopMessageToPlugins");

    for (auto* plugin : getAllPlugins (*this, true))
        for (auto* param : plugin->getAutomatableParameters())
            if (param->isRecording())
                param->setRecordingStatus (false);
}

void Edit::pluginChanged (Selectable& plugin)
{
    if (isLoading())
        return;

    const juce::WeakReference<Selectable> ref (&plugin);

    if (! changedPlugins.contains (ref))
        changedPlugins.add (ref);

    if (pluginChangeTimer != nullptr)
        pluginChangeTimer->startTimer (500);
}

void Edit::PluginChangeTimer::timerCallback()
{
    stopTimer();
    edit.markAsChanged();
}

//==============================================================================
std::optional<int> Edit::chooseLowLatencyBufferSize (bool switchingOn, int wantedSize, int currentSize,
                                                     const juce::Array<int>& availableSizes)
{
    if (switchingOn && wantedSize >= currentSize)
        return std::nullopt;

    for (auto size : availableSizes)
        if (size >= wantedSize)
            return size;

    return wantedSize;
}

void Edit::setLowLatencyMonitoring (bool enabled, const juce::Array<EditItemID>& pluginsToDisable)
{
    lowLatencyMonitoring = enabled;

    auto& deviceManager = engine.getDeviceManager().audioDeviceManager;
    auto setup = deviceManager.getAudioDeviceSetup();
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto sampleRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;

    int wantedSize = 0;

    if (enabled)
    {
        if (device != nullptr)
        {
            latencyBeforeLowLatency = device->getCurrentBufferSizeSamples() / sampleRate;
            const double bufferMs = engine.getPropertyStorage().getProperty (EngineSetting::lowLatencyBuffer, 5.8);
            wantedSize = (int) std::nearbyint (bufferMs * 0.001 * sampleRate);
        }
        else
        {
            latencyBeforeLowLatency = 0.0;
        }

        setLowLatencyDisabledPlugins (pluginsToDisable);
    }
    else
    {
        setLowLatencyDisabledPlugins ({});
        wantedSize = (int) std::nearbyint (sampleRate * latencyBeforeLowLatency);
    }

    if (device == nullptr)
        return;

    const auto newSize = chooseLowLatencyBufferSize (enabled, wantedSize, device->getCurrentBufferSizeSamples(),
                                                     device->getAvailableBufferSizes());

    if (! newSize.has_value())
        return;

    setup.bufferSize = *newSize;

    // No graph may run on the device while its buffer size changes; playback that
    // was running goes on afterwards.
    auto* transport = getTransport();
    const bool wasPlaying = transport != nullptr && transport->isPlaying();

    if (transport != nullptr)
        transport->freePlaybackContext();

    (void) deviceManager.setAudioDeviceSetup (setup, false);

    if (transport != nullptr)
    {
        transport->ensureContextAllocated();

        if (wasPlaying)
            transport->play (false);
    }
}

void Edit::setLowLatencyDisabledPlugins (const juce::Array<EditItemID>& newList)
{
    for (auto* p : getAllPlugins (*this, false))
    {
        if (newList.contains (p->itemID))
            p->setEnabled (false);
        else if (lowLatencyDisabledPlugins.contains (p->itemID))
            p->setEnabled (true);
    }

    lowLatencyDisabledPlugins = newList;
}

//==============================================================================
void Edit::loadFinished()
{
    QUORVALEN_CRASH_TRACER_NAMED ("loadFinished");

    // Freeze, proxy and render files left by earlier sessions that nothing of the
    // loaded edit uses any more.
    TemporaryFileManager::purgeOrphanFreezeAndProxyFiles (*this);

    const auto position = transportControl != nullptr ? transportControl->getPosition() : TimePosition();

    visitAllAutomatableParams (true, [position] (AutomatableParameter& p)
    {
        p.updateStream();

        if (p.getNumActiveAutomationSources() > 0)
            p.updateFromAutomationSources (position);
    });

    // The clip effects of the audio clips on audio tracks, then every plug-in, hear
    // once that the edit has finished loading.
    for (auto* track : getAudioTracks (*this))
        for (auto* clip : track->getClips())
            if (auto* audioClip = dynamic_cast<AudioClipBase*> (clip))
                if (auto* effects = audioClip->getClipEffects())
                    effects->initialiseEffects();

    for (auto* plugin : getAllPlugins (*this, true))
        plugin->editLoadCompleted();

    for (auto* p : getAllPlugins (*this, true))
        p->refreshTrackInfo();
}

} // namespace quorvalen::engine
