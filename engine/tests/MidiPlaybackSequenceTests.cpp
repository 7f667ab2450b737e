#include <doctest/doctest.h>

#include "engine/tests/support/MidiClipTestSupport.h"

#include "engine/model/edit/GrooveTemplate.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    using TimeBase = MidiList::PlaybackTimeBase;

    struct Event
    {
        double time;
        std::vector<int> bytes;
    };

    std::vector<Event> eventsOf (const juce::MidiMessageSequence& seq)
    {
        std::vector<Event> result;

        for (auto* e : seq)
        {
            const auto* data = e->message.getRawData();
            result.push_back ({ e->message.getTimeStamp(), std::vector<int> (data, data + e->message.getRawDataSize()) });
        }

        return result;
    }

    std::vector<Event> noteEventsOf (const juce::MidiMessageSequence& seq)
    {
        std::vector<Event> result;

        for (const auto& e : eventsOf (seq))
            if ((e.bytes[0] & 0xf0) == 0x80 || (e.bytes[0] & 0xf0) == 0x90)
                result.push_back (e);

        return result;
    }

    /** A clip at 0 s, 8 beats long at 120 bpm, with an empty list on channel 1. */
    struct PlaybackFixture : public MidiClipFixture
    {
        PlaybackFixture() : clip (addClip (0.0, 4.0)) {}

        MidiList& list()    { return clip.getSequence(); }

        MidiNote& note (int pitch, double start, double length, int velocity = 100)
        {
            auto* n = list().addNote (pitch, start, length, velocity, 0, nullptr);
            REQUIRE (n != nullptr);
            return *n;
        }

        juce::MidiMessageSequence play (TimeBase base, bool mpe = false)
        {
            return list().createPlaybackSequence (clip, base, mpe);
        }

        MidiClip& clip;
    };
}

//==============================================================================
TEST_CASE ("Playback sequence: an empty list plays nothing")
{
    PlaybackFixture f;

    for (auto base : { TimeBase::clipTime, TimeBase::clipBeats, TimeBase::listBeats })
        for (bool mpe : { false, true })
            CHECK (f.play (base, mpe).getNumEvents() == 0);
}

TEST_CASE ("Playback sequence: a note overlapped by one of the same pitch leaves its note-off to it")
{
    PlaybackFixture f;
    f.note (60, 1.0, 2.0);
    auto& later = f.note (60, 2.0, 2.0);
    f.note (64, 1.0, 2.0);
    f.note (65, 2.0, 2.0);

    auto events = noteEventsOf (f.play (TimeBase::listBeats));

    auto count = [&] (int status, int pitch)
    {
        int n = 0;

        for (auto& e : events)
            if (e.bytes[0] == status && e.bytes[1] == pitch)
                ++n;

        return n;
    };

    CHECK (count (0x90, 60) == 2);
    CHECK (count (0x80, 60) == 1);
    CHECK (count (0x80, 64) == 1);
    CHECK (count (0x80, 65) == 1);

    for (auto& e : events)
        if (e.bytes[0] == 0x80 && e.bytes[1] == 60)
            CHECK (e.time == doctest::Approx (4.0));

    SUBCASE ("a muted later note does not take the note-off away")
    {
        later.setMute (true, nullptr);
        events = noteEventsOf (f.play (TimeBase::listBeats));

        CHECK (count (0x90, 60) == 1);
        CHECK (count (0x80, 60) == 1);
    }
}

TEST_CASE ("Playback sequence: muted and vanishingly short notes are silent")
{
    PlaybackFixture f;
    f.note (60, 0.0, 1.0).setMute (true, nullptr);
    f.list().addNote (61, 1.0, 0.000005, 100, 0, nullptr);
    f.note (62, 2.0, 1.0);

    for (auto base : { TimeBase::clipTime, TimeBase::clipBeats, TimeBase::listBeats })
    {
        CAPTURE ((int) base);
        const auto events = noteEventsOf (f.play (base));
        REQUIRE (events.size() == 2);
        CHECK (events[0].bytes[1] == 62);
    }
}

