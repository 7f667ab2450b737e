#include "engine/utilities/CurveEditor.h"

#include "engine/model/edit/Edit.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"

#include <algorithm>
#include <cmath>

// Trace frames of this file carry a fixed file name, so crash reports read the
// same whatever the build's source path.
#define QUORVALEN_CURVE_EDITOR_TRACE(functionName) \
    const quorvalen::engine::CrashStackTracer QUORVALEN_CRASH_TRACER_JOIN (curveEditorTrace_, __LINE__) \
        ("utilities/quorvalen_CurveEditor", functionName, __LINE__, nullptr)

namespace quorvalen::engine
{

namespace
{
    constexpr int hoverStartDelayMs = 200;
    constexpr float pickDistanceSquared = 25.0f;   // 5 pixels
    constexpr int dragStartDistance = 2;
    constexpr float handlePixelsPerUnitCurve = 75.0f;
    constexpr float dropOntoNeighbourDistance = 7.0f;
    constexpr float insertionDistance = 8.0f;
    constexpr double duplicateOffset = 1.0e-7;

    float distanceSquared (juce::Point<float> a, juce::Point<float> b) noexcept
    {
        return a.getDistanceSquaredFrom (b);
    }

    double toBeatsNumber (const TimeOrBeatPosition& p, const TempoSequence& ts)
    {
        if (isBeats (p))
            return core::rawValue (std::get<BeatPosition> (p));

        return core::rawValue (ts.toBeats (std::get<TimePosition> (p)));
    }

