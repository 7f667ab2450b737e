#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/AudioTrackClipFixture.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/model/tracks/TrackOutput.h"
#include "engine/playback/devices/DeviceManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;
namespace graph = quorvalen::graph;

namespace
{
    juce::MidiDeviceInfo port (const char* name, const char* identifier)   { return { name, identifier }; }

    std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    struct MidiOutputFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        PropertyStorage& storage = engine->getPropertyStorage();
    };

    /** A MIDI output instance on a fresh edit (120 bpm, 4/4), prepared for playback. */
    struct SyncFixture : public MidiOutputFixture
    {
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        MidiOutputDevice device { *engine, port ("Sync Port", "sync-port") };
        MidiOutputDeviceInstance instance { device, nullptr, *edit };

        void prepare()
        {
            instance.prepareSyncGenerators (48000.0);
            instance.pendingMidi.clear();
        }

        /** Runs one block and returns the messages it queued, emptying the queue. */
        std::vector<graph::SourcedMidiMessage> block (double start, double end, bool playing, bool dragging = false,
                                                      double transportPosition = 0.0, juce::uint32 nowMs = 1000,
                                                      const graph::MidiMessageArray& routed = {})
        {
            MidiOutputBlockInfo info;
            info.editTime = TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end));
            info.isPlaying = playing;
            info.isDragging = dragging;
            info.transportPosition = transportPosition;
            instance.addMessages (routed, info, nowMs);

            std::vector<graph::SourcedMidiMessage> out (instance.pendingMidi.begin(), instance.pendingMidi.end());
            instance.pendingMidi.clear();
            return out;
        }
    };

    int countOfStatus (const std::vector<graph::SourcedMidiMessage>& messages, int status)
    {
        return (int) std::count_if (messages.begin(), messages.end(),
                                    [status] (auto& m) { return m.message.getRawData()[0] == status; });
    }
}

//==============================================================================
TEST_CASE ("MIDI output: identity, defaults and stored settings")
{
    MidiOutputFixture f;

    MidiOutputDevice a (*f.engine, port ("Synth", "hw:1"));
    MidiOutputDevice b (*f.engine, port ("Synth", "hw:2"));
    MidiOutputDevice renamed (*f.engine, port ("Renamed Synth", "hw:1"));

    CHECK (a.getDeviceID() != b.getDeviceID());
    CHECK (a.getDeviceID() == renamed.getDeviceID());
    CHECK (a.getDeviceID() == "out_" + juce::String::toHexString ((juce::uint32) juce::String ("MIDI Outputhw:1").hashCode()));
    CHECK (a.isMidi());

    // A new output without stored settings.
    CHECK (a.isEnabled());
    CHECK (a.getPreDelayMs() == 0);
    CHECK (! a.isSendingTimecode());
    CHECK (! a.isSendingClock());
    CHECK (! a.isSendingMMC());
    CHECK (a.getProgramNameSet() == f.engine->getMidiProgramManager().getDefaultCustomName());
    CHECK (a.getProgramNameSet() == "Custom");
    CHECK (a.getSelectableDescription() == "Synth (MIDI Output)");

    // Stored settings with only "enabled"="0".
    juce::XmlElement onlyDisabled ("SETTINGS");
    onlyDisabled.setAttribute ("enabled", 0);
    f.storage.setXmlPropertyItem (EngineSetting::midiout, "Keys", onlyDisabled);
    {
        MidiOutputDevice keys (*f.engine, port ("Keys", "hw:3"));
        CHECK (! keys.isEnabled());
        CHECK (keys.getPreDelayMs() == 0);
        CHECK (! keys.isSendingClock());
        CHECK (keys.getProgramNameSet() == "Custom");

        keys.setPreDelayMs (20);
        keys.setSendingClock (true);
        keys.setSendingTimecode (true);
        keys.setProgramNameSet ("My Synth");
    }

    // Everything changed comes back with the next device made for the port's name.
    MidiOutputDevice again (*f.engine, port ("Keys", "hw:3"));
    CHECK (! again.isEnabled());
    CHECK (again.getPreDelayMs() == 20);
    CHECK (again.isSendingClock());
    CHECK (again.isSendingTimecode());
    CHECK (again.getProgramNameSet() == "My Synth");

    // The controller-off flag is one setting for all outputs.
    again.setSendControllerOffMessages (false);
    CHECK (! (bool) f.storage.getProperty (EngineSetting::sendControllerOffMessages, true));
    CHECK (! MidiOutputDevice::isSendingControllerOffMessages());
    again.setSendControllerOffMessages (true);
    CHECK (MidiOutputDevice::isSendingControllerOffMessages());
}