TEST_CASE ("Playback sequence: note times in each time base")
{
    PlaybackFixture f;
    f.clip.setPosition ({ TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)), TimeDuration::fromSeconds (0.5) });
    // Content starts at 0.5 s (beat 1); the visible part is content beats 1 to 5.
    f.note (60, 2.0, 1.0);      // inside
    f.note (62, 4.5, 2.0);      // runs past the clip's end
    f.note (64, 0.0, 0.5);      // hidden before the clip's start

    SUBCASE ("clip time in seconds, cut at the clip's end")
    {
        const auto events = noteEventsOf (f.play (TimeBase::clipTime));
        REQUIRE (events.size() == 4);
        CHECK (events[0].time == doctest::Approx (0.5));
        CHECK (events[1].time == doctest::Approx (1.0 - 0.0001));
        CHECK (events[2].time == doctest::Approx (1.75));
        CHECK (events[3].bytes[1] == 62);
        CHECK (events[3].time == doctest::Approx (2.0 - 0.0001));
    }

    SUBCASE ("clip beats")
    {
        const auto events = noteEventsOf (f.play (TimeBase::clipBeats));
        REQUIRE (events.size() == 4);
        CHECK (events[0].time == doctest::Approx (1.0));
        CHECK (events[1].time == doctest::Approx (2.0 - 0.00001));
        CHECK (events[2].time == doctest::Approx (3.5));
        CHECK (events[3].time == doctest::Approx (4.0 - 0.00001));
    }

    SUBCASE ("list beats ignore the clip")
    {
        const auto events = noteEventsOf (f.play (TimeBase::listBeats));
        REQUIRE (events.size() == 6);
        CHECK (events.front().time == 0.0);
        CHECK (events.back().time == doctest::Approx (6.5));
    }
}

TEST_CASE ("Playback sequence: quantisation moves note starts onto the grid")
{
    struct Case { float proportion; double expectedStart; };

    for (auto c : { Case { 1.0f, 1.0 }, Case { 0.5f, 1.05 }, Case { 0.0f, 1.1 } })
    {
        CAPTURE (c.proportion);
        PlaybackFixture f;
        f.clip.getQuantisation().typeName = "1/4 beat";
        f.clip.getQuantisation().setProportion (c.proportion);
        f.note (60, 1.1, 1.0);

        const auto beats = noteEventsOf (f.play (TimeBase::clipBeats));
        REQUIRE (beats.size() == 2);
        CHECK (beats[0].time == doctest::Approx (c.expectedStart));

        const auto seconds = noteEventsOf (f.play (TimeBase::clipTime));
        REQUIRE (seconds.size() == 2);
        CHECK (seconds[0].time == doctest::Approx (c.expectedStart / 2.0));

        // The list's own beats are never quantised.
        CHECK (noteEventsOf (f.play (TimeBase::listBeats))[0].time == doctest::Approx (1.1));
    }
}

TEST_CASE ("Playback sequence: a groove moves notes the same way in beats and in time")
{
    PlaybackFixture f;
    auto& manager = f.engine->getGrooveTemplateManager();

    GrooveTemplate g;
    g.name = "Playback test groove";
    g.numberOfNotes = 2;
    g.notesPerBeat = 2;
    g.setLatenessProportion (1, 0.5f, 1.0f);
    manager.updateTemplate (-1, g);
    REQUIRE (manager.getTemplateByName ("Playback test groove") != nullptr);

    f.clip.grooveTemplate = "Playback test groove";
    f.clip.grooveStrength = 0.4f;
    f.note (60, 0.5, 0.25);
    f.note (62, 1.0, 0.25);

    // Slot 1 is late by half its shift at the clip's strength; slot 0 does not move.
    const auto beats = noteEventsOf (f.play (TimeBase::clipBeats));
    REQUIRE (beats.size() == 4);
    CHECK (beats[0].time == doctest::Approx (0.5 + 0.4 * 0.5 / 2.0 / 2.0));
    CHECK (beats[2].time == doctest::Approx (1.0));

    const auto seconds = noteEventsOf (f.play (TimeBase::clipTime));
    REQUIRE (seconds.size() == 4);
    CHECK (seconds[0].time == doctest::Approx (beats[0].time / 2.0));
    CHECK (seconds[2].time == doctest::Approx (0.5));

    SUBCASE ("an unknown template name means no groove")
    {
        f.clip.grooveTemplate = "No such groove";
        CHECK (noteEventsOf (f.play (TimeBase::clipBeats))[0].time == doctest::Approx (0.5));
    }
}

