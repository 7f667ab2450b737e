#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/FakeAudioDevice.h"
#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/TransportControl.h"
#include "engine/model/edit/Edit.h"

#include <cmath>
#include <limits>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Engine policy whose only audio device type is a fake one; it can also describe
        the wave devices itself. */
    struct FakeDeviceBehaviour : public EngineBehaviour
    {
        explicit FakeDeviceBehaviour (FakeDeviceConfig& c) : config (c) {}

        bool shouldCreateDefaultAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
        {
            types.add (new FakeAudioIODeviceType (config));
            return false;
        }

        bool providesWaveDeviceDescriptions() override     { return ! ownOutputs.empty(); }

        void fillWaveDeviceDescriptions (std::vector<WaveDeviceSpec>& specs, juce::AudioIODevice*, bool isInput) override
        {
            if (! isInput)
                specs = ownOutputs;
        }

        FakeDeviceConfig& config;
        std::vector<WaveDeviceSpec> ownOutputs;
    };

    /** An engine that opens a fake audio device at start-up and finds the MIDI ports
        the test lists. Settings written before start() are there when the engine starts. */
    struct DeviceFixture
    {
        ScopedTempFolder temp;
        FakeDeviceConfig config;
        juce::Array<juce::MidiDeviceInfo> midiOutPorts;
        RecordingUIBehaviour* ui = nullptr;
        std::unique_ptr<Engine> engine;

        void writeSetting (EngineSetting s, juce::StringRef item, const juce::XmlElement& xml)
        {
            TestPropertyStorage storage (temp.folder);
            storage.setXmlPropertyItem (s, item, xml);
            storage.flushSettingsToDisk();
        }

        std::vector<WaveDeviceSpec> behaviourOutputs;

        DeviceManager& start()
        {
            ui = new RecordingUIBehaviour();
            auto behaviour = std::make_unique<FakeDeviceBehaviour> (config);
            behaviour->ownOutputs = behaviourOutputs;
            engine = std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder),
                                               std::unique_ptr<UIBehaviour> (ui), std::move (behaviour));
            auto& dm = engine->getDeviceManager();
            dm.listMidiInputPorts = [] { return juce::Array<juce::MidiDeviceInfo>(); };
            dm.listMidiOutputPorts = [this] { return midiOutPorts; };
            return dm;
        }

        /** Starts the engine and waits until the device is prepared and its wave devices exist. */
        DeviceManager& startAndSettle()
        {
            auto& dm = start();
            REQUIRE (dm.audioDeviceManager.getCurrentAudioDevice() != nullptr);
            REQUIRE (pumpUntil ([&] { return ! dm.isWaitingForDevicePrepare() && dm.getNumWaveOutDevices() > 0; }));
            dm.handleUpdateNowIfNeeded();
            return dm;
        }
    };

    /** A block of channels the test fills and reads. */
    struct Block
    {
        Block (int numChannels, int numSamples, float fill)
            : buffer (numChannels, numSamples)
        {
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), fill, numSamples);
        }

        void run (DeviceManager& dm, int numInputs = 0)
        {
            juce::AudioBuffer<float> ins (juce::jmax (1, numInputs), buffer.getNumSamples());
            ins.clear();
            dm.audioDeviceIOCallbackWithContext (ins.getArrayOfReadPointers(), numInputs,
                                                 buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                                 buffer.getNumSamples(), {});
        }

        bool isSilent() const
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int s = 0; s < buffer.getNumSamples(); ++s)
                    if (buffer.getSample (c, s) != 0.0f || std::signbit (buffer.getSample (c, s)))
                        return false;

            return true;
        }

        juce::AudioBuffer<float> buffer;
    };

    std::vector<juce::String> namesOf (const std::vector<WaveDeviceSpec>& specs)
    {
        std::vector<juce::String> names;

        for (auto& s : specs)
            names.push_back (s.name);

        return names;
    }
}

