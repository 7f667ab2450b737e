#include <doctest/doctest.h>

#include "engine/model/clips/AudioClipBase.h"
#include "engine/playback/readers/MidiGenerator.h"
#include "engine/tests/support/AllocationCounting.h"

#include <algorithm>
#include <random>

using namespace quorvalen;
using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    TimedMidiMessage ev (double time, juce::MidiMessage m)      { return { time, std::move (m) }; }
    TimedMidiMessage on (double t, int note, int vel = 100, int ch = 1)  { return ev (t, juce::MidiMessage::noteOn (ch, note, (juce::uint8) vel)); }
    TimedMidiMessage off (double t, int note, int ch = 1)       { return ev (t, juce::MidiMessage::noteOff (ch, note)); }
    TimedMidiMessage cc (double t, int number, int value, int ch = 1) { return ev (t, juce::MidiMessage::controllerEvent (ch, number, value)); }

    /** A clip level bound to a tree, so that tests can set its gain and mute. */
    struct TestClipLevel
    {
        TestClipLevel (float db = 0.0f, bool muted = false)
        {
            level->dbGain.referTo (tree, "volDb", nullptr, 0.0f);
            level->mute.referTo (tree, "mute", nullptr, false);
            tree.setProperty ("volDb", db, nullptr);
            tree.setProperty ("mute", muted, nullptr);
        }

        juce::ValueTree tree { "LEVEL" };
        ClipLevelPointer level { std::make_shared<ClipLevel>() };
    };

    const juce::Range<int> allChannels { 1, 17 };

    juce::MidiMessageSequence sequenceOf (std::initializer_list<TimedMidiMessage> events)
    {
        juce::MidiMessageSequence s;

        for (auto& e : events)
            s.addEvent (e.message.withTimeStamp (e.time));

        s.updateMatchedPairs();
        return s;
    }

    /** Everything a generator delivers from a time up to an end. */
    std::vector<std::pair<double, juce::MidiMessage>> collect (MidiGenerator& g, double from, double to)
    {
        std::vector<std::pair<double, juce::MidiMessage>> result;
        g.setTime (BeatPosition::fromBeats (from));

        while (! g.exhausted())
        {
            auto e = g.getEvent();

            if (e.getTimeStamp() >= to)
                break;

            result.push_back ({ e.getTimeStamp(), e });
            g.advance();
        }

        return result;
    }

    std::vector<juce::MidiMessage> chase (const MidiEventList& events, double time, ActiveNoteList& active,
                                          juce::Range<int> channels = allChannels, const ClipLevelPointer& level = {},
                                          bool isMPE = false)
    {
        NoteOnOffPairList pairs;
        midi_events::buildNoteOnOffPairs (events, pairs);
        EventGenerator g (events, pairs);
        graph::MidiMessageArray dest;
        juce::Array<juce::MidiMessage> scratch;
        g.createMessagesForTime (dest, active, channels, level, isMPE, BeatPosition::fromBeats (time), 7, scratch);

        std::vector<juce::MidiMessage> result;

        for (auto& m : dest)
        {
            CHECK (m.sourceID == 7);
            result.push_back (m.message);
        }

        return result;
    }

    std::vector<juce::MidiMessage> chase (const MidiEventList& events, double time)
    {
        ActiveNoteList active;
        return chase (events, time, active);
    }

    juce::String describe (const std::vector<juce::MidiMessage>& messages)
    {
        juce::StringArray s;

        for (auto& m : messages)
            s.add (juce::String::toHexString (m.getRawData(), m.getRawDataSize()) + "@" + juce::String (m.getTimeStamp()));

        return s.joinIntoString (" ");
    }
}