    double toSecondsNumber (const TimeOrBeatPosition& p, const TempoSequence& ts)
    {
        if (isTime (p))
            return core::rawValue (std::get<TimePosition> (p));

        return core::rawValue (ts.toTime (std::get<BeatPosition> (p)));
    }
}

double getRawPosition (const TimeOrBeatPosition& p) noexcept
{
    return isBeats (p) ? core::rawValue (std::get<BeatPosition> (p))
                       : core::rawValue (std::get<TimePosition> (p));
}

//==============================================================================
CurveEditorPoint::CurveEditorPoint (int pointIndex, CurveEditor& owner)
    : index (pointIndex), editor (&owner)
{
}

CurveEditorPoint::~CurveEditorPoint()
{
    notifyListenersOfDeletion();
    editor = nullptr;
}

void CurveEditorPoint::selectionStatusChanged (bool)
{
    if (auto* e = editor.getComponent())
    {
        e->updateLineThickness();
        e->repaint();
    }
}

bool CurveEditorPoint::arePointsOnSameCurve (const SelectableList& items)
{
    CurveEditor* firstEditor = nullptr;

    for (auto* s : items)
    {
        if (auto* p = dynamic_cast<CurveEditorPoint*> (s))
        {
            auto* e = p->editor.getComponent();

            if (firstEditor == nullptr)
                firstEditor = e;
            else if (e != firstEditor)
                return false;
        }
    }

    return true;
}

CurveEditor* CurveEditorPoint::getPointIndexes (const SelectableList& items, juce::Array<int>& indexes)
{
    CurveEditor* lastEditor = nullptr;

    for (auto* s : items)
    {
        if (auto* p = dynamic_cast<CurveEditorPoint*> (s))
        {
            indexes.add (p->index);
            lastEditor = p->editor.getComponent();
        }
    }

    indexes.sort();
    return lastEditor;
}

CurvePositionRange CurveEditorPoint::getPositionRangeOfPoints (const SelectableList& items)
{
    juce::Array<int> indexes;
    auto* e = getPointIndexes (items, indexes);

    if (e == nullptr || indexes.isEmpty())
        return {};

    const auto first = e->pointPosition (indexes.getFirst());
    const auto last = e->pointPosition (indexes.getLast());
    const auto& ts = e->edit.getTempoSequence();

    if (isBeats (first))
        return { getRawPosition (first), toBeatsNumber (last, ts), true };

    return { getRawPosition (first), toSecondsNumber (last, ts), false };
}

//==============================================================================
CurveEditor::CurveEditor (Edit& e, SelectionManager& sm)
    : MouseHoverDetector (hoverStartDelayMs),
      edit (e),
      undoManager (e.getUndoManager()),
      selectionManager (sm)
{
    setAlwaysOnTop (true);
    setIncludeChildComponents (false);
    setWatchedComponent (this);
    selectionManager.addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    selectionManager.removeChangeListener (this);

    // Deselecting may delete a point object, so hold them weakly.
    std::vector<juce::WeakReference<Selectable>> points;

    for (auto* p : getSelectedPointsOfThisEditor())
        points.emplace_back (p);

    for (auto& ref : points)
        if (auto* s = ref.get())
            selectionManager.deselect (s);

    deleteAllChildren();
    setWatchedComponent (nullptr);
}

//==============================================================================
TimeOrBeatPosition CurveEditor::positionZero()
{
    if (usesBeats())
        return BeatPosition();

    return TimePosition();
}

TimeOrBeatPosition CurveEditor::offsetPosition (const TimeOrBeatPosition& p, double delta)
{
    if (isBeats (p))
        return BeatPosition::fromBeats (getRawPosition (p) + delta);

    return TimePosition::fromSeconds (getRawPosition (p) + delta);
}

float CurveEditor::positionToX (TimeOrBeatPosition p)
{
    const auto left = getRawPosition (leftPosition);
    const auto right = getRawPosition (rightPosition);
    return (float) (getWidth() * (getRawPosition (p) - left) / (right - left));
}

TimeOrBeatPosition CurveEditor::xToPosition (double x)
{
    const auto left = getRawPosition (leftPosition);
    const auto right = getRawPosition (rightPosition);

    // A component of no width shows nothing but the left edge.
    if (getWidth() <= 0)
        return TimePosition::fromSeconds (std::max (0.0, left));

    return TimePosition::fromSeconds (std::max (0.0, left + (right - left) * x / getWidth()));
}

float CurveEditor::valueToY (float value)
{
    const auto r = getValueRange();
    const auto h = (float) getHeight();

    // An empty range has no scale: its one value sits at the bottom.
    const auto proportion = r.getLength() != 0.0f ? (value - r.getStart()) / r.getLength() : 0.0f;
    return 1.0f + (h - 2.0f) * (1.0f - proportion);
}

float CurveEditor::yToValue (double y)
{
    const auto r = getValueRange();
    const auto H = (double) std::max (1, std::max (0, getHeight() - 2) + 1);

    double t = 0.0;

    if (y >= 1.0 && H > 1.0)
        t = (std::clamp (y, 1.0, H) - 1.0) / (H - 1.0);

    const auto proportion = std::clamp (1.0 - t, 0.0, 1.0);
    return r.getStart() + (float) (r.getLength() * proportion);
}

juce::Point<float> CurveEditor::pointToXY (int index)
{
    return { positionToX (pointPosition (index)), valueToY (pointValue (index)) };
}

juce::Point<float> CurveEditor::curvePointToXY (const CurvePoint& p)
{
    return { positionToX (p.position), valueToY (p.value) };
}

CurvePositionRange CurveEditor::getVisibleRangeInCurveUnits()
{
    const auto& ts = edit.getTempoSequence();

    if (usesBeats())
        return { toBeatsNumber (leftPosition, ts), toBeatsNumber (rightPosition, ts), true };

    return { toSecondsNumber (leftPosition, ts), toSecondsNumber (rightPosition, ts), false };
}

//==============================================================================
juce::Array<CurveEditorPoint*> CurveEditor::getSelectedPointsOfThisEditor()
{
    juce::Array<CurveEditorPoint*> result;

    for (auto* p : selectionManager.getItemsOfType<CurveEditorPoint>())
        if (p->editor.getComponent() == this)
            result.add (p);

    return result;
}

bool CurveEditor::hasSelectedPoints()
{
    return ! getSelectedPointsOfThisEditor().isEmpty();
}

CurveEditorPoint* CurveEditor::getSelectedPoint (int index)
{
    for (auto* p : getSelectedPointsOfThisEditor())
        if (p->index == index)
            return p;

    return nullptr;
}

bool CurveEditor::isPointSelected (int index)
{
    return getSelectedPoint (index) != nullptr;
}

void CurveEditor::selectPoint (int index, bool addToSelection)
{
    if (index < 0 || index >= numPoints() || isPointSelected (index))
        return;

    if (auto* p = createPoint (index))
        selectionManager.select (p, addToSelection);
}

void CurveEditor::updateLineThickness()
{
    const auto t = getLineThickness (isMouseOverOrDragging(), itemSelected || hasSelectedPoints());

    if (t != lineThickness)
    {
        lineThickness = t;
        repaint();
    }
}

//==============================================================================
void CurveEditor::updateUnderMouse (juce::Point<int> mousePosition)
{
    if (pointBeingMoved >= 0 || getEditedItem() == nullptr)
        return;

    const juce::Point<float> mouse (std::max ((float) mousePosition.x, positionToX (positionZero())),
                                    (float) mousePosition.y);
    const auto right = getRawPosition (rightPosition);
    const int n = numPoints();

    int newPoint = -1;
    int handleCandidate = -1;

    for (int i = std::max (0, firstIndexToCheck); i < n; ++i)
    {
        if (! (getRawPosition (pointPosition (i)) < right))
            break;

        if (distanceSquared (pointToXY (i), mouse) < pickDistanceSquared)
        {
            newPoint = i;
            break;
        }

        if (i < n - 1 && distanceSquared (curvePointToXY (curveHandle (i)), mouse) < pickDistanceSquared)
            handleCandidate = i;
    }

    if (newPoint != pointUnderMouse)
    {
        pointUnderMouse = newPoint;
        repaint();
    }

    if (isDragging)
        return;

    const int newHandle = newPoint < 0 ? handleCandidate : -1;

    if (newHandle != handleUnderMouse)
    {
        handleUnderMouse = newHandle;
        repaint();
    }

    int newSegment = -1;

    if (newPoint < 0 && newHandle < 0 && n >= 2)
    {
        const auto t = getRawPosition (xToPosition (mouse.x));

        for (int k = 1; k < n; ++k)
            if (getRawPosition (pointPosition (k - 1)) < t && t < getRawPosition (pointPosition (k)))
                newSegment = k - 1;
    }

    if (newSegment != segmentUnderMouse)
    {
        segmentUnderMouse = newSegment;
        repaint();
    }
}

bool CurveEditor::hitTest (int x, int y)
{
    const auto y1 = valueToY (valueAt (xToPosition (x - 3)));
    const auto y2 = valueToY (valueAt (xToPosition (x + 3)));
    const auto fy = (float) y;

    if (fy > std::min (y1, y2) - 4.0f && fy < std::max (y1, y2) + 4.0f)
        return true;

    const auto right = getRawPosition (rightPosition);
    const int n = numPoints();

    for (int i = std::max (0, firstIndexToCheck); i < n; ++i)
    {
        if (! (getRawPosition (pointPosition (i)) < right))
            break;

        const auto p = pointToXY (i);

        if (std::abs (p.x - (float) x) < 5.0f && std::abs (p.y - fy) < 7.0f)
            return true;
    }

    return false;
}

juce::MouseCursor CurveEditor::getMouseCursor()
{
    if (pointUnderMouse >= 0 || handleUnderMouse >= 0 || juce::ModifierKeys::currentModifiers.isAltDown())
        return juce::MouseCursor::NormalCursor;

    return juce::MouseCursor::UpDownResizeCursor;
}

//==============================================================================
void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    lastMousePosition = e.getPosition();
    updateUnderMouse (lastMousePosition);
    updateLineThickness();

