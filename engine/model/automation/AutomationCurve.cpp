#include "engine/model/automation/AutomationCurve.h"

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurveShapes.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <limits>

namespace quorvalen::engine
{

using namespace curve_shapes;

namespace
{
    constexpr double regionEpsilon = 0.00001;
    constexpr double redundantEpsilon = 0.0001;
}

//==============================================================================
juce::ValueTree createAutomationPointState (const AutomationPoint& p)
{
    const auto t = std::visit ([] (auto pos) { return core::rawValue (pos); }, p.time);
    return juce::ValueTree (IDs::POINT, { { IDs::t, t },
                                          { IDs::v, (double) p.value },
                                          { IDs::c, (double) p.curve } });
}

void stripAutomationCurves (juce::ValueTree& tree)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);

        if (child.hasType (IDs::AUTOMATIONCURVE))
            tree.removeChild (i, nullptr);
        else
            stripAutomationCurves (child);
    }
}

//==============================================================================
AutomationCurve::AutomationCurve (Edit& e, TimeBase tb)
    : AutomationCurve (e, tb, {}, juce::ValueTree (IDs::AUTOMATIONCURVE))
{
}

AutomationCurve::AutomationCurve (Edit& e, TimeBase tb, const juce::ValueTree& parent, const juce::ValueTree& s)
    : edit (e), timeBase (tb), parentState (parent), state (s)
{
    bypass.referTo (state, IDs::bypass, nullptr, false);
}

AutomationCurve::AutomationCurve (const AutomationCurve& other)
    : edit (other.edit), timeBase (other.timeBase), parentState (other.parentState), state (other.state)
{
    bypass.referTo (state, IDs::bypass, nullptr, false);
}

void AutomationCurve::setState (const juce::ValueTree& s)
{
    state = s;
    bypass.referTo (state, IDs::bypass, nullptr, false);
}

void AutomationCurve::setParentState (const juce::ValueTree& p)
{
    parentState = p;
}

//==============================================================================
double AutomationCurve::toUnit (EditPosition p, bool beats) const
{
    auto& ts = edit.getTempoSequence();

    if (beats)
        return isBeats (p) ? std::get<BeatPosition> (p).inBeats()
                           : ts.toBeats (std::get<TimePosition> (p)).inBeats();

    return isTime (p) ? std::get<TimePosition> (p).inSeconds()
                      : ts.toTime (std::get<BeatPosition> (p)).inSeconds();
}

double AutomationCurve::toCurveUnit (EditPosition p) const
{
    return toUnit (p, isBeatBased());
}

EditPosition AutomationCurve::fromCurveUnit (double v) const
{
    if (isBeatBased())
        return BeatPosition::fromBeats (v);

    return TimePosition::fromSeconds (v);
}

double AutomationCurve::getRawTime (int index) const
{
    return static_cast<double> (state.getChild (index).getProperty (IDs::t, 0.0));
}

double AutomationCurve::getPointTimeIn (int index, bool beats) const
{
    return toUnit (fromCurveUnit (getRawTime (index)), beats);
}

int AutomationCurve::getNumPoints() const
{
    return state.isValid() ? state.getNumChildren() : 0;
}

AutomationPoint AutomationCurve::getPoint (int index) const
{
    if (! juce::isPositiveAndBelow (index, getNumPoints()))
        return { fromCurveUnit (0.0), 0.0f, 0.0f };

    return { fromCurveUnit (getRawTime (index)), getPointValue (index), getPointCurve (index) };
}

TimePosition AutomationCurve::getPointTime (int index) const
{
    return TimePosition::fromSeconds (getPointTimeIn (index, false));
}

float AutomationCurve::getPointValue (int index) const
{
    return static_cast<float> (state.getChild (index).getProperty (IDs::v, 0.0f));
}

float AutomationCurve::getPointCurve (int index) const
{
    return static_cast<float> (state.getChild (index).getProperty (IDs::c, 0.0f));
}

EditPosition AutomationCurve::getEndPosition() const
{
    const auto n = getNumPoints();
    return fromCurveUnit (n > 0 ? getRawTime (n - 1) : 0.0);
}

TimePosition AutomationCurve::getEndTime() const
{
    const auto n = getNumPoints();
    return n > 0 ? getPointTime (n - 1) : TimePosition();
}

