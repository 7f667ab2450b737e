#include "engine/playback/devices/DeviceManager.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/playback/EditPlaybackContext.h"

namespace quorvalen::engine
{

juce::AudioDeviceManager* sharedAudioDeviceManager = nullptr;

namespace
{
    constexpr const char* hostedDeviceTypeName = "Hosted Device";

    juce::String currentDeviceTypeName (juce::AudioDeviceManager& adm)
    {
        return adm.getCurrentAudioDeviceType();
    }

    /** True for a finite, normal, non-zero sample: one unsigned comparison on the bits
        with the sign cleared. Zeros, denormals, infinities and NaNs fail it. */
    inline bool isNormalSample (float f) noexcept
    {
        juce::uint32 bits;
        std::memcpy (&bits, &f, sizeof (bits));
        return (bits & 0x7fffffffu) - 0x00800000u < 0x7f000000u;
    }

    void clearChannels (float* const* channels, int numChannels, int numSamples, bool lastFirst) noexcept
    {
        for (int n = 0; n < numChannels; ++n)
        {
            const auto i = lastFirst ? numChannels - 1 - n : n;

            if (auto* ch = channels[i])
                juce::FloatVectorOperations::clear (ch, numSamples);
        }
    }

    juce::String bitsToText (const juce::BigInteger& b)
    {
        auto s = b.toString (2);
        return s.isEmpty() ? juce::String ("0") : s;
    }

    void parseBits (juce::BigInteger& dest, const juce::XmlElement& xml, const char* attribute)
    {
        if (xml.hasAttribute (attribute))
            dest.parseString (xml.getStringAttribute (attribute), 2);
    }

    /** Sets both bits of every stereo pair to whether either was set. */
    void makePairBitsConsistent (juce::BigInteger& enabled, const std::function<bool (int pair)>& isStereo)
    {
        for (int n = enabled.getHighestBit(); n >= 0; --n)
        {
            const auto pair = n / 2;

            if (isStereo (pair))
            {
                const bool either = enabled[pair * 2] || enabled[pair * 2 + 1];
                enabled.setBit (pair * 2, either);
                enabled.setBit (pair * 2 + 1, either);
            }
        }
    }

    std::atomic<bool> waveRebuildRunning { false };
    std::atomic<bool> firstMidiScanDone { false };
}

//==============================================================================
void DeviceManager::QuorvalenEngineAudioDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (engine.getEngineBehaviour().shouldCreateDefaultAudioDeviceTypes (types))
        juce::AudioDeviceManager::createAudioDeviceTypes (types);
}

//==============================================================================
DeviceManager::DeviceManager (Engine& e)
    : engine (e), audioDeviceManager (e)
{
    QUORVALEN_CRASH_TRACER;

    listMidiInputPorts = []  { return juce::MidiInput::getAvailableDevices(); };
    listMidiOutputPorts = [] { return juce::MidiOutput::getAvailableDevices(); };

    prepareToStartCaller = std::make_unique<PrepareToStartCaller> (*this);
    audioDeviceManager.addChangeListener (this);
    sharedAudioDeviceManager = &audioDeviceManager;
}

DeviceManager::~DeviceManager()
{
    if (sharedAudioDeviceManager == &audioDeviceManager)
        sharedAudioDeviceManager = nullptr;

    QUORVALEN_CRASH_TRACER;

    stopTimer();
    cancelPendingUpdate();

    if (callbackRegistered)
    {
        audioDeviceManager.removeAudioCallback (this);
        callbackRegistered = false;
    }

    // A host's device type must go before the host's side of it does. Before
    // initialise no device types were made, and making them now could reach engine
    // services that a failed engine start has already torn down.
    if (initialised)
    {
        for (auto* type : audioDeviceManager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() == hostedDeviceTypeName)
            {
                audioDeviceManager.removeAudioDeviceType (type);
                break;
            }
        }
    }

    audioDeviceManager.removeChangeListener (this);
}

void DeviceManager::initialise (int numIns, int numOuts)
{
    QUORVALEN_CRASH_TRACER;
    defaultInputChannelCount = numIns;
    defaultOutputChannelCount = numOuts;

    loadSettings();

    initialised = true;
    midiListApplied = false;
    startTimer (5);

    refreshWaveDeviceList();
    updateContextThreadCounts();

    audioDeviceManager.addAudioCallback (this);
    callbackRegistered = true;

    midiScanInterval = (int) engine.getPropertyStorage().getProperty (EngineSetting::midiScanIntervalSeconds, 4);
}

