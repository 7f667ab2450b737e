#include "engine/playback/devices/DeviceManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/playback/EditPlaybackContext.h"

namespace quorvalen::engine
{

void DeviceManager::QuorvalenEngineAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (engine.getEngineBehaviour().shouldCreateDefaultAudioDeviceTypes (types))
        juce::AudioDeviceManager::createAudioDeviceTypes (types);
}

DeviceManager::DeviceManager (Engine& e)
    : engine (e), audioDeviceManager (e)
{
    QUORVALEN_CRASH_TRACER;
    audioDeviceManager.addChangeListener (this);
}

DeviceManager::~DeviceManager()
{
    QUORVALEN_CRASH_TRACER;
    closeDevices();
    audioDeviceManager.removeChangeListener (this);
}

void DeviceManager::initialise (int numIns, int numOuts)
{
    QUORVALEN_CRASH_TRACER;
    defaultNumInputChannels = numIns;
    defaultNumOutputChannels = numOuts;

    // A failure to open a device (no sound card, device busy) leaves the engine
    // running without audio; the error text is only logged.
    const auto savedSetup = engine.getPropertyStorage().getXmlProperty (EngineSetting::audioDeviceSetup);
    const auto error = audioDeviceManager.initialise (numIns, numOuts, savedSetup.get(), true);

    if (error.isNotEmpty())
        juce::Logger::writeToLog ("Audio device: " + error);

    initialised = true;

    audioDeviceManager.addAudioCallback (this);
    callbackRegistered = true;

    midiScanInterval = (int) engine.getPropertyStorage().getProperty (EngineSetting::midiScanIntervalSeconds, 4);
}

void DeviceManager::closeDevices()
{
    QUORVALEN_CRASH_TRACER;

    if (callbackRegistered)
    {
        audioDeviceManager.removeAudioCallback (this);
        callbackRegistered = false;
    }

    audioDeviceManager.closeAudioDevice();
}

void DeviceManager::saveSettings()
{
    if (auto xml = audioDeviceManager.createStateXml())
        engine.getPropertyStorage().setXmlProperty (EngineSetting::audioDeviceSetup, *xml);
}

void DeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (initialised)
        saveSettings();

    sendChangeMessage();
}

void DeviceManager::audioDeviceIOCallbackWithContext (const float* const*, int,
                                                      float* const* outputs, int numOutputs,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i], numSamples);

    processContexts (outputs, numOutputs, numSamples);

    if (currentSampleRate > 0.0)
        streamTime = streamTime.load() + numSamples / currentSampleRate;
}

void DeviceManager::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    streamTime = 0.0;
    currentSampleRate = device->getCurrentSampleRate();
    maxBlockSize = device->getCurrentBufferSizeSamples();
    waitingForDevicePrepare = false;
}

void DeviceManager::audioDeviceStopped()
{
    waitingForDevicePrepare = true;
    currentCpuUsage = 0.0;
}

//==============================================================================
juce::Array<EditPlaybackContext*> DeviceManager::getActiveContexts()
{
    const std::shared_lock lock (contextLock);
    return activeContexts;
}

void DeviceManager::processContexts (float* const* outputs, int numOutputs, int numSamples)
{
    const std::shared_lock lock (contextLock, std::try_to_lock);

    if (! lock.owns_lock())
        return;

    for (auto* c : activeContexts)
        c->nextBlockStarted();

    for (auto* c : activeContexts)
        c->renderNextBlock (outputs, numOutputs, numSamples);
}

//==============================================================================
OutputDevice* DeviceManager::findOutputDeviceWithID (const juce::String& id) const
{
    for (auto* list : { &waveOutputs, &midiOutputs })
        for (auto* d : *list)
            if (d->getDeviceID() == id)
                return d;

    return nullptr;
}

OutputDevice* DeviceManager::findOutputDeviceWithName (const juce::String& name) const
{
    for (auto* list : { &waveOutputs, &midiOutputs })
        for (auto* d : *list)
            if (d->getName() == name)
                return d;

    return nullptr;
}

OutputDevice* DeviceManager::findOutputDeviceForID (const juce::String& id) const
{
    if (id == defaultAudioOutAlias)
    {
        for (auto* d : waveOutputs)
            if (d->getDeviceID() == defaultWaveOutID)
                return d;

        return nullptr;
    }

    if (id == defaultMidiOutAlias)
    {
        for (auto* d : midiOutputs)
            if (d->getDeviceID() == defaultMidiOutID)
                return d;

        return nullptr;
    }

    return findOutputDeviceWithID (id);
}

} // namespace quorvalen::engine