//==============================================================================
TEST_CASE ("EventGenerator: setTime finds the first event at or after a time, moving either way")
{
    const MidiEventList events { on (0.0, 60), cc (1.0, 7, 100), off (2.0, 60), on (2.0, 62), off (3.0, 62) };
    NoteOnOffPairList pairs;
    midi_events::buildNoteOnOffPairs (events, pairs);
    EventGenerator g (events, pairs);

    struct Case { double time; size_t expectedIndex; };

    for (auto c : { Case { 2.0, 2 }, Case { 1.5, 2 }, Case { 0.0, 0 }, Case { 3.0, 4 }, Case { 1.0, 1 },
                    Case { 3.5, 5 }, Case { -1.0, 0 }, Case { 2.5, 4 }, Case { 2.0, 2 } })
    {
        CAPTURE (c.time);
        g.setTime (BeatPosition::fromBeats (c.time));
        CHECK (g.getCurrentIndex() == c.expectedIndex);
        CHECK (g.exhausted() == (c.expectedIndex >= events.size()));
    }

    g.setTime (BeatPosition::fromBeats (2.0));
    CHECK (g.getEvent().getTimeStamp() == 2.0);
    CHECK (g.getEvent().isNoteOff());
    CHECK (g.advance());
    CHECK (g.getEvent().isNoteOn());
    CHECK (g.advance());
    CHECK_FALSE (g.advance());
    CHECK (g.exhausted());

    const MidiEventList none;
    NoteOnOffPairList noPairs;
    EventGenerator empty (none, noPairs);
    CHECK (empty.exhausted());
    empty.setTime (BeatPosition::fromBeats (4.0));
    CHECK (empty.exhausted());
}

TEST_CASE ("buildNoteOnOffPairs: each note-on pairs with the first later note-off of its note and channel")
{
    const MidiEventList events {
        on (0.0, 60),                                   // 0
        on (0.5, 60),                                   // 1: overlaps, pairs with the same off
        ev (0.6, juce::MidiMessage::createSysExMessage ("\x01\x02", 2)),  // 2
        off (1.0, 60, 2),                               // 3: other channel
        off (1.5, 61),                                  // 4: other note
        ev (2.0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)),     // 5: velocity 0 is a note-off
        off (3.0, 60),                                  // 6: stays unpaired
        on (4.0, 64),                                   // 7: never ends
    };

    NoteOnOffPairList pairs;
    midi_events::buildNoteOnOffPairs (events, pairs);
    REQUIRE (pairs.size() == 2);
    CHECK (pairs[0].noteOnIndex == 0);
    CHECK (pairs[0].noteOffIndex == 5);
    CHECK (pairs[1].noteOnIndex == 1);
    CHECK (pairs[1].noteOffIndex == 5);
}

TEST_CASE ("getActiveNotesAt: paired notes sounding at a time on the channels asked for")
{
    const MidiEventList events {
        on (0.0, 60, 100, 1), on (0.0, 62, 100, 2), on (0.5, 64, 100, 3), on (1.0, 65, 100, 1),
        off (2.5, 60, 1), off (2.5, 62, 2), off (2.00005, 64, 3), off (3.0, 65, 1), on (1.5, 70)
    };
    MidiEventList sorted (events);
    midi_events::stableSortByTime (sorted);
    NoteOnOffPairList pairs;
    midi_events::buildNoteOnOffPairs (sorted, pairs);
    EventGenerator g (sorted, pairs);

    auto notes = g.getActiveNotesAt (allChannels, {}, BeatPosition::fromBeats (2.0 - 0.00001));
    CHECK (notes.isNoteActive (1, 60));
    CHECK (notes.isNoteActive (2, 62));
    CHECK_FALSE (notes.isNoteActive (3, 64));       // ends within 0.0001 beats
    CHECK (notes.isNoteActive (1, 65));
    CHECK_FALSE (notes.isNoteActive (1, 70));       // never ends, so never counted
    CHECK_FALSE (notes.isNoteActive (1, 62));

    // A note starting exactly at the time is not yet sounding.
    CHECK_FALSE (g.getActiveNotesAt (allChannels, {}, BeatPosition::fromBeats (1.0)).isNoteActive (1, 65));

    auto channelTwoOnly = g.getActiveNotesAt ({ 2, 3 }, {}, BeatPosition::fromBeats (1.5));
    CHECK (channelTwoOnly.isNoteActive (2, 62));
    CHECK_FALSE (channelTwoOnly.isNoteActive (1, 60));

    TestClipLevel muted (0.0f, true);
    CHECK_FALSE (g.getActiveNotesAt (allChannels, muted.level, BeatPosition::fromBeats (1.5)).areAnyNotesActive());
}

