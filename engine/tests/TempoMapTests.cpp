#include "core/Tempo.h"

#include <doctest/doctest.h>

using namespace quorvalen::core;
using namespace quorvalen::core::tempo;

namespace
{
BeatPosition beat (double b)    { return BeatPosition::fromBeats (b); }
TimePosition secs (double s)    { return TimePosition::fromSeconds (s); }

Sequence makeSequence (std::vector<TempoChange> tempos, std::vector<TimeSigChange> sigs = { {} },
                       std::vector<KeyChange> keys = {},
                       LengthOfOneBeat length = LengthOfOneBeat::dependsOnTimeSignature)
{
    return Sequence (tempos, sigs, keys, length);
}
}

TEST_CASE ("Tempo map: constant tempos convert both ways")
{
    struct Case { double bpm; int num, den; LengthOfOneBeat length; double secondsPerBeat; };

    const Case cases[] = {
        { 120.0, 4, 4, LengthOfOneBeat::dependsOnTimeSignature, 0.5 },
        { 60.0,  4, 4, LengthOfOneBeat::dependsOnTimeSignature, 1.0 },
        { 120.0, 6, 8, LengthOfOneBeat::dependsOnTimeSignature, 0.25 },
        { 120.0, 6, 8, LengthOfOneBeat::isAlwaysACrotchet,      0.5 },
        { 90.0,  3, 2, LengthOfOneBeat::dependsOnTimeSignature, 240.0 / (90.0 * 2.0) },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.bpm); CAPTURE (c.num); CAPTURE (c.den);
        auto seq = makeSequence ({ { beat (0), c.bpm, 0.0f } }, { { beat (0), c.num, c.den, false } }, {}, c.length);

        REQUIRE (seq.getSections().size() == 1);
        CHECK (seq.getSections()[0].secondsPerBeat == doctest::Approx (c.secondsPerBeat));

        for (double t : { -4.0, -0.3, 0.0, 1.0, 7.25, 1000.0 })
        {
            CHECK (seq.toBeats (secs (t)).inBeats() == doctest::Approx (t / c.secondsPerBeat));
            CHECK (seq.toTime (seq.toBeats (secs (t))).inSeconds() == doctest::Approx (t).epsilon (1e-12));
        }
    }

    // 120 bpm in 4/4: one second is two beats; 6/8 advances half a quarter note per beat.
    auto seq = makeSequence ({ { beat (0), 120.0, 0.0f } });
    CHECK (seq.toBeats (secs (1.0)).inBeats() == 2.0);
    CHECK (seq.toTime (beat (4)).inSeconds() == 2.0);
    CHECK (seq.getBeatRateAt (secs (3.0), true) == 2.0);

    auto sixEight = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 6, 8, false } });
    CHECK (sixEight.getBeatRateAt (secs (0.0), true) == 4.0);
    CHECK (sixEight.getBeatRateAt (secs (0.0), false) == 2.0);
}

TEST_CASE ("Tempo map: tempo changes at one beat and at boundaries")
{
    // Two changes at beat 4: the later one in list order rules.
    auto seq = makeSequence ({ { beat (0), 120.0, 1.0f }, { beat (4), 120.0, 1.0f },
                               { beat (4), 300.0, 1.0f }, { beat (8), 300.0, 1.0f } });
    CHECK (seq.toTime (beat (4)).inSeconds() == doctest::Approx (2.0));
    CHECK (seq.toTime (beat (8)).inSeconds() == doctest::Approx (2.8));

    // Exactly at a boundary the later section's rate is used.
    CHECK (seq.getBeatRateAt (secs (2.0), false) == doctest::Approx (5.0));
    CHECK (seq.getBeatRateAt (secs (1.999), false) == doctest::Approx (2.0));
}