TEST_CASE ("MIDI output: opening ports")
{
    MidiOutputFixture f;
    ScopedLogCapture log;

    MidiOutputDevice missing (*f.engine, port ("Ghost", "no-such-port-anywhere"));
    CHECK (missing.openDevice() == "Couldn't open device");
    CHECK (! missing.isPortOpen());
    CHECK (log.getLines().contains ("*** ERROR: Failed to open MIDI output Ghost"));

    // A disabled output opens nothing and says nothing.
    juce::XmlElement off ("SETTINGS");
    off.setAttribute ("enabled", 0);
    f.storage.setXmlPropertyItem (EngineSetting::midiout, "Quiet", off);
    MidiOutputDevice quiet (*f.engine, port ("Quiet", "no-such-port-either"));
    CHECK (quiet.openDevice().isEmpty());
    CHECK (! log.getLines().joinIntoString ("\n").contains ("Quiet"));

    // Without a port identifier there is nothing to open, which is no error.
    MidiOutputDevice portless (*f.engine, port ("Host", ""));
    CHECK (portless.openDevice().isEmpty());
    CHECK (! portless.isPortOpen());

    // Sending to a closed port does nothing.
    missing.sendMessageNowInternal (juce::MidiMessage::noteOn (1, 60, 0.5f));
}

TEST_CASE ("MIDI output: note names")
{
    MidiOutputFixture f;
    MidiOutputDevice out (*f.engine, port ("Drums", "hw:9"));

    struct Case { int note, channel; bool sharps; const char* name; };
    const Case cases[] = {
        { 36, 10, true, "Bass Drum 1" }, { 35, 10, true, "Acoustic Bass Drum" }, { 81, 10, true, "Open Triangle" },
        { 34, 10, true, "" }, { 82, 10, true, "" },
        { 60, 1, true, "C4" }, { 61, 2, true, "C#4" }, { 61, 2, false, "Db4" }, { 36, 9, true, "C2" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.note);
        CAPTURE (c.channel);
        CHECK (out.getNameForMidiNoteNumber (c.note, c.channel, c.sharps) == c.name);
    }
}

TEST_CASE ("Output devices: aliases")
{
    MidiOutputFixture f;
    auto* out = new MidiOutputDevice (*f.engine, port ("Synth", "hw:1"));
    const auto itemKey = PropertyStorage::getItemKey (EngineSetting::invalid, "MIDI Outputout_Synth_alias");

    out->setAlias ("   Lead synth   ");
    CHECK (out->getAlias() == "Lead synth");
    CHECK (out->getAliasOrName() == "Lead synth");
    CHECK (f.storage.getPropertyItem (EngineSetting::invalid, "MIDI Outputout_Synth_alias").toString() == "Lead synth");

    out->setAlias (juce::String::repeatedString ("x", 50));
    CHECK (out->getAlias().length() == 40);

    // A new device for the same port reads the stored alias.
    delete out;
    MidiOutputDevice again (*f.engine, port ("Synth", "hw:1"));
    CHECK (again.getAlias().length() == 40);

    // The device's own name clears the alias and removes the stored item.
    again.setAlias ("Synth");
    CHECK (again.getAlias().isEmpty());
    CHECK (again.getAliasOrName() == "Synth");
    CHECK (! f.storage.getPropertiesFile().containsKey (itemKey));
}