TEST_CASE ("Stable sort of an event list keeps the order of equal times")
{
    std::mt19937 rng (1234);

    for (int size : { 0, 1, 31, 32, 33, 100, 257, 1000 })
    {
        CAPTURE (size);
        MidiEventList events;

        for (int i = 0; i < size; ++i)
            events.push_back (cc ((double) (rng() % 20) * 0.25, 1, i % 128));

        auto expected = events;
        std::stable_sort (expected.begin(), expected.end(), [] (auto& a, auto& b) { return a.time < b.time; });
        midi_events::stableSortByTime (events);

        bool same = true;

        for (size_t i = 0; i < events.size(); ++i)
            same = same && events[i].time == expected[i].time && events[i].data()[2] == expected[i].data()[2];

        CHECK (same);
    }
}

TEST_CASE ("clampNotesToRange: notes are held to the range and notes left without length go")
{
    MidiEventList events { on (1.0, 60), cc (1.5, 7, 10), off (2.0, 60), on (3.0, 62), off (6.0, 62), on (4.5, 64), off (5.5, 64), cc (9.0, 7, 20) };
    midi_events::stableSortByTime (events);
    NoteOnOffPairList pairs;
    midi_events::buildNoteOnOffPairs (events, pairs);
    midi_events::clampNotesToRange (events, pairs, { BeatPosition::fromBeats (2.5), BeatPosition::fromBeats (5.0) });

    // The note before the range is gone with its note-off; controllers stay where they were.
    REQUIRE (events.size() == 6);
    CHECK (events[0].time == 1.5);
    CHECK (events[1].time == 3.0);
    CHECK (events[2].time == 4.5);
    CHECK (events[3].time == 5.0);      // note-off of 64 limited to the end
    CHECK (events[4].time == 5.0);      // note-off of 62 limited to the end
    CHECK (events[5].time == 9.0);
}

TEST_CASE ("clampNotesToRange: chords on the range ends")
{
    // 32 events: chords (3 notes) at 12, 16, 20 and 24, plus notes before the range.
    MidiEventList events;

    auto chord = [&] (double start, double end)
    {
        for (int n : { 60, 64, 67 })
            events.push_back (on (start, n));

        for (int n : { 60, 64, 67 })
            events.push_back (off (end, n));
    };

    chord (12.0, 14.0);
    chord (16.0, 18.0);
    chord (20.0, 22.0);
    chord (24.0, 26.0);
    chord (4.0, 6.0);
    events.push_back (cc (0.0, 7, 1));
    events.push_back (cc (30.0, 7, 2));
    REQUIRE (events.size() == 32);

    midi_events::stableSortByTime (events);
    NoteOnOffPairList pairs;
    midi_events::buildNoteOnOffPairs (events, pairs);
    midi_events::clampNotesToRange (events, pairs, { BeatPosition::fromBeats (12.0), BeatPosition::fromBeats (24.0) });

    // The chords at 24 and the notes before 12 go with their note-offs; the
    // controllers stay; the chord at 12 stays.
    CHECK (events.size() == 20);
    size_t notesAt12 = 0;

    for (auto& e : events)
    {
        if (midi_events::isNoteMessage (e))
        {
            CHECK (e.time >= 12.0);
            CHECK (e.time < 24.0);
        }

        if (midi_events::isNoteOn (e) && e.time == 12.0)
            ++notesAt12;
    }

    CHECK (notesAt12 == 3);
}

