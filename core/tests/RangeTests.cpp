#include "core/tests/support/TimeStreams.h"

#include <doctest/doctest.h>

#include <vector>

using namespace quorvalen::core;
using namespace quorvalen::engine;

namespace
{
TimePosition t (double s)   { return TimePosition::fromSeconds (s); }
TimeDuration d (double s)   { return TimeDuration::fromSeconds (s); }
TimeRange r (double s, double e) { return { t (s), t (e) }; }
}

TEST_CASE ("Ranges never end before they start")
{
    CHECK (r (2, 1) == TimeRange::emptyRange (t (2)));
    CHECK (TimeRange::between (t (3), t (-1)) == r (-1, 3));
    CHECK (TimeRange::between (t (-1), t (3)) == r (-1, 3));
    CHECK (TimeRange::startAndLength (t (1), d (-2)) == TimeRange::emptyRange (t (1)));
    CHECK (TimeRange::startAndLength (t (-2), d (1)) == r (-2, -1));
    CHECK (TimeRange::endAndLength (t (5), d (2)) == r (3, 5));
    CHECK (TimeRange::endAndLength (t (5), d (-2)) == TimeRange::emptyRange (t (5)));
    CHECK (TimeRange() == r (0, 0));

    const auto range = r (-2, 6);
    CHECK (range.getStart() == t (-2));
    CHECK (range.getEnd() == t (6));
    CHECK (range.getLength() == d (8));
    CHECK (range.getCentre() == t (2));
    CHECK_FALSE (range.isEmpty());
    CHECK (r (4, 4).isEmpty());

    CHECK (range.withStart (t (0)) == r (0, 6));
    CHECK (range.withStart (t (9)) == r (9, 9));
    CHECK (range.withEnd (t (1)) == r (-2, 1));
    CHECK (range.withEnd (t (-5)) == r (-5, -5));
    CHECK (range.withLength (d (1)) == r (-2, -1));
    CHECK (range.withLength (d (-1)) == r (-2, -2));
    CHECK (range.movedToStartAt (t (10)) == r (10, 18));
    CHECK (range.movedToEndAt (t (0)) == r (-8, 0));
    CHECK (range + d (1) == r (-1, 7));
    CHECK (range - d (1) == r (-3, 5));

    auto shifted = range;
    shifted += d (2);
    shifted -= d (0.5);
    CHECK (shifted == r (-0.5, 7.5));
}

TEST_CASE ("Range containment is half-open")
{
    struct Case { TimeRange range; double p; bool contains, containsInclusive; };

    const std::vector<Case> cases {
        { r (0, 4),   0,    true,  true },
        { r (0, 4),   2,    true,  true },
        { r (0, 4),   4,    false, true },
        { r (0, 4),  -0.1,  false, false },
        { r (-3, -1), -2,   true,  true },
        { r (-3, -1), -1,   false, true },
        { r (1, 1),   1,    false, true },    // an empty range contains no position
        { r (1, 1),   0,    false, false },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.range);
        CAPTURE (c.p);
        CHECK (c.range.contains (t (c.p)) == c.contains);
        CHECK (c.range.containsInclusive (t (c.p)) == c.containsInclusive);
    }

    CHECK (r (0, 10).contains (r (2, 3)));
    CHECK (r (0, 10).contains (r (0, 10)));
    CHECK (r (0, 10).contains (r (10, 10)));
    CHECK_FALSE (r (0, 10).contains (r (9, 11)));
    CHECK_FALSE (r (0, 10).contains (r (-1, 1)));
}