TEST_CASE ("Audio output: stored flags and opening")
{
    MidiOutputFixture f;
    const WaveDeviceSpec spec { "Out 1 + 2", { { 0, 1 }, { 1, 2 } }, true };

    {
        WaveOutputDevice out (*f.engine, spec);
        CHECK (! out.isDitheringEnabled());
        CHECK (! out.isReversed());
        CHECK (out.openDevice().isEmpty());
        CHECK (out.isStereoPair());
        CHECK (out.getLeftChannel() == 0);
        CHECK (out.getRightChannel() == 1);
        CHECK (out.getChannelSet() == juce::AudioChannelSet::stereo());
        CHECK (out.getDeviceID() == OutputDevice::makeDeviceID ("Wave Audio Output", "Out 1 + 2"));
        CHECK (out.isEnabled());
        CHECK (! out.isMidi());
    }

    juce::XmlElement stored ("SETTINGS");
    stored.setAttribute ("reversed", 1);
    f.storage.setXmlPropertyItem (EngineSetting::waveout, "Out 1 + 2", stored);

    WaveOutputDevice out (*f.engine, spec);
    CHECK (out.isReversed());
    CHECK (! out.isDitheringEnabled());

    out.setDitheringEnabled (true);
    WaveOutputDevice rebuilt (*f.engine, spec);
    CHECK (rebuilt.isDitheringEnabled());
    CHECK (rebuilt.isReversed());

    const WaveOutputDevice mono (*f.engine, { "Out 3", { { 2, 1 } }, false });
    CHECK (mono.getRightChannel() == -1);
    CHECK (! mono.isEnabled());
}

//==============================================================================
TEST_CASE ("MIDI timecode: full and quarter frames")
{
    MidiTimecodeGenerator tc;

    tc.prepare (25, 0.0);
    tc.setTime (3661.5);
    CHECK (bytesOf (tc.createFullFrame()) == std::vector<juce::uint8> { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x21, 0x01, 0x01, 0x0c, 0xf7 });

    tc.prepare (30, 0.0);
    CHECK (tc.quarterFrameInterval == doctest::Approx (1.0 / 120.0));
    tc.setTime (3600.0 * 15 + 0.5);
    CHECK (bytesOf (tc.createQuarterFrame (7)) == std::vector<juce::uint8> { 0xf1, 0x76 });
    CHECK (tc.createFullFrame().getRawData()[5] == (3 << 5) + 15);

    // Hours above 15 set the high hour bit.
    tc.setTime (3600.0 * 17);
    CHECK (bytesOf (tc.createQuarterFrame (7)) == std::vector<juce::uint8> { 0xf1, 0x77 });
    CHECK (bytesOf (tc.createQuarterFrame (6)) == std::vector<juce::uint8> { 0xf1, 0x61 });

    // A negative time with the offset gives zero.
    tc.prepare (24, -10.0);
    tc.setTime (5.0);
    CHECK (tc.hours + tc.minutes + tc.seconds + tc.frames == 0);
    CHECK (tc.rateCode == 0);

    struct Case { int fps; double time; int h, m, s, f; };
    const Case cases[] = {
        { 24, 0.0, 0, 0, 0, 0 },
        { 24, 1.0 / 24.0, 0, 0, 0, 1 },     // exactly on a frame boundary
        { 25, 59.99, 0, 0, 59, 24 },
        { 30, 3600.0 * 25 + 61.0, 25, 1, 1, 0 },     // hours are not wrapped at 24
    };

    for (auto& c : cases)
    {
        CAPTURE (c.time);
        tc.prepare (c.fps, 0.0);
        tc.setTime (c.time);
        CHECK (tc.hours == c.h);
        CHECK (tc.minutes == c.m);
        CHECK (tc.seconds == c.s);
        CHECK (tc.frames == c.f);
    }
}