int AutomationCurve::indexBefore (TimePosition t) const
{
    for (int i = getNumPoints(); --i >= 0;)
        if (getPointTimeIn (i, false) <= t.inSeconds())
            return i;

    return -1;
}

int AutomationCurve::nextIndexAfter (EditPosition p) const
{
    const auto n = getNumPoints();
    const auto x = toCurveUnit (p);

    for (int i = 0; i < n; ++i)
        if (getRawTime (i) > x)
            return i;

    return n;
}

//==============================================================================
float AutomationCurve::evaluateSegment (int i, double x) const
{
    return valueInSegment ({ getRawTime (i), getRawTime (i + 1), getPointValue (i), getPointValue (i + 1), getPointCurve (i) }, x);
}

float AutomationCurve::getValueAtIndex (int segmentEnd, double x, float defaultValue) const
{
    const auto n = getNumPoints();

    if (n == 0)
        return defaultValue;

    if (segmentEnd == 0)
        return getPointValue (0);

    if (segmentEnd >= n)
        return getPointValue (n - 1);

    return evaluateSegment (segmentEnd - 1, x);
}

float AutomationCurve::getValueAt (EditPosition p, float defaultValue) const
{
    if (getNumPoints() == 0)
        return defaultValue;

    return getValueAtIndex (nextIndexAfter (p), toCurveUnit (p), defaultValue);
}

float AutomationCurve::getValueAt (TimePosition t, float defaultValue) const
{
    const auto n = getNumPoints();

    if (n == 0)
        return defaultValue;

    const auto x = toCurveUnit (t);
    int i = 0;

    while (i < n && getRawTime (i) < x)
        ++i;

    return getValueAtIndex (i, x, defaultValue);
}

AutomationPoint AutomationCurve::getControlPoint (int index) const
{
    const Segment s { getRawTime (index), getRawTime (index + 1), getPointValue (index), getPointValue (index + 1), getPointCurve (index) };
    const auto cp = controlPointOf (s);
    return { fromCurveUnit (cp.time), cp.value, 0.0f };
}

void AutomationCurve::getBezierEnds (int index, double& startX, float& startY, double& endX, float& endY) const
{
    const Segment s { getRawTime (index), getRawTime (index + 1), getPointValue (index), getPointValue (index + 1), getPointCurve (index) };
    bezierEndsOf (s, startX, startY, endX, endY);
}

AutomationPoint AutomationCurve::getSegmentHandle (int index) const
{
    const Segment s { getRawTime (index), getRawTime (index + 1), getPointValue (index), getPointValue (index + 1), getPointCurve (index) };

    if (s.t1 == s.t2 || s.y1 == s.y2 || s.c == 0.0f)
        return { fromCurveUnit ((s.t1 + s.t2) * 0.5), (s.y1 + s.y2) * 0.5f, 0.0f };

    const auto cp = controlPointOf (s);
    const auto absC = std::abs (s.c);

    if (absC <= 0.5f)
    {
        const auto h = (s.t1 * 0.5 + cp.time) * 0.5 + 0.25 * s.t2;
        return { fromCurveUnit (h), (float) bezierValueAt (h, s.t1, s.y1, cp.time, cp.value, s.t2, s.y2), 0.0f };
    }

    double xs, xe;
    float ys, ye;
    bezierEndsOf (s, xs, ys, xe, ye);

    if (absC < 1.0f)
    {
        const auto h = (xs * 0.5 + cp.time) * 0.5 + 0.25 * xe;
        return { fromCurveUnit (h), (float) bezierValueAt (h, xs, ys, cp.time, cp.value, xe, ye), 0.0f };
    }

    return { fromCurveUnit (xs), ys, 0.0f };
}

//==============================================================================
void AutomationCurve::applyAttachRule (juce::UndoManager* um)
{
    if (! parentState.isValid() || ! state.isValid())
        return;

    if (state.getNumChildren() > 0)
    {
        if (state.getParent() != parentState)
            parentState.appendChild (state, um);
    }
    else if (state.getParent() == parentState)
    {
        parentState.removeChild (state, um);
    }
}

int AutomationCurve::addPoint (EditPosition p, float value, float curve, juce::UndoManager* um)
{
    const auto x = toCurveUnit (p);
    int index = 0;

    for (int i = getNumPoints(); --i >= 0;)
    {
        if (getRawTime (i) <= x)
        {
            index = i + 1;
            break;
        }
    }

    addPointAtIndex (index, p, value, curve, um);
    return index;
}