//==============================================================================
TEST_CASE ("Wave devices: channels grouped into mono and stereo devices")
{
    WaveChannelChoices allOn;
    allOn.inputEnabled.setRange (0, 256, true);
    allOn.outputEnabled.setRange (0, 256, true);

    SUBCASE ("a two-channel device gets numbered names, inputs mono and outputs a pair")
    {
        const auto ins = buildWaveDeviceDescriptions ({ "Mic", "Line" }, true, allOn);
        REQUIRE (ins.size() == 2);
        CHECK (ins[0] == WaveDeviceSpec { "Input 1", { { 0, 1 } }, true });
        CHECK (ins[1] == WaveDeviceSpec { "Input 2", { { 1, 1 } }, true });

        const auto outs = buildWaveDeviceDescriptions ({ "Mic", "Line" }, false, allOn);
        REQUIRE (outs.size() == 1);
        CHECK (outs[0] == WaveDeviceSpec { "Output 1 + 2", { { 0, 1 }, { 1, 2 } }, true });
    }

    SUBCASE ("four outputs make two pairs, three make a pair and a mono output")
    {
        const auto four = buildWaveDeviceDescriptions ({ "Out 1", "Out 2", "Out 3", "Out 4" }, false, allOn);
        REQUIRE (four.size() == 2);
        CHECK (four[0] == WaveDeviceSpec { "Out 1 + 2", { { 0, 1 }, { 1, 2 } }, true });
        CHECK (four[1] == WaveDeviceSpec { "Out 3 + 4", { { 2, 1 }, { 3, 2 } }, true });

        const auto three = buildWaveDeviceDescriptions ({ "A", "B", "C" }, false, allOn);
        REQUIRE (three.size() == 2);
        CHECK (three[0].channels == std::vector<DeviceChannel> { { 0, 1 }, { 1, 2 } });
        CHECK (three[1] == WaveDeviceSpec { "C", { { 2, 1 } }, true });
    }

    SUBCASE ("mono and stereo pair choices, and the enabled bits of each device")
    {
        WaveChannelChoices c;
        c.outputEnabled.setBit (1);        // one channel of the first pair enables the pair
        c.outputEnabled.setBit (3);        // only the right channel of a split pair
        c.outputMonoPairs.setBit (1);      // channels 2 and 3 are two mono outputs
        c.inputStereoPairs.setBit (0);     // inputs 0 and 1 are one stereo input
        c.inputEnabled.setBit (2);

        const auto outs = buildWaveDeviceDescriptions ({ "o1", "o2", "o3", "o4" }, false, c);
        REQUIRE (outs.size() == 3);
        CHECK (outs[0].enabled);
        CHECK (outs[1] == WaveDeviceSpec { "o3", { { 2, 1 } }, false });
        CHECK (outs[2] == WaveDeviceSpec { "o4", { { 3, 1 } }, true });

        const auto ins = buildWaveDeviceDescriptions ({ "i1", "i2", "i3" }, true, c);
        CHECK (namesOf (ins) == std::vector<juce::String> { "i1 + 2", "i3" });
        CHECK (! ins[0].enabled);
        CHECK (ins[1].enabled);
    }
}

TEST_CASE ("Wave devices: names of stereo pairs")
{
    struct Case { const char* left; const char* right; const char* expected; };
    const Case cases[] = {
        { "Built-in (Left)", "Built-in (Right)", "Built-in (Left + Right)" },
        { "Mic (1)", "Mic (2)", "Mic (1 + 2)" },
        { "Line (A)", "Aux (B)", "Line (A) + Aux (B)" },
        { "Line ()", "Line (B)", "Line () + Line (B)" },
        { "Out 3", "Out 4", "Out 3 + 4" },
        { "Input 9", "Input 10", "Input 9 + 10" },
        { "Out 3", "Aux 4", "Out 3 + Aux 4" },
        { "Left", "Right", "Left + Right" },
        { "", "", " + " },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.left);
        CHECK (getStereoPairName (c.left, c.right) == c.expected);
    }

    CHECK (describeChannelList ({ { 0, 1 }, { 1, 2 } }) == "0 (L), 1 (R)");
}

//==============================================================================
TEST_CASE ("Device manager: silence until the device is prepared, then blocks advance the stream time")
{
    DeviceFixture f;
    f.config.bufferSize = 256;
    f.config.sampleRate = 48000.0;
    f.config.outputLatency = 480;
    auto& dm = f.start();

    // The device has started but the prepare step has not run on the message thread yet.
    REQUIRE (dm.isWaitingForDevicePrepare());
    Block early (4, 256, 0.5f);
    early.run (dm);
    CHECK (early.isSilent());
    CHECK (dm.getCurrentStreamTime() == 0.0);

    REQUIRE (pumpUntil ([&] { return ! dm.isWaitingForDevicePrepare(); }));
    CHECK (dm.getBlockSize() == 256);
    CHECK (dm.getSampleRate() == 48000.0);
    CHECK (dm.getBlockSizeMs() == doctest::Approx (256.0 * 1000.0 / 48000.0));
    CHECK (dm.getOutputLatencySeconds() == doctest::Approx (0.01));

    Block b (4, 256, 0.5f);
    b.run (dm);
    CHECK (b.isSilent());
    CHECK (dm.getCurrentStreamTime() == doctest::Approx (256.0 / 48000.0));

    // A stop and a restart silence the callback again until the next prepare step,
    // which starts the stream time from 0.
    dm.audioDeviceManager.closeAudioDevice();
    CHECK (dm.isWaitingForDevicePrepare());
    dm.audioDeviceManager.restartLastAudioDevice();
    REQUIRE (dm.audioDeviceManager.getCurrentAudioDevice() != nullptr);
    CHECK (dm.getCurrentStreamTime() == 0.0);
    REQUIRE (pumpUntil ([&] { return ! dm.isWaitingForDevicePrepare(); }));
}