void DeviceManager::closeDevices()
{
    QUORVALEN_CRASH_TRACER;
    midiSnapshot.reset();
    waveSnapshot.reset();

    {
        const std::shared_lock sl (contextLock);

        for (auto* c : activeContexts)
            c->releaseDeviceList();
    }

    if (callbackRegistered)
    {
        audioDeviceManager.removeAudioCallback (this);
        callbackRegistered = false;
    }

    std::vector<std::shared_ptr<MidiOutputDevice>> oldMidiOutputs;

    {
        const std::unique_lock sl (contextLock);
        oldMidiOutputs = std::move (midiOutputs);
        midiOutputs.clear();
    }

    oldMidiOutputs.clear();

    juce::OwnedArray<WaveOutputDevice> oldWaveOutputs;

    {
        const std::unique_lock sl (contextLock);
        oldWaveOutputs.swapWith (waveOutputs);
    }

    for (int i = oldWaveOutputs.size(); --i >= 0;)
        oldWaveOutputs.remove (i);
}

//==============================================================================
void DeviceManager::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                      float* const* outputs, int numOutputs,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Flush-to-zero and denormals-are-zero stay set on the audio thread.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    if (waitingForDevicePrepare.load())
    {
        clearChannels (outputs, numOutputs, numSamples, false);
        return;
    }

    if (numSamples <= maxBlockSize || maxBlockSize <= 0)
    {
        processDeviceBlock (inputs, numInputs, outputs, numOutputs, numSamples);
        return;
    }

    // A block longer than the prepared size goes through in prepared-size chunks.
    if (numInputs > numInputChannelPointers || numOutputs > numOutputChannelPointers)
    {
        clearChannels (outputs, numOutputs, numSamples, false);
        return;
    }

    int remaining = numSamples, offset = 0;

    for (;;)
    {
        const auto blockSize = maxBlockSize;
        const auto chunk = std::min (blockSize, remaining);

        for (int i = 0; i < numInputs; ++i)
            inputChannelPointers[i] = inputs[i] != nullptr ? inputs[i] + offset : nullptr;

        for (int i = 0; i < numOutputs; ++i)
            outputChannelPointers[i] = outputs[i] != nullptr ? outputs[i] + offset : nullptr;

        processDeviceBlock (numInputs > 0 ? inputChannelPointers.get() : inputs, numInputs,
                            numOutputs > 0 ? outputChannelPointers.get() : outputs, numOutputs, chunk);

        const bool last = blockSize >= remaining;
        remaining -= chunk;
        offset += chunk;

        if (last || remaining <= 0)
            break;
    }
}

void DeviceManager::processDeviceBlock (const float* const* inputs, int numInputs,
                                        float* const* outputs, int numOutputs, int numSamples)
{
    juce::ignoreUnused (inputs, numInputs);

    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().cache.updateReadTimePerBlock();

    if (clearStatisticsRequested.exchange (false))
        blockTimer.clearStatistics();

    blockTimer.start();

    auto cpuUsage = currentCpuUsage.load();

    if (! (cpuUsage > cpuLimitBeforeMuting.load()))
    {
        const auto blockStartTime = streamTime.load();
        [[maybe_unused]] const auto midiTime = blockStartTime + outputLatencySeconds;

        // The MIDI inputs get their master time here once they exist.

        double blockEnd = blockStartTime;

        if (! processContexts (outputs, numOutputs, numSamples))
            clearChannels (outputs, numOutputs, numSamples, false);

        if (currentSampleRate > 0.0)
            blockEnd = blockStartTime + numSamples / currentSampleRate;

        const auto newStreamTime = std::max (blockEnd, blockStartTime);

        sanitiseOutputChannels (outputs, numOutputs, numSamples, activeOutputChannels);

        streamTime = newStreamTime;

        const auto load = cpuLoadSource != nullptr ? cpuLoadSource() : audioDeviceManager.getCpuUsage();
        cpuUsage = juce::jlimit (0.0, 1.0, load);
    }
    else
    {
        clearChannels (outputs, numOutputs, numSamples, false);
        cpuUsage = std::min (cpuUsage * 0.99, 0.9);
    }

    currentCpuUsage = cpuUsage;

    if (hardClipOutputs.load() && numOutputs > 0 && numSamples > 0)
        if (clipOutputChannels (outputs, numOutputs, numSamples, activeOutputChannels))
            outputClipped = true;

    blockTimer.stop();
    publishBlockStatistics();
}