int AutomationCurve::addPoint (TimePosition t, float value, float curve, juce::UndoManager* um)
{
    return addPoint (EditPosition (t), value, curve, um);
}

void AutomationCurve::addPointAtIndex (int index, EditPosition p, float value, float curve, juce::UndoManager* um)
{
    state.addChild (createAutomationPointState ({ fromCurveUnit (toCurveUnit (p)), value, curve }), index, um);
    applyAttachRule (um);
}

void AutomationCurve::removePoint (int index, juce::UndoManager* um)
{
    if (! juce::isPositiveAndBelow (index, getNumPoints()))
        return;

    state.removeChild (index, um);
    applyAttachRule (um);
}

void AutomationCurve::setPointPosition (int index, EditPosition p, juce::UndoManager* um)
{
    if (juce::isPositiveAndBelow (index, getNumPoints()))
        state.getChild (index).setProperty (IDs::t, toCurveUnit (p), um);
}

void AutomationCurve::setPointValue (int index, float value, juce::UndoManager* um)
{
    if (juce::isPositiveAndBelow (index, getNumPoints()))
        state.getChild (index).setProperty (IDs::v, (double) value, um);
}

void AutomationCurve::setCurveValue (int index, float curve, juce::UndoManager* um)
{
    if (juce::isPositiveAndBelow (index, getNumPoints()))
        state.getChild (index).setProperty (IDs::c, (double) curve, um);
}

int AutomationCurve::moveInternal (int index, double target, float value, bool removeIntervening, juce::UndoManager* um)
{
    if (removeIntervening)
    {
        const auto oldTime = getRawTime (index);
        const bool movingEarlier = target < oldTime;
        const auto lo = std::min (oldTime, target) - regionEpsilon;
        const auto hi = std::max (oldTime, target) + regionEpsilon;

        for (int j = getNumPoints(); --j >= 0;)
        {
            const auto tj = getRawTime (j);

            if (tj < lo)
                break;

            if (tj == oldTime && j != index && (movingEarlier ? j > index : j < index))
                break;

            if (tj < hi && j != index)
            {
                state.removeChild (j, um);

                if (j < index)
                    --index;
            }
        }
    }

    const auto n = getNumPoints();
    const auto lowest = index > 0 ? getRawTime (index - 1) : 0.0;
    const auto highest = index < n - 1 ? getRawTime (index + 1) : std::numeric_limits<double>::max();
    target = std::min (std::max (target, lowest), highest);

    auto point = state.getChild (index);
    point.setProperty (IDs::t, target, um);
    point.setProperty (IDs::v, (double) value, um);
    return index;
}

int AutomationCurve::movePoint (int index, EditPosition p, float value, std::optional<juce::Range<float>> limits,
                                bool removeIntervening, juce::UndoManager* um)
{
    if (! juce::isPositiveAndBelow (index, getNumPoints()))
        return index;

    if (limits)
        value = value < limits->getStart() ? limits->getStart() : std::min (value, limits->getEnd());

    return moveInternal (index, toCurveUnit (p), value, removeIntervening, um);
}

int AutomationCurve::movePoint (AutomatableParameter& param, int index, TimePosition t, float value,
                                bool removeIntervening, juce::UndoManager* um)
{
    if (! juce::isPositiveAndBelow (index, getNumPoints()))
        return index;

    return moveInternal (index, toCurveUnit (t), param.limitToRange (param.snapToState (value)), removeIntervening, um);
}

//==============================================================================
juce::Array<AutomationPoint> AutomationCurve::getPointsInRegion (TimeRange r) const
{
    juce::Array<AutomationPoint> result;

    for (int i = 0; i < getNumPoints(); ++i)
    {
        const auto t = getPointTimeIn (i, false);

        if (r.getStart().inSeconds() <= t && t < r.getEnd().inSeconds())
            result.add ({ TimePosition::fromSeconds (t), getPointValue (i), getPointCurve (i) });
    }

    return result;
}

namespace
{
    struct RawRange
    {
        double start, end;
        bool beats;
    };

    RawRange rawRangeOf (const EditTimeRange& r)
    {
        if (r.isBeats())
            return { r.getBeatRange().getStart().inBeats(), r.getBeatRange().getEnd().inBeats(), true };

        return { r.getTimeRange().getStart().inSeconds(), r.getTimeRange().getEnd().inSeconds(), false };
    }
}