TEST_CASE ("Device manager: a block longer than the device's block size is processed in chunks")
{
    struct Case { int numSamples; int expectedChunks; };
    const Case cases[] = { { 64, 1 }, { 256, 1 }, { 768, 3 }, { 640, 3 }, { 257, 2 } };

    DeviceFixture f;
    auto& dm = f.startAndSettle();

    for (auto& c : cases)
    {
        CAPTURE (c.numSamples);
        const auto runsBefore = dm.getBlockStatistics().numRuns;
        const auto timeBefore = dm.getCurrentStreamTime();

        // Non-finite values everywhere: only chunks that cover the whole block at the
        // right offsets leave every sample cleared.
        Block b (4, c.numSamples, std::numeric_limits<float>::quiet_NaN());
        b.run (dm, 2);

        CHECK (b.isSilent());
        CHECK (dm.getBlockStatistics().numRuns - runsBefore == c.expectedChunks);
        CHECK (dm.getCurrentStreamTime() - timeBefore == doctest::Approx (c.numSamples / 48000.0));
    }

    dm.clearBlockStatistics();
    Block b (4, 256, 0.0f);
    b.run (dm);
    CHECK (dm.getBlockStatistics().numRuns == 1);
}

TEST_CASE ("Device manager: the audio callback allocates nothing")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    dm.setHardClipOutputs (true);

    juce::AudioBuffer<float> ins (2, 1024), outs (4, 1024);
    ins.clear();
    outs.clear();

    const auto before = allocationCount().load();

    {
        ScopedAllocationCounting counting;

        for (int numSamples : { 256, 1000, 64 })
            dm.audioDeviceIOCallbackWithContext (ins.getArrayOfReadPointers(), 2, outs.getArrayOfWritePointers(), 4,
                                                 numSamples, {});

        dm.clearBlockStatistics();
        dm.audioDeviceIOCallbackWithContext (ins.getArrayOfReadPointers(), 2, outs.getArrayOfWritePointers(), 4, 256, {});
    }

    CHECK (allocationCount().load() == before);
    CHECK (dm.getBlockStatistics().numRuns == 1);
}

TEST_CASE ("Device manager: an overloaded block mutes the next one, then processing resumes")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();

    std::atomic<double> load { 1.0 };
    dm.setCpuLoadSourceForTesting ([&] { return load.load(); });

    auto runBlock = [&]
    {
        const auto before = dm.getCurrentStreamTime();
        Block b (4, 256, 0.25f);
        b.run (dm);
        CHECK (b.isSilent());
        return dm.getCurrentStreamTime() > before;
    };

    CHECK (runBlock());                         // measured at full load
    CHECK (dm.getCpuUsage() == 1.0);
    load = 0.2;
    CHECK (! runBlock());                       // muted: no time passes
    CHECK (dm.getCpuUsage() == doctest::Approx (0.9));
    CHECK (runBlock());
    CHECK (dm.getCpuUsage() == doctest::Approx (0.2));

    // A measured load outside 0..1 is limited.
    load = -3.0;
    CHECK (runBlock());
    CHECK (dm.getCpuUsage() == 0.0);

    // A limit of 5 switches the muting off.
    dm.setCpuLimitBeforeMuting (5.0);
    load = 1.0;
    CHECK (runBlock());
    CHECK (runBlock());
}

