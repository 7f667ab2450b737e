#pragma once

#include "engine/playback/devices/OutputDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <shared_mutex>

namespace quorvalen::engine
{

class Engine;
class EditPlaybackContext;

/** The engine's owner of the audio device set-up and the entry point of the audio
    thread. With no usable sound card, opening the device fails quietly and the engine
    works on without one. */
class DeviceManager : public juce::ChangeBroadcaster,
                      private juce::ChangeListener,
                      private juce::AudioIODeviceCallback
{
public:
    explicit DeviceManager (Engine&);
    ~DeviceManager() override;

    /** Stores the default channel counts, opens the saved (or default) device set-up
        and starts receiving audio callbacks. Message thread, once. */
    void initialise (int defaultNumInputChannels, int defaultNumOutputChannels);

    /** Stops the audio callback and closes the device. Message thread. */
    void closeDevices();

    /** Stores the current device set-up in the "audio_device_setup" setting. */
    void saveSettings();

    bool isInitialised() const noexcept                    { return initialised; }
    int getDefaultNumInputChannelsToOpen() const noexcept  { return defaultNumInputChannels; }
    int getDefaultNumOutputChannelsToOpen() const noexcept { return defaultNumOutputChannels; }
    int getMidiScanIntervalSeconds() const noexcept        { return midiScanInterval; }

    double getSampleRate() const noexcept                  { return currentSampleRate; }
    int getBlockSize() const noexcept                      { return maxBlockSize; }
    double getCpuUsage() const noexcept                    { return currentCpuUsage.load(); }

    /** A JUCE device manager whose standard device types are created only when the
        engine behaviour allows it. */
    class QuorvalenEngineAudioDeviceManager : public juce::AudioDeviceManager
    {
    public:
        explicit QuorvalenEngineAudioDeviceManager (Engine& e) : engine (e) {}
        void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) override;

    private:
        Engine& engine;
    };

    //==============================================================================
    /** The first audio output, else the first MIDI output, whose device ID is the text. */
    OutputDevice* findOutputDeviceWithID (const juce::String& id) const;

    /** The first audio output, else the first MIDI output, whose name is the text. */
    OutputDevice* findOutputDeviceWithName (const juce::String& name) const;

    /** Resolves "(default audio output)" and "(default MIDI output)" to the default
        devices of their kind, and any other text as a device ID. */
    OutputDevice* findOutputDeviceForID (const juce::String& idOrAlias) const;

    static constexpr const char* defaultAudioOutAlias = "(default audio output)";
    static constexpr const char* defaultMidiOutAlias  = "(default MIDI output)";

    /** The output devices, in device order, and the IDs of the default ones. */
    juce::OwnedArray<OutputDevice> waveOutputs, midiOutputs;
    juce::String defaultWaveOutID, defaultMidiOutID;

    Engine& engine;
    QuorvalenEngineAudioDeviceManager audioDeviceManager;

    //==============================================================================
    // Playback contexts driven by the audio callback. Contexts add and remove
    // themselves under the exclusive lock; the audio thread only tries the shared
    // lock, so it never waits (a block that meets a registration in progress
    // leaves the contexts out and outputs silence).
    std::shared_mutex contextLock;
    juce::Array<EditPlaybackContext*> activeContexts;

    /** A copy of the active contexts, taken under the shared lock. */
    juce::Array<EditPlaybackContext*> getActiveContexts();

    /** The device time (seconds) the audio callback has reached. */
    double getCurrentStreamTime() const noexcept           { return streamTime.load(); }

    /** Audio thread: starts and renders every active context into the cleared outputs. */
    void processContexts (float* const* outputs, int numOutputs, int numSamples);
    //==============================================================================

private:
    bool initialised = false;
    bool callbackRegistered = false;
    int defaultNumInputChannels = 512, defaultNumOutputChannels = 512;
    int midiScanInterval = 4;
    std::atomic<double> currentCpuUsage { 0.0 }, streamTime { 0.0 };
    std::atomic<bool> waitingForDevicePrepare { true };
    double currentSampleRate = 0.0;
    int maxBlockSize = 0;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

    JUCE_DECLARE_NON_COPYABLE (DeviceManager)
};

} // namespace quorvalen::engine
