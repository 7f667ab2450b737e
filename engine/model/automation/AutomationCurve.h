#pragma once

#include "core/AtomicWrapper.h"
#include "core/EditTime.h"
#include "core/VariantConverters.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace quorvalen::engine
{

class Edit;
class AutomatableParameter;

/** One automation point in memory: where it is, its value and the shape of the
    segment that starts at it (0 is a straight line). */
struct AutomationPoint
{
    AutomationPoint() = default;
    AutomationPoint (EditPosition p, float v, float c) : time (p), value (v), curve (c) {}

    EditPosition time { TimePosition() };
    float value = 0.0f;
    float curve = 0.0f;
};

/** A new POINT element for a point whose position is already in the curve's unit. */
juce::ValueTree createAutomationPointState (const AutomationPoint&);

/** Removes every AUTOMATIONCURVE element anywhere below the tree, without undo. */
void stripAutomationCurves (juce::ValueTree&);

//==============================================================================
/**
    The breakpoint line of one automatable parameter or clip curve: the POINT
    children ("t", "v", "c") of an AUTOMATIONCURVE element, in ascending time.

    Nothing is cached: every read goes to the element and every change goes through
    it with the undo manager the caller gives. The element hangs under parentState
    exactly while it has points, so an empty curve leaves nothing in the saved edit.

    Point times are stored in the curve's time base (seconds or beats); positions of
    the other kind are converted with the edit's tempo sequence. Not thread safe:
    only the bypass flag may be read from other threads.
*/
class AutomationCurve
{
public:
    enum class TimeBase { seconds = 0, beats = 1 };

    /** A curve over a fresh, unattached AUTOMATIONCURVE element. */
    AutomationCurve (Edit&, TimeBase);

    /** A curve over an existing element, attached to parentState while it has points. */
    AutomationCurve (Edit&, TimeBase, const juce::ValueTree& parentState, const juce::ValueTree& state);

    /** The copy shares the same elements. */
    AutomationCurve (const AutomationCurve&);

    /** Rebinds the curve to another element (and the bypass flag with it). */
    void setState (const juce::ValueTree&);
    void setParentState (const juce::ValueTree&);

    bool isBeatBased() const noexcept               { return timeBase == TimeBase::beats; }

    //==============================================================================
    int getNumPoints() const;
    AutomationPoint getPoint (int index) const;
    TimePosition getPointTime (int index) const;
    float getPointValue (int index) const;
    float getPointCurve (int index) const;

    EditPosition getEndPosition() const;
    TimePosition getEndTime() const;

    /** The last point at or before the time (in seconds), or -1. */
    int indexBefore (TimePosition) const;

    /** The first point strictly after the position; the number of points when none is. */
    int nextIndexAfter (EditPosition) const;

    /** The curve's value at a position: at a point's exact time this is the segment
        that starts there. An empty curve gives the default. */
    float getValueAt (EditPosition, float defaultValue) const;

    /** The same for a time, except that at a point's exact time it evaluates the
        segment that ends there. */
    float getValueAt (TimePosition, float defaultValue) const;

    /** The control point of the segment that starts at the point. */
    AutomationPoint getControlPoint (int index) const;

    /** The ends of the bent section of a steep segment (|curve| above 0.5). */
    void getBezierEnds (int index, double& startX, float& startY, double& endX, float& endY) const;

    /** The handle that editors draw and drag to change a segment's shape. */
    AutomationPoint getSegmentHandle (int index) const;

    //==============================================================================
    int addPoint (EditPosition, float value, float curve, juce::UndoManager*);
    int addPoint (TimePosition, float value, float curve, juce::UndoManager*);
    void addPointAtIndex (int index, EditPosition, float value, float curve, juce::UndoManager*);
    void removePoint (int index, juce::UndoManager*);

    void setPointPosition (int index, EditPosition, juce::UndoManager*);
    void setPointValue (int index, float value, juce::UndoManager*);
    void setCurveValue (int index, float curve, juce::UndoManager*);

    /** Moves a point, kept between its neighbours; optionally removes the points
        it passes. Returns its index afterwards. */
    int movePoint (int index, EditPosition, float value, std::optional<juce::Range<float>> valueLimits,
                   bool removeInterveningPoints, juce::UndoManager*);

    /** The parameter's form: the value goes through the parameter's snapping and range. */
    int movePoint (AutomatableParameter&, int index, TimePosition, float value,
                   bool removeInterveningPoints, juce::UndoManager*);

    //==============================================================================
    /** The points with start <= time < end, as time positions, in point order. */
    juce::Array<AutomationPoint> getPointsInRegion (TimeRange) const;

    void removePointsInRegion (EditTimeRange, juce::UndoManager*);
    void removePointsInRegion (TimeRange r, juce::UndoManager* um)  { removePointsInRegion (EditTimeRange (r), um); }

    /** Removes points of the range that add nothing to the line. */
    void removeRedundantPoints (TimeRange, juce::UndoManager*);

    /** Removes the points of the range (start <= time < end, seconds) whose value
        equals, within 0.0001, both neighbours' values (the one neighbour's for the
        first and last points). A point without neighbours stays. */
    void pruneFlatPoints (TimeRange, juce::UndoManager*);

    /** Deletes the range and moves later points earlier by its length, keeping the
        values on both sides of the cut. */
    void removeRegionAndCloseGap (AutomatableParameter&, TimeRange, juce::UndoManager*);

    /** Thins points that lie close to the line through their neighbours. The range
        and the time tolerance are taken as numbers in the curve's unit. */
    void simplify (EditTimeRange, EditDuration timeTolerance, float valueTolerance, juce::UndoManager*);

    void rescaleValues (float factor, EditTimeRange, juce::Range<float> limits, juce::UndoManager*);
    void rescaleValues (float factor, TimeRange r, juce::Range<float> limits, juce::UndoManager* um)
        { rescaleValues (factor, EditTimeRange (r), limits, um); }

    void addToValues (float delta, EditTimeRange, juce::Range<float> limits, juce::UndoManager*);
    void addToValues (float delta, TimeRange r, juce::Range<float> limits, juce::UndoManager* um)
        { addToValues (delta, EditTimeRange (r), limits, um); }

    void rescaleAllPositions (double factor, juce::UndoManager*);

    /** Pastes the source curve's line into the range, stepping from the old value at
        the start and back to it at the end; undoable through the edit's undo manager. */
    void replaceRegionWithCurve (const AutomationCurve& source, EditPosition sourceStart, float defaultValue,
                                 EditTimeRange range, bool skipStartPoint, bool skipEndPoints);

    //==============================================================================
    juce::CachedValue<core::AtomicWrapper<bool>> bypass;
    Edit& edit;
    const TimeBase timeBase;
    juce::ValueTree parentState;
    juce::ValueTree state;

    /** A position converted to the curve's unit (seconds or beats). */
    double toCurveUnit (EditPosition) const;

    /** A number in the curve's unit as a position of the curve's kind. */
    EditPosition fromCurveUnit (double) const;

    /** A position in seconds (false) or beats (true). */
    double toUnit (EditPosition, bool beats) const;

    /** A point's time in seconds (false) or beats (true). */
    double getPointTimeIn (int index, bool beats) const;

private:
    double getRawTime (int index) const;
    void applyAttachRule (juce::UndoManager*);
    float evaluateSegment (int startIndex, double x) const;
    float getValueAtIndex (int segmentEnd, double x, float defaultValue) const;
    int moveInternal (int index, double target, float value, bool removeIntervening, juce::UndoManager*);

    AutomationCurve& operator= (const AutomationCurve&) = delete;
};

} // namespace quorvalen::engine