void AutomationCurve::removePointsInRegion (EditTimeRange range, juce::UndoManager* um)
{
    const auto r = rawRangeOf (range);

    for (int i = getNumPoints(); --i >= 0;)
    {
        const auto t = getPointTimeIn (i, r.beats);

        if (t < r.start)
            break;

        if (t < r.end)
            removePoint (i, um);
    }
}

void AutomationCurve::removeRedundantPoints (TimeRange range, juce::UndoManager* um)
{
    const auto equal = [] (double a, double b) { return std::abs (a - b) < redundantEpsilon; };

    for (int j = getNumPoints(); --j >= 0;)
    {
        const auto n = getNumPoints();

        if (j >= n)
            continue;

        const auto t = getPointTimeIn (j, false);

        if (t < range.getStart().inSeconds() || t >= range.getEnd().inSeconds())
            continue;

        const auto y = getPointValue (j);
        const bool hasPrev = j > 0;
        const bool hasNext = j < n - 1;
        const bool prevDiffers = hasPrev && ! equal (getPointValue (j - 1), y);

        const bool remove = (! prevDiffers && (! hasNext || equal (getPointValue (j + 1), y)))
                             || (hasNext && equal (getPointValue (j + 1), y) && equal (getRawTime (j + 1), getRawTime (j)))
                             || (hasPrev && hasNext && equal (getRawTime (j - 1), getRawTime (j))
                                  && equal (getRawTime (j + 1), getRawTime (j)));

        if (remove)
            removePoint (j, um);
        else if (getNumPoints() < 2)
            break;
    }
}

void AutomationCurve::pruneFlatPoints (TimeRange range, juce::UndoManager* um)
{
    const auto same = [] (float a, float b) { return std::abs (a - b) < 0.0001f; };

    for (int j = getNumPoints(); --j >= 0;)
    {
        const auto n = getNumPoints();

        if (j >= n || n < 2)
            continue;

        const auto t = getPointTimeIn (j, false);

        if (t < range.getStart().inSeconds() || t >= range.getEnd().inSeconds())
            continue;

        const auto y = getPointValue (j);
        const bool flatBefore = j == 0 || same (getPointValue (j - 1), y);
        const bool flatAfter = j == n - 1 || same (getPointValue (j + 1), y);

        if (flatBefore && flatAfter)
            removePoint (j, um);
    }
}

void AutomationCurve::removeRegionAndCloseGap (AutomatableParameter& param, TimeRange range, juce::UndoManager* um)
{
    const auto start = range.getStart();
    const auto end = range.getEnd();
    const auto defaultValue = param.getCurrentBaseValue();

    const auto before = getValueAt (start, defaultValue);
    const auto after = getValueAt (end, defaultValue);

    for (int i = getNumPoints(); --i >= 0;)
    {
        const auto t = getPointTimeIn (i, false);

        if (t >= start.inSeconds() && t <= end.inSeconds())
            removePoint (i, um);
    }

    const auto length = end.inSeconds() - start.inSeconds();

    for (int i = 0; i < getNumPoints(); ++i)
    {
        const auto t = getPointTimeIn (i, false);

        if (t >= end.inSeconds())
            movePoint (param, i, TimePosition::fromSeconds (t - length), getPointValue (i), false, um);
    }

    if (getValueAt (start, defaultValue) != before)
        addPoint (start, before, 0.0f, um);

    if (before != after)
        addPoint (start, after, 0.0f, um);
}

void AutomationCurve::simplify (EditTimeRange range, EditDuration timeTolerance, float valueTolerance, juce::UndoManager* um)
{
    auto r = rawRangeOf (range);
    r.end = std::max (r.end, r.start);

    const auto tt = std::visit ([] (auto d) { return core::rawValue (core::toPosition (d)); }, timeTolerance);
    const auto distanceTolerance = std::sqrt ((double) (valueTolerance * valueTolerance) + tt * tt);

    const auto timeOf = [this] (int i)  { return (double) (float) getRawTime (i); };
    const auto valueOf = [this] (int i) { return (double) getPointValue (i); };

    int i = 1;

    while (i < getNumPoints())
    {
        const auto t = timeOf (i);

        if (t < r.start || t >= r.end)
        {
            ++i;
            continue;
        }

        const auto y = valueOf (i);
        bool remove = std::abs (timeOf (i - 1) - t) < tt && std::abs (valueOf (i - 1) - y) < valueTolerance;

        if (! remove && i + 1 < getNumPoints())
        {
            const auto at = timeOf (i - 1), ay = valueOf (i - 1);
            const auto dt = timeOf (i + 1) - at, dy = valueOf (i + 1) - ay;
            const auto len = std::sqrt (dt * dt + dy * dy);
            double u;

            if (len > 0.0)
                u = juce::jlimit (0.0, 1.0, ((t - at) * dt + (y - ay) * dy) / (len * len));
            else
                u = t < at ? 0.0 : 1.0;

            const auto ex = t - (at + u * dt), ey = y - (ay + u * dy);
            remove = std::sqrt (ex * ex + ey * ey) < distanceTolerance;
        }

        if (remove)
        {
            removePoint (i, um);
            i = std::max (i - 2, 2);
        }
        else
        {
            ++i;
        }
    }
}