//==============================================================================
TEST_CASE ("CachingMidiEventGenerator: quantise, groove and sequence variants")
{
    SUBCASE ("quantise fully onto the grid; the paired note-off moves by the same amount minus 0.00001")
    {
        QuantisationType q;
        q.typeName = "1/4 beat";
        q.setProportion (1.0f);
        REQUIRE (q.typeIndex != 0);

        std::vector<juce::MidiMessageSequence> seqs;
        seqs.push_back (sequenceOf ({ on (0.1, 60), off (0.6, 60), on (1.4, 62), cc (1.45, 1, 1), on (2.9, 64) }));
        CachingMidiEventGenerator g (std::move (seqs), q, GrooveTemplate(), 0.0f);

        const auto& events = g.getCachedEvents();
        REQUIRE (events.size() == 5);
        CHECK (events[0].time == doctest::Approx (0.0));            // 0.1 → 0
        CHECK (events[1].time == doctest::Approx (0.5 - 0.00001));  // 0.6 − 0.1 − 0.00001
        CHECK (events[2].time == doctest::Approx (1.45));            // the controller stays
        CHECK (events[3].time == doctest::Approx (1.5));             // 1.4 → 1.5 (unpaired)
        CHECK (events[4].time == doctest::Approx (3.0));             // 2.9 → 3.0 (no note-off)
    }

    SUBCASE ("half-strength quantising moves notes half way")
    {
        QuantisationType q;
        q.typeName = "1 beat";
        q.setProportion (0.5f);

        std::vector<juce::MidiMessageSequence> seqs;
        seqs.push_back (sequenceOf ({ on (0.8, 60), off (1.8, 60) }));
        CachingMidiEventGenerator g (std::move (seqs), q, GrooveTemplate(), 0.0f);
        CHECK (g.getCachedEvents()[0].time == doctest::Approx (0.9));
        CHECK (g.getCachedEvents()[1].time == doctest::Approx (1.9 - 0.00001));
    }

    SUBCASE ("groove moves note messages only")
    {
        GrooveTemplate groove;
        groove.numberOfNotes = 2;
        groove.notesPerBeat = 2;
        groove.latenesses = juce::Array<float> { 0.0f, 1.0f };

        std::vector<juce::MidiMessageSequence> seqs;
        seqs.push_back (sequenceOf ({ on (0.5, 60), cc (0.5, 1, 1), off (1.0, 60) }));
        CachingMidiEventGenerator g (std::move (seqs), QuantisationType(), groove, 1.0f);

        // The off-beat eighth is delayed by half a slot (a quarter of a beat).
        const auto& events = g.getCachedEvents();
        REQUIRE (events.size() == 3);
        CHECK (events[0].message.isController());
        CHECK (events[0].time == 0.5);
        CHECK (events[1].time == doctest::Approx (0.75));
        CHECK (events[2].time == doctest::Approx (1.0));
    }

    SUBCASE ("each cache takes the next variant in turn")
    {
        std::vector<juce::MidiMessageSequence> seqs;
        seqs.push_back (sequenceOf ({ on (0.0, 60), off (1.0, 60) }));
        seqs.push_back (sequenceOf ({ on (0.0, 62), off (1.0, 62) }));
        seqs.push_back (sequenceOf ({ on (0.0, 64), off (1.0, 64), on (2.0, 65), off (3.0, 65) }));
        CachingMidiEventGenerator g (std::move (seqs), QuantisationType(), GrooveTemplate(), 0.0f);

        auto firstNote = [&] { return g.getCachedEvents().front().message.getNoteNumber(); };
        CHECK (firstNote() == 62);
        g.cacheSequence (0.0, std::nullopt);
        CHECK (firstNote() == 64);
        g.cacheSequence (0.0, std::nullopt);
        CHECK (firstNote() == 60);

        // Cached at an offset and clamped there, read back in the sequence's own times.
        g.cacheSequence (10.0, core::BeatRange (BeatPosition::fromBeats (10.0), BeatPosition::fromBeats (10.5)));
        REQUIRE (g.getCachedEvents().size() == 2);
        CHECK (g.getCachedEvents()[0].time == 0.0);
        CHECK (g.getCachedEvents()[1].time == 0.5);
    }

    SUBCASE ("no variants cache an empty list")
    {
        CachingMidiEventGenerator g ({}, QuantisationType(), GrooveTemplate(), 0.0f);
        CHECK (g.getCachedEvents().empty());
        CHECK (g.exhausted());
        g.setTime (BeatPosition::fromBeats (1.0));
        CHECK (g.exhausted());
    }
}