TEST_CASE ("Overlap, intersection and union of ranges")
{
    struct Case { TimeRange a, b; bool overlaps; TimeRange intersection, unionRange; };

    const std::vector<Case> cases {
        { r (0, 4),   r (2, 6),   true,  r (2, 4),   r (0, 6) },
        { r (2, 6),   r (0, 4),   true,  r (2, 4),   r (0, 6) },
        { r (0, 10),  r (3, 4),   true,  r (3, 4),   r (0, 10) },
        { r (0, 2),   r (2, 4),   false, r (2, 2),   r (0, 4) },     // touching ranges
        { r (0, 1),   r (3, 4),   false, r (3, 3),   r (0, 4) },     // the union covers the gap
        { r (3, 4),   r (0, 1),   false, r (3, 3),   r (0, 4) },
        { r (-5, -1), r (-2, 3),  true,  r (-2, -1), r (-5, 3) },
        { r (1, 1),   r (0, 2),   true,  r (1, 1),   r (0, 2) },     // empty inside a range
        { r (0, 2),   r (0, 2),   true,  r (0, 2),   r (0, 2) },
        { r (0, 0),   r (0, 0),   false, r (0, 0),   r (0, 0) },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.a);
        CAPTURE (c.b);
        CHECK (c.a.overlaps (c.b) == c.overlaps);
        CHECK (c.b.overlaps (c.a) == c.overlaps);
        CHECK (c.a.getIntersectionWith (c.b) == c.intersection);
        CHECK (c.a.getUnionWith (c.b) == c.unionRange);
        CHECK (c.b.getUnionWith (c.a) == c.unionRange);
    }
}

TEST_CASE ("Expanding, reducing, clipping and rescaling ranges")
{
    CHECK (r (0, 4).expanded (d (1)) == r (-1, 5));
    CHECK (r (0, 4).expanded (d (-1)) == r (1, 3));
    CHECK (r (0, 4).reduced (d (1)) == r (1, 3));
    CHECK (r (0, 4).reduced (d (2)) == r (2, 2));
    CHECK (r (0, 4).reduced (d (3)) == r (2, 2));       // collapses to the centre, never inverts
    CHECK (r (0, 4).reduced (d (-1)) == r (-1, 5));
    CHECK (r (-2, -2).expanded (d (0.5)) == r (-2.5, -1.5));

    const auto bounds = r (0, 10);
    CHECK (bounds.clipPosition (t (-1)) == t (0));
    CHECK (bounds.clipPosition (t (11)) == t (10));
    CHECK (bounds.clipPosition (t (5)) == t (5));
    CHECK (bounds.clipRange (r (-5, 5)) == r (0, 5));
    CHECK (bounds.clipRange (r (12, 15)) == r (10, 10));
    CHECK (bounds.constrainRange (r (-2, 1)) == r (0, 3));
    CHECK (bounds.constrainRange (r (8, 12)) == r (6, 10));
    CHECK (bounds.constrainRange (r (3, 4)) == r (3, 4));
    CHECK (bounds.constrainRange (r (-20, 20)) == bounds);

    CHECK (r (2, 4).rescaled (t (0), 2.0) == r (4, 8));
    CHECK (r (2, 4).rescaled (t (2), 0.5) == r (2, 3));
    CHECK (r (2, 4).rescaled (t (3), -1.0) == r (3, 3));
    CHECK (r (-4, -2).rescaled (t (0), 0.5) == r (-2, -1));
}

TEST_CASE ("Beat ranges and edit time ranges")
{
    const auto b = BeatRange::startAndLength (BeatPosition::fromBeats (4), BeatDuration::fromBeats (8));
    CHECK (b.getEnd() == BeatPosition::fromBeats (12));
    CHECK (b.contains (BeatPosition::fromBeats (11.999)));

    EditTimeRange beats (b);
    CHECK (beats.isBeats());
    CHECK (beats.getBeatRange() == b);
    CHECK (std::get<BeatPosition> (beats.getStart()) == BeatPosition::fromBeats (4));
    CHECK (std::get<BeatDuration> (beats.getLength()) == BeatDuration::fromBeats (8));
    CHECK_THROWS_AS (beats.getTimeRange(), std::bad_variant_access);

    const auto time = EditTimeRange::between (t (3), t (1));
    CHECK (time.isTime());
    CHECK (time.getTimeRange() == r (1, 3));
    CHECK (std::get<TimePosition> (time.getEnd()) == t (3));
    CHECK (isTime (time.getStart()));
    CHECK (isBeats (beats.getLength()));
    CHECK (time != beats);
    CHECK (EditTimeRange() == EditTimeRange (TimeRange()));
}