TEST_CASE ("Device manager: output sanitising and hard clipping act on active channels only")
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto denormal = std::numeric_limits<float>::denorm_min() * 8.0f;
    const auto smallestNormal = std::numeric_limits<float>::min();

    const float input[] = { nan, -inf, inf, denormal, -denormal, -0.0f, smallestNormal, 0.5f, -1.5f, 1.5f };
    const float sanitised[] = { 0, 0, 0, 0, 0, 0, smallestNormal, 0.5f, -1.5f, 1.5f };
    constexpr int n = (int) std::size (input);

    juce::AudioBuffer<float> buffer (3, n);

    for (int c = 0; c < 3; ++c)
        buffer.copyFrom (c, 0, input, n);

    juce::BigInteger active;
    active.setBit (0);
    active.setBit (2);

    DeviceManager::sanitiseOutputChannels (buffer.getArrayOfWritePointers(), 3, n, active);

    for (int s = 0; s < n; ++s)
    {
        CAPTURE (s);
        CHECK (buffer.getSample (0, s) == sanitised[s]);
        CHECK (buffer.getSample (2, s) == sanitised[s]);
        CHECK (std::memcmp (buffer.getReadPointer (1) + s, input + s, sizeof (float)) == 0);
    }

    CHECK (! std::signbit (buffer.getSample (0, 5)));     // -0.0 leaves as +0.0

    CHECK (DeviceManager::clipOutputChannels (buffer.getArrayOfWritePointers(), 3, n, active));
    CHECK (buffer.getSample (0, 8) == -1.0f);
    CHECK (buffer.getSample (2, 9) == 1.0f);
    CHECK (buffer.getSample (1, 9) == 1.5f);
    CHECK (buffer.getSample (0, 7) == 0.5f);

    // Nothing out of range: nothing reported.
    CHECK (! DeviceManager::clipOutputChannels (buffer.getArrayOfWritePointers(), 3, n, active));
}

//==============================================================================
TEST_CASE ("Device manager: wave outputs are rebuilt from the device and the stored channel choices")
{
    DeviceFixture f;

    SUBCASE ("no stored choices: every channel on, outputs in stereo pairs")
    {
        auto& dm = f.startAndSettle();
        REQUIRE (dm.getNumWaveOutDevices() == 2);
        CHECK (dm.getWaveOutDevice (0)->getName() == "Out 1 + 2");
        CHECK (dm.getWaveOutDevice (1)->getName() == "Out 3 + 4");
        CHECK (dm.getWaveOutDevice (0)->isEnabled());
        CHECK (dm.getWaveDeviceSnapshot()->inputs.size() == 2);
        CHECK (dm.getWaveDeviceSnapshot()->deviceName == "Fake Device");
        CHECK (dm.activeOutputChannels.toString (2) == "1111");

        // The first enabled output became the default, stored for the device type.
        CHECK (dm.getDefaultWaveOutID() == dm.getWaveOutDevice (0)->getDeviceID());
        CHECK (dm.findOutputDeviceForID ("(default audio output)") == dm.getWaveOutDevice (0));
        CHECK (f.engine->getPropertyStorage().getPropertyItem (EngineSetting::defaultWaveDevice, "Fake").toString()
                 == dm.getWaveOutDevice (0)->getDeviceID());

        // The choices are saved for the device type.
        auto saved = f.engine->getPropertyStorage().getXmlPropertyItem (EngineSetting::audiosettings, "Fake");
        REQUIRE (saved != nullptr);
        CHECK (saved->getStringAttribute ("monoChansOut") == "0");
    }

    SUBCASE ("stored enabled bits 101: channel 0 enables its pair, channel 2 the other pair")
    {
        juce::XmlElement xml ("AUDIODEVICE");
        xml.setAttribute ("outEnabled", "101");
        f.writeSetting (EngineSetting::audiosettings, "Fake", xml);

        auto& dm = f.startAndSettle();
        REQUIRE (dm.getNumWaveOutDevices() == 2);
        CHECK (dm.getWaveOutDevice (0)->isEnabled());
        CHECK (dm.getWaveOutDevice (1)->isEnabled());
        CHECK (dm.outputEnabled.toString (2) == "1111");
        CHECK (dm.inputEnabled.countNumberOfSetBits() == 256);
    }

    SUBCASE ("stored mono pair and disabled channels")
    {
        juce::XmlElement xml ("AUDIODEVICE");
        xml.setAttribute ("outEnabled", "1000");
        xml.setAttribute ("monoChansOut", "10");
        f.writeSetting (EngineSetting::audiosettings, "Fake", xml);

        auto& dm = f.startAndSettle();
        REQUIRE (dm.getNumWaveOutDevices() == 3);
        CHECK (! dm.getWaveOutDevice (0)->isEnabled());
        CHECK (! dm.getWaveOutDevice (1)->isEnabled());
        CHECK (dm.getWaveOutDevice (2)->isEnabled());
        CHECK (dm.getWaveOutDevice (2)->getName() == "Out 4");
        CHECK (dm.activeOutputChannels.toString (2) == "1000");
        CHECK (dm.getDefaultWaveOutID() == dm.getWaveOutDevice (2)->getDeviceID());
    }
}