//==============================================================================
namespace
{
    std::unique_ptr<MidiGenerator> makeChain (std::vector<juce::MidiMessageSequence> seqs, double startPosition,
                                              double loopStart, double loopEnd, double offset,
                                              std::shared_ptr<double> dynamicOffset)
    {
        auto caching = std::make_unique<CachingMidiEventGenerator> (std::move (seqs), QuantisationType(), GrooveTemplate(), 0.0f);
        auto looped = std::make_unique<LoopedMidiEventGenerator> (std::move (caching), BeatPosition::fromBeats (startPosition),
                                                                  core::BeatRange (BeatPosition::fromBeats (loopStart),
                                                                                   BeatPosition::fromBeats (loopEnd)));
        return std::make_unique<OffsetMidiEventGenerator> (std::move (looped), BeatDuration::fromBeats (offset), std::move (dynamicOffset));
    }
}

TEST_CASE ("LoopedMidiEventGenerator: repeats the loop, clamping notes to it on every pass")
{
    std::vector<juce::MidiMessageSequence> seqs;
    // Loop [1, 3): the note at 0 lies before the loop; the one at 2.5 runs past its end.
    seqs.push_back (sequenceOf ({ on (0.0, 59), off (0.5, 59), on (1.0, 60), off (1.5, 60), on (2.5, 62), off (3.5, 62) }));
    auto caching = std::make_unique<CachingMidiEventGenerator> (std::move (seqs), QuantisationType(), GrooveTemplate(), 0.0f);
    LoopedMidiEventGenerator g (std::move (caching), BeatPosition::fromBeats (10.0),
                                core::BeatRange (BeatPosition::fromBeats (1.0), BeatPosition::fromBeats (3.0)));

    CHECK (g.mapInward (10.0) == 1.0);
    CHECK (g.mapInward (13.5) == 2.5);
    CHECK (g.mapInward (9.0) == 0.0);        // before the start: fmod keeps the sign

    // Outer times 12 .. 16 are repetitions 1 and 2: notes at 12, 13.5, 14, 15.5 with
    // their note-offs clamped to each repetition's end.
    const auto events = collect (g, 12.0, 16.0);
    std::vector<std::pair<double, int>> notesOn, notesOff;

    for (auto& [t, m] : events)
        (m.isNoteOn() ? notesOn : notesOff).push_back ({ t, m.getNoteNumber() });

    CHECK (notesOn == std::vector<std::pair<double, int>> { { 12.0, 60 }, { 13.5, 62 }, { 14.0, 60 }, { 15.5, 62 } });
    CHECK (notesOff == std::vector<std::pair<double, int>> { { 12.5, 60 }, { 14.0, 62 }, { 14.5, 60 } });
    CHECK (g.getIteration() == 2);

    // A time after the last event of a repetition goes on with the next one.
    {
        std::vector<juce::MidiMessageSequence> shortNote;
        shortNote.push_back (sequenceOf ({ on (0.0, 60), off (0.5, 60) }));
        LoopedMidiEventGenerator looped (std::make_unique<CachingMidiEventGenerator> (std::move (shortNote), QuantisationType(), GrooveTemplate(), 0.0f),
                                         BeatPosition(), core::BeatRange (BeatPosition(), BeatPosition::fromBeats (2.0)));
        looped.setTime (BeatPosition::fromBeats (0.7));
        REQUIRE_FALSE (looped.exhausted());
        CHECK (looped.getEvent().getTimeStamp() == 2.0);
        CHECK (looped.getEvent().isNoteOn());
        CHECK (looped.getIteration() == 1);
    }

    // A time less than one loop before the start stays in repetition 0.
    g.setTime (BeatPosition::fromBeats (9.0));
    CHECK (g.getIteration() == 0);
}