    if (showsInsertionPreview)
        repaint();
}

void CurveEditor::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
    updateLineThickness();
}

void CurveEditor::mouseExit (const juce::MouseEvent& e)
{
    mouseMove (e);
    updateLineThickness();
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDown");

    if (getEditedItem() == nullptr)
        return;

    lastMousePosition = e.getPosition();

    if (juce::ModifierKeys::currentModifiers.isAltDown())
    {
        mouseDoubleClick (e);
        return;
    }

    isDragging = false;
    pointBeingMoved = pointUnderMouse;

    if (pointUnderMouse < 0)
    {
        moveFollowingPoints = false;

        if (handleUnderMouse >= 0)
        {
            selectionManager.deselectAll();
            selectPoint (handleUnderMouse, false);
        }
        else if (selectsItemOnClick())
        {
            selectionManager.select (getEditedItem(), e.mods.isShiftDown());
        }

        return;
    }

    const int pressed = pointUnderMouse;
    moveFollowingPoints = e.mods.isShiftDown() && e.mods.isCommandDown();

    if (e.mods.isShiftDown() && hasSelectedPoints())
    {
        int anchor = pressed;

        for (auto* p : selectionManager.getItemsOfType<CurveEditorPoint>())
        {
            anchor = p->index;
            break;
        }

        selectionManager.deselectAll();

        for (int i = std::min (anchor, pressed); i <= std::max (anchor, pressed); ++i)
            selectPoint (i, true);
    }
    else if (e.mods.isCommandDown())
    {
        if (auto* p = getSelectedPoint (pressed))
            selectionManager.deselect (p);
        else
            selectPoint (pressed, true);
    }
    else
    {
        selectionManager.deselectAll();
        selectPoint (pressed, false);
    }
}