TEST_CASE ("MIDI timecode: playing sends quarter frames, state changes send full frames")
{
    SyncFixture f;
    f.device.setSendingTimecode (true);
    f.prepare();

    // Starting: one full frame for the block start (frame 22 of 0.95 s), nothing else.
    auto start = f.block (0.95, 0.99, true);
    REQUIRE (start.size() == 1);
    CHECK (bytesOf (start[0].message) == std::vector<juce::uint8> { 0xf0, 0x7f, 0x7f, 0x01, 0x01, 0x00, 0x00, 0x00, 0x16, 0xf7 });
    CHECK (start[0].getTimeStamp() == 0.95);

    // Playing at 24 fps: a quarter frame every 1/96 s from the first one in the block,
    // its type the interval's number modulo 8.
    auto qf = f.block (0.99, 1.04, true);
    REQUIRE (qf.size() == 4);

    const std::vector<juce::uint8> expected[] = { { 0xf1, 0x00 }, { 0xf1, 0x10 }, { 0xf1, 0x21 }, { 0xf1, 0x30 } };

    for (size_t i = 0; i < qf.size(); ++i)
    {
        CAPTURE (i);
        CHECK (bytesOf (qf[i].message) == expected[i]);
        CHECK (qf[i].getTimeStamp() == doctest::Approx ((96 + (int) i) / 96.0));
    }

    // The same reference time again sends nothing.
    CHECK (f.block (0.99, 1.04, true).empty());

    // Stopping sends a full frame for the transport position.
    auto stop = f.block (1.04, 1.09, false, false, 2.0);
    REQUIRE (stop.size() == 1);
    CHECK (stop[0].message.isSysEx());
    CHECK (stop[0].message.getRawData()[7] == 2);
}

TEST_CASE ("MIDI timecode: dragging sends at most one full frame per 50 ms")
{
    SyncFixture f;
    f.device.setSendingTimecode (true);
    f.prepare();

    int fullFrames = 0, quarterFrames = 0;
    juce::uint32 now = 10000;

    for (int i = 0; i < 40; ++i, now += 5)
    {
        const auto messages = f.block (0.0, 0.01, false, true, 1.0 + i * 0.1, now);
        fullFrames += countOfStatus (messages, 0xf0);
        quarterFrames += countOfStatus (messages, 0xf1);
    }

    // 200 ms of dragging: the state change, then one each time more than 50 ms passed.
    CHECK (fullFrames == 4);
    CHECK (quarterFrames == 0);
}