TEST_CASE ("OffsetMidiEventGenerator: the fixed and the live dynamic offset")
{
    auto dynamic = std::make_shared<double> (0.0);
    std::vector<juce::MidiMessageSequence> seqs;
    seqs.push_back (sequenceOf ({ on (0.0, 60), off (1.0, 60), on (2.0, 62), off (3.0, 62) }));

    // Clip starts at edit beat 8 with its loop starting at source beat 0 and no loop.
    auto chain = makeChain (std::move (seqs), 8.0, 0.0, 0.0, 0.0, dynamic);

    auto events = collect (*chain, 8.0, 12.0);
    REQUIRE (events.size() == 4);
    CHECK (events[0].first == 8.0);
    CHECK (events[2].first == 10.0);

    // Moving the clip one beat later with the dynamic offset.
    *dynamic = 1.0;
    events = collect (*chain, 8.0, 12.0);
    // The last note-off now falls at the end of the range.
    REQUIRE (events.size() == 3);
    CHECK (events[0].first == 9.0);
    CHECK (events[2].first == 11.0);

    // A fixed offset of 2 beats plays from two beats into the sequence.
    auto dynamic2 = std::make_shared<double> (0.0);
    std::vector<juce::MidiMessageSequence> seqs2;
    seqs2.push_back (sequenceOf ({ on (0.0, 60), off (1.0, 60), on (2.0, 62), off (3.0, 62) }));
    auto shifted = makeChain (std::move (seqs2), 0.0, 0.0, 0.0, 2.0, dynamic2);
    events = collect (*shifted, 0.0, 10.0);
    REQUIRE (events.size() == 2);
    CHECK (events[0].first == 0.0);
    CHECK (events[0].second.getNoteNumber() == 62);
}

TEST_CASE ("A looped chain reads block after block without allocating")
{
    std::vector<juce::MidiMessageSequence> seqs;
    seqs.push_back (sequenceOf ({ on (0.0, 60), cc (0.25, 1, 64), off (0.5, 60), on (1.0, 62), off (1.75, 62), on (1.5, 64), off (2.5, 64) }));
    seqs.push_back (sequenceOf ({ on (0.0, 61), off (0.5, 61) }));
    auto chain = makeChain (std::move (seqs), 0.0, 0.0, 2.0, 0.0, std::make_shared<double> (0.0));

    graph::MidiMessageArray dest;
    dest.reserve (256);
    juce::Array<juce::MidiMessage> scratch;
    scratch.ensureStorageAllocated (256);
    ActiveNoteList active;

    auto playBlocks = [&] (double from, int numBlocks)
    {
        int delivered = 0;
        chain->createMessagesForTime (dest, active, allChannels, {}, false, BeatPosition::fromBeats (from), 1, scratch);
        chain->setTime (BeatPosition::fromBeats (from));

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto end = from + (b + 1) * 0.25;

            while (! chain->exhausted())
            {
                const auto e = chain->getEvent();

                if (e.getTimeStamp() >= end)
                    break;

                ++delivered;
                chain->advance();
            }

            dest.clear();
        }

        return delivered;
    };

    // Warm up the thread's working arrays, then count.
    (void) playBlocks (0.7, 40);
    const auto before = allocationCount().load();
    int delivered = 0;

    {
        ScopedAllocationCounting counting;
        delivered = playBlocks (0.7, 40);
    }

    CHECK (delivered > 10);
    CHECK (allocationCount().load() == before);
}