TEST_CASE ("Device manager: a host that describes the wave devices itself")
{
    DeviceFixture f;
    f.behaviourOutputs = { { "Main", { { 2, 1 }, { 3, 2 } }, true }, { "Aux", { { 0, 1 } }, false } };
    auto& dm = f.startAndSettle();

    REQUIRE (dm.getNumWaveOutDevices() == 2);
    CHECK (dm.getWaveOutDevice (0)->getName() == "Main");
    CHECK (! dm.getWaveOutDevice (1)->isEnabled());
    CHECK (dm.activeOutputChannels.toString (2) == "1100");
    CHECK (dm.getWaveDeviceSnapshot()->inputs.empty());

    // The per-device channel choices are neither written nor read.
    CHECK (f.engine->getPropertyStorage().getXmlPropertyItem (EngineSetting::audiosettings, "Fake") == nullptr);
}

TEST_CASE ("Device manager: without a device the prepare step leaves the callback silent")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& dm = engine->getDeviceManager();
    REQUIRE (dm.audioDeviceManager.getCurrentAudioDevice() == nullptr);

    // The wave rebuild that start-up asked for runs the pending prepare step first.
    dm.audioDeviceAboutToStart (nullptr);
    REQUIRE (dm.isUpdatePending());
    dm.handleUpdateNowIfNeeded();
    REQUIRE (dm.getWaveDeviceSnapshot() != nullptr);

    CHECK (dm.isWaitingForDevicePrepare());
    Block b (2, 128, 0.5f);
    b.run (dm);
    CHECK (b.isSilent());
    CHECK (dm.getCurrentStreamTime() == 0.0);

    // The wave rebuild without a device: no outputs, a usable sample rate.
    CHECK (dm.getNumWaveOutDevices() == 0);
    CHECK (dm.getWaveDeviceSnapshot()->deviceName.isEmpty());
    CHECK (dm.getSampleRate() == 44100.0);
}

TEST_CASE ("Device manager: only a changed wave device description triggers a rebuild")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    auto* first = dm.getWaveOutDevice (0);

    dm.refreshWaveDeviceList();
    dm.refreshWaveDeviceList();
    CHECK (! dm.isUpdatePending());
    CHECK (dm.getWaveOutDevice (0) == first);

    // Splitting the first pair gives three outputs.
    dm.setOutputPairStereo (1, false);
    CHECK (dm.isUpdatePending());
    dm.handleUpdateNowIfNeeded();
    REQUIRE (dm.getNumWaveOutDevices() == 3);
    CHECK (dm.getWaveOutDevice (0)->getName() == "Out 1");

    // Asking for the state it is in changes nothing.
    dm.setOutputPairStereo (0, false);
    CHECK (! dm.isUpdatePending());

    // Joining the pair again enables both channels when one of them was on.
    dm.getWaveOutDevice (1)->setEnabled (false);
    dm.handleUpdateNowIfNeeded();
    CHECK (! dm.outputEnabled[1]);
    dm.setOutputPairStereo (0, true);
    dm.handleUpdateNowIfNeeded();
    REQUIRE (dm.getNumWaveOutDevices() == 2);
    CHECK (dm.getWaveOutDevice (0)->isEnabled());
    CHECK (dm.outputEnabled[0]);
    CHECK (dm.outputEnabled[1]);
}

TEST_CASE ("Audio output: enabling switches the device's channels in the device manager")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    auto* pair = dm.getWaveOutDevice (1);
    REQUIRE (pair->isStereoPair());

    pair->setEnabled (false);
    CHECK (! dm.outputEnabled[2]);
    CHECK (! dm.outputEnabled[3]);
    CHECK (dm.outputEnabled[1]);
    CHECK (dm.isUpdatePending());

    // Disabling again changes nothing and rebuilds nothing.
    dm.handleUpdateNowIfNeeded();
    REQUIRE (dm.getNumWaveOutDevices() == 2);
    dm.getWaveOutDevice (1)->setEnabled (false);
    CHECK (! dm.isUpdatePending());
    CHECK (dm.activeOutputChannels.toString (2) == "11");

    dm.getWaveOutDevice (1)->setEnabled (true);
    dm.handleUpdateNowIfNeeded();
    CHECK (dm.activeOutputChannels.toString (2) == "1111");
    CHECK (dm.getWaveOutDevice (1)->isEnabled());
}