TEST_CASE ("MIDI clock: song position, start or continue, and clocks")
{
    SyncFixture f;
    f.device.setSendingClock (true);

    SUBCASE ("a block from 0.5 s to 0.75 s at 120 bpm continues from position 4")
    {
        f.prepare();
        const auto m = f.block (0.5, 0.75, true);
        REQUIRE (m.size() == 14);
        CHECK (bytesOf (m[0].message) == std::vector<juce::uint8> { 0xf2, 0x04, 0x00 });
        CHECK (bytesOf (m[1].message) == std::vector<juce::uint8> { 0xfb });
        CHECK (m[0].getTimeStamp() == 0.5);
        CHECK (m[1].getTimeStamp() == 0.5);

        for (int i = 0; i < 12; ++i)
        {
            CAPTURE (i);
            CHECK (bytesOf (m[(size_t) i + 2].message) == std::vector<juce::uint8> { 0xf8 });
            CHECK (m[(size_t) i + 2].getTimeStamp() == doctest::Approx (0.5 + i / 48.0));
        }

        // The next block goes on with clocks only: ticks 36 to 40.
        const auto next = f.block (0.75, 0.85, true);
        CHECK (next.size() == 5);
        CHECK (countOfStatus (next, 0xf8) == 5);

        // A block that ends more than 0.4 quarter notes away from where the last one
        // ended counts as a jump: no clock until the next quarter note, 48.
        const auto skipped = f.block (0.85, 1.06, true);
        REQUIRE (skipped.size() == 5);
        CHECK (bytesOf (skipped[1].message) == std::vector<juce::uint8> { 0xfb });
        CHECK (bytesOf (skipped[0].message) == std::vector<juce::uint8> { 0xf2, 0x08, 0x00 });
        CHECK (skipped[2].getTimeStamp() == doctest::Approx (1.0));

        // A jump back sends a new position and a continue at the next quarter note:
        // ticks 34 to 47 wait for it, 48 to 50 are sent.
        const auto jumped = f.block (0.7, 1.05, true);
        REQUIRE (jumped.size() == 5);
        CHECK (bytesOf (jumped[0].message) == std::vector<juce::uint8> { 0xf2, 0x08, 0x00 });
        CHECK (bytesOf (jumped[1].message) == std::vector<juce::uint8> { 0xfb });
        CHECK (countOfStatus (jumped, 0xf8) == 3);
        CHECK (jumped[2].getTimeStamp() == doctest::Approx (1.0));

        // Stopping sends a stop.
        const auto stopped = f.block (1.05, 1.1, false);
        REQUIRE (stopped.size() == 1);
        CHECK (bytesOf (stopped[0].message) == std::vector<juce::uint8> { 0xfc });
        CHECK (f.block (1.3, 1.55, false).empty());
    }

    SUBCASE ("the first block at the edit's start sends position 0, start and a clock")
    {
        f.prepare();
        const auto m = f.block (0.0, 256.0 / 48000.0, true);
        REQUIRE (m.size() == 3);
        CHECK (bytesOf (m[0].message) == std::vector<juce::uint8> { 0xf2, 0x00, 0x00 });
        CHECK (bytesOf (m[1].message) == std::vector<juce::uint8> { 0xfa });
        CHECK (bytesOf (m[2].message) == std::vector<juce::uint8> { 0xf8 });

        for (auto& e : m)
            CHECK (e.getTimeStamp() == 0.0);
    }

    SUBCASE ("a control surface's request sends clock while the setting is off")
    {
        f.device.setSendingClock (false);
        f.prepare();
        CHECK (f.block (0.5, 0.75, true).empty());

        f.device.setClockRequestedByController (true);
        f.prepare();
        CHECK (countOfStatus (f.block (0.5, 0.75, true), 0xf8) == 12);
    }

    SUBCASE ("positions follow the edit's tempo changes")
    {
        // 120 bpm for the first four beats (2 s), then 60 bpm: 3 s is quarter note 5.
        f.edit->getTempoSequence().insertTempoAtBeat (BeatPosition::fromBeats (4), 60.0, 0.0f, nullptr);
        f.prepare();

        CHECK (countOfStatus (f.block (0.5, 0.75, true), 0xf8) == 12);

        const auto m = f.block (2.9, 3.1, true);
        REQUIRE (m.size() == 5);
        CHECK (bytesOf (m[0].message) == std::vector<juce::uint8> { 0xf2, 0x14, 0x00 });
        CHECK (m[2].getTimeStamp() == doctest::Approx (3.0));
        CHECK (m[4].getTimeStamp() == doctest::Approx (3.0 + 2.0 / 24.0));

        // Back before the change: the cursor walks back to the first section.
        const auto back = f.block (0.95, 1.01, true);
        REQUIRE (back.size() == 3);
        CHECK (bytesOf (back[0].message) == std::vector<juce::uint8> { 0xf2, 0x08, 0x00 });
    }

    SUBCASE ("nothing before the instance is prepared")
    {
        CHECK (f.block (0.5, 0.75, true).empty());
    }
}

