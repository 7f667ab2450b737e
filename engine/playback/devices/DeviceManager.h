#pragma once

#include "engine/playback/devices/OutputDevice.h"
#include "engine/playback/devices/MidiOutputDevice.h"
#include "engine/playback/devices/WaveOutputDevice.h"
#include "engine/playback/devices/WaveDeviceDescription.h"
#include "graph/utilities/PerformanceMeasurement.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <atomic>
#include <functional>
#include <shared_mutex>

namespace quorvalen::engine
{

class Engine;
class EditPlaybackContext;

/** The process's JUCE device manager of the engine, for the few places outside the
    engine that need it; null while no engine device manager exists. */
extern juce::AudioDeviceManager* sharedAudioDeviceManager;

//==============================================================================
/** The wave devices the current audio device offers: its name and the descriptions
    of its inputs and outputs. A fresh one is built on every check and compared with
    the previous one; only a difference rebuilds the device objects. */
struct WaveDeviceListSnapshot
{
    /** Describes the device manager's current audio device (empty lists without one). */
    explicit WaveDeviceListSnapshot (class DeviceManager&);

    bool operator== (const WaveDeviceListSnapshot& o) const
    {
        return deviceName == o.deviceName && inputs == o.inputs && outputs == o.outputs;
    }

    bool operator!= (const WaveDeviceListSnapshot& o) const   { return ! operator== (o); }