void DeviceManager::sanitiseOutputChannels (float* const* outputs, int numOutputs, int numSamples,
                                            const juce::BigInteger& activeChannels) noexcept
{
    for (int i = numOutputs; --i >= 0;)
        if (auto* ch = outputs[i]; ch != nullptr && activeChannels[i])
            for (int s = 0; s < numSamples; ++s)
                if (! isNormalSample (ch[s]))
                    ch[s] = 0.0f;
}

bool DeviceManager::clipOutputChannels (float* const* outputs, int numOutputs, int numSamples,
                                        const juce::BigInteger& activeChannels) noexcept
{
    bool clipped = false;

    for (int i = numOutputs; --i >= 0;)
    {
        if (auto* ch = outputs[i]; ch != nullptr && activeChannels[i])
        {
            for (int s = 0; s < numSamples; ++s)
            {
                if (ch[s] < -1.0f)      { ch[s] = -1.0f; clipped = true; }
                else if (ch[s] > 1.0f)  { ch[s] = 1.0f;  clipped = true; }
            }
        }
    }

    return clipped;
}

void DeviceManager::publishBlockStatistics() noexcept
{
    const auto s = blockTimer.getStatistics();
    const double values[] = { s.meanSeconds, s.m2Seconds, s.maxSeconds, s.minSeconds, s.totalSeconds,
                              s.meanCycles, s.m2Cycles, (double) s.maxCycles, (double) s.minCycles,
                              (double) s.totalCycles, (double) s.numRuns };

    statisticsSequence.fetch_add (1);

    for (size_t i = 0; i < statisticsSnapshot.size(); ++i)
        statisticsSnapshot[i].store (values[i], std::memory_order_relaxed);

    statisticsSequence.fetch_add (1);
}

graph::PerformanceMeasurement::Statistics DeviceManager::getBlockStatistics() const
{
    std::array<double, 11> v {};

    for (;;)
    {
        const auto before = statisticsSequence.load();

        if ((before & 1) != 0)
            continue;

        for (size_t i = 0; i < v.size(); ++i)
            v[i] = statisticsSnapshot[i].load (std::memory_order_relaxed);

        if (statisticsSequence.load() == before)
            break;
    }

    graph::PerformanceMeasurement::Statistics s;
    s.meanSeconds = v[0];  s.m2Seconds = v[1];  s.maxSeconds = v[2];  s.minSeconds = v[3];  s.totalSeconds = v[4];
    s.meanCycles = v[5];   s.m2Cycles = v[6];
    s.maxCycles = (uint64_t) v[7];  s.minCycles = (uint64_t) v[8];  s.totalCycles = (uint64_t) v[9];
    s.numRuns = (int64_t) v[10];
    return s;
}

void DeviceManager::setCpuLoadSourceForTesting (std::function<double()> source)
{
    cpuLoadSource = std::move (source);
}

void DeviceManager::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    streamTime = 0.0;
    currentCpuUsage = 0.0;
    waitingForDevicePrepare = true;
    prepareToStartCaller->triggerAsyncUpdate();
}

void DeviceManager::audioDeviceStopped()
{
    waitingForDevicePrepare = true;
    currentCpuUsage = 0.0;
}

void DeviceManager::PrepareToStartCaller::handleAsyncUpdate()
{
    owner.prepareToStart();
}

void DeviceManager::prepareToStart()
{
    auto* device = audioDeviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    maxBlockSize = device->getCurrentBufferSizeSamples();
    currentSampleRate = device->getCurrentSampleRate();
    blockSizeMs = static_cast<double> (static_cast<float> (maxBlockSize) * 1000.0f) / currentSampleRate;
    outputLatencySeconds = device->getOutputLatencyInSamples() / currentSampleRate;

    auto& storage = engine.getPropertyStorage();
    const auto typeName = device->getTypeName();
    defaultWaveOutID = storage.getPropertyItem (EngineSetting::defaultWaveDevice, typeName, defaultWaveOutID).toString();
    defaultWaveInID = storage.getPropertyItem (EngineSetting::defaultWaveInDevice, typeName, defaultWaveInID).toString();

    numInputChannelPointers = device->getInputChannelNames().size();
    numOutputChannelPointers = device->getOutputChannelNames().size();

    if (numInputChannelPointers > 0)
        inputChannelPointers.allocate ((size_t) numInputChannelPointers, true);
    else
        inputChannelPointers.free();

    if (numOutputChannelPointers > 0)
        outputChannelPointers.allocate ((size_t) numOutputChannelPointers, true);
    else
        outputChannelPointers.free();

    {
        // Each playback context drops its device instances, re-synchronises its play
        // head to the stream time, restarts its edit and re-creates the instances.
        const auto start = (juce::int64) (streamTime.load() * currentSampleRate + 0.5);
        const auto endTime = std::max (streamTime.load(), streamTime.load() + (currentSampleRate > 0.0 ? maxBlockSize / currentSampleRate : 0.0));
        const auto end = std::max (start, (juce::int64) (endTime * currentSampleRate + 0.5));

        const std::shared_lock sl (contextLock);

        for (auto* c : activeContexts)
            c->reloadDevices (juce::Range<juce::int64> (start, end));
    }

    waitingForDevicePrepare = false;
}

void DeviceManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    saveSettings();
    refreshWaveDeviceList();
}

//==============================================================================
void DeviceManager::loadSettings()
{
    QUORVALEN_CRASH_TRACER;
    auto& storage = engine.getPropertyStorage();
    juce::String error;

    if (auto xml = storage.getXmlProperty (EngineSetting::audioDeviceSetup))
        error = audioDeviceManager.initialise (defaultInputChannelCount, defaultOutputChannelCount, xml.get(), true);
    else
        error = audioDeviceManager.initialiseWithDefaultDevices (defaultInputChannelCount, defaultOutputChannelCount);

    if (error.isNotEmpty())
        juce::Logger::writeToLog ("*** ERROR: AudioDeviceManager init: " + error);

    outputMonoPairs.clear();
    inputStereoPairs.clear();
    outputEnabled.clear();
    inputEnabled.clear();
    outputEnabled.setRange (0, 256, true);
    inputEnabled.setRange (0, 256, true);

    const auto typeName = currentDeviceTypeName (audioDeviceManager);

    if (! engine.getEngineBehaviour().providesWaveDeviceDescriptions())
    {
        if (auto xml = storage.getXmlPropertyItem (EngineSetting::audiosettings, typeName))
        {
            parseBits (outputEnabled, *xml, "outEnabled");
            parseBits (inputEnabled, *xml, "inEnabled");
            parseBits (outputMonoPairs, *xml, "monoChansOut");
            parseBits (inputStereoPairs, *xml, "stereoChansIn");
        }
    }

    defaultWaveOutID = storage.getPropertyItem (EngineSetting::defaultWaveDevice, typeName, defaultWaveOutID).toString();
    defaultWaveInID = storage.getPropertyItem (EngineSetting::defaultWaveInDevice, typeName, defaultWaveInID).toString();

    auto* device = audioDeviceManager.getCurrentAudioDevice();
    juce::Logger::writeToLog ("Audio block size: " + juce::String (device != nullptr ? device->getCurrentBufferSizeSamples() : 256)
                              + "  Rate: " + juce::String ((int) (device != nullptr ? device->getCurrentSampleRate() : 44100.0)));
}

void DeviceManager::saveSettings()
{
    auto& storage = engine.getPropertyStorage();

    if (auto xml = audioDeviceManager.createStateXml())
        storage.setXmlProperty (EngineSetting::audioDeviceSetup, *xml);

    if (! engine.getEngineBehaviour().providesWaveDeviceDescriptions()
         && audioDeviceManager.getCurrentAudioDevice() != nullptr)
    {
        juce::XmlElement xml ("AUDIODEVICE");
        xml.setAttribute ("outEnabled", bitsToText (outputEnabled));
        xml.setAttribute ("inEnabled", bitsToText (inputEnabled));
        xml.setAttribute ("monoChansOut", bitsToText (outputMonoPairs));
        xml.setAttribute ("stereoChansIn", bitsToText (inputStereoPairs));
        storage.setXmlPropertyItem (EngineSetting::audiosettings, currentDeviceTypeName (audioDeviceManager), xml);
    }
}

void DeviceManager::restoreDefaults (bool deviceSettings, bool inputDevices, bool outputDevices,
                                     bool latencySettings, bool processingSettings)
{
    juce::Logger::writeToLog ("Returning audio settings to defaults");
    auto& storage = engine.getPropertyStorage();

    if (deviceSettings)
    {
        storage.removeProperty (EngineSetting::audioDeviceSetup);
        storage.removePropertyItem (EngineSetting::audiosettings, currentDeviceTypeName (audioDeviceManager));
    }

    if (latencySettings)
    {
        storage.setProperty (EngineSetting::maxLatency, 5.0);
        storage.setProperty (EngineSetting::lowLatencyBuffer, static_cast<double> (5.8f));
    }

    if (processingSettings)
    {
        storage.setProperty (EngineSetting::cpu, EngineBehaviour::getNumLogicalCpus());
        updateContextThreadCounts();
        storage.setProperty (EngineSetting::use64Bit, false);
    }

    // The wave inputs' stored properties are reset with the input devices themselves.
    juce::ignoreUnused (inputDevices);

    if (outputDevices)
    {
        for (auto* d : waveOutputs)
        {
            storage.removePropertyItem (EngineSetting::waveout, d->getName());
            d->loadSettings();
        }
    }

    loadSettings();
    SelectionManager::refreshAllPropertyPanels();
}