TEST_CASE ("MIDI clock: a prepared instance queues clock and routed notes without allocating")
{
    SyncFixture f;
    f.device.setSendingClock (true);
    f.prepare();

    graph::MidiMessageArray routed;
    routed.reserve (4);
    routed.addMidiMessage (juce::MidiMessage::noteOn (1, 60, 0.8f), 0.01, 1);

    MidiOutputBlockInfo info;
    info.isPlaying = true;
    const auto before = allocationCount().load();

    {
        ScopedAllocationCounting counting;

        for (int i = 0; i < 16; ++i)
        {
            info.editTime = TimeRange (TimePosition::fromSeconds (i * 0.125), TimePosition::fromSeconds ((i + 1) * 0.125));
            f.instance.addMessages (routed, info, 1000);
        }
    }

    CHECK (allocationCount().load() == before);
    CHECK (f.instance.pendingMidi.size() == 2 + 16 * 6 + 16);   // position and start, clocks, notes
}

TEST_CASE ("MIDI output: routed MIDI is delayed by the pre-delay, sync messages are not")
{
    SyncFixture f;
    f.device.setSendingClock (true);
    f.device.setPreDelayMs (20);
    f.prepare();

    graph::MidiMessageArray routed;
    routed.addMidiMessage (juce::MidiMessage::noteOn (1, 60, 0.8f), 0.01, 7);
    routed.addMidiMessage (juce::MidiMessage::noteOff (1, 60), 0.2, 7);

    const auto m = f.block (0.5, 0.75, true, false, 0.0, 1000, routed);
    REQUIRE (m.size() == 16);

    // Sorted by time, equal times in the order they came.
    for (size_t i = 1; i < m.size(); ++i)
        CHECK (m[i - 1].getTimeStamp() <= m[i].getTimeStamp());

    auto findNote = [&] (bool on) { return std::find_if (m.begin(), m.end(), [on] (auto& e) { return on ? e.message.isNoteOn() : e.message.isNoteOff(); }); };
    REQUIRE (findNote (true) != m.end());
    CHECK (findNote (true)->getTimeStamp() == doctest::Approx (0.5 + 0.02 + 0.01));
    CHECK (findNote (false)->getTimeStamp() == doctest::Approx (0.5 + 0.02 + 0.2));
    CHECK (m[0].getTimeStamp() == 0.5);
    CHECK (m[0].message.getRawData()[0] == 0xf2);

    // An all-notes-off request is carried over on its own.
    graph::MidiMessageArray allOff;
    allOff.isAllNotesOff = true;
    f.device.setSendingClock (false);
    MidiOutputBlockInfo info;
    info.editTime = TimeRange (TimePosition::fromSeconds (0.75), TimePosition::fromSeconds (1.0));
    info.isPlaying = true;
    f.instance.addMessages (allOff, info);
    CHECK (f.instance.pendingMidi.isEmpty());
    CHECK (f.instance.pendingMidi.isAllNotesOff);
}

//==============================================================================
TEST_CASE ("Edit sync settings: the MMC destination flag of the outputs")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& dm = engine->getDeviceManager();

    // The start-up MIDI scan runs first, finding nothing, so it cannot replace these.
    dm.listMidiInputPorts = dm.listMidiOutputPorts = [] { return juce::Array<juce::MidiDeviceInfo>(); };
    dm.applyNewMidiDeviceList();

    juce::XmlElement off ("SETTINGS");
    off.setAttribute ("enabled", 0);
    engine->getPropertyStorage().setXmlPropertyItem (EngineSetting::midiout, "Synth B", off);

    for (auto p : { port ("Synth A", "a"), port ("Synth B", "b"), port ("Synth A", "a2") })
        dm.midiOutputs.push_back (std::make_shared<MidiOutputDevice> (*engine, p));

    auto* a = dm.getMidiOutDevice (0);
    auto* b = dm.getMidiOutDevice (1);
    auto* a2 = dm.getMidiOutDevice (2);
    REQUIRE (! b->isEnabled());

    auto edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

    edit->setMidiMachineControlDestDevice (b);
    CHECK (edit->mmcDestDevice.get() == "Synth B");
    CHECK (b->isSendingMMC());
    CHECK (! a->isSendingMMC());
    CHECK (edit->getMidiMachineControlDest() == b);

    // Two outputs of the same name: both flagged; the later one is the destination.
    edit->setMidiMachineControlDestDevice (a);
    CHECK (a->isSendingMMC());
    CHECK (a2->isSendingMMC());
    CHECK (! b->isSendingMMC());
    CHECK (edit->getMidiMachineControlDest() == a2);

    edit->setMidiMachineControlDestDevice (nullptr);
    CHECK (! a->isSendingMMC());
    CHECK (edit->getMidiMachineControlDest() == nullptr);
}

