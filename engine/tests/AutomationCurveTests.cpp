#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/AutomationCurveIterator.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct CurveFixture : AutomationFixture
    {
        juce::ValueTree parent { "PLUGIN" };
        AutomationCurve curve { *edit, AutomationCurve::TimeBase::seconds, parent, juce::ValueTree (IDs::AUTOMATIONCURVE) };

        void addPoints (std::initializer_list<AutomationPoint> points, AutomationCurve* c = nullptr)
        {
            for (auto& p : points)
                (c != nullptr ? *c : curve).addPoint (p.time, p.value, p.curve, nullptr);
        }

        std::vector<std::pair<double, float>> pointsOf (const AutomationCurve& c) const
        {
            std::vector<std::pair<double, float>> result;

            for (int i = 0; i < c.getNumPoints(); ++i)
                result.emplace_back (c.getPointTime (i).inSeconds(), c.getPointValue (i));

            return result;
        }

        std::vector<std::pair<double, float>> points() const    { return pointsOf (curve); }
    };

    AutomationPoint pt (double seconds, float value, float shape = 0.0f)
    {
        return { TimePosition::fromSeconds (seconds), value, shape };
    }

    using Points = std::vector<std::pair<double, float>>;
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: an empty or one-point curve evaluates flat")
{
    CHECK (curve.getValueAt (EditPosition (secs (3.0)), 0.42f) == doctest::Approx (0.42f));
    CHECK (curve.getValueAt (secs (3.0), 0.42f) == doctest::Approx (0.42f));
    CHECK (curve.getEndTime() == secs (0.0));

    addPoints ({ pt (2.0, 0.7f) });

    for (double t : { 0.0, 2.0, 5.0 })
    {
        CHECK (curve.getValueAt (EditPosition (secs (t)), 0.1f) == doctest::Approx (0.7f));
        CHECK (curve.getValueAt (secs (t), 0.1f) == doctest::Approx (0.7f));
    }

    // Reading a point that does not exist gives zeros.
    auto missing = curve.getPoint (5);
    CHECK (missing.value == 0.0f);
    CHECK (missing.curve == 0.0f);
    CHECK (curve.getPointValue (-1) == 0.0f);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: segment shapes between (0 s, 0) and (2 s, 1)")
{
    struct Case { float shape; double time; float expected; };

    const Case cases[] = {
        { 0.0f,    1.0,   0.5f },
        { 0.0f,   -1.0,   0.0f },       // before the first point: the first value
        { 0.0f,    9.0,   1.0f },       // after the last point: the last value
        { 0.25f,   1.0,   0.263932f },
        { -0.25f,  1.0,   0.736068f },
        { 0.75f,   0.5,   0.0f },
        { 0.75f,   1.0,   0.0f },
        { 0.75f,   1.5,   0.0428932f },
        { 1.0f,    1.999, 0.0f },
        { -1.0f,   0.0,   0.0f },
        { -1.0f,   0.001, 1.0f },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.shape);
        CAPTURE (c.time);
        curve.state.removeAllChildren (nullptr);
        addPoints ({ pt (0.0, 0.0f, c.shape), pt (2.0, 1.0f) });
        CHECK (curve.getValueAt (EditPosition (secs (c.time)), -1.0f) == doctest::Approx (c.expected).epsilon (1.0e-5));
    }

    // The steep segment ends near 0.5 and steps to 1 at its end.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0.0, 0.0f, 0.75f), pt (2.0, 1.0f) });
    CHECK (curve.getValueAt (EditPosition (secs (1.9999)), 0.0f) == doctest::Approx (0.5f).epsilon (0.02));

    // With shape 1 the segment holds until its end: the position form reads the
    // next segment at 2 s, the time form the held value.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0.0, 0.0f, 1.0f), pt (2.0, 1.0f) });
    CHECK (curve.getValueAt (EditPosition (secs (2.0)), -1.0f) == 1.0f);
    CHECK (curve.getValueAt (secs (2.0), -1.0f) == 0.0f);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: control point, bent ends and segment handle")
{
    addPoints ({ pt (0.0, 0.0f, 0.5f), pt (2.0, 1.0f) });

    auto cp = curve.getControlPoint (0);
    CHECK (std::get<TimePosition> (cp.time).inSeconds() == doctest::Approx (2.0));
    CHECK (cp.value == doctest::Approx (0.0f));

    auto handle = curve.getSegmentHandle (0);
    CHECK (std::get<TimePosition> (handle.time).inSeconds() == doctest::Approx (1.5));
    CHECK (handle.value == doctest::Approx (0.25f));

    curve.setCurveValue (0, -0.5f, nullptr);
    cp = curve.getControlPoint (0);
    CHECK (std::get<TimePosition> (cp.time).inSeconds() == doctest::Approx (0.0));
    CHECK (cp.value == doctest::Approx (1.0f));

    curve.setCurveValue (0, 0.75f, nullptr);
    double xs, xe;
    float ys, ye;
    curve.getBezierEnds (0, xs, ys, xe, ye);
    CHECK (xs == doctest::Approx (1.0));
    CHECK (ys == doctest::Approx (0.0f));
    CHECK (xe == doctest::Approx (2.0));
    CHECK (ye == doctest::Approx (0.5f));

    // A straight segment's handle is its middle; a step's handle is its corner.
    curve.setCurveValue (0, 0.0f, nullptr);
    handle = curve.getSegmentHandle (0);
    CHECK (std::get<TimePosition> (handle.time).inSeconds() == doctest::Approx (1.0));
    CHECK (handle.value == doctest::Approx (0.5f));

    curve.setCurveValue (0, 1.0f, nullptr);
    handle = curve.getSegmentHandle (0);
    CHECK (std::get<TimePosition> (handle.time).inSeconds() == doctest::Approx (2.0));
    CHECK (handle.value == doctest::Approx (0.0f));
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: points at one time form a step, read differently by the two forms")
{
    addPoints ({ pt (0.0, 0.0f), pt (1.0, 0.0f), pt (2.0, 1.0f) });

    // A new point at an existing time goes after it.
    CHECK (curve.addPoint (secs (1.0), 1.0f, 0.0f, nullptr) == 2);
    CHECK (points() == Points { { 0.0, 0.0f }, { 1.0, 0.0f }, { 1.0, 1.0f }, { 2.0, 1.0f } });

    CHECK (curve.getValueAt (EditPosition (secs (1.0)), -1.0f) == 1.0f);
    CHECK (curve.getValueAt (secs (1.0), -1.0f) == 0.0f);
    CHECK (curve.nextIndexAfter (secs (1.0)) == 3);
    CHECK (curve.indexBefore (secs (1.0)) == 2);
    CHECK (curve.indexBefore (secs (-0.5)) == -1);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: a beat curve keeps points added at one beat in order")
{
    edit->getTempoSequence().getTempo (0)->set (beats (0), 60.0, 0.0f, false);
    AutomationCurve beatCurve (*edit, AutomationCurve::TimeBase::beats);

    beatCurve.addPoint (EditPosition (beats (2.5)), 1.0f, 0.0f, nullptr);
    beatCurve.addPoint (EditPosition (beats (2.5)), 0.0f, 0.0f, nullptr);
    REQUIRE (beatCurve.getNumPoints() == 2);
    CHECK (beatCurve.getPointValue (0) == 1.0f);

    for (double b : { 0.0, 1.0, 2.0, 2.49 })
        CHECK (beatCurve.getValueAt (EditPosition (beats (b)), -1.0f) == 1.0f);

    for (double b : { 2.5, 3.0, 4.0, 4.99 })
        CHECK (beatCurve.getValueAt (EditPosition (beats (b)), -1.0f) == 0.0f);

    // Times convert through the tempo: at 60 bpm, 1 s is one beat.
    CHECK (beatCurve.getPointTime (0).inSeconds() == doctest::Approx (2.5));
    CHECK (std::get<BeatPosition> (beatCurve.getEndPosition()).inBeats() == doctest::Approx (2.5));
    beatCurve.addPoint (secs (4.0), 0.5f, 0.0f, nullptr);
    CHECK (beatCurve.getPoint (2).time == EditPosition (beats (4.0)));
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: the element hangs under its parent exactly while it has points")
{
    CHECK (! curve.state.getParent().isValid());

    curve.addPoint (secs (1.0), 0.5f, 0.0f, &undo());
    CHECK (curve.state.getParent() == parent);

    undo().beginNewTransaction();
    curve.removePoint (0, &undo());
    CHECK (! curve.state.getParent().isValid());

    undo().undo();
    CHECK (curve.state.getParent() == parent);
    CHECK (curve.getNumPoints() == 1);

    // Without a parent the element stays unattached.
    AutomationCurve loose (*edit, AutomationCurve::TimeBase::seconds);
    loose.addPoint (secs (1.0), 0.5f, 0.0f, nullptr);
    CHECK (! loose.state.getParent().isValid());

    // A copy shares the element.
    AutomationCurve copy (curve);
    copy.setPointValue (0, 0.9f, nullptr);
    CHECK (curve.getPointValue (0) == doctest::Approx (0.9f));
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: point writes store values unchanged and ignore missing points")
{
    addPoints ({ pt (1.0, 0.5f) });
    curve.setPointValue (0, 7.5f, nullptr);
    curve.setCurveValue (0, -3.0f, nullptr);
    CHECK (curve.getPointValue (0) == 7.5f);
    CHECK (curve.getPointCurve (0) == -3.0f);

    curve.setPointValue (4, 1.0f, nullptr);
    curve.setPointPosition (4, secs (2.0), nullptr);
    CHECK (curve.getNumPoints() == 1);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: moving points")
{
    addPoints ({ pt (1.0, 0.0f), pt (2.0, 0.5f), pt (3.0, 1.0f) });

    SUBCASE ("the first point stops at zero, a middle point at its neighbours")
    {
        CHECK (curve.movePoint (0, secs (-4.0), 0.3f, std::nullopt, false, nullptr) == 0);
        CHECK (points() == Points { { 0.0, 0.3f }, { 2.0, 0.5f }, { 3.0, 1.0f } });

        CHECK (curve.movePoint (1, secs (5.0), 2.0f, juce::Range<float> (0.0f, 1.0f), false, nullptr) == 1);
        CHECK (points() == Points { { 0.0, 0.3f }, { 3.0, 1.0f }, { 3.0, 1.0f } });

        CHECK (curve.movePoint (7, secs (1.0), 0.0f, std::nullopt, false, nullptr) == 7);
    }

    SUBCASE ("removing intervening points takes every point passed, and near misses")
    {
        curve.addPoint (secs (3.000005), 0.8f, 0.0f, nullptr);
        curve.addPoint (secs (3.1), 0.9f, 0.0f, nullptr);

        CHECK (curve.movePoint (0, secs (3.0), 0.2f, std::nullopt, true, nullptr) == 0);
        CHECK (points() == Points { { 3.0, 0.2f }, { 3.1, 0.9f } });
    }

    SUBCASE ("moving earlier past points removes them and lowers the index")
    {
        CHECK (curve.movePoint (2, secs (1.5), 0.7f, std::nullopt, true, &undo()) == 1);
        CHECK (points() == Points { { 1.0, 0.0f }, { 1.5, 0.7f } });

        undo().undo();
        CHECK (points() == Points { { 1.0, 0.0f }, { 2.0, 0.5f }, { 3.0, 1.0f } });
    }
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: stripping curves from a tree")
{
    juce::ValueTree root ("EDIT");
    juce::ValueTree track ("TRACK");
    juce::ValueTree plugin ("PLUGIN");
    root.appendChild (track, nullptr);
    track.appendChild (plugin, nullptr);
    plugin.appendChild (juce::ValueTree (IDs::AUTOMATIONCURVE), nullptr);
    plugin.appendChild (juce::ValueTree ("OTHER"), nullptr);
    track.appendChild (juce::ValueTree (IDs::AUTOMATIONCURVE), nullptr);

    stripAutomationCurves (root);
    CHECK (track.getNumChildren() == 1);
    CHECK (plugin.getNumChildren() == 1);
    CHECK (plugin.getChild (0).hasType ("OTHER"));
}

//==============================================================================
TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: listing and removing the points of a range")
{
    addPoints ({ pt (1.0, 0.1f), pt (2.0, 0.2f), pt (3.0, 0.3f) });

    auto found = curve.getPointsInRegion (TimeRange::between (secs (1.0), secs (3.0)));
    REQUIRE (found.size() == 2);
    CHECK (found[1].time == EditPosition (secs (2.0)));
    CHECK (found[1].value == doctest::Approx (0.2f));
    CHECK (curve.getPointsInRegion (TimeRange::between (secs (5.0), secs (6.0))).isEmpty());

    curve.removePointsInRegion (TimeRange::between (secs (1.0), secs (3.0)), nullptr);
    CHECK (points() == Points { { 3.0, 0.3f } });
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: removing redundant points")
{
    struct Case { std::vector<AutomationPoint> in; Points out; };

    const Case cases[] = {
        { { pt (0, 0.5f), pt (1, 0.5f), pt (2, 0.5f) }, {} },
        { { pt (0, 0.0f), pt (1, 1.0f), pt (2, 0.0f) }, { { 0, 0.0f }, { 1, 1.0f }, { 2, 0.0f } } },
        { { pt (0, 0.0f), pt (1, 0.2f), pt (1, 0.20005f), pt (2, 1.0f) }, { { 0, 0.0f }, { 1, 0.20005f }, { 2, 1.0f } } },
        { { pt (0, 0.0f), pt (1, 0.5f), pt (1, 0.6f), pt (1, 0.7f), pt (2, 1.0f) }, { { 0, 0.0f }, { 1, 0.5f }, { 1, 0.7f }, { 2, 1.0f } } },
    };

    for (auto& c : cases)
    {
        curve.state.removeAllChildren (nullptr);

        for (auto& p : c.in)
            curve.addPoint (p.time, p.value, p.curve, nullptr);

        curve.removeRedundantPoints (TimeRange::between (secs (0.0), secs (10.0)), nullptr);
        CHECK (points() == c.out);
    }

    // Points outside the range are kept.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0, 0.5f), pt (1, 0.5f), pt (2, 0.5f) });
    curve.removeRedundantPoints (TimeRange::between (secs (5.0), secs (10.0)), nullptr);
    CHECK (curve.getNumPoints() == 3);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: thinning points near the line")
{
    const auto whole = EditTimeRange (TimeRange::between (secs (0.0), secs (100.0)));
    const auto tolerance = EditDuration (TimeDuration::fromSeconds (0.01));

    // (1, 0.5) lies on the line, (2, 1) is a corner.
    addPoints ({ pt (0, 0.0f), pt (1, 0.5f), pt (2, 1.0f), pt (3, 0.0f) });
    curve.simplify (whole, tolerance, 0.002f, nullptr);
    CHECK (points() == Points { { 0, 0.0f }, { 2, 1.0f }, { 3, 0.0f } });

    // The last point goes only when it lies within both tolerances of the one before;
    // the first point never goes.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0, 0.0f), pt (1, 1.0f), pt (2, 0.0f) });
    curve.simplify (whole, tolerance, 0.002f, nullptr);
    CHECK (curve.getNumPoints() == 3);

    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0, 0.0f), pt (0.005, 0.001f) });
    curve.simplify (whole, tolerance, 0.002f, nullptr);
    CHECK (points() == Points { { 0, 0.0f } });

    // Points outside the range are never touched.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (0, 0.0f), pt (1, 0.5f), pt (2, 1.0f) });
    curve.simplify (EditTimeRange (TimeRange::between (secs (1.5), secs (3.0))), tolerance, 0.002f, nullptr);
    CHECK (curve.getNumPoints() == 3);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: scaling and offsetting values and times")
{
    addPoints ({ pt (1.0, 0.7f), pt (2.0, 0.2f), pt (5.0, 0.4f) });
    const auto range = TimeRange::between (secs (0.0), secs (3.0));
    const juce::Range<float> limits (0.0f, 1.0f);

    curve.rescaleValues (2.0f, range, limits, nullptr);
    CHECK (points() == Points { { 1.0, 1.0f }, { 2.0, 0.4f }, { 5.0, 0.4f } });

    curve.addToValues (-0.5f, range, limits, nullptr);
    CHECK (points() == Points { { 1.0, 0.5f }, { 2.0, 0.0f }, { 5.0, 0.4f } });

    curve.rescaleAllPositions (2.0, nullptr);
    CHECK (points() == Points { { 2.0, 0.5f }, { 4.0, 0.0f }, { 10.0, 0.4f } });

    // A beat range compares against the points' beats (120 bpm: 2 beats per second).
    curve.rescaleValues (0.5f, EditTimeRange (BeatRange::between (beats (0.0), beats (5.0))), limits, nullptr);
    CHECK (points() == Points { { 2.0, 0.25f }, { 4.0, 0.0f }, { 10.0, 0.4f } });
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurve: pasting a curve into a range")
{
    AutomationCurve source (*edit, AutomationCurve::TimeBase::seconds);
    addPoints ({ pt (0.0, 0.2f), pt (1.0, 0.8f) }, &source);

    curve.replaceRegionWithCurve (source, secs (0.0), 0.5f, TimeRange::between (secs (4.0), secs (5.0)), false, false);
    CHECK (points() == Points { { 4.0, 0.5f }, { 4.0, 0.2f }, { 4.0, 0.2f }, { 5.0, 0.8f }, { 5.0, 0.5f } });

    // It is one undoable change set on the edit's undo manager.
    CHECK (undo().canUndo());
    undo().undo();
    CHECK (curve.getNumPoints() == 0);

    // A source that ends before the range does gets its end value at the range's end.
    curve.replaceRegionWithCurve (source, secs (0.0), 0.5f, TimeRange::between (secs (4.0), secs (6.0)), true, false);
    CHECK (points() == Points { { 4.0, 0.5f }, { 4.0, 0.2f }, { 5.0, 0.8f }, { 6.0, 0.8f }, { 6.0, 0.5f } });
}

//==============================================================================
TEST_CASE_FIXTURE (CurveFixture, "AutomationCurveIterator: follows a linear curve forwards and backwards")
{
    addPoints ({ pt (1.0, 0.2f), pt (3.0, 0.6f) });
    AutomationCurveIterator iter (*edit, curve);
    CHECK (iter.getCachedIndex() == -1);

    // A fresh iterator finds section 0 from index 0.
    iter.setPosition (2.0, false);
    CHECK (iter.getCachedIndex() == 0);
    CHECK (iter.getCurrentValue() == doctest::Approx (0.4f));

    const std::pair<double, float> walk[] = { { 0.5, 0.2f }, { 2.0, 0.4f }, { 3.0, 0.6f }, { 10.0, 0.6f }, { 1.5, 0.3f } };

    for (auto [time, expected] : walk)
    {
        iter.setPosition (time, false);
        CHECK (iter.getCurrentValue() == doctest::Approx (expected));
    }

    CHECK (iter.getCachedIndex() == 0);
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurveIterator: matches the curve for every shape, with steps")
{
    for (float shape : { 0.0f, 0.25f, -0.4f, 0.75f, -0.8f })
    {
        CAPTURE (shape);
        curve.state.removeAllChildren (nullptr);
        addPoints ({ pt (0.0, 0.1f, shape), pt (2.0, 0.9f, shape), pt (2.0, 0.3f, shape), pt (4.0, 0.6f) });
        AutomationCurveIterator iter (*edit, curve);

        for (double t = 0.0; t < 5.0; t += 0.125)
        {
            if (t == 2.0)
                continue;   // the iterator reads the segment that ends at a point's time

            CAPTURE (t);
            iter.setPosition (t, false);
            CHECK (iter.getCurrentValue() == doctest::Approx (curve.getValueAt (secs (t), 0.0f)).epsilon (1.0e-5));
        }
    }

    // A section whose two points share a time gives the second point's value.
    curve.state.removeAllChildren (nullptr);
    addPoints ({ pt (1.0, 0.2f), pt (1.0, 0.8f) });
    AutomationCurveIterator step (*edit, curve);
    step.setPosition (1.0, false);
    CHECK (step.getCurrentValue() == doctest::Approx (0.8f));
    step.setPosition (0.5, false);
    CHECK (step.getCurrentValue() == doctest::Approx (0.2f));
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurveIterator: converts seconds to beats for a beat curve")
{
    // The default tempo is 120 bpm from the start, so 1 s is beat 2.
    AutomationCurve beatCurve (*edit, AutomationCurve::TimeBase::beats);
    beatCurve.addPoint (EditPosition (beats (0.0)), 0.0f, 0.0f, nullptr);
    beatCurve.addPoint (EditPosition (beats (4.0)), 1.0f, 0.0f, nullptr);

    AutomationCurveIterator iter (*edit, beatCurve);
    CHECK (iter.isBeatBased());
    iter.setPosition (1.0, false);
    CHECK (iter.getCurrentValue() == doctest::Approx (0.5f));
    iter.setPosition (3.0, true);
    CHECK (iter.getCurrentValue() == doctest::Approx (0.75f));

    // A time curve converts beats to seconds.
    addPoints ({ pt (0.0, 0.0f), pt (2.0, 1.0f) });
    AutomationCurveIterator timeIter (*edit, curve);
    timeIter.setPosition (2.0, true);
    CHECK (timeIter.getCurrentValue() == doctest::Approx (0.5f));
}

TEST_CASE_FIXTURE (CurveFixture, "AutomationCurveIterator: moving allocates nothing")
{
    addPoints ({ pt (0.0, 0.0f), pt (1.0, 1.0f, 0.3f), pt (2.0, 0.0f, 0.8f), pt (3.0, 1.0f) });
    AutomationCurveIterator iter (*edit, curve);

    const auto before = allocationCount().load();

    {
        ScopedAllocationCounting counting;

        for (double t = 0.0; t < 4.0; t += 0.01)
            iter.setPosition (t, false);

        iter.setPosition (0.5, false);
    }

    CHECK (allocationCount().load() == before);
}