//==============================================================================
WaveDeviceListSnapshot::WaveDeviceListSnapshot (DeviceManager& dm)
{
    auto* device = dm.audioDeviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    deviceName = device->getName();
    auto& behaviour = dm.engine.getEngineBehaviour();

    if (behaviour.providesWaveDeviceDescriptions())
    {
        behaviour.fillWaveDeviceDescriptions (inputs, device, true);
        behaviour.fillWaveDeviceDescriptions (outputs, device, false);
        return;
    }

    const WaveChannelChoices choices { dm.inputEnabled, dm.outputEnabled, dm.outputMonoPairs, dm.inputStereoPairs };
    inputs = buildWaveDeviceDescriptions (device->getInputChannelNames(), true, choices);
    outputs = buildWaveDeviceDescriptions (device->getOutputChannelNames(), false, choices);
}

void DeviceManager::refreshWaveDeviceList()
{
    auto fresh = std::make_unique<WaveDeviceListSnapshot> (*this);

    if (waveSnapshot != nullptr && *fresh == *waveSnapshot)
        return;

    waveSnapshot = std::move (fresh);
    triggerAsyncUpdate();
}

void DeviceManager::handleAsyncUpdate()
{
    if (waveRebuildRunning.exchange (true))
        return;

    QUORVALEN_CRASH_TRACER;
    juce::Logger::writeToLog ("Rebuilding Wave Device List...");

    prepareToStartCaller->handleUpdateNowIfNeeded();

    if (waveSnapshot == nullptr)
        waveSnapshot = std::make_unique<WaveDeviceListSnapshot> (*this);

    // The wave inputs are made from the snapshot's input descriptions with the
    // input devices themselves.

    juce::OwnedArray<WaveOutputDevice> newOutputs;
    juce::BigInteger newActiveOutputs;

    for (auto& spec : waveSnapshot->outputs)
    {
        auto* d = newOutputs.add (new WaveOutputDevice (engine, spec));

        if (d->isEnabled())
            for (auto& c : spec.channels)
                newActiveOutputs.setBit (c.indexInDevice);

        juce::Logger::writeToLog ("Wave Out: " + d->getName() + (d->isEnabled() ? " (enabled): " : ": ")
                                  + describeChannelList (spec.channels));
    }

    {
        const std::shared_lock sl (contextLock);

        for (auto* c : activeContexts)
            c->releaseDeviceList();
    }

    {
        const std::unique_lock sl (contextLock);
        waveOutputs.swapWith (newOutputs);
        std::swap (activeOutputChannels, newActiveOutputs);
    }

    makePairBitsConsistent (outputEnabled, [this] (int pair) { return ! outputMonoPairs[pair]; });
    makePairBitsConsistent (inputEnabled, [this] (int pair) { return inputStereoPairs[pair]; });

    if (currentSampleRate < 22050.0 || currentSampleRate > 200000.0)
        currentSampleRate = 44100.0;

    reloadAllContextDevices();
    saveSettings();
    repairDefaultDevices();
    sendChangeMessage();
    logDefaultDevices();

    for (int i = newOutputs.size(); --i >= 0;)
        newOutputs.remove (i);

    waveRebuildRunning = false;
}

void DeviceManager::logDefaultDevices() const
{
    auto nameOf = [] (OutputDevice* d) { return d != nullptr ? d->getName() : juce::String(); };

    juce::Logger::writeToLog ("Default Wave Out: " + nameOf (getDefaultWaveOutDevice()));
    juce::Logger::writeToLog ("Default MIDI Out: " + nameOf (getDefaultMidiOutDevice()));
}

void DeviceManager::setOutputPairStereo (int channel, bool stereo)
{
    const auto pair = channel / 2;
    const bool isStereoNow = ! outputMonoPairs[pair];

    if (isStereoNow == stereo)
        return;

    outputMonoPairs.setBit (pair, ! stereo);

    if (stereo)
    {
        const bool either = outputEnabled[pair * 2] || outputEnabled[pair * 2 + 1];
        outputEnabled.setBit (pair * 2, either);
        outputEnabled.setBit (pair * 2 + 1, either);
    }

    refreshWaveDeviceList();
    reloadAllContextDevices();
}

