#include "core/tests/support/TimeStreams.h"

#include <doctest/doctest.h>

#include <vector>

using namespace quorvalen::core;

namespace
{
template <typename A, typename B> concept Addable      = requires (A a, B b) { a + b; };
template <typename A, typename B> concept Subtractable = requires (A a, B b) { a - b; };
template <typename A, typename B> concept Comparable   = requires (A a, B b) { a < b; };
}

// The arithmetic rules are part of the types: what must not compile is checked here.
static_assert (! Addable<TimePosition, TimePosition>, "two positions cannot be added");
static_assert (! Addable<BeatPosition, BeatPosition>);
static_assert (! Addable<TimePosition, BeatDuration>, "seconds and beats do not mix");
static_assert (! Addable<TimeDuration, BeatDuration>);
static_assert (! Subtractable<TimePosition, BeatPosition>);
static_assert (! Comparable<TimePosition, TimeDuration>);
static_assert (! Comparable<TimePosition, BeatPosition>);
static_assert (! std::is_convertible_v<double, TimePosition>, "no silent construction from a number");
static_assert (std::is_same_v<decltype (TimePosition() - TimePosition()), TimeDuration>);
static_assert (std::is_same_v<decltype (TimePosition() + TimeDuration()), TimePosition>);
static_assert (std::is_same_v<decltype (TimeDuration() + TimePosition()), TimePosition>);
static_assert (std::is_same_v<decltype (BeatPosition() - BeatDuration()), BeatPosition>);
static_assert (std::is_same_v<decltype (TimeDuration() / TimeDuration()), double>);
static_assert (TimePosition::fromSeconds (1.5) + TimeDuration::fromSeconds (0.5) == TimePosition::fromSeconds (2.0), "usable at compile time");

TEST_CASE ("Time arithmetic keeps positions and durations apart")
{
    struct Case { double a, b; double difference, sum; };

    const std::vector<Case> cases {
        { 0.0,    0.0,   0.0,   0.0 },
        { 2.5,    1.0,   1.5,   3.5 },
        { 1.0,    2.5,  -1.5,   3.5 },
        { -3.0,   2.0,  -5.0,  -1.0 },
        { -1.25, -4.0,   2.75, -5.25 },
        { 1.0e6,  1.0e-6, 1.0e6 - 1.0e-6, 1.0e6 + 1.0e-6 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.a);
        CAPTURE (c.b);

        const auto pa = TimePosition::fromSeconds (c.a), pb = TimePosition::fromSeconds (c.b);
        const auto db = TimeDuration::fromSeconds (c.b);

        CHECK ((pa - pb).inSeconds() == doctest::Approx (c.difference));
        CHECK ((pa + db).inSeconds() == doctest::Approx (c.sum));
        CHECK ((db + pa) == (pa + db));
        CHECK ((pa - db).inSeconds() == doctest::Approx (c.difference));
        CHECK (((pa + db) - db) == pa);

        auto moved = pa;
        moved += db;
        CHECK (moved == pa + db);
        moved -= db;
        CHECK (moved == pa);

        const auto ba = BeatPosition::fromBeats (c.a);
        const auto bb = BeatDuration::fromBeats (c.b);
        CHECK ((ba + bb).inBeats() == doctest::Approx (c.sum));
        CHECK ((ba - BeatPosition::fromBeats (c.b)).inBeats() == doctest::Approx (c.difference));
    }
}

TEST_CASE ("Durations scale, divide, negate and take absolute values")
{
    const auto d = TimeDuration::fromSeconds (-3.0);

    CHECK ((d * 2.0).inSeconds() == -6.0);
    CHECK ((0.5 * d).inSeconds() == -1.5);
    CHECK ((d / 4.0).inSeconds() == -0.75);
    CHECK (d / TimeDuration::fromSeconds (1.5) == -2.0);
    CHECK ((-d).inSeconds() == 3.0);
    CHECK (abs (d).inSeconds() == 3.0);
    CHECK (abs (-d) == abs (d));
    CHECK (abs (BeatDuration::fromBeats (-0.25)).inBeats() == 0.25);

    auto e = TimeDuration::fromSeconds (1.0);
    e *= 3.0;
    e /= 2.0;
    e += TimeDuration::fromSeconds (0.5);
    e -= TimeDuration::fromSeconds (1.0);
    CHECK (e.inSeconds() == 1.0);

    CHECK (toPosition (d).inSeconds() == -3.0);
    CHECK (toDuration (TimePosition::fromSeconds (7.0)).inSeconds() == 7.0);
    CHECK (rawValue (BeatPosition::fromBeats (4.5)) == 4.5);
    CHECK (rawValue (TimeDuration::fromSeconds (-2.0)) == -2.0);
    CHECK (positionFromRaw<Beats> (3.0) == BeatPosition::fromBeats (3.0));
    CHECK (durationFromRaw<Seconds> (3.0) == TimeDuration::fromSeconds (3.0));
}

TEST_CASE ("Time values compare within their kind, negatives included")
{
    const auto a = TimePosition::fromSeconds (-1.0), b = TimePosition::fromSeconds (0.0), c = TimePosition::fromSeconds (1.0);

    CHECK (a < b);
    CHECK (b < c);
    CHECK (c > a);
    CHECK (a <= a);
    CHECK (a >= a);
    CHECK (a != c);
    CHECK (TimePosition() == b);
    CHECK (TimeDuration::fromSeconds (-2.0) < TimeDuration());
    CHECK (BeatDuration::fromBeats (1.0) > BeatDuration::fromBeats (0.5));
    CHECK (std::max (a, c) == c);
}

TEST_CASE ("Sample conversions round to the nearest sample")
{
    struct Case { double seconds; double rate; std::int64_t samples; };

    const std::vector<Case> cases {
        { 0.0,         44100.0, 0 },
        { 1.0,         44100.0, 44100 },
        { 0.5,         48000.0, 24000 },
        { 1.0 / 3.0,   48000.0, 16000 },
        { 0.00001,     44100.0, 0 },        // 0.441 of a sample
        { 0.00002,     44100.0, 1 },        // 0.882 of a sample
        { -1.0,        96000.0, -96000 },
        { -0.00002,    44100.0, -1 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.seconds);
        CHECK (toSamples (TimePosition::fromSeconds (c.seconds), c.rate) == c.samples);
        CHECK (toSamples (TimeDuration::fromSeconds (c.seconds), c.rate) == c.samples);
    }

    CHECK (TimePosition::fromSamples (22050, 44100.0).inSeconds() == 0.5);
    CHECK (TimeDuration::fromSamples (-48000, 48000.0).inSeconds() == -1.0);
    CHECK (toSamples (TimePosition::fromSamples (123457, 44100.0), 44100.0) == 123457);
}
