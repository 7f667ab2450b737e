#include "engine/plugins/internal/InsertPlugin.h"

#include "engine/control_surfaces/ExternalController.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/devices/OutputDevice.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    bool isTakenByControlSurface (Engine& engine, const juce::String& midiOutputName)
    {
        for (auto* controller : engine.getExternalControllerManager().getControllers())
            for (int slot = 0; slot < controller->getNumDevices(); ++slot)
                if (controller->getMidiOutputName (slot) == midiOutputName)
                    return true;

        return false;
    }

    void addDevice (InsertPlugin::DeviceList& list, const juce::String& deviceName,
                    const juce::String& alias, bool isMidi)
    {
        const int index = list.names.size();
        list.names.add (deviceName);
        list.displayNames.add (alias.isNotEmpty() ? alias : deviceName);
        (isMidi ? list.hasMidi : list.hasAudio).setBit (index);
    }

    InsertPlugin::DeviceType findDeviceType (const InsertPlugin::DeviceList& list, const juce::String& deviceName)
    {
        const int index = list.names.indexOf (deviceName);

        if (index < 0)
            return InsertPlugin::noDevice;

        if (list.hasAudio[index])
            return InsertPlugin::audioDevice;

        return list.hasMidi[index] ? InsertPlugin::midiDevice : InsertPlugin::noDevice;
    }
}

//==============================================================================
InsertPlugin::InsertPlugin (PluginCreationInfo info) : Plugin (info)
{
    auto* um = &edit.getUndoManager();

    name.referTo (state, IDs::name, um);
    outputDevice.referTo (state, IDs::outputDevice, um);
    inputDevice.referTo (state, IDs::inputDevice, um);
    manualAdjustMs.referTo (state, IDs::manualAdjustMs, um, 0.0);

    updateDeviceTypes();
}

InsertPlugin::~InsertPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree InsertPlugin::create()
{
    return createPluginState (xmlTypeName);
}

juce::String InsertPlugin::getName() const
{
    const auto n = name.get();
    return n.isNotEmpty() ? n : TRANS ("Insert Plugin");
}

//==============================================================================
InsertPlugin::DeviceList InsertPlugin::getPossibleInputDeviceNames (Engine&)
{
    // The engine makes no input devices yet, so there is nothing to offer as a
    // return: every return name resolves to no device.
    return {};
}

InsertPlugin::DeviceList InsertPlugin::getPossibleOutputDeviceNames (Engine& engine)
{
    DeviceList list;
    auto& dm = engine.getDeviceManager();

    for (auto* d : dm.waveOutputs)
        if (d->isEnabled())
            addDevice (list, d->getName(), d->getAlias(), false);

    for (auto* d : dm.midiOutputs)
        if (d->isEnabled() && ! isTakenByControlSurface (engine, d->getName()))
            addDevice (list, d->getName(), d->getAlias(), true);

    return list;
}

void InsertPlugin::updateDeviceTypes()
{
    QUORVALEN_CRASH_TRACER_NAMED ("updateDeviceTypes");

    returnDeviceType = findDeviceType (getPossibleInputDeviceNames (engine), inputDevice.get());
    sendDeviceType = findDeviceType (getPossibleOutputDeviceNames (engine), outputDevice.get());

    SelectionManager::refreshAllPropertyPanelsShowing (this);
    changed();
}

void InsertPlugin::updateLatency (double sampleRate)
{
    // Truncation toward zero, after adding a half.
    auto samples = (int) (manualAdjustMs.get() * 0.001 * sampleRate + 0.5);

    if (auto* device = engine.getDeviceManager().audioDeviceManager.getCurrentAudioDevice())
    {
        if (sendDeviceType == audioDevice)
            samples += device->getOutputLatencyInSamples();

        if (returnDeviceType == audioDevice)
            samples += device->getInputLatencyInSamples();
    }

    samples = juce::jmax (0, samples);
    latencySamples = samples;
    latencySeconds = sampleRate > 0.0 ? samples / sampleRate : 0.0;
}

void InsertPlugin::initialise (const PluginInitialisationInfo& info)
{
    updateDeviceTypes();
    updateLatency (info.sampleRate);
}

void InsertPlugin::initialiseWithoutStopping (const PluginInitialisationInfo& info)
{
    updateLatency (info.sampleRate);
}

void InsertPlugin::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state && (property == IDs::outputDevice || property == IDs::inputDevice))
    {
        outputDevice.forceUpdateOfCachedValue();
        inputDevice.forceUpdateOfCachedValue();
        updateDeviceTypes();
    }

    Plugin::valueTreePropertyChanged (v, property);
}

void InsertPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    // Only the settings the saved state has are taken; the latency correction stays.
    for (auto* value : { &name, &outputDevice, &inputDevice })
        if (v.hasProperty (value->getPropertyID()))
            copyPropertyToCachedValue (v, *value);

    pushAttachedValuesToParameters (*this);
}

} // namespace quorvalen::engine