void DeviceManager::setInputPairStereo (int channel, bool stereo)
{
    const auto pair = channel / 2;

    if (inputStereoPairs[pair] == stereo)
        return;

    inputStereoPairs.setBit (pair, stereo);

    if (stereo)
    {
        const bool either = inputEnabled[pair * 2] || inputEnabled[pair * 2 + 1];
        inputEnabled.setBit (pair * 2, either);
        inputEnabled.setBit (pair * 2 + 1, either);
    }

    refreshWaveDeviceList();
}

void DeviceManager::setDefaultWaveOutDevice (const juce::String& deviceID)
{
    if (deviceID == defaultWaveOutID)
        return;

    if (auto* d = findOutputDeviceWithID (deviceID); d != nullptr && d->isEnabled())
    {
        defaultWaveOutID = deviceID;
        engine.getPropertyStorage().setPropertyItem (EngineSetting::defaultWaveDevice,
                                                     currentDeviceTypeName (audioDeviceManager), deviceID);
        refreshWaveDeviceList();
        reloadAllContextDevices();
    }
}

WaveOutputDevice* DeviceManager::getDefaultWaveOutDevice() const
{
    for (auto* d : waveOutputs)
        if (d->getDeviceID() == defaultWaveOutID)
            return d;

    return nullptr;
}

void DeviceManager::repairDefaultDevices()
{
    if (! initialised)
        return;

    if (auto* d = dynamic_cast<WaveOutputDevice*> (findOutputDeviceWithID (defaultWaveOutID)); d == nullptr || ! d->isEnabled())
    {
        for (auto* w : waveOutputs)
        {
            if (w->isEnabled())
            {
                setDefaultWaveOutDevice (w->getDeviceID());
                break;
            }
        }
    }

    if (auto* d = dynamic_cast<MidiOutputDevice*> (findOutputDeviceWithID (defaultMidiOutID)); d == nullptr || ! d->isEnabled())
    {
        for (auto& m : midiOutputs)
        {
            if (m->isEnabled())
            {
                setDefaultMidiOutDevice (m->getDeviceID());
                break;
            }
        }
    }
}

//==============================================================================
void DeviceManager::timerCallback()
{
    applyNewMidiDeviceList();
}

void DeviceManager::armMidiScanTimer()
{
    if (midiScanInterval != 0)
        startTimer (midiScanInterval * 1000);
    else
        stopTimer();
}

void DeviceManager::restartMidiScanSoon()
{
    midiListApplied = false;
    startTimer (5);
}

void DeviceManager::requestMidiRescan()
{
    restartMidiScanSoon();
}

void DeviceManager::setMidiScanInterval (int seconds)
{
    midiScanInterval = seconds;
    engine.getPropertyStorage().setProperty (EngineSetting::midiScanIntervalSeconds, seconds);
    armMidiScanTimer();
}