//==============================================================================
TEST_CASE ("Playback sequence: controller events become their MIDI messages")
{
    struct Case
    {
        const char* name;
        int type, value, metadata;
        bool sendBank;
        std::vector<std::vector<int>> expected;
    };

    // List channel 2: status bytes carry 1 in their low nibble.
    const std::vector<Case> cases {
        { "controller",                 7,    100 * 128, 0, true,  { { 0xb1, 7, 100 } } },
        { "program with bank selects",  4097, 640,       3, true,  { { 0xb1, 0, 0 }, { 0xb1, 32, 3 }, { 0xc1, 5 } } },
        { "program alone",              4097, 640,       3, false, { { 0xc1, 5 } } },
        { "polyphonic aftertouch",      4100, 50 * 128,  61, true, { { 0xa1, 61, 50 } } },
        { "pitch wheel centre",         4101, 8192,      0, true,  { { 0xe1, 0x00, 0x40 } } },
        { "pitch wheel top",            4101, 16383,     0, true,  { { 0xe1, 0x7f, 0x7f } } },
        { "channel pressure",           4103, 90 * 128,  0, true,  { { 0xd1, 90 } } },
        { "unnamed type",               4098, 100,       0, true,  {} },
        { "note velocities",            4099, 100,       0, true,  {} },
        { "system exclusive type",      4102, 100,       0, true,  {} },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        PlaybackFixture f;
        f.list().setMidiChannel (MidiChannel (2));
        f.clip.sendBankChange = c.sendBank;
        f.list().addControllerEvent (c.type, c.value, c.metadata, 1.0, nullptr);

        const auto events = eventsOf (f.play (TimeBase::clipBeats));
        REQUIRE (events.size() == c.expected.size());

        for (size_t i = 0; i < events.size(); ++i)
        {
            CHECK (events[i].bytes == c.expected[i]);
            CHECK (events[i].time == doctest::Approx (1.0));
        }
    }
}

TEST_CASE ("Playback sequence: the first value of each controller type before the clip is sent")
{
    PlaybackFixture f;
    f.clip.setOffset (TimeDuration::fromSeconds (2.0));     // the clip shows content beats 4 to 12
    f.list().addControllerEvent (7, 10 * 128, 0.5, nullptr);
    f.list().addControllerEvent (7, 20 * 128, 1.0, nullptr);
    f.list().addControllerEvent (10, 30 * 128, 2.0, nullptr);
    f.list().addControllerEvent (7, 40 * 128, 5.0, nullptr);
    f.list().addControllerEvent (7, 50 * 128, 12.6, nullptr);

    const auto events = eventsOf (f.play (TimeBase::clipBeats));
    REQUIRE (events.size() == 3);
    CHECK (events[0].bytes == std::vector<int> { 0xb0, 7, 10 });
    CHECK (events[0].time == 0.0);
    CHECK (events[1].bytes == std::vector<int> { 0xb0, 10, 30 });
    CHECK (events[1].time == 0.0);
    CHECK (events[2].bytes == std::vector<int> { 0xb0, 7, 40 });
    CHECK (events[2].time == doctest::Approx (1.0));
}

TEST_CASE ("Playback sequence: system-exclusive events within half a beat of the clip are copied")
{
    PlaybackFixture f;
    f.clip.setOffset (TimeDuration::fromSeconds (1.0));     // visible from content beat 2
    const juce::uint8 data[] = { 0xf0, 0x7e, 0x01, 0xf7 };
    const juce::MidiMessage sysex (data, 4);

    f.list().addSysExEvent (sysex, 1.6, nullptr);
    f.list().addSysExEvent (sysex, 1.4, nullptr);

    const auto events = eventsOf (f.play (TimeBase::clipBeats));
    REQUIRE (events.size() == 1);
    CHECK (events[0].bytes == std::vector<int> { 0xf0, 0x7e, 0x01, 0xf7 });
    CHECK (events[0].time == 0.0);
}

TEST_CASE ("Playback sequence: controllers and notes of a looped clip stay together")
{
    PlaybackFixture f;
    f.note (60, 2.0, 0.5);
    f.list().addControllerEvent (7, 64 * 128, 2.0, nullptr);
    f.clip.setLoopRangeBeats (BeatRange::startAndLength (BeatPosition::fromBeats (1.0), BeatDuration::fromBeats (2.0)));

    auto& looped = f.clip.getSequenceLooped();
    const auto events = eventsOf (looped.createPlaybackSequence (f.clip, TimeBase::clipBeats, false));

    std::vector<double> noteOns, controllers;

    for (auto& e : events)
    {
        if (e.bytes[0] == 0x90)     noteOns.push_back (e.time);
        if (e.bytes[0] == 0xb0)     controllers.push_back (e.time);
    }

    CHECK (noteOns == std::vector<double> { 1.0, 3.0, 5.0, 7.0 });
    CHECK (controllers == noteOns);
}

