#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    TimePosition secs (double s)    { return TimePosition::fromSeconds (s); }

    // A default edit: 120 bpm, 4/4, so one beat lasts 0.5 s and one bar 2 s.
    struct TimecodeFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
        TempoSequence& sequence = edit->getTempoSequence();
        TempoSetting& tempo = *sequence.getTempo (0);
    };

    constexpr double nearest = 0.4999999999;
    constexpr double up = 0.9999999999;
}

TEST_CASE ("Timecode: clock text")
{
    struct Case { double seconds; int subdivisions; bool showHours; const char* expected; };

    const Case cases[] =
    {
        { 3725.5,  1000, false, "01:02:05:500" },
        { -2.04,   25,   false, "-0:02:01" },
        { 65.25,   1000, false, "1:05:250" },
        { 12.28,   25,   false, "0:12:07" },
        { 5.0,     0,    true,  "00:00:05" },
        { 59.0,    0,    false, "0:59" },
        { 7200.0,  30,   false, "02:00:00:00" },
        // the sub-second part rounds a half to the even neighbour
        { 1.25,    10,   false, "0:01:2" },
        { 1.35,    10,   false, "0:01:4" },
        { 0.25,    2,    false, "0:00:0" },
    };

    for (auto& c : cases)
        CHECK_MESSAGE (formatSecondsAsTimecode (c.seconds, c.subdivisions, c.showHours) == c.expected, c.seconds);

    CHECK (formatSecondsAsTimecode (std::numeric_limits<double>::quiet_NaN(), 1000, false) == "0:00:000");
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: snap descriptions and steps")
{
    struct Case { TimecodeType type; int level; bool triplets; const char* description; double step; };

    const Case cases[] =
    {
        { TimecodeType::seconds, 0,  false, "1 millisec",    0.001 },
        { TimecodeType::seconds, 3,  false, "1/2 second",    0.5 },
        { TimecodeType::seconds, 13, false, "hour",          3600.0 },
        { TimecodeType::seconds, 20, false, "hour",          3600.0 },
        { TimecodeType::beats,   0,  false, "1 tick",        0.5 / 960.0 },
        { TimecodeType::beats,   3,  true,  "1/48 beat",     0.5 / 48.0 },
        { TimecodeType::beats,   5,  false, "1/16 beat",     0.5 / 16.0 },
        { TimecodeType::beats,   8,  false, "1/2 beat",      0.25 },
        { TimecodeType::beats,   8,  true,  "1/3 beat",      0.5 / 3.0 },
        { TimecodeType::beats,   9,  false, "Beat",          0.5 },
        { TimecodeType::beats,   10, false, "Bar",           2.0 },
        { TimecodeType::beats,   11, false, "2 bars",        4.0 },
        { TimecodeType::beats,   13, false, "8 bars",        16.0 },
        { TimecodeType::beats,   19, false, "4096 bars",     2.0 * 4096 },
        { TimecodeType::beats,   25, false, "4096 bars",     2.0 * 65536 },
        { TimecodeType::fps25,   0,  false, "1/100 frame",   0.0004 },
        { TimecodeType::fps30,   1,  false, "Frame",         1.0 / 30.0 },
        { TimecodeType::fps24,   2,  false, "second",        1.0 },
        { TimecodeType::fps24,   11, false, "hour",          3600.0 },
        { TimecodeType::fps24,   30, false, "hour",          3600.0 },
    };

    for (auto& c : cases)
    {
        TimecodeSnapType snap (c.type, c.level);
        CAPTURE (c.level);
        CHECK (snap.getDescription (tempo, c.triplets) == c.description);
        CHECK (snap.getApproxIntervalTime (tempo, c.triplets) == doctest::Approx (c.step));
    }

    SUBCASE ("a triplet time signature picks the triplet table without being forced")
    {
        sequence.getTimeSig (0)->triplets = true;
        CHECK (TimecodeSnapType (TimecodeType::beats, 7).getDescription (tempo, false) == "1/6 beat");
    }

    SUBCASE ("bar steps follow the numerator and beat steps the denominator")
    {
        sequence.getTimeSig (0)->setSignature (6, 8);
        CHECK (TimecodeSnapType (TimecodeType::beats, 9).getApproxIntervalTime (tempo, false) == doctest::Approx (0.25));
        CHECK (TimecodeSnapType (TimecodeType::beats, 10).getApproxIntervalTime (tempo, false) == doctest::Approx (1.5));
    }
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: rounding times to a grid")
{
    struct Case { TimecodeType type; int level; bool triplets; double time, adjustment, expected; };

    const Case cases[] =
    {
        { TimecodeType::beats,   9,  false, 0.76,  nearest, 1.0 },
        { TimecodeType::beats,   9,  false, 0.76,  0.0,     0.5 },
        { TimecodeType::beats,   9,  false, 0.74,  nearest, 0.5 },
        { TimecodeType::beats,   9,  false, 0.75,  nearest, 0.5 },     // half-way rounds down
        { TimecodeType::beats,   9,  false, 1.0,   up,      1.0 },     // on a line stays
        { TimecodeType::beats,   9,  false, 1.01,  up,      1.5 },
        { TimecodeType::beats,   7,  false, 0.1,   nearest, 0.125 },   // quarter beat
        { TimecodeType::beats,   7,  true,  0.1,   nearest, 0.5 / 6.0 },
        { TimecodeType::beats,   10, false, 3.1,   nearest, 4.0 },
        { TimecodeType::beats,   10, false, 3.1,   0.0,     2.0 },
        { TimecodeType::beats,   11, false, 3.1,   nearest, 4.0 },
        { TimecodeType::beats,   11, false, 1.9,   nearest, 0.0 },
        { TimecodeType::beats,   12, false, 0.1,   up,      8.0 },
        { TimecodeType::seconds, 3,  false, 0.75,  nearest, 0.5 },
        { TimecodeType::seconds, 3,  false, 0.76,  up,      1.0 },
        { TimecodeType::seconds, 9,  false, 95.0,  nearest, 120.0 },
        { TimecodeType::fps25,   1,  false, 0.05,  nearest, 0.04 },
        { TimecodeType::fps25,   1,  false, 0.05,  up,      0.08 },
        { TimecodeType::fps30,   2,  false, 1.6,   nearest, 2.0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.time);
        CAPTURE (c.level);
        CHECK (TimecodeSnapType (c.type, c.level).roundTime (secs (c.time), sequence, c.triplets, c.adjustment).inSeconds()
                 == doctest::Approx (c.expected));
    }

    SUBCASE ("bar rounding counts bars of the signature in force")
    {
        sequence.getTimeSig (0)->setSignature (3, 4);
        // 4 beats = bar 1 beat 1; the nearest bar line is bar 1 at beat 3
        CHECK (TimecodeSnapType (TimecodeType::beats, 10).roundTime (secs (2.0), sequence, false, nearest).inSeconds()
                 == doctest::Approx (1.5));
    }
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: ruler labels")
{
    struct Case { TimecodeType type; int level; double time; bool useStart; const char* expected; };

    const Case cases[] =
    {
        { TimecodeType::beats,   9,  0.0,    true,  "Bar 1" },
        { TimecodeType::beats,   9,  0.0,    false, "1|1" },
        { TimecodeType::beats,   9,  2.5,    true,  "2|2" },
        { TimecodeType::beats,   5,  2.5625, true,  "2|2|120" },
        { TimecodeType::beats,   12, 4.0,    true,  "Bar 3" },
        { TimecodeType::seconds, 2,  0.0,    true,  "0" },
        { TimecodeType::seconds, 2,  65.25,  true,  "1:05:250" },
        { TimecodeType::seconds, 5,  65.25,  true,  "1:05" },
        { TimecodeType::fps25,   1,  12.28,  true,  "0:12:07" },
        { TimecodeType::fps25,   0,  0.0,    true,  "0" },
        { TimecodeType::fps25,   3,  12.28,  true,  "0:12" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.time);
        CHECK (TimecodeSnapType (c.type, c.level).getGridLabel (secs (c.time), sequence, c.useStart) == c.expected);
    }

    // Coarse clock and frame grids are labelled as durations.
    CHECK (TimecodeSnapType (TimecodeType::seconds, 9).getGridLabel (secs (120.0), sequence, true)
             == juce::RelativeTime (120.0).getDescription());
    CHECK (TimecodeSnapType (TimecodeType::fps30, 7).getGridLabel (secs (0.0), sequence, false) == "0");
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: display text of positions and durations")
{
    struct Case { TimecodeType type; double time; bool relative; const char* expected; };

    const Case cases[] =
    {
        { TimecodeType::beats,   0.0,    false, "1|1|000" },
        { TimecodeType::beats,   2.5625, false, "2|2|120" },
        { TimecodeType::beats,   2.5625, true,  "2|2|120" },
        { TimecodeType::beats,   -0.75,  false, "-0|3|480" },
        { TimecodeType::beats,   -0.75,  true,  "-0|1|480" },   // a beat and a half short of bar 1
        { TimecodeType::seconds, 3725.5, false, "01:02:05:500" },
        { TimecodeType::fps30,   1.5,    false, "0:01:15" },
        { TimecodeType::fps24,   -2.5,   true,  "-0:02:12" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.time);
        CHECK (TimecodeDisplayFormat (c.type).getString (sequence, secs (c.time), c.relative) == c.expected);
    }
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: editable parts of a value")
{
    using Parts = std::array<juce::String, 4>;

    const auto partsOf = [&] (TimecodeType type, const TimecodeDuration& value, bool relative)
    {
        Parts parts;
        TimecodeDisplayFormat (type).getPartStrings (value, sequence, relative, parts);
        return parts;
    };

    const auto time = [] (double s)      { return TimecodeDuration (s, std::nullopt, 4); };
    const auto beats = [] (double b)     { return TimecodeDuration (std::nullopt, b, 4); };

    CHECK (partsOf (TimecodeType::fps30, time (1.5), false) == Parts { "15", "01", "00", "00" });
    CHECK (partsOf (TimecodeType::fps30, time (0.2), false)[0] == "06");
    CHECK (partsOf (TimecodeType::seconds, time (-3725.5), false) == Parts { "500", "05", "02", "-01" });
    CHECK (partsOf (TimecodeType::seconds, time (360000.0), false)[3] == "100");

    CHECK (partsOf (TimecodeType::beats, beats (9.5), false) == Parts { "480", "2", "3", "" });
    CHECK (partsOf (TimecodeType::beats, beats (9.5), true) == Parts { "480", "1", "2", "" });
    CHECK (partsOf (TimecodeType::beats, time (-2.5625), false) == Parts { "120", "2", "-2", "" });
    CHECK (partsOf (TimecodeType::beats, TimecodeDuration(), false) == Parts { "000", "1", "1", "" });

    // A damaged numerator is read as one beat per bar rather than dividing by zero.
    CHECK (partsOf (TimecodeType::beats, TimecodeDuration (std::nullopt, 2.0, 0), true) == Parts { "000", "0", "2", "" });

    Parts untouched { "a", "b", "c", "d" };
    TimecodeDisplayFormat (TimecodeType::seconds).getPartStrings (beats (3.0), sequence, false, untouched);
    CHECK (untouched == Parts { "a", "b", "c", "d" });
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: typing into a part of a clock or frame value")
{
    struct Case { TimecodeType type; double current; int part, typed; double expected; };

    const Case cases[] =
    {
        { TimecodeType::seconds, 630.0,  1, -1,  659.0 },     // 0:10:30 -> 10 min 59 s
        { TimecodeType::seconds, 630.0,  2, 75,  930.0 },     // minutes wrap to 15
        { TimecodeType::seconds, 630.0,  3, 2,   7830.0 },
        { TimecodeType::seconds, 630.0,  3, -5,  630.0 },
        { TimecodeType::seconds, 630.0,  0, 250, 630.25 },
        { TimecodeType::fps25,   630.0,  0, 10,  630.4 },
        { TimecodeType::fps25,   630.0,  0, -1,  630.96 },
        { TimecodeType::seconds, -630.0, 1, 5,   -605.0 },
        { TimecodeType::seconds, 630.5,  2, 1,   90.5 },
        { TimecodeType::seconds, 630.0,  7, 1,   630.0 },
        // values far outside any field still give a sensible clock value
        { TimecodeType::seconds, 0.0,    1, -100000, 20.0 },
        { TimecodeType::seconds, 0.0,    0, std::numeric_limits<int>::min(), 0.352 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.current);
        CAPTURE (c.typed);
        TimecodeDuration result (TimecodeDisplayFormat (c.type), TimecodeDuration (c.current, std::nullopt, 4),
                                 sequence, c.part, c.typed, false);
        REQUIRE (result.time.has_value());
        CHECK (*result.time == doctest::Approx (c.expected));
        CHECK (! result.beats.has_value());
    }

    // Without a time there is nothing to edit.
    TimecodeDuration noTime (TimecodeDisplayFormat (TimecodeType::seconds), TimecodeDuration (std::nullopt, 3.0, 4),
                             sequence, 1, 5, false);
    CHECK (! noTime.time.has_value());
    CHECK (noTime.beats == 3.0);
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: typing into bars, beats and ticks")
{
    const TimecodeDisplayFormat barsBeats (TimecodeType::beats);

    SUBCASE ("a value held in beats is edited as typed")
    {
        struct Case { int part, typed; double expected; };
        const Case cases[] = { { 0, 240, 9.25 }, { 1, 3, 11.5 }, { 2, 5, 21.5 }, { 3, 9, 9.5 } };

        for (auto& c : cases)
        {
            TimecodeDuration result (barsBeats, TimecodeDuration (std::nullopt, 9.5, 4), sequence, c.part, c.typed, false);
            CAPTURE (c.part);
            REQUIRE (result.beats.has_value());
            CHECK (*result.beats == doctest::Approx (c.expected));
            CHECK (! result.time.has_value());
            CHECK (result.beatsPerBar == 4);
        }
    }

    SUBCASE ("a value held as a time moves through the tempo map")
    {
        // 2.5625 s is bar 2, beat 2, tick 120 as displayed
        struct Case { double current; int part, typed; bool relative; double expected; };

        const Case cases[] =
        {
            { 2.5625,  2, 4,   false, 6.5625 },
            { 2.5625,  1, 4,   false, 3.5625 },
            { 2.5625,  0, 480, false, 2.75 },
            { 2.5625,  1, 3,   true,  3.5625 },
            { -2.5625, 1, 4,   false, -3.5625 },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.current);
            CAPTURE (c.part);
            TimecodeDuration result (barsBeats, TimecodeDuration (c.current, std::nullopt, 4), sequence, c.part, c.typed, c.relative);
            REQUIRE (result.time.has_value());
            CHECK (*result.time == doctest::Approx (c.expected));
            CHECK (! result.beats.has_value());
        }
    }

    SUBCASE ("bar moves take each bar at the tempo in force")
    {
        sequence.insertTempoAtBeat (BeatPosition::fromBeats (8.0), 60.0, 1.0f, nullptr);

        // Bars 0 and 1 last 2 s each at 120 bpm, bar 2 lasts 4 s at 60 bpm.
        TimecodeDuration forwards (barsBeats, TimecodeDuration (0.0, std::nullopt, 4), sequence, 2, 4, false);
        CHECK (*forwards.time == doctest::Approx (8.0));

        TimecodeDuration backwards (barsBeats, TimecodeDuration (8.0, std::nullopt, 4), sequence, 2, 1, false);
        CHECK (*backwards.time == doctest::Approx (0.0).epsilon (1e-9));

        // A beat move across the change re-times the part beyond it: from beat 6
        // (3 s) five beats on is 1 s to the change at beat 8, then 3 s at 60 bpm.
        TimecodeDuration beatMove (barsBeats, TimecodeDuration (3.0, std::nullopt, 4), sequence, 1, 7, true);
        CHECK (*beatMove.time == doctest::Approx (7.0));
    }

    SUBCASE ("a huge typed bar number is answered at once")
    {
        TimecodeDuration result (barsBeats, TimecodeDuration (0.0, std::nullopt, 4), sequence, 2, 2000000000, true);
        CHECK (*result.time == doctest::Approx (2000000000.0 * 2.0));
    }
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: length of a time range")
{
    TimecodeDuration plain (*edit, secs (1.0), secs (3.0));
    CHECK (plain.time == 2.0);
    CHECK (*plain.beats == doctest::Approx (4.0));
    CHECK (plain.beatsPerBar == 4);

    auto sig = sequence.insertTimeSig (secs (2.0), nullptr);
    sig->setSignature (3, 4);

    CHECK (TimecodeDuration (*edit, secs (2.5), secs (3.0)).beatsPerBar == 3);
    CHECK (TimecodeDuration (*edit, secs (1.0), secs (3.0)).beatsPerBar == 4);
    CHECK (*TimecodeDuration (*edit, secs (3.0), secs (1.0)).time == -2.0);
}

TEST_CASE_FIXTURE (TimecodeFixture, "Timecode: ruler iterator")
{
    SUBCASE ("one-beat lines report bar lines at the bar levels")
    {
        TimecodeDisplayIterator it (sequence, TimecodeSnapType (TimecodeType::beats, 9), secs (0.0));

        struct Line { double time; int level; };
        const Line expected[] = { { 0.5, 9 }, { 1.0, 9 }, { 1.5, 9 }, { 2.0, 10 }, { 2.5, 9 },
                                  { 3.0, 9 }, { 3.5, 9 }, { 4.0, 11 }, { 4.5, 9 } };

        for (auto& line : expected)
        {
            CHECK (it.next().inSeconds() == doctest::Approx (line.time));
            CHECK (it.currentSnapType.level == line.level);
            CHECK (it.currentSnapType.type == TimecodeType::beats);
        }
    }

    SUBCASE ("second lines report ten-second and minute lines")
    {
        TimecodeDisplayIterator it (sequence, TimecodeSnapType (TimecodeType::seconds, 4), secs (0.0));

        for (int i = 1; i <= 60; ++i)
        {
            CHECK (it.next().inSeconds() == doctest::Approx ((double) i));
            // The level climbs while each coarser grid still holds the line: 5 s is
            // not on the 2 s grid, so it stays at the one-second level.
            const auto expectedLevel = i == 60 ? 9 : i % 30 == 0 ? 8 : i % 10 == 0 ? 7 : i % 2 == 0 ? 5 : 4;
            CHECK_MESSAGE (it.currentSnapType.level == expectedLevel, i);
        }
    }

    SUBCASE ("a start before zero begins at zero, and levels stay within the ruler's limits")
    {
        TimecodeDisplayIterator it (sequence, TimecodeSnapType (TimecodeType::fps25, 11), secs (-10.0));
        CHECK (it.next().inSeconds() == doctest::Approx (0.0));
        CHECK (it.currentSnapType.level == TimecodeSnapType::getMaxLevel (TimecodeType::fps25));
        CHECK (it.next().inSeconds() == doctest::Approx (3600.0));
    }

    SUBCASE ("forced triplets walk the triplet grid")
    {
        TimecodeDisplayIterator it (sequence, TimecodeSnapType (TimecodeType::beats, 8), secs (0.0), true);
        CHECK (it.next().inSeconds() == doctest::Approx (0.5 / 3.0));
        CHECK (it.next().inSeconds() == doctest::Approx (1.0 / 3.0));
        CHECK (it.next().inSeconds() == doctest::Approx (0.5));
        CHECK (it.currentSnapType.level == 9);
    }
}