void CurveEditor::startDrag (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag start");

    isDragging = true;

    if (managesUndoTransactions)
        undoManager.beginNewTransaction();
    else
        dragStarted();

    mouseDownPosition = xToPosition (e.getMouseDownX());
    mouseDownValue = yToValue (e.getMouseDownY());
    curveAtMouseDown = handleUnderMouse >= 0 ? pointCurve (handleUnderMouse) : 0.0f;

    if (segmentUnderMouse >= 0 && e.mods.isCommandDown())
    {
        // Split off a copy of the segment to drag, leaving the original ends in place.
        const int first = segmentUnderMouse;
        const auto firstPos = pointPosition (first);
        const auto firstValue = pointValue (first);
        const auto firstCurve = pointCurve (first);
        const auto secondPos = pointPosition (first + 1);
        const auto secondValue = pointValue (first + 1);
        const auto secondCurve = pointCurve (first + 1);

        const auto secondCopyPos = usesBeats() ? TimeOrBeatPosition (BeatPosition::fromBeats (getRawPosition (secondPos) - duplicateOffset))
                                               : TimeOrBeatPosition (TimePosition::fromSeconds (getRawPosition (secondPos) - duplicateOffset));

        addPoint (firstPos, firstValue, firstCurve);
        addPoint (secondCopyPos, secondValue, secondCurve);

        ++segmentUnderMouse;
        selectionManager.deselectAll();
        selectPoint (segmentUnderMouse, true);
        selectPoint (segmentUnderMouse + 1, true);
    }

    const int n = numPoints();

    if (segmentUnderMouse >= 0)
    {
        firstValueAtMouseDown = pointValue (segmentUnderMouse);
        secondValueAtMouseDown = pointValue (segmentUnderMouse + 1);
    }
    else if (pointUnderMouse < 0 && handleUnderMouse < 0 && n < 2)
    {
        firstValueAtMouseDown = n == 1 ? pointValue (0) : valueAt (positionZero());
    }
    else if (n > 0)
    {
        firstValueAtMouseDown = pointValue (0);
        secondValueAtMouseDown = pointValue (n - 1);
    }
}