    juce::String deviceName;
    std::vector<WaveDeviceSpec> inputs, outputs;
};

/** The machine's MIDI ports as one rescan found them, and the MIDI output devices
    made for them. */
struct MidiDeviceListSnapshot
{
    juce::Array<juce::MidiDeviceInfo> inputPorts, outputPorts;
    std::vector<std::shared_ptr<MidiOutputDevice>> outputs;
    std::vector<bool> outputEnabledFlags;
};

//==============================================================================
/** The engine's owner of the audio and MIDI device set-up and the entry point of the
    audio thread. It owns the JUCE device manager, keeps the wave and MIDI output
    devices made from the machine's channels and ports, stores the channel choices,
    and processes every device block: denormals off, CPU-overload muting, output
    sanitising and optional hard clipping. With no usable sound card, opening the
    device fails quietly and the engine works on without one. */
class DeviceManager : public juce::ChangeBroadcaster,
                      public juce::ChangeListener,
                      public juce::AudioIODeviceCallback,
                      public juce::AsyncUpdater,
                      private juce::Timer
{
public:
    explicit DeviceManager (Engine&);
    ~DeviceManager() override;

    /** Stores the default channel counts, opens the saved (or default) device set-up,
        builds the device lists and starts receiving audio callbacks. Message thread, once. */
    void initialise (int defaultNumInputChannels, int defaultNumOutputChannels);

    /** Drops the device lists and stops the audio callback. Message thread, at shutdown. */
    void closeDevices();

    bool isInitialised() const noexcept                    { return initialised; }
    int getDefaultNumInputChannelsToOpen() const noexcept  { return defaultInputChannelCount; }
    int getDefaultNumOutputChannelsToOpen() const noexcept { return defaultOutputChannelCount; }

    //==============================================================================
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

    /** Carries the work of a device start to the message thread: reads the device's
        block size, rate and latency, sizes the split-block scratch and lets the audio
        callback process blocks again. */
    class PrepareToStartCaller : public juce::AsyncUpdater
    {
    public:
        explicit PrepareToStartCaller (DeviceManager& d) : owner (d) {}
        void handleAsyncUpdate() override;

    private:
        DeviceManager& owner;
    };

    //==============================================================================
    // The audio device's callbacks.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==============================================================================
    double getSampleRate() const noexcept                  { return currentSampleRate; }
    int getBlockSize() const noexcept                      { return maxBlockSize; }
    double getBlockSizeMs() const noexcept                 { return blockSizeMs; }
    double getOutputLatencySeconds() const noexcept        { return outputLatencySeconds; }
    double getCpuUsage() const noexcept                    { return currentCpuUsage.load(); }
    double getCurrentStreamTime() const noexcept           { return streamTime.load(); }
    bool isWaitingForDevicePrepare() const noexcept        { return waitingForDevicePrepare.load(); }

    /** Above this load the next blocks are muted until the load has decayed; 5.0
        switches the muting off. */
    void setCpuLimitBeforeMuting (double limit) noexcept   { cpuLimitBeforeMuting = limit; }
    double getCpuLimitBeforeMuting() const noexcept        { return cpuLimitBeforeMuting.load(); }

    /** Whether the outputs are limited to -1..+1; a clipped sample sets the clip flag. */
    void setHardClipOutputs (bool b) noexcept              { hardClipOutputs = b; }
    bool hasOutputClipped() const noexcept                 { return outputClipped.load(); }

    /** Replaces the source of the device's CPU load (JUCE's load measurer by default).
        Lets tests play overloads without a real device; called before audio runs. */
    void setCpuLoadSourceForTesting (std::function<double()>);

    /** Replaces by 0 every zero, denormal, infinite or NaN sample of the channels whose
        bit is set. */
    static void sanitiseOutputChannels (float* const* outputs, int numOutputs, int numSamples,
                                        const juce::BigInteger& activeChannels) noexcept;

    /** Limits the samples of the channels whose bit is set to -1..+1; true when any
        sample changed. */
    static bool clipOutputChannels (float* const* outputs, int numOutputs, int numSamples,
                                    const juce::BigInteger& activeChannels) noexcept;

    /** The block-time statistics of all blocks since the last clear. */
    graph::PerformanceMeasurement::Statistics getBlockStatistics() const;

    /** Asks the audio thread to zero the block-time statistics at its next block. */
    void clearBlockStatistics() noexcept                   { clearStatisticsRequested = true; }

    //==============================================================================
    // Audio device settings and wave devices.

    /** Opens the audio device from the saved set-up and loads the channel choices. */
    void loadSettings();

    /** Stores the explicit device set-up and, with a device open, its channel choices. */
    void saveSettings();

    /** Returns the chosen groups of settings to their defaults and reopens the device. */
    void restoreDefaults (bool deviceSettings, bool inputDevices, bool outputDevices,
                          bool latencySettings, bool processingSettings);

    /** Describes the current device's wave devices; a description that differs from
        the stored one rebuilds the wave devices asynchronously. */
    void refreshWaveDeviceList();

    /** Makes the pair holding an output channel a stereo pair or two mono outputs. */
    void setOutputPairStereo (int channel, bool stereo);

    /** Makes the pair holding an input channel one stereo input or two mono inputs. */
    void setInputPairStereo (int channel, bool stereo);

    /** Makes an existing, enabled wave output the default; anything else is ignored. */
    void setDefaultWaveOutDevice (const juce::String& deviceID);

    int getNumWaveOutDevices() const noexcept              { return waveOutputs.size(); }
    WaveOutputDevice* getWaveOutDevice (int index) const   { return waveOutputs[index]; }
    const WaveDeviceListSnapshot* getWaveDeviceSnapshot() const noexcept   { return waveSnapshot.get(); }

    /** The wave output with the default wave output ID, or null. */
    WaveOutputDevice* getDefaultWaveOutDevice() const;

    const juce::String& getDefaultWaveOutID() const noexcept    { return defaultWaveOutID; }
    const juce::String& getDefaultWaveInID() const noexcept     { return defaultWaveInID; }
    const juce::String& getDefaultMidiOutID() const noexcept    { return defaultMidiOutID; }
    const juce::String& getDefaultMidiInID() const noexcept     { return defaultMidiInID; }

    //==============================================================================
    // MIDI devices.

    /** Rescans the MIDI ports now, applying the result even when the ports did not change. */
    void requestMidiRescan();

    /** One MIDI port rescan; applies a changed port list (or any list after a request). */
    void applyNewMidiDeviceList();

    int getMidiScanIntervalSeconds() const noexcept        { return midiScanInterval; }

    /** Stores the interval (0 switches the periodic rescans off) and re-arms the timer. */
    void setMidiScanInterval (int seconds);

    /** Makes an existing, enabled MIDI output the default, from the next rescan on. */
    void setDefaultMidiOutDevice (const juce::String& deviceID);

    int getNumMidiOutDevices() const noexcept              { return (int) midiOutputs.size(); }
    MidiOutputDevice* getMidiOutDevice (int index) const;

    /** The MIDI output with the default MIDI output ID, or null. */
    MidiOutputDevice* getDefaultMidiOutDevice() const;

    /** The stored names of the virtual MIDI inputs, always starting with "all_midi_in". */
    static juce::StringArray getVirtualMidiDeviceNames (Engine&);
    static void setVirtualMidiDeviceNames (Engine&, const juce::StringArray&);

    /** Adds a virtual MIDI input name; the device exists from the next rescan, which
        follows at once. Returns the error text, or an empty one. */
    juce::String createVirtualMidiDevice (const juce::String& name);

    /** Where a rescan gets the machine's MIDI ports from (JUCE's port lists by
        default; tests put in their own). */
    std::function<juce::Array<juce::MidiDeviceInfo>()> listMidiInputPorts, listMidiOutputPorts;

    //==============================================================================
    // Output devices.

    /** The first audio output, else the first MIDI output, whose device ID is the text. */
    OutputDevice* findOutputDeviceWithID (const juce::String& id) const;

    /** The first audio output, else the first MIDI output, whose name is the text. */
    OutputDevice* findOutputDeviceWithName (const juce::String& name) const;

    /** Resolves "(default audio output)" and "(default MIDI output)" to the default
        devices of their kind, and any other text as a device ID. */
    OutputDevice* findOutputDeviceForID (const juce::String& idOrAlias) const;

    /** Every output device: the wave outputs, then the MIDI outputs. */
    juce::Array<OutputDevice*> getOutputDevices() const;

    static constexpr const char* defaultAudioOutAlias = "(default audio output)";
    static constexpr const char* defaultMidiOutAlias  = "(default MIDI output)";

    /** The alias text, or with translated true its form for display:
        "(" + the translation of "Default audio output" + ")". */
    static juce::String getDefaultAudioOutAlias (bool translated);
    static juce::String getDefaultMidiOutAlias (bool translated);

    //==============================================================================
    // Playback contexts.

    /** Drops and re-creates the device instances of every playback context. */
    void reloadAllContextDevices();

    /** Passes the engine's audio thread count on to every playback context. */
    void updateContextThreadCounts();

    //==============================================================================
    Engine& engine;
    QuorvalenEngineAudioDeviceManager audioDeviceManager;

    /** The channel choices of the current device type (bit n: channel n, or pair n). */
    juce::BigInteger outputEnabled, inputEnabled, activeOutputChannels, outputMonoPairs, inputStereoPairs;

    /** The devices made from the audio device's channels and the MIDI ports, in
        device order. Replaced as a whole on the message thread under the exclusive
        context lock. */
    juce::OwnedArray<WaveOutputDevice> waveOutputs;
    std::vector<std::shared_ptr<MidiOutputDevice>> midiOutputs;

    juce::String defaultWaveOutID, defaultMidiOutID, defaultWaveInID, defaultMidiInID;

    /** Guards what the audio thread reads of the device lists and the playback contexts. */
    std::shared_mutex contextLock;

    //==============================================================================
    // Playback contexts driven by the audio callback. Contexts add and remove
    // themselves under the exclusive lock; the audio thread only tries the shared
    // lock, so it never waits (a block that meets a registration in progress
    // leaves the contexts out and outputs silence).
    juce::Array<EditPlaybackContext*> activeContexts;

    /** A copy of the active contexts, taken under the shared lock. */
    juce::Array<EditPlaybackContext*> getActiveContexts();

    /** Audio thread: tells every active context that a block starts, clears the
        outputs and lets each context add its output. Returns false, doing nothing,
        when the context lock is taken by a change in progress. */
    bool processContexts (float* const* outputs, int numOutputs, int numSamples);
    //==============================================================================

private:
    //==============================================================================
    bool initialised = false;
    bool callbackRegistered = false;

    std::atomic<double> currentCpuUsage { 0.0 }, streamTime { 0.0 }, cpuLimitBeforeMuting { 0.98 };
    std::atomic<bool> waitingForDevicePrepare { true };
    std::atomic<bool> outputClipped { false };
    std::atomic<bool> hardClipOutputs { false };
    double blockSizeMs = 0.0, outputLatencySeconds = 0.0, currentSampleRate = 0.0;
    int maxBlockSize = 0;
    int defaultInputChannelCount = 512, defaultOutputChannelCount = 512;
    int midiScanInterval = 4;
    bool midiListApplied = true;
    std::unique_ptr<MidiDeviceListSnapshot> midiSnapshot;
    std::unique_ptr<WaveDeviceListSnapshot> waveSnapshot;
    std::unique_ptr<PrepareToStartCaller> prepareToStartCaller;

    juce::HeapBlock<const float*> inputChannelPointers;
    juce::HeapBlock<float*> outputChannelPointers;
    int numInputChannelPointers = 0, numOutputChannelPointers = 0;

    graph::PerformanceMeasurement blockTimer { "quorvalen_engine::DeviceManager", -1, false };
    std::array<std::atomic<double>, 11> statisticsSnapshot {};
    std::atomic<juce::uint64> statisticsSequence { 2 };
    std::atomic<bool> clearStatisticsRequested { false };
    std::function<double()> cpuLoadSource;

    void processDeviceBlock (const float* const* inputs, int numInputs,
                             float* const* outputs, int numOutputs, int numSamples);
    void publishBlockStatistics() noexcept;
    void prepareToStart();

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void armMidiScanTimer();
    void restartMidiScanSoon();
    void repairDefaultDevices();
    void logDefaultDevices() const;

    JUCE_DECLARE_NON_COPYABLE (DeviceManager)
};

} // namespace quorvalen::engine
