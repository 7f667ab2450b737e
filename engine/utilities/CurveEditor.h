#pragma once

#include "core/EditTime.h"
#include "engine/selection/SelectableClass.h"
#include "engine/utilities/MouseHoverDetector.h"
#include "engine/utilities/TransparentToMouseInTrackItemComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace quorvalen::engine
{

class CurveEditor;
class Edit;
class SelectionManager;
class Track;

/** A position on a curve's time axis: seconds or beats, with its kind. */
using TimeOrBeatPosition = EditPosition;

/** The number a position holds, whatever its kind. */
double getRawPosition (const TimeOrBeatPosition&) noexcept;

/** A place on a curve: where along the time axis and at which value. */
struct CurvePoint
{
    TimeOrBeatPosition position;
    float value = 0.0f;
};

/** Two ends of a stretch of the time axis, both in beats or both in seconds. */
struct CurvePositionRange
{
    double start = 0.0;
    double end = 0.0;
    bool inBeats = false;

    friend bool operator== (const CurvePositionRange&, const CurvePositionRange&) = default;
};

//==============================================================================
/** The selectable that stands for one point of one curve editor in a selection.

    Subclasses give the description and decide the object's lifetime (many delete
    themselves once deselected). Changes of its selection status make the editor
    showing it refresh.
*/
class CurveEditorPoint : public Selectable
{
public:
    CurveEditorPoint() = default;
    CurveEditorPoint (int pointIndex, CurveEditor& owner);
    ~CurveEditorPoint() override;

    void selectionStatusChanged (bool isNowSelected) override;

    /** Whether every curve point of a list belongs to one editor (true when there
        is none); items that are not curve points are ignored. */
    static bool arePointsOnSameCurve (const SelectableList&);

    /** Appends the index of every curve point of a list, sorts the indexes and
        returns the editor of the last point found (null when there is none). */
    static CurveEditor* getPointIndexes (const SelectableList&, juce::Array<int>& indexes);

    /** The positions of the lowest and highest selected point indexes, both in
        beats when the first is in beats, else both in seconds. */
    static CurvePositionRange getPositionRangeOfPoints (const SelectableList&);

    int index = -1;
    juce::Component::SafePointer<CurveEditor> editor;

private:
    JUCE_DECLARE_NON_COPYABLE (CurveEditorPoint)
};

//==============================================================================
/** The base of every component that shows and edits a breakpoint curve.

    The base maps positions and values to pixels, draws the line, its points,
    curve handles and name, tracks what is under the mouse, selects points through
    the selection manager, turns drags into point, handle, segment and whole-curve
    moves (one undo transaction per drag), and adds or removes points on
    double-clicks. A subclass supplies the data through the virtual operations.
    Message thread only.
*/
class CurveEditor : public juce::Component,
                    public SelectableListener,
                    public juce::ChangeListener,
                    public juce::TooltipClient,
                    public MouseHoverDetector,
                    public TransparentToMouseInTrackItemComp
{
public:
    CurveEditor (Edit&, SelectionManager&);
    ~CurveEditor() override;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    bool hitTest (int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    void paint (juce::Graphics&) override;

    //==============================================================================
    void hoverStarted (int x, int y) override;
    void hoverEnded() override;

    virtual float positionToX (TimeOrBeatPosition);
    virtual TimeOrBeatPosition xToPosition (double x);

    void selectableObjectChanged (Selectable*) override;
    void selectableObjectAboutToBeDeleted (Selectable*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    virtual Track* getOwningTrack()                                           { return nullptr; }
    virtual TimeOrBeatPosition snapPosition (TimeOrBeatPosition p, juce::ModifierKeys)   { return p; }

    virtual float valueAt (TimeOrBeatPosition) = 0;
    virtual TimeOrBeatPosition pointPosition (int index) = 0;
    virtual float pointValue (int index) = 0;
    /** Curvature, -1 to 1, of the segment that starts at the point. */
    virtual float pointCurve (int index) = 0;
    virtual void removePoint (int index) = 0;
    /** Returns the new point's index. */
    virtual int addPoint (TimeOrBeatPosition, float value, float curve) = 0;
    virtual int numPoints() = 0;
    /** Where the draggable handle of the segment starting at the point is drawn. */
    virtual CurvePoint curveHandle (int index) = 0;
    /** The control point of the quadratic of the segment starting at the point. */
    virtual CurvePoint quadraticControlPoint (int index) = 0;
    virtual int indexOfFirstPointAfter (TimeOrBeatPosition) = 0;
    /** Where the quadratic part of a steep segment starts and ends, as numbers. */
    virtual void rawCurveEnds (int index, double& x1, float& y1, double& x2, float& y2) = 0;
    /** Where the quadratic part of a steep segment starts and ends. */
    virtual std::pair<CurvePoint, CurvePoint> sharpCurveEnds (int index) = 0;
    /** Returns the point's new index. */
    virtual int movePoint (int index, TimeOrBeatPosition, float value, bool ctrlOrCommandHeld) = 0;
    /** Sets the value of a curve that has no points. */
    virtual void setValueWithoutPoints (float value) = 0;
    /** A new selectable standing for the point. */
    virtual CurveEditorPoint* createPoint (int index) = 0;
    virtual void setPointCurve (int index, float curve) = 0;
    virtual juce::String getCurveName() = 0;
    /** The name label ends 2 pixels left of this x. */
    virtual int getNameLabelRight() = 0;
    /** The object whose curve this is; null disables all mouse handling. */
    virtual Selectable* getEditedItem() = 0;
    virtual bool hasCurveToEdit() = 0;
    virtual void refreshFromItem() = 0;
    virtual juce::Colour getCurrentLineColour() = 0;
    virtual juce::Colour getFillColour()                                       { return juce::Colours::white.withAlpha (0.0f); }
    virtual juce::Colour getNameTextColour() = 0;
    virtual juce::Colour getSelectedPointColour() = 0;
    virtual juce::Colour getPointCentreColour() = 0;
    virtual juce::Colour getNameBackgroundColour() = 0;
    virtual juce::Colour getPointOutlineColour() = 0;
    virtual float getLineThickness (bool mouseOverOrDragging, bool selected)  { return (mouseOverOrDragging || selected) ? 2.0f : 1.0f; }
    virtual void drawCurve (juce::Graphics&, const juce::Path&, float thickness);
    virtual TimeOrBeatPosition toCurvePosition (core::TimePosition t)          { return t; }
    virtual juce::Range<float> getValueRange() = 0;
    virtual bool shouldFillUnderCurve()                                       { return true; }
    virtual bool usesBeats()                                                  { return false; }
    virtual void showValueBubble() = 0;
    virtual void hideValueBubble() = 0;
    /** Called instead of opening an undo transaction when managesUndoTransactions is false. */
    virtual void dragStarted()                                                {}
    virtual void dragFinished()                                               {}
    /** Whether a click on empty space selects the edited item. */
    virtual bool selectsItemOnClick()                                         { return true; }

    //==============================================================================
    /** The y of a value: the value range's end at y = 1, its start at height - 1. */
    float valueToY (float value);
    /** The value at a y, never outside the value range. */
    float yToValue (double y);

    bool hasSelectedPoints();
    bool isPointSelected (int index);
    CurveEditorPoint* getSelectedPoint (int index);
    void selectPoint (int index, bool addToSelection);
    void updateLineThickness();

    /** Both visible ends in beats when the curve uses beats, else in seconds. */
    CurvePositionRange getVisibleRangeInCurveUnits();

    //==============================================================================
    Edit& edit;
    juce::UndoManager& undoManager;
    SelectionManager& selectionManager;

    TimeOrBeatPosition leftPosition { core::TimePosition() };
    TimeOrBeatPosition rightPosition { core::TimePosition() };

    int firstIndexToCheck = 0;
    int pointUnderMouse = -1;
    int pointBeingMoved = -1;
    int handleUnderMouse = -1;
    int segmentUnderMouse = -1;

    bool isDragging = false;
    bool moveFollowingPoints = false;

    TimeOrBeatPosition mouseDownPosition { core::TimePosition() };
    float mouseDownValue = 0.0f;

    bool itemSelected = false;

    float curveAtMouseDown = 0.0f;
    float firstValueAtMouseDown = 0.0f;
    float secondValueAtMouseDown = 0.0f;

    bool managesUndoTransactions = true;
    float curveForNewPoints = 0.0f;
    float lineThickness = 1.0f;
    bool showsInsertionPreview = false;

protected:
    /** Works out the point, handle and segment under a mouse position. */
    void updateUnderMouse (juce::Point<int> mousePosition);

private:
    // Where the last mouse event placed the pointer; used when another broadcaster
    // asks for a refresh, so that no window-system query is needed.
    juce::Point<int> lastMousePosition;

    TimeOrBeatPosition positionZero();
    TimeOrBeatPosition offsetPosition (const TimeOrBeatPosition&, double delta);
    juce::Point<float> pointToXY (int index);
    juce::Point<float> curvePointToXY (const CurvePoint&);
    juce::Array<CurveEditorPoint*> getSelectedPointsOfThisEditor();

    void startDrag (const juce::MouseEvent&);
    void dragHandle (const juce::MouseEvent&);
    void dragPoint (const juce::MouseEvent&);
    void dragSegment (const juce::MouseEvent&);
    void dragWholeCurve (const juce::MouseEvent&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};

} // namespace quorvalen::engine