TEST_CASE ("Device manager: channel choices and the default output survive a restart")
{
    DeviceFixture f;

    {
        auto& dm = f.startAndSettle();
        dm.setOutputPairStereo (2, false);
        dm.handleUpdateNowIfNeeded();
        REQUIRE (dm.getNumWaveOutDevices() == 3);
        dm.getWaveOutDevice (1)->setEnabled (false);
        dm.handleUpdateNowIfNeeded();
        dm.setDefaultWaveOutDevice (dm.getWaveOutDevice (2)->getDeviceID());
        dm.handleUpdateNowIfNeeded();
        f.engine.reset();
    }

    auto& dm = f.startAndSettle();
    REQUIRE (dm.getNumWaveOutDevices() == 3);
    CHECK (dm.getWaveOutDevice (0)->getName() == "Out 1 + 2");
    CHECK (dm.getWaveOutDevice (1)->getName() == "Out 3");
    CHECK (! dm.getWaveOutDevice (1)->isEnabled());
    CHECK (dm.getWaveOutDevice (2)->isEnabled());
    CHECK (dm.getDefaultWaveOutID() == dm.getWaveOutDevice (2)->getDeviceID());
    CHECK (dm.activeOutputChannels.toString (2) == "1011");
}

TEST_CASE ("Device manager: stereo inputs are chosen per pair")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    REQUIRE (dm.getWaveDeviceSnapshot()->inputs.size() == 2);

    dm.inputEnabled.setBit (1, false);
    dm.setInputPairStereo (0, true);
    REQUIRE (dm.getWaveDeviceSnapshot()->inputs.size() == 1);
    CHECK (dm.getWaveDeviceSnapshot()->inputs[0].name == "Input 1 + 2");
    CHECK (dm.inputEnabled[1]);

    dm.handleUpdateNowIfNeeded();
    dm.setInputPairStereo (0, true);
    CHECK (! dm.isUpdatePending());

    dm.setInputPairStereo (1, false);
    CHECK (dm.getWaveDeviceSnapshot()->inputs.size() == 2);
}

TEST_CASE ("Device manager: the default wave output is only moved to an existing enabled output")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    auto* first = dm.getWaveOutDevice (0);
    auto* second = dm.getWaveOutDevice (1);
    REQUIRE (dm.getDefaultWaveOutID() == first->getDeviceID());

    dm.setDefaultWaveOutDevice ("out_nothing");
    CHECK (dm.getDefaultWaveOutID() == first->getDeviceID());

    dm.setDefaultWaveOutDevice (second->getDeviceID());
    CHECK (dm.getDefaultWaveOutID() == second->getDeviceID());
    CHECK (f.engine->getPropertyStorage().getPropertyItem (EngineSetting::defaultWaveDevice, "Fake").toString() == second->getDeviceID());

    // Disabling the default output moves the default to the first enabled one.
    const auto secondID = second->getDeviceID();
    const auto firstID = first->getDeviceID();
    second->setEnabled (false);
    dm.handleUpdateNowIfNeeded();
    CHECK (dm.getDefaultWaveOutID() == firstID);

    dm.setDefaultWaveOutDevice (secondID);
    CHECK (dm.getDefaultWaveOutID() == firstID);
}

TEST_CASE ("Device manager: restoring defaults resets the chosen groups of settings")
{
    DeviceFixture f;
    auto& dm = f.startAndSettle();
    auto& storage = f.engine->getPropertyStorage();

    dm.getWaveOutDevice (0)->setReversed (true);
    storage.setProperty (EngineSetting::use64Bit, true);
    storage.setProperty (EngineSetting::maxLatency, 20.0);

    dm.restoreDefaults (false, false, true, true, true);

    CHECK ((double) storage.getProperty (EngineSetting::maxLatency) == 5.0);
    CHECK ((double) storage.getProperty (EngineSetting::lowLatencyBuffer) == (double) 5.8f);
    CHECK ((int) storage.getProperty (EngineSetting::cpu) == EngineBehaviour::getNumLogicalCpus());
    CHECK (! (bool) storage.getProperty (EngineSetting::use64Bit, true));
    CHECK (! dm.getWaveOutDevice (0)->isReversed());
    CHECK (dm.audioDeviceManager.getCurrentAudioDevice() != nullptr);
}