namespace
{
    template <typename Fn>
    void changeValuesInRange (AutomationCurve& curve, EditTimeRange range, juce::Range<float> limits,
                              juce::UndoManager* um, Fn&& change)
    {
        const auto r = rawRangeOf (range);

        for (int i = curve.getNumPoints(); --i >= 0;)
        {
            const auto x = curve.getPointTimeIn (i, r.beats);

            if (r.start <= x && x < r.end)
            {
                const float v = change (curve.getPointValue (i));
                curve.setPointValue (i, v < limits.getStart() ? limits.getStart()
                                                              : (v > limits.getEnd() ? limits.getEnd() : v), um);
            }
        }
    }
}

void AutomationCurve::rescaleValues (float factor, EditTimeRange range, juce::Range<float> limits, juce::UndoManager* um)
{
    if (factor == 1.0f)
        return;

    changeValuesInRange (*this, range, limits, um, [factor] (float v) { return v * factor; });
}

void AutomationCurve::addToValues (float delta, EditTimeRange range, juce::Range<float> limits, juce::UndoManager* um)
{
    if (delta == 0.0f)
        return;

    changeValuesInRange (*this, range, limits, um, [delta] (float v) { return v + delta; });
}

void AutomationCurve::rescaleAllPositions (double factor, juce::UndoManager* um)
{
    if (factor == 1.0)
        return;

    for (int i = getNumPoints(); --i >= 0;)
        state.getChild (i).setProperty (IDs::t, getRawTime (i) * factor, um);
}

void AutomationCurve::replaceRegionWithCurve (const AutomationCurve& source, EditPosition sourceStartPos, float defaultValue,
                                              EditTimeRange range, bool skipStartPoint, bool skipEndPoints)
{
    auto* um = &edit.getUndoManager();
    const auto r = rawRangeOf (range);
    const auto length = r.end - r.start;
    const auto sourceStart = toUnit (sourceStartPos, r.beats);
    const auto sourceEnd = sourceStart + length;

    const auto inRangeKind = [&r] (double v) -> EditPosition
    {
        if (r.beats)
            return BeatPosition::fromBeats (v);

        return TimePosition::fromSeconds (v);
    };

    const auto destStartValue = getValueAt (range.getStart(), defaultValue);
    const auto destEndValue = getValueAt (range.getEnd(), defaultValue);
    const auto sourceStartValue = source.getValueAt (inRangeKind (sourceStart), defaultValue);
    const auto sourceEndValue = source.getValueAt (inRangeKind (sourceEnd), defaultValue);

    removePointsInRegion (range, um);

    if (destStartValue != sourceStartValue)
        addPoint (range.getStart(), destStartValue, 0.0f, um);

    if (! skipStartPoint)
        addPoint (range.getStart(), sourceStartValue, 0.0f, um);

    bool reachedEnd = false;

    for (int i = 0; i < source.getNumPoints(); ++i)
    {
        const auto y = source.toUnit (source.getPoint (i).time, r.beats) - sourceStart + r.start;

        if (r.start <= y && y <= r.end)
        {
            addPoint (inRangeKind (y), source.getPointValue (i), source.getPointCurve (i), um);
            reachedEnd = reachedEnd || y >= r.end;
        }
    }

    if (! skipEndPoints)
    {
        if (! reachedEnd)
            addPoint (range.getEnd(), sourceEndValue, 0.0f, um);

        addPoint (range.getEnd(), destEndValue, 0.0f, um);
    }
}

} // namespace quorvalen::engine