//==============================================================================
TEST_CASE ("Track routing: destinations offered and program names through the MIDI output")
{
    AudioTrackClipFixture f;
    auto& dm = f.engine->getDeviceManager();

    // The start-up MIDI scan runs first, finding nothing, so it cannot replace these.
    dm.listMidiInputPorts = dm.listMidiOutputPorts = [] { return juce::Array<juce::MidiDeviceInfo>(); };
    dm.applyNewMidiDeviceList();
    dm.handleUpdateNowIfNeeded();

    dm.waveOutputs.add (new WaveOutputDevice (*f.engine, { "Speakers", { { 0, 1 }, { 1, 2 } }, true }));
    dm.waveOutputs.add (new WaveOutputDevice (*f.engine, { "Spare", { { 2, 1 } }, false }));
    dm.midiOutputs.push_back (std::make_shared<MidiOutputDevice> (*f.engine, port ("Drum Synth", "drums")));
    auto* synth = dm.getMidiOutDevice (0);
    synth->setAlias ("Drums");

    juce::StringArray names, descriptions;
    juce::BigInteger audioFlags, midiFlags;

    TrackOutput::getPossibleDestinations ({}, names, descriptions, audioFlags, midiFlags);
    CHECK (names.isEmpty());

    TrackOutput::getPossibleDestinations ({ f.track }, names, descriptions, audioFlags, midiFlags);
    CHECK (names == juce::StringArray ({ "(default audio output)", "(default MIDI output)", "Speakers", "Drum Synth" }));
    CHECK (descriptions == juce::StringArray ({ "(Default audio output)", "(Default MIDI output)", "Speakers", "Drums" }));
    CHECK (audioFlags.toString (2) == "101");
    CHECK (midiFlags.toString (2) == "1010");

    // Program names come from the device's program-name set.
    auto& programs = f.engine->getMidiProgramManager();
    programs.addNewSet ("My Synth");
    const auto set = programs.getListOfSets().indexOf ("My Synth");
    programs.setProgramName (set, 0, 5, "Warm Pad");

    CHECK (f.track->getNameForProgramNumber (5, 0) == "Electric Piano 2");

    f.track->getOutput().outputDeviceName = "Drum Synth";
    CHECK (f.track->getNameForProgramNumber (5, 0) == "Patch 6");      // the empty "Custom" set
    synth->setProgramNameSet ("My Synth");
    CHECK (f.track->getNameForProgramNumber (5, 0) == "Warm Pad");
    synth->setProgramNameSet ("General MIDI");
    CHECK (f.track->getNameForProgramNumber (5, 0) == "Electric Piano 2");
    synth->setProgramNameSet ("No such set");
    CHECK (f.track->getNameForProgramNumber (5, 0) == "Electric Piano 2");
    CHECK (f.track->getNameForMidiNoteNumber (36, 10, true) == "Bass Drum 1");
    CHECK (f.track->getNameForMidiNoteNumber (60, 1, true) == "C4");
}