//==============================================================================
TEST_CASE ("MIDI devices: virtual device names")
{
    struct Case { const char* stored; std::vector<juce::String> expected; };
    const Case cases[] = {
        { "", { "all_midi_in" } },
        { "All MIDI Ins;;Drums;all_midi_in", { "all_midi_in", "Drums" } },
        { "Keys; ;Pads", { "all_midi_in", "Keys", "Pads" } },
    };

    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);

    for (auto& c : cases)
    {
        CAPTURE (c.stored);
        engine->getPropertyStorage().setProperty (EngineSetting::virtualmididevices, c.stored);
        const auto names = DeviceManager::getVirtualMidiDeviceNames (*engine);
        CHECK (std::vector<juce::String> (names.begin(), names.end()) == c.expected);
    }

    auto& dm = engine->getDeviceManager();
    engine->getPropertyStorage().setProperty (EngineSetting::virtualmididevices, "Keys");

    CHECK (dm.createVirtualMidiDevice ("Keys") == "Name is already in use!");
    CHECK (engine->getPropertyStorage().getProperty (EngineSetting::virtualmididevices).toString() == "Keys");

    CHECK (dm.createVirtualMidiDevice ("Pads").isEmpty());
    CHECK (engine->getPropertyStorage().getProperty (EngineSetting::virtualmididevices).toString() == "all_midi_in;Keys;Pads");
}

TEST_CASE ("MIDI devices: a rescan keeps existing outputs and applies only changes")
{
    DeviceFixture f;
    f.midiOutPorts = { juce::MidiDeviceInfo ("Synth B", "port-b"), juce::MidiDeviceInfo ("Synth A", "port-a") };

    // Stored as disabled, so the rescans do not try to open the ports.
    juce::XmlElement off ("SETTINGS");
    off.setAttribute ("enabled", 0);
    f.writeSetting (EngineSetting::midiout, "Synth A", off);
    f.writeSetting (EngineSetting::midiout, "Synth B", off);
    {
        TestPropertyStorage storage (f.temp.folder);
        storage.setProperty (EngineSetting::hasEnabledMidiDefaultDevs, true);
        storage.flushSettingsToDisk();
    }

    auto& dm = f.start();
    dm.applyNewMidiDeviceList();

    REQUIRE (dm.getNumMidiOutDevices() == 2);
    auto* a = dm.getMidiOutDevice (0);
    auto* b = dm.getMidiOutDevice (1);
    CHECK (a->getName() == "Synth A");          // sorted by identifier
    CHECK (b->getName() == "Synth B");
    CHECK (! a->isEnabled());

    // Same ports: the same objects, nothing logged beyond the scan itself.
    {
        ScopedLogCapture log;
        dm.applyNewMidiDeviceList();
        CHECK (! log.getLines().contains ("Updating MIDI I/O devices"));
    }
    CHECK (dm.getMidiOutDevice (0) == a);

    // A port goes: its device goes; the other stays the same object.
    f.midiOutPorts = { juce::MidiDeviceInfo ("Synth B", "port-b") };
    dm.applyNewMidiDeviceList();
    REQUIRE (dm.getNumMidiOutDevices() == 1);
    CHECK (dm.getMidiOutDevice (0) == b);

    // It comes back: a new object with the same ID.
    const auto idOfA = OutputDevice::makeDeviceID ("MIDI Output", "port-a");
    f.midiOutPorts = { juce::MidiDeviceInfo ("Synth A", "port-a"), juce::MidiDeviceInfo ("Synth B", "port-b") };
    dm.applyNewMidiDeviceList();
    REQUIRE (dm.getNumMidiOutDevices() == 2);
    CHECK (dm.getMidiOutDevice (0)->getDeviceID() == idOfA);
    CHECK (dm.getMidiOutDevice (1) == b);
    CHECK (dm.findOutputDeviceWithName ("Synth B") == b);
    CHECK (dm.findOutputDeviceWithID (idOfA) == dm.getMidiOutDevice (0));
}