TEST_CASE ("Tempo map: ramps are cut into constant sections")
{
    SUBCASE ("straight ramp of four beats gives sixteen quarter-beat sections")
    {
        auto seq = makeSequence ({ { beat (0), 120.0, 0.0f }, { beat (4), 140.0, 0.0f } });
        auto& s = seq.getSections();
        REQUIRE (s.size() == 17);

        double expectedTime = 0.0;

        for (int i = 0; i < 16; ++i)
        {
            CHECK (s[(size_t) i].bpm == doctest::Approx (120.0 + 1.25 * i));
            CHECK (s[(size_t) i].startBeat == doctest::Approx (0.25 * i));
            expectedTime += 0.25 * 60.0 / s[(size_t) i].bpm;
        }

        CHECK (s[16].bpm == 140.0);
        CHECK (seq.toTime (beat (4)).inSeconds() == doctest::Approx (expectedTime).epsilon (1e-12));
    }

    SUBCASE ("section counts follow the ramp's length and curve")
    {
        struct Case { double length; float curve; size_t sectionsBeforeNextTempo; double firstBpm; };

        const Case cases[] = {
            { 30.0,  0.0f, 100, 100.0 },
            { 25.0,  0.3f, 100, 100.0 },
            { 0.4,   0.0f, 1,   100.0 },
            { 8.0,   1.0f, 1,   100.0 },
            { 8.0,  -1.0f, 1,   200.0 },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.length); CAPTURE (c.curve);
            auto seq = makeSequence ({ { beat (0), 100.0, c.curve }, { beat (c.length), 200.0, 0.7f } });
            CHECK (seq.getSections().size() == c.sectionsBeforeNextTempo + 1);
            CHECK (seq.getSections()[0].bpm == doctest::Approx (c.firstBpm));
            CHECK (seq.getSections().back().bpm == 200.0);
        }
    }

    SUBCASE ("curves bend the ramp and steep curves hold one end")
    {
        CHECK (getTempoOnCurve (0, 100, 4, 200, 0.0, 2.0) == doctest::Approx (150.0));
        CHECK (getTempoOnCurve (0, 100, 4, 200, 0.5, 2.0) < 150.0);
        CHECK (getTempoOnCurve (0, 100, 4, 200, -0.5, 2.0) > 150.0);
        CHECK (getTempoOnCurve (0, 200, 4, 100, 0.5, 2.0) > 150.0);
        CHECK (getTempoOnCurve (0, 100, 4, 200, 0.75, 1.9) == 100.0);     // held for the first half
        CHECK (getTempoOnCurve (0, 100, 4, 200, -0.75, 2.1) == 200.0);    // reached after the first half
        CHECK (getTempoOnCurve (0, 100, 4, 200, 1.0, 3.99) == 100.0);
        CHECK (getTempoOnCurve (0, 100, 4, 200, -1.0, 0.0) == 200.0);
        CHECK (getTempoOnCurve (0, 100, 4, 200, 0.2, -1.0) == 100.0);
        CHECK (getTempoOnCurve (0, 100, 4, 200, 0.2, 5.0) == 200.0);
    }

    SUBCASE ("a time signature inside a ramp keeps the tempo running without a step")
    {
        auto seq = makeSequence ({ { beat (0), 100.0, 0.0f }, { beat (8), 200.0, 0.0f } },
                                 { { beat (0), 4, 4, false }, { beat (3), 3, 4, false } });
        auto& s = seq.getSections();
        auto it = std::find_if (s.begin(), s.end(), [] (auto& sec) { return sec.startBeat >= 3.0 - 1e-9; });
        REQUIRE (it != s.end());
        CHECK (it->numerator == 3);
        CHECK (it->bpm == doctest::Approx (100.0 + 100.0 * 3.0 / 8.0));
    }
}

TEST_CASE ("Tempo map: time to beats to time round trips through curves and signature changes")
{
    auto seq = makeSequence ({ { beat (0), 97.0, 0.3f }, { beat (7.5), 143.0, -0.8f }, { beat (20), 60.0, 0.0f },
                               { beat (33), 180.0, 1.0f }, { beat (40), 75.0, 0.0f } },
                             { { beat (0), 4, 4, false }, { beat (5), 7, 8, false }, { beat (13), 3, 4, true },
                               { beat (29), 5, 16, false } },
                             { { beat (0), 60, 0 }, { beat (11), 62, 1 } });

    for (double t = -3.0; t < 60.0; t += 0.173)
    {
        const auto b = seq.toBeats (secs (t));
        CHECK (std::abs (seq.toTime (b).inSeconds() - t) < 1e-9);
    }

    for (double b = -5.0; b < 80.0; b += 0.211)
        CHECK (std::abs (seq.toBeats (seq.toTime (beat (b))).inBeats() - b) < 1e-9);

    const auto r = seq.toBeats (TimeRange (secs (2.0), secs (9.0)));
    const auto back = seq.toTime (r);
    CHECK (back.getStart().inSeconds() == doctest::Approx (2.0));
    CHECK (back.getEnd().inSeconds() == doctest::Approx (9.0));
}