void CurveEditor::dragHandle (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag handle");

    const int segment = handleUnderMouse;
    const bool falls = ! (pointValue (segment) < pointValue (segment + 1));
    const auto d = (float) e.getDistanceFromDragStartY();
    const auto curve = curveAtMouseDown + (falls ? -d : d) / handlePixelsPerUnitCurve;

    setPointCurve (segment, std::clamp (curve, -1.0f, 1.0f));
    showValueBubble();
}

void CurveEditor::dragPoint (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag point");

    auto t = snapPosition (xToPosition (e.x), e.mods);
    const bool ctrlOrCommand = e.mods.isCtrlDown() || e.mods.isCommandDown();

    if (moveFollowingPoints)
    {
        const auto delta = getRawPosition (t) - getRawPosition (mouseDownPosition);

        if (delta <= 0.0)
        {
            for (int i = pointBeingMoved; i < numPoints(); ++i)
            {
                const bool isPressedPoint = i == pointBeingMoved;
                const int newIndex = movePoint (i, offsetPosition (pointPosition (i), delta), pointValue (i),
                                                isPressedPoint && ctrlOrCommand);

                if (isPressedPoint)
                    pointUnderMouse = newIndex;

                i = std::max (i, newIndex);
            }
        }
        else
        {
            for (int i = numPoints() - 1; i >= pointBeingMoved; --i)
            {
                const int newIndex = movePoint (i, offsetPosition (pointPosition (i), delta), pointValue (i), false);

                if (i == pointBeingMoved)
                    pointUnderMouse = newIndex;
            }
        }
    }
    else
    {
        auto v = yToValue (e.y);

        if (e.mods.isShiftDown())
        {
            if (std::abs (e.getDistanceFromDragStartX()) > std::abs (e.getDistanceFromDragStartY()))
                v = pointValue (pointBeingMoved);
            else
                t = pointPosition (pointBeingMoved);
        }

        pointUnderMouse = movePoint (pointBeingMoved, t, v, ctrlOrCommand);
    }

    showValueBubble();
}

void CurveEditor::dragSegment (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag segment");

    const auto deltaValue = yToValue (e.y) - mouseDownValue;
    const int first = segmentUnderMouse;

    movePoint (first, pointPosition (first), firstValueAtMouseDown + deltaValue, false);
    movePoint (first + 1, pointPosition (first + 1), secondValueAtMouseDown + deltaValue, false);
}