//==============================================================================
TEST_CASE ("Playback sequence: MPE notes carry their expression on member channels")
{
    SUBCASE ("initial bend, pressure and timbre, and a velocity of at least 1")
    {
        struct Case { juce::var bend; int wheel; };

        for (auto c : { Case { 48.0, 16383 }, Case { -48.0, 0 }, Case { juce::var(), 8192 }, Case { 12.0, 10239 } })
        {
            CAPTURE (c.wheel);
            PlaybackFixture f;
            auto& n = f.note (60, 1.0, 1.0, 0);

            if (! c.bend.isVoid())
                n.state.setProperty (IDs::bend, c.bend, nullptr);

            n.state.setProperty (IDs::pres, 0.5, nullptr);
            n.state.setProperty (IDs::lift, 200, nullptr);

            const auto events = eventsOf (f.play (TimeBase::clipBeats, true));
            REQUIRE (events.size() == 5);

            CHECK (events[0].bytes[0] == 0xe1);
            CHECK (events[0].bytes[1] + 128 * events[0].bytes[2] == c.wheel);
            CHECK (events[1].bytes == std::vector<int> { 0xd1, 64 });
            CHECK (events[2].bytes == std::vector<int> { 0xb1, 74, 64 });
            CHECK (events[3].bytes == std::vector<int> { 0x91, 60, 1 });
            CHECK (events[4].bytes == std::vector<int> { 0x81, 60, 127 });
            CHECK (events[4].time == doctest::Approx (2.0 - 0.00001));
        }
    }

    SUBCASE ("expression points follow the note within its length")
    {
        PlaybackFixture f;
        auto& n = f.note (60, 1.0, 1.0);
        addExpressionPoint (n.state, IDs::PITCHBEND, 0.5, 24.0f, nullptr);
        addExpressionPoint (n.state, IDs::TIMBRE, 0.25, 1.0f, nullptr);
        addExpressionPoint (n.state, IDs::PRESSURE, 2.0, 1.0f, nullptr);     // after the note's end

        const auto events = eventsOf (f.play (TimeBase::clipTime, true));
        REQUIRE (events.size() == 7);

        CHECK (events[4].bytes == std::vector<int> { 0xb1, 74, 127 });
        CHECK (events[4].time == doctest::Approx (0.625));
        CHECK (events[5].bytes[0] == 0xe1);
        CHECK (events[5].bytes[1] + 128 * events[5].bytes[2] == 8192 + (int) (24.0 * 8191.0 / 48.0));
        CHECK (events[5].time == doctest::Approx (0.75));
        CHECK (events[6].bytes[0] == 0x81);
    }

    SUBCASE ("channels are handed out round robin and reused for the same note")
    {
        PlaybackFixture f;
        f.note (60, 0.0, 1.0);
        f.note (64, 0.1, 2.0);
        f.note (67, 0.2, 2.0);
        f.note (60, 1.5, 1.0);
        f.note (72, 1.6, 1.0);

        std::vector<std::pair<int, int>> noteOnChannels;

        for (auto& e : eventsOf (f.play (TimeBase::listBeats, true)))
            if ((e.bytes[0] & 0xf0) == 0x90)
                noteOnChannels.emplace_back (e.bytes[1], (e.bytes[0] & 0x0f) + 1);

        CHECK (noteOnChannels == std::vector<std::pair<int, int>> { { 60, 2 }, { 64, 3 }, { 67, 4 }, { 60, 2 }, { 72, 5 } });
    }

    SUBCASE ("silent notes still hold their channel until they end")
    {
        PlaybackFixture f;
        f.note (60, 0.0, 2.0).setMute (true, nullptr);
        f.note (62, 1.0, 1.0);

        const auto events = noteEventsOf (f.play (TimeBase::listBeats, true));
        REQUIRE (events.size() == 2);
        CHECK (events[0].bytes == std::vector<int> { 0x92, 62, 100 });
    }

    SUBCASE ("with every channel busy a note joins the nearest other pitch")
    {
        PlaybackFixture f;

        for (int i = 0; i < 15; ++i)
            f.note (40 + 2 * i, 0.01 * i, 4.0);

        f.note (47, 1.0, 1.0);      // 46 and 48 are equally near: the first such channel wins

        int channelOf47 = 0, channelOf46 = 0;

        for (auto& e : eventsOf (f.play (TimeBase::listBeats, true)))
        {
            if (e.bytes[0] >= 0x90 && e.bytes[0] < 0xa0)
            {
                if (e.bytes[1] == 47) channelOf47 = e.bytes[0] & 0x0f;
                if (e.bytes[1] == 46) channelOf46 = e.bytes[0] & 0x0f;
            }
        }

        CHECK (channelOf46 != 0);
        CHECK (channelOf47 == channelOf46);
    }
}

TEST_CASE ("Playback sequence: the engine hook builds the list's own sequence by default")
{
    PlaybackFixture f;
    f.note (60, 1.0, 1.0);
    f.list().addControllerEvent (7, 100 * 128, 0.5, nullptr);

    const auto viaHook = f.engine->getEngineBehaviour().createMidiPlaybackSequence (f.list(), f.clip, TimeBase::clipTime, false);
    const auto direct = f.play (TimeBase::clipTime);

    REQUIRE (viaHook.getNumEvents() == 3);
    CHECK (eventsOf (viaHook).size() == eventsOf (direct).size());

    for (int i = 0; i < viaHook.getNumEvents(); ++i)
        CHECK (viaHook.getEventPointer (i)->message.getDescription() == direct.getEventPointer (i)->message.getDescription());
}