TEST_CASE ("MIDI devices: an output that cannot be opened is disabled and the error shown")
{
    DeviceFixture f;
    f.midiOutPorts = { juce::MidiDeviceInfo ("Ghost", "no-such-port") };
    auto& dm = f.start();

    dm.applyNewMidiDeviceList();
    REQUIRE (dm.getNumMidiOutDevices() == 1);
    auto* ghost = dm.getMidiOutDevice (0);
    CHECK (! ghost->isPortOpen());
    CHECK (f.ui->messages.contains ("Couldn't open device"));
    CHECK ((bool) f.engine->getPropertyStorage().getProperty (EngineSetting::hasEnabledMidiDefaultDevs, false));

    // The first applied rescan of an installation switched the first output on again;
    // the rescan that follows finds it failing once more, and no later rescan
    // switches it on.
    CHECK (ghost->isEnabled());
    dm.applyNewMidiDeviceList();
    CHECK (! ghost->isEnabled());
    dm.requestMidiRescan();
    dm.applyNewMidiDeviceList();
    CHECK (! ghost->isEnabled());
}

TEST_CASE ("MIDI devices: the scan interval arms the periodic rescans")
{
    DeviceFixture f;
    auto& dm = f.start();
    CHECK (dm.getMidiScanIntervalSeconds() == 4);

    dm.setMidiScanInterval (0);
    CHECK ((int) f.engine->getPropertyStorage().getProperty (EngineSetting::midiScanIntervalSeconds) == 0);

    // A port scan slower than 0.2 s switches the periodic rescans off for good.
    dm.setMidiScanInterval (4);
    dm.listMidiOutputPorts = [] { juce::Thread::sleep (250); return juce::Array<juce::MidiDeviceInfo>(); };
    dm.applyNewMidiDeviceList();
    CHECK (dm.getMidiScanIntervalSeconds() == 0);
    CHECK ((int) f.engine->getPropertyStorage().getProperty (EngineSetting::midiScanIntervalSeconds) == 0);
}

TEST_CASE ("MIDI devices: the default MIDI output")
{
    DeviceFixture f;
    f.midiOutPorts = { juce::MidiDeviceInfo ("Port", "") };     // nothing to open: the output stays enabled
    auto& dm = f.start();
    dm.applyNewMidiDeviceList();

    REQUIRE (dm.getNumMidiOutDevices() == 1);
    auto* port = dm.getMidiOutDevice (0);
    CHECK (port->isEnabled());

    // The first enabled output was made the default; the rescan that follows takes it over.
    CHECK (f.engine->getPropertyStorage().getProperty (EngineSetting::defaultMidiDevice).toString() == port->getDeviceID());
    REQUIRE (pumpUntil ([&] { return dm.getDefaultMidiOutID() == port->getDeviceID(); }));
    CHECK (dm.findOutputDeviceForID ("(default MIDI output)") == port);
    CHECK (dm.getDefaultMidiOutDevice() == port);

    dm.setDefaultMidiOutDevice ("out_unknown");
    CHECK (f.engine->getPropertyStorage().getProperty (EngineSetting::defaultMidiDevice).toString() == port->getDeviceID());
}

TEST_CASE ("Device manager: default output aliases")
{
    CHECK (DeviceManager::getDefaultAudioOutAlias (false) == "(default audio output)");
    CHECK (DeviceManager::getDefaultMidiOutAlias (false) == "(default MIDI output)");
    CHECK (DeviceManager::getDefaultAudioOutAlias (true) == "(Default audio output)");
    CHECK (DeviceManager::getDefaultMidiOutAlias (true) == "(Default MIDI output)");
}

TEST_CASE ("Low-latency monitoring switches the device's buffer size and playback goes on")
{
    DeviceFixture f;
    f.config.availableBufferSizes = { 64, 256, 512 };
    f.startAndSettle();

    auto edit = Edit::createEdit (Edit::Options (*f.engine, Edit::editing));
    auto* transport = edit->getTransport();
    REQUIRE (transport != nullptr);
    transport->play (false);
    REQUIRE (transport->isPlaying());

    auto& adm = f.engine->getDeviceManager().audioDeviceManager;
    REQUIRE (adm.getCurrentAudioDevice()->getCurrentBufferSizeSamples() == 256);

    // 1 ms at 48 kHz asks for 48 samples: the smallest offered size that holds it.
    f.engine->getPropertyStorage().setProperty (EngineSetting::lowLatencyBuffer, 1.0);
    edit->setLowLatencyMonitoring (true, {});
    CHECK (adm.getCurrentAudioDevice()->getCurrentBufferSizeSamples() == 64);
    CHECK (transport->isPlaying());
    CHECK (transport->getCurrentPlaybackContext() != nullptr);

    // Switching off goes back to the size from before.
    edit->setLowLatencyMonitoring (false, {});
    CHECK (adm.getCurrentAudioDevice()->getCurrentBufferSizeSamples() == 256);
    CHECK (transport->isPlaying());

    transport->stop (false, false);
}