void CurveEditor::dragWholeCurve (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag curve");

    const auto deltaValue = yToValue (e.y) - mouseDownValue;
    const int n = numPoints();

    if (n == 0)
    {
        setValueWithoutPoints (firstValueAtMouseDown + deltaValue);
    }
    else if (n == 1)
    {
        movePoint (0, pointPosition (0), firstValueAtMouseDown + deltaValue, false);
    }
    else
    {
        const auto downAt = getRawPosition (mouseDownPosition);

        if (downAt < getRawPosition (pointPosition (0)))
            movePoint (0, pointPosition (0), firstValueAtMouseDown + deltaValue, false);
        else if (downAt > getRawPosition (pointPosition (n - 1)))
            movePoint (n - 1, pointPosition (n - 1), secondValueAtMouseDown + deltaValue, false);
    }
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("mouseDrag");

    if (getEditedItem() == nullptr)
        return;

    lastMousePosition = e.getPosition();

    if (! isDragging)
    {
        if (e.getDistanceFromDragStart() < dragStartDistance)
            return;

        startDrag (e);
    }

    // Each step of a point drag re-applies the whole movement to the state at
    // mouse-down, so that snapping and re-ordering never accumulate.
    if (pointBeingMoved >= 0 && managesUndoTransactions)
        undoManager.undoCurrentTransactionOnly();

    if (handleUnderMouse >= 0)
        dragHandle (e);
    else if (pointBeingMoved >= 0)
        dragPoint (e);
    else if (segmentUnderMouse >= 0)
        dragSegment (e);
    else
        dragWholeCurve (e);

    updateLineThickness();
    repaint();

    const auto selectedPoints = getSelectedPointsOfThisEditor();

    if (! selectedPoints.isEmpty())
        for (auto* p : selectionManager.getItemsOfType<CurveEditorPoint>())
            p->changed();
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    if (getEditedItem() == nullptr)
        return;

    lastMousePosition = e.getPosition();

    if (isDragging)
    {
        const int n = numPoints();

        if (pointBeingMoved >= 0 && pointUnderMouse >= 0 && pointUnderMouse < n)
        {
            // Dropping a point onto a neighbour deletes the dropped point.
            const auto moved = pointToXY (pointUnderMouse);

            for (int i = std::max (0, pointBeingMoved - 1); i <= std::min (n - 1, pointBeingMoved + 1); ++i)
            {
                if (i == pointBeingMoved || i == pointUnderMouse)
                    continue;

                if (moved.getDistanceFrom (pointToXY (i)) < dropOntoNeighbourDistance)
                {
                    removePoint (pointUnderMouse);
                    break;
                }
            }
        }

        if (managesUndoTransactions)
            undoManager.beginNewTransaction();
        else
            dragFinished();
    }

    isDragging = false;
    pointBeingMoved = -1;
    updateUnderMouse (lastMousePosition);
    updateLineThickness();
    repaint();
    hideValueBubble();
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (getEditedItem() == nullptr)
        return;

    if (pointUnderMouse >= 0)
    {
        if (isDragging)
            return;

        const int index = pointUnderMouse;
        std::vector<std::pair<SelectionManager*, juce::WeakReference<Selectable>>> toDeselect;

        for (auto* sm : SelectionManager::getAllSelectionManagers())
            for (auto* p : sm->getItemsOfType<CurveEditorPoint>())
                if (p->editor.getComponent() == this && p->index == index)
                    toDeselect.emplace_back (sm, p);

        for (auto& [sm, ref] : toDeselect)
            if (auto* s = ref.get())
                sm->deselect (s);

        removePoint (index);
        return;
    }

    const auto t = snapPosition (xToPosition (e.x), e.mods);
    const auto v = valueAt (t);

    if (std::abs ((float) e.y - valueToY (v)) < insertionDistance)
    {
        undoManager.beginNewTransaction();
        const int index = addPoint (t, v, curveForNewPoints);

        if (index >= 0 && index < numPoints() && ! isPointSelected (index))
            selectPoint (index, false);

        undoManager.beginNewTransaction();
    }
}

//==============================================================================
void CurveEditor::hoverStarted (int, int)   { showValueBubble(); }
void CurveEditor::hoverEnded()              { hideValueBubble(); }

void CurveEditor::visibilityChanged()                             { updateLineThickness(); }
void CurveEditor::selectableObjectChanged (Selectable*)           { updateLineThickness(); }
void CurveEditor::selectableObjectAboutToBeDeleted (Selectable*)  { updateLineThickness(); }

void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &selectionManager)
    {
        const auto* item = getEditedItem();
        const bool nowSelected = item != nullptr && selectionManager.isSelected (item);

        if (nowSelected != itemSelected)
        {
            itemSelected = nowSelected;
            repaint();
        }
    }
    else
    {
        updateUnderMouse (lastMousePosition);
        repaint();
    }

    if (isVisible())
        updateLineThickness();
}

//==============================================================================
void CurveEditor::drawCurve (juce::Graphics& g, const juce::Path& path, float thickness)
{
    g.strokePath (path, juce::PathStrokeType (thickness));
}