void DeviceManager::applyNewMidiDeviceList()
{
    QUORVALEN_CRASH_TRACER;
    armMidiScanTimer();

    if (midiSnapshot == nullptr)
        midiSnapshot = std::make_unique<MidiDeviceListSnapshot>();

    auto fresh = std::make_unique<MidiDeviceListSnapshot>();
    auto& storage = engine.getPropertyStorage();

    {
        const auto startMs = juce::Time::currentTimeMillis();
        const auto slowScanLimitMs = 200;

        auto scanStart = juce::Time::getMillisecondCounterHiRes();
        fresh->inputPorts = listMidiInputPorts();
        auto took = (juce::Time::getMillisecondCounterHiRes() - scanStart) / 1000.0;

        if (took * 1000.0 > slowScanLimitMs)
        {
            juce::Logger::writeToLog ("MIDI input scan took " + juce::String (took, 2) + " seconds. Disabling auto-scanning");
            setMidiScanInterval (0);
        }

        scanStart = juce::Time::getMillisecondCounterHiRes();
        fresh->outputPorts = listMidiOutputPorts();
        took = (juce::Time::getMillisecondCounterHiRes() - scanStart) / 1000.0;

        if (took * 1000.0 > slowScanLimitMs)
        {
            juce::Logger::writeToLog ("MIDI output scan took " + juce::String (took, 2) + " seconds. Disabling auto-scanning");
            setMidiScanInterval (0);
        }

        auto byIdentifier = [] (const juce::MidiDeviceInfo& a, const juce::MidiDeviceInfo& b)
        {
            return a.identifier.compare (b.identifier) < 0;
        };

        std::stable_sort (fresh->inputPorts.begin(), fresh->inputPorts.end(), byIdentifier);
        std::stable_sort (fresh->outputPorts.begin(), fresh->outputPorts.end(), byIdentifier);

        const auto elapsedMs = juce::Time::currentTimeMillis() - startMs;

        if (! firstMidiScanDone.exchange (true) || elapsedMs > 100)
            juce::Logger::writeToLog ("MIDI Input devices scanned in: " + graph::getElapsedSecondsText (startMs));

        for (auto& port : fresh->outputPorts)
        {
            auto d = std::make_shared<MidiOutputDevice> (engine, port);
            fresh->outputEnabledFlags.push_back (d->isEnabled());
            fresh->outputs.push_back (std::move (d));
        }
    }

    // Physical and virtual MIDI inputs are made here with the input devices themselves.

    if (midiListApplied && fresh->inputPorts == midiSnapshot->inputPorts && fresh->outputPorts == midiSnapshot->outputPorts)
        return;

    midiListApplied = true;

    const auto newDefaultOut = storage.getProperty (EngineSetting::defaultMidiDevice, {}).toString();
    const auto newDefaultIn = storage.getProperty (EngineSetting::defaultMidiInDevice, {}).toString();
    const bool defaultsUnchanged = newDefaultOut == defaultMidiOutID && newDefaultIn == defaultMidiInID;

    defaultMidiOutID = newDefaultOut;
    defaultMidiInID = newDefaultIn;

    const bool flagsEqual = fresh->outputEnabledFlags == midiSnapshot->outputEnabledFlags;

    // Devices that are still there keep their objects, with their state and open ports.
    for (auto& d : fresh->outputs)
        for (auto& old : midiSnapshot->outputs)
            if (old->getDeviceID() == d->getDeviceID())
                d = old;

    auto finalOutputs = fresh->outputs;
    midiSnapshot = std::move (fresh);

    if (defaultsUnchanged && flagsEqual && finalOutputs == midiOutputs)
        return;

    juce::Logger::writeToLog ("Updating MIDI I/O devices");

    for (auto& d : finalOutputs)
        juce::Logger::writeToLog ("Found MIDI out: " + d->getDeviceID() + " (\"" + d->getName() + "\")"
                                  + (d->isEnabled() ? " (enabled)" : ""));

    for (auto& d : finalOutputs)
    {
        if (d->isEnabled())
        {
            const auto error = d->openDevice();

            if (error.isNotEmpty())
            {
                d->setEnabled (false);
                engine.getUIBehaviour().showWarningMessage (error);
            }
        }
    }

    // The stored flags describe the devices as applied, so that a device disabled
    // because it failed to open and later enabled again counts as a change.
    for (size_t i = 0; i < finalOutputs.size(); ++i)
        midiSnapshot->outputEnabledFlags[i] = finalOutputs[i]->isEnabled();

    {
        const std::shared_lock sl (contextLock);

        for (auto* c : activeContexts)
            c->releaseDeviceList();
    }

    auto previousOutputs = finalOutputs;

    {
        const std::unique_lock sl (contextLock);
        std::swap (midiOutputs, previousOutputs);
    }

    reloadAllContextDevices();

    bool anyOutputEnabled = false;

    for (auto& d : midiOutputs)
    {
        if (d->isEnabled())
            anyOutputEnabled = true;
        else
            d->closeDevice();
    }

    const bool hadEnabledDefaults = storage.getProperty (EngineSetting::hasEnabledMidiDefaultDevs, false);
    storage.setProperty (EngineSetting::hasEnabledMidiDefaultDevs, true);
    storage.flushSettingsToDisk();

    repairDefaultDevices();

    // On an installation's first applied rescan the first MIDI output is switched on.
    if (! anyOutputEnabled && ! hadEnabledDefaults && ! midiOutputs.empty())
        midiOutputs.front()->setEnabled (true);

    // The external controllers hear of the new devices through this change message.
    sendChangeMessage();

    previousOutputs.clear();
}

void DeviceManager::setDefaultMidiOutDevice (const juce::String& deviceID)
{
    if (deviceID == defaultMidiOutID)
        return;

    if (auto* d = findOutputDeviceWithID (deviceID); d != nullptr && d->isEnabled())
    {
        engine.getPropertyStorage().setProperty (EngineSetting::defaultMidiDevice, deviceID);
        restartMidiScanSoon();
        reloadAllContextDevices();
    }
}