//==============================================================================
TEST_CASE ("State chase: controllers, pitch bend, bank and program at a time")
{
    const MidiEventList events {
        cc (0.0, 7, 90), ev (0.0, juce::MidiMessage::pitchWheel (1, 9000)), cc (0.5, 1, 20), cc (0.5, 7, 100),
        cc (1.0, 0, 3), cc (1.0, 32, 5), ev (1.0, juce::MidiMessage::programChange (1, 12)),
        cc (1.0, 10, 30, 2), cc (5.0, 11, 1),
    };

    SUBCASE ("before every event nothing is chased")
    {
        CHECK (chase (events, -1.0).empty());
    }

    SUBCASE ("after them: pitch bend, controllers in ascending order, bank then program")
    {
        const auto result = chase (events, 2.0);
        CAPTURE (describe (result));
        REQUIRE (result.size() == 7);
        CHECK (result[0].isPitchWheel());
        CHECK (result[0].getPitchWheelValue() == 9000);
        CHECK ((result[1].getControllerNumber() == 1 && result[1].getControllerValue() == 20));
        CHECK ((result[2].getControllerNumber() == 7 && result[2].getControllerValue() == 100));
        CHECK ((result[3].getControllerNumber() == 0 && result[3].getControllerValue() == 3));
        CHECK ((result[4].getControllerNumber() == 32 && result[4].getControllerValue() == 5));
        CHECK ((result[5].isProgramChange() && result[5].getProgramChangeNumber() == 12));
        CHECK ((result[6].getChannel() == 2 && result[6].getControllerNumber() == 10));

        for (auto& m : result)
            CHECK (m.getTimeStamp() == 0.0);
    }

    SUBCASE ("a bank goes only whole and only with a program")
    {
        const MidiEventList halfBank { cc (0.0, 0, 3), ev (0.5, juce::MidiMessage::programChange (1, 4)) };
        const auto result = chase (halfBank, 1.0);
        REQUIRE (result.size() == 1);
        CHECK (result[0].isProgramChange());

        const MidiEventList bankOnly { cc (0.0, 0, 3), cc (0.0, 32, 1) };
        CHECK (chase (bankOnly, 1.0).empty());
    }

    SUBCASE ("only the channels of the range")
    {
        ActiveNoteList active;
        const auto result = chase (events, 2.0, active, { 2, 3 });
        REQUIRE (result.size() == 1);
        CHECK (result[0].getChannel() == 2);
    }
}

TEST_CASE ("State chase: parameter numbers are sent before data entry when they change")
{
    const MidiEventList events {
        cc (0.0, 101, 0), cc (0.0, 100, 0), cc (0.1, 6, 12),           // RPN 0/0, data 12
        cc (0.2, 6, 13),                                                // same parameter: no resend
        cc (0.3, 99, 1), cc (0.3, 98, 2), cc (0.4, 38, 40),             // NRPN 1/2, data LSB
        cc (0.5, 101, 0),                                               // RPN MSB alone: LSB still 0
    };

    const auto result = chase (events, 1.0);
    CAPTURE (describe (result));

    std::vector<std::pair<int, int>> controllers;

    for (auto& m : result)
        controllers.push_back ({ m.getControllerNumber(), m.getControllerValue() });

    const std::vector<std::pair<int, int>> expected {
        { 101, 0 }, { 100, 0 }, { 6, 12 }, { 6, 13 },
        { 99, 1 }, { 98, 2 }, { 38, 40 },
        { 101, 0 }, { 100, 0 },                 // the newest parameter number, at the end
    };

    CHECK (controllers == expected);
}