void CurveEditor::paint (juce::Graphics& g)
{
    QUORVALEN_CURVE_EDITOR_TRACE ("paint");

    if (! (getRawPosition (rightPosition) > getRawPosition (leftPosition)))
        return;

    const bool mouseOver = isMouseOverOrDragging();
    const auto clip = g.getClipBounds();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (mouseOver || itemSelected)
    {
        const juce::Font font (13.0f);
        const auto name = getCurveName();
        const auto textWidth = std::ceil (font.getStringWidthFloat (name));
        const juce::Rectangle<float> label ((float) getNameLabelRight() - textWidth - 8.0f, 0.0f, textWidth + 6.0f, 16.0f);

        g.setColour (getNameBackgroundColour());
        g.fillRect (label);
        g.setColour (getNameTextColour());
        g.setFont (font);
        g.drawText (name, label, juce::Justification::centred, true);
    }

    const auto startX = std::max (0.0f, positionToX (positionZero()));
    auto lastY = valueToY (valueAt (leftPosition));

    juce::Path line;
    line.startNewSubPath (startX, lastY);

    const int n = numPoints();
    const int s = std::max (1, indexOfFirstPointAfter (leftPosition));

    if (s < n)
    {
        line.lineTo (pointToXY (s - 1));

        for (int i = s; i < n; ++i)
        {
            const auto p = pointToXY (i);
            const auto c = pointCurve (i - 1);

            if (c == 0.0f)
            {
                line.lineTo (p);
            }
            else if (std::abs (c) <= 0.5f)
            {
                line.quadraticTo (curvePointToXY (quadraticControlPoint (i - 1)), p);
            }
            else
            {
                const auto ends = sharpCurveEnds (i - 1);
                line.lineTo (curvePointToXY (ends.first));
                line.quadraticTo (curvePointToXY (quadraticControlPoint (i - 1)), curvePointToXY (ends.second));
                line.lineTo (p);
            }

            lastY = p.y;

            if (p.x > (float) clip.getRight())
                break;
        }
    }

    line.lineTo (w, lastY);

    const auto fill = getFillColour();

    if (! fill.isTransparent() && shouldFillUnderCurve())
    {
        auto area = line;
        area.lineTo (w, h + 1.0f);
        area.lineTo (startX, h + 1.0f);
        area.closeSubPath();
        g.setColour (fill);
        g.fillPath (area);
    }

    const auto lineColour = getCurrentLineColour();
    g.setColour (lineColour);
    drawCurve (g, line, lineThickness);

    if (mouseOver || itemSelected || hasSelectedPoints())
    {
        const auto clipRight = (float) clip.getRight();

        for (int i = s - 1; i < n; ++i)
        {
            const auto p = pointToXY (i);

            if (p.x - 3.0f > clipRight)
                break;

            if (isPointSelected (i))
            {
                g.setColour (getSelectedPointColour());
                g.fillRect (p.x - 3.0f, p.y - 3.0f, 6.0f, 6.0f);
            }
            else
            {
                g.setColour (getPointOutlineColour());
                g.fillRect (p.x - 3.0f, p.y - 3.0f, 6.0f, 6.0f);

                if (i != pointUnderMouse)
                {
                    g.setColour (getPointCentreColour());
                    g.fillRect (p.x - 2.0f, p.y - 2.0f, 4.0f, 4.0f);
                }
            }
        }

        for (int i = std::max (0, s - 1); i < n - 1; ++i)
        {
            const auto handle = curvePointToXY (curveHandle (i));

            if (handle.x - 3.0f > clipRight)
                break;

            g.setColour (lineColour);
            g.fillEllipse (handle.x - 3.0f, handle.y - 3.0f, 6.0f, 6.0f);

            if (i != handleUnderMouse && ! isPointSelected (i))
            {
                g.setColour (getPointCentreColour());
                g.fillEllipse (handle.x - 2.0f, handle.y - 2.0f, 4.0f, 4.0f);
            }
        }
    }

    if (showsInsertionPreview && pointUnderMouse < 0 && mouseOver)
    {
        const auto t = snapPosition (xToPosition (lastMousePosition.x), juce::ModifierKeys::currentModifiers);
        const auto y = valueToY (valueAt (t));

        if (std::abs ((float) lastMousePosition.y - y) < insertionDistance)
        {
            const auto x = positionToX (t);
            g.setColour (lineColour);
            g.fillRect (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
            g.setColour (getPointCentreColour());
            g.fillRect (x - 2.0f, y - 2.0f, 4.0f, 4.0f);
        }
    }
}

} // namespace quorvalen::engine