MidiOutputDevice* DeviceManager::getMidiOutDevice (int index) const
{
    return juce::isPositiveAndBelow (index, (int) midiOutputs.size()) ? midiOutputs[(size_t) index].get() : nullptr;
}

MidiOutputDevice* DeviceManager::getDefaultMidiOutDevice() const
{
    for (auto& d : midiOutputs)
        if (d->getDeviceID() == defaultMidiOutID)
            return d.get();

    return nullptr;
}

juce::StringArray DeviceManager::getVirtualMidiDeviceNames (Engine& e)
{
    auto names = juce::StringArray::fromTokens (e.getPropertyStorage().getProperty (EngineSetting::virtualmididevices, {}).toString(),
                                                ";", {});

    for (int i = names.size(); --i >= 0;)
        if (names[i].trim().isEmpty())
            names.remove (i);

    names.removeString ("All MIDI Ins");
    names.removeString ("all_midi_in");
    names.insert (0, "all_midi_in");
    return names;
}

void DeviceManager::setVirtualMidiDeviceNames (Engine& e, const juce::StringArray& names)
{
    e.getPropertyStorage().setProperty (EngineSetting::virtualmididevices, names.joinIntoString (";"));
}

juce::String DeviceManager::createVirtualMidiDevice (const juce::String& name)
{
    auto names = getVirtualMidiDeviceNames (engine);

    if (names.contains (name))
    {
        const auto error = TRANS ("Name is already in use!");
        return error.isNotEmpty() ? error : juce::String ("Unknown Error");
    }

    names.add (name);
    setVirtualMidiDeviceNames (engine, names);
    restartMidiScanSoon();
    return {};
}

//==============================================================================
juce::Array<EditPlaybackContext*> DeviceManager::getActiveContexts()
{
    const std::shared_lock lock (contextLock);
    return activeContexts;
}

bool DeviceManager::processContexts (float* const* outputs, int numOutputs, int numSamples)
{
    // The audio thread never waits for the lock: a block that meets a change of the
    // device lists or of the registered contexts leaves the contexts out.
    const std::shared_lock lock (contextLock, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    for (auto* c : activeContexts)
        c->nextBlockStarted();

    // The wave inputs receive the block's input here once they exist.

    clearChannels (outputs, numOutputs, numSamples, true);

    for (auto* c : activeContexts)
        c->renderNextBlock (outputs, numOutputs, numSamples);

    return true;
}

//==============================================================================
OutputDevice* DeviceManager::findOutputDeviceWithID (const juce::String& id) const
{
    for (auto* d : waveOutputs)
        if (d->getDeviceID() == id)
            return d;

    for (auto& d : midiOutputs)
        if (d->getDeviceID() == id)
            return d.get();

    return nullptr;
}

OutputDevice* DeviceManager::findOutputDeviceWithName (const juce::String& name) const
{
    for (auto* d : waveOutputs)
        if (d->getName() == name)
            return d;

    for (auto& d : midiOutputs)
        if (d->getName() == name)
            return d.get();

    return nullptr;
}

OutputDevice* DeviceManager::findOutputDeviceForID (const juce::String& id) const
{
    if (id == defaultAudioOutAlias)
        return getDefaultWaveOutDevice();

    if (id == defaultMidiOutAlias)
        return getDefaultMidiOutDevice();

    return findOutputDeviceWithID (id);
}

juce::Array<OutputDevice*> DeviceManager::getOutputDevices() const
{
    juce::Array<OutputDevice*> all;

    for (auto* d : waveOutputs)
        all.add (d);

    for (auto& d : midiOutputs)
        all.add (d.get());

    return all;
}

juce::String DeviceManager::getDefaultAudioOutAlias (bool translated)
{
    return translated ? "(" + TRANS ("Default audio output") + ")" : juce::String (defaultAudioOutAlias);
}

juce::String DeviceManager::getDefaultMidiOutAlias (bool translated)
{
    return translated ? "(" + TRANS ("Default MIDI output") + ")" : juce::String (defaultMidiOutAlias);
}

//==============================================================================
void DeviceManager::reloadAllContextDevices()
{
    const std::shared_lock sl (contextLock);

    for (auto* c : activeContexts)
        c->reloadDevices();
}

void DeviceManager::updateContextThreadCounts()
{
    const juce::ScopedLock callbackLock (audioDeviceManager.getAudioCallbackLock());
    const std::shared_lock sl (contextLock);

    for (auto* c : activeContexts)
        c->setNumThreads();
}

} // namespace quorvalen::engine