TEST_CASE ("State chase: sounding notes are re-triggered once, scaled by the clip gain")
{
    const MidiEventList events {
        on (0.0, 60, 100, 1), on (0.5, 62, 64, 5), cc (0.5, 7, 1, 5), on (1.0, 64, 100, 1), off (1.5, 64, 1),
        off (3.0, 60, 1), off (3.0, 62, 5), on (3.5, 67, 100, 1), off (4.0, 67, 1),
    };

    SUBCASE ("notes sounding at the time, on every channel, at 0.0001")
    {
        ActiveNoteList active;
        const auto result = chase (events, 2.0, active, { 1, 2 });
        CAPTURE (describe (result));

        // The controller on channel 5 is not chased (outside the range) but its note is.
        REQUIRE (result.size() == 2);
        CHECK ((result[0].isNoteOn() && result[0].getNoteNumber() == 60 && result[0].getVelocity() == 100));
        CHECK ((result[1].isNoteOn() && result[1].getNoteNumber() == 62 && result[1].getChannel() == 5));
        CHECK (result[0].getTimeStamp() == 0.0001);

        CHECK (active.isNoteActive (1, 60));
        CHECK (active.isNoteActive (5, 62));

        // Chasing again sends no note twice.
        CHECK (chase (events, 2.0, active, { 1, 2 }).empty());
    }

    SUBCASE ("velocities scaled by the gain, rounded and limited")
    {
        for (auto db : { -6.0f, 6.0f, -100.0f, -0.5f })
        {
            CAPTURE (db);
            TestClipLevel level (db);
            ActiveNoteList active;
            const auto result = chase (events, 2.0, active, { 1, 2 }, level.level);
            const auto gain = std::pow (10.0f, 0.05f * db);
            const auto v60 = juce::jlimit (0, 127, (int) std::nearbyint (100.0f * gain));
            const auto v62 = juce::jlimit (0, 127, (int) std::nearbyint (64.0f * gain));

            // A velocity rounded to 0 is a note-off, which nothing sounding lets through.
            std::vector<int> velocities;

            for (auto& m : result)
                velocities.push_back (m.getVelocity());

            std::vector<int> expected;

            if (v60 > 0) expected.push_back (v60);
            if (v62 > 0) expected.push_back (v62);

            CHECK (velocities == expected);
        }
    }

    SUBCASE ("a muted clip chases controllers but no notes")
    {
        TestClipLevel muted (0.0f, true);
        ActiveNoteList active;
        const auto result = chase (events, 2.0, active, allChannels, muted.level);
        REQUIRE (result.size() == 1);
        CHECK (result[0].isController());
    }
}

TEST_CASE ("State chase: MPE notes with their initial and latest expression")
{
    auto pressure = [] (double t, int v, int ch) { return ev (t, juce::MidiMessage::channelPressureChange (ch, v)); };
    auto bend = [] (double t, int v, int ch) { return ev (t, juce::MidiMessage::pitchWheel (ch, v)); };

    const MidiEventList events {
        cc (0.0, 74, 30, 2), pressure (0.0, 10, 2), on (0.1, 60, 90, 2),
        bend (0.5, 9000, 2), cc (0.6, 74, 50, 2),
        on (0.2, 64, 80, 3),
        on (0.3, 67, 70, 4), ev (0.4, juce::MidiMessage::noteOn (4, 67, (juce::uint8) 0)),
        on (3.0, 72, 100, 2), off (4.0, 72, 2),
    };

    MidiEventList sorted (events);
    midi_events::stableSortByTime (sorted);

    ActiveNoteList active;
    const auto result = chase (sorted, 1.0, active, { 2, 5 }, {}, true);
    CAPTURE (describe (result));

    // Channel 2: initial timbre 30, pressure 10, default bend, the note, then the
    // latest timbre and bend. Channel 3: defaults and the note. Channel 4: its last
    // note message is a velocity-0 note-on, so nothing.
    REQUIRE (result.size() == 10);
    CHECK ((result[0].getControllerNumber() == 74 && result[0].getControllerValue() == 30));
    CHECK ((result[1].isChannelPressure() && result[1].getChannelPressureValue() == 10));
    CHECK ((result[2].isPitchWheel() && result[2].getPitchWheelValue() == 8192));
    CHECK ((result[3].isNoteOn() && result[3].getNoteNumber() == 60 && result[3].getVelocity() == 90));
    CHECK ((result[4].getControllerNumber() == 74 && result[4].getControllerValue() == 50));
    CHECK ((result[5].isPitchWheel() && result[5].getPitchWheelValue() == 9000));
    CHECK ((result[6].getChannel() == 3 && result[6].getControllerValue() == 64));
    CHECK ((result[7].isChannelPressure() && result[7].getChannelPressureValue() == 0));
    CHECK ((result[9].isNoteOn() && result[9].getNoteNumber() == 64));

    for (auto& m : result)
        CHECK (m.getTimeStamp() == 0.0001);

    // After the last event nothing is chased.
    ActiveNoteList none;
    CHECK (chase (sorted, 5.0, none, { 1, 17 }, {}, true).empty());

    // The MPE chase ignores a muted clip.
    TestClipLevel muted (0.0f, true);
    ActiveNoteList again;
    CHECK (chase (sorted, 1.0, again, { 2, 3 }, muted.level, true).size() == 6);
}