TEST_CASE ("Tempo map: bars and beats")
{
    SUBCASE ("before zero and on a plain 4/4 map")
    {
        auto seq = makeSequence ({ { beat (0), 120.0, 0.0f } });
        auto bb = seq.toBarsAndBeats (secs (-0.5));
        CHECK (bb.bars == -1);
        CHECK (bb.beats == doctest::Approx (3.0));
        CHECK (seq.toBeats (secs (-1.0)).inBeats() == -2.0);

        bb = seq.toBarsAndBeats (secs (4.75));
        CHECK (bb.bars == 2);
        CHECK (bb.beats == doctest::Approx (1.5));
        CHECK (seq.barsAndBeatsToTime (bb).inSeconds() == doctest::Approx (4.75));
    }

    SUBCASE ("a change on a bar line starts counting with the new numerator")
    {
        auto seq = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 4, 4, false }, { beat (4), 3, 4, false } });
        auto bb = seq.toBarsAndBeats (secs (5.0));
        CHECK (bb.bars == 3);
        CHECK (bb.beats == doctest::Approx (0.0));
        CHECK (bb.numerator == 3);
    }

    SUBCASE ("a change inside a bar takes effect from the next bar line")
    {
        auto seq = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 4, 4, false }, { beat (6), 3, 4, false } });
        auto& s = seq.getSections();
        REQUIRE (s.size() == 2);
        CHECK (s[1].startTime == doctest::Approx (3.0));
        CHECK (s[1].timeOfFirstBar == doctest::Approx (4.0));
        CHECK (s[1].barNumberOfFirstBar == 2);
        CHECK (s[1].prevNumerator == 4);
        CHECK (s[1].beatsUntilFirstBar == doctest::Approx (2.0));

        CHECK (seq.barsAndBeatsToTime ({ 1, 2.5, 0 }).inSeconds() == doctest::Approx (3.25));
        CHECK (seq.barsAndBeatsToTime ({ 1, 1.0, 0 }).inSeconds() == doctest::Approx (2.5));
        CHECK (seq.barsAndBeatsToTime ({ 3, 1.0, 0 }).inSeconds() == doctest::Approx (4.0 + 1.5 + 0.5));
    }

    SUBCASE ("broken signatures are read as usable ones")
    {
        auto seq = makeSequence ({ { beat (0), 0.0, 0.0f } }, { { beat (0), 0, -3, false } });
        auto& s = seq.getSections()[0];
        CHECK (s.numerator == 1);
        CHECK (s.denominator == 1);
        CHECK (std::isfinite (s.secondsPerBeat));
        CHECK (std::isfinite (seq.toBeats (secs (3.0)).inBeats()));
        CHECK (seq.toBarsAndBeats (secs (3.0)).numerator == 1);
    }
}

TEST_CASE ("Tempo map: cursor walks bars and beats")
{
    auto seq = makeSequence ({ { beat (0), 120.0, 0.0f } });

    SUBCASE ("forwards")
    {
        Sequence::Position pos (seq);
        pos.moveTo (secs (0.0));
        std::vector<std::pair<int, int>> seen;

        auto note = [&] { auto bb = pos.getBarAndBeat(); seen.emplace_back (bb.bars, bb.getWholeBeats()); };
        note();
        for (int i = 0; i < 4; ++i) { pos.advanceBeats (BeatDuration::fromBeats (1)); note(); }
        pos.advanceBars (1); note();
        for (int i = 0; i < 3; ++i) { pos.advanceBeats (BeatDuration::fromBeats (1)); note(); }

        const std::vector<std::pair<int, int>> expected { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 1, 0 },
                                                          { 2, 0 }, { 2, 1 }, { 2, 2 }, { 2, 3 } };
        CHECK (seen == expected);
        CHECK (pos.getBarStartPpq() == doctest::Approx (8.0));
    }

    SUBCASE ("backwards before zero")
    {
        Sequence::Position pos (seq);
        pos.moveTo (secs (0.0));
        pos.advanceBars (-1);
        pos.advanceBars (-1);
        CHECK (pos.getBarAndBeat().bars == -2);
        CHECK (pos.getBarAndBeat().getWholeBeats() == 0);

        for (int i = 0; i < 12; ++i)
            pos.advanceBeats (BeatDuration::fromBeats (1));

        CHECK (pos.getBarAndBeat().bars == 1);
        CHECK (pos.getBarAndBeat().getWholeBeats() == 0);
    }

    SUBCASE ("crossing tempo sections matches the direct conversion")
    {
        auto ramp = makeSequence ({ { beat (0), 80.0, 0.0f }, { beat (6), 160.0, 0.0f }, { beat (10), 100.0, 1.0f } });
        Sequence::Position pos (ramp);
        pos.moveTo (secs (0.3));
        const auto startBeat = ramp.toBeats (secs (0.3)).inBeats();

        pos.advanceBeats (BeatDuration::fromBeats (9.7));
        CHECK (pos.getTime().inSeconds() == doctest::Approx (ramp.toTime (beat (startBeat + 9.7)).inSeconds()));
        pos.advanceBeats (BeatDuration::fromBeats (-9.7));
        CHECK (pos.getTime().inSeconds() == doctest::Approx (0.3));
    }
}

TEST_CASE ("Tempo map: equal inputs hash equally, different inputs differently")
{
    auto a = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 4, 4, false } });
    auto b = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 4, 4, false } });
    auto c = makeSequence ({ { beat (0), 121.0, 0.0f } }, { { beat (0), 4, 4, false } });
    auto d = makeSequence ({ { beat (0), 120.0, 0.0f } }, { { beat (0), 4, 4, true } });
    auto e = makeSequence ({ { beat (-0.0), 120.0, -0.0f } }, { { beat (0), 4, 4, false } });

    CHECK (a.getHash() == b.getHash());
    CHECK (a.getHash() == e.getHash());
    CHECK (a.getHash() != c.getHash());
    CHECK (a.getHash() != d.getHash());
}
