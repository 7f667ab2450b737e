#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/CurveEditor.h"

#include <set>
#include <thread>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    const juce::Identifier pointType ("POINT"), timeID ("t"), valueID ("v"), curveID ("c"), flatID ("flat");

    /** The object whose curve the test editor shows. */
    struct TestItem : public Selectable
    {
        ~TestItem() override                             { notifyListenersOfDeletion(); }
        juce::String getSelectableDescription() override { return "Test Curve"; }
    };

    /** A selected point; like the product's points it lives only while selected. */
    struct TestPoint : public CurveEditorPoint
    {
        TestPoint (int i, CurveEditor& e) : CurveEditorPoint (i, e)   { ++live; }
        ~TestPoint() override                                          { notifyListenersOfDeletion(); --live; }

        juce::String getSelectableDescription() override   { return "Test Point"; }

        void selectionStatusChanged (bool isNowSelected) override
        {
            CurveEditorPoint::selectionStatusChanged (isNowSelected);

            if (! isNowSelected)
                delete this;
        }

        static inline int live = 0;
    };

    /** A curve editor over a value tree of points (time in seconds or beats, value,
        curve), edited through the edit's undo manager, with straight segments. */
    struct TestCurveEditor : public CurveEditor
    {
        TestCurveEditor (Edit& e, SelectionManager& sm) : CurveEditor (e, sm)
        {
            setBounds (0, 0, 1000, 102);   // 100 px per second over 0..10 s; y = 101 - 100·value
            leftPosition = TimePosition();
            rightPosition = TimePosition::fromSeconds (10.0);
        }

        ~TestCurveEditor() override = default;

        juce::UndoManager* um()   { return &undoManager; }

        TimeOrBeatPosition makePosition (double t) const
        {
            if (inBeats)
                return BeatPosition::fromBeats (t);

            return TimePosition::fromSeconds (t);
        }

        void setPoints (std::initializer_list<std::array<double, 3>> pts)
        {
            state.removeAllChildren (nullptr);

            for (auto& p : pts)
                state.appendChild (juce::ValueTree (pointType, { { timeID, p[0] }, { valueID, p[1] }, { curveID, p[2] } }), nullptr);

            undoManager.clearUndoHistory();
        }

        double timeOf (int i) const   { return state.getChild (i)[timeID]; }
        float valueOf (int i) const   { return (float) (double) state.getChild (i)[valueID]; }
        float curveOf (int i) const   { return (float) (double) state.getChild (i)[curveID]; }
        float flatValue() const       { return (float) (double) state.getProperty (flatID, 0.5); }

        //==============================================================================
        float valueAt (TimeOrBeatPosition p) override
        {
            noteTrace();
            const auto t = getRawPosition (p);
            const int n = numPoints();

            if (n == 0)             return flatValue();
            if (t <= timeOf (0))    return valueOf (0);
            if (t >= timeOf (n - 1)) return valueOf (n - 1);

            for (int i = 1; i < n; ++i)
                if (t <= timeOf (i))
                    return valueOf (i - 1) + (float) ((t - timeOf (i - 1)) / (timeOf (i) - timeOf (i - 1))) * (valueOf (i) - valueOf (i - 1));

            return valueOf (n - 1);
        }

        TimeOrBeatPosition pointPosition (int i) override   { return makePosition (timeOf (i)); }
        float pointValue (int i) override                   { return valueOf (i); }
        float pointCurve (int i) override                   { return curveOf (i); }
        void removePoint (int i) override                   { state.removeChild (i, um()); }
        int numPoints() override                            { return state.getNumChildren(); }

        int addPoint (TimeOrBeatPosition p, float value, float curve) override
        {
            const auto t = getRawPosition (p);
            int index = 0;

            while (index < numPoints() && timeOf (index) <= t)
                ++index;

            state.addChild (juce::ValueTree (pointType, { { timeID, t }, { valueID, value }, { curveID, curve } }), index, um());
            return index;
        }

        int movePoint (int index, TimeOrBeatPosition p, float value, bool ctrlOrCommand) override
        {
            lastMoveFlag = ctrlOrCommand;
            const auto t = getRawPosition (p);
            auto child = state.getChild (index);
            child.setProperty (timeID, t, um());
            child.setProperty (valueID, value, um());

            int newIndex = 0;

            for (int i = 0; i < numPoints(); ++i)
                if (i != index && (timeOf (i) < t || (timeOf (i) == t && i < index)))
                    ++newIndex;

            if (newIndex != index)
                state.moveChild (index, newIndex, um());

            return newIndex;
        }

        CurvePoint curveHandle (int i) override
        {
            return { makePosition ((timeOf (i) + timeOf (i + 1)) / 2), (valueOf (i) + valueOf (i + 1)) / 2 };
        }

        // Bent segments are drawn through the corner after their first point.
        CurvePoint quadraticControlPoint (int i) override   { return { makePosition (timeOf (i + 1)), valueOf (i) }; }

        int indexOfFirstPointAfter (TimeOrBeatPosition p) override
        {
            int i = 0;

            while (i < numPoints() && timeOf (i) < getRawPosition (p))
                ++i;

            return i;
        }

        void rawCurveEnds (int i, double& x1, float& y1, double& x2, float& y2) override
        {
            x1 = timeOf (i);
            y1 = valueOf (i);
            x2 = timeOf (i + 1);
            y2 = valueOf (i + 1);
        }

        /** The quadratic part of a steep segment runs between a quarter and three quarters of its chord. */
        std::pair<CurvePoint, CurvePoint> sharpCurveEnds (int i) override
        {
            auto along = [&] (double f) -> CurvePoint
            {
                return { makePosition (timeOf (i) + f * (timeOf (i + 1) - timeOf (i))),
                         valueOf (i) + (float) f * (valueOf (i + 1) - valueOf (i)) };
            };

            return { along (0.25), along (0.75) };
        }

        void setValueWithoutPoints (float v) override             { state.setProperty (flatID, v, um()); }
        CurveEditorPoint* createPoint (int i) override            { return new TestPoint (i, *this); }
        void setPointCurve (int i, float c) override              { state.getChild (i).setProperty (curveID, c, um()); }
        juce::String getCurveName() override                      { return "Gain"; }
        int getNameLabelRight() override                          { return getWidth(); }

        Selectable* getEditedItem() override
        {
            noteTrace();
            return hasItem ? &item : nullptr;
        }

        bool hasCurveToEdit() override                            { return true; }
        void refreshFromItem() override                           {}
        juce::Colour getCurrentLineColour() override              { return juce::Colours::red; }
        juce::Colour getFillColour() override                     { return fill; }
        juce::Colour getNameTextColour() override                 { return juce::Colours::white; }
        juce::Colour getSelectedPointColour() override            { return juce::Colours::yellow; }
        juce::Colour getPointCentreColour() override              { return juce::Colours::black; }
        juce::Colour getNameBackgroundColour() override           { return juce::Colours::blue; }
        juce::Colour getPointOutlineColour() override             { return juce::Colours::lime; }
        juce::Range<float> getValueRange() override               { return { 0.0f, 1.0f }; }
        bool usesBeats() override                                 { return inBeats; }
        void showValueBubble() override                           { ++bubblesShown; }
        void hideValueBubble() override                           { ++bubblesHidden; }
        void dragStarted() override                               { ++dragsStarted; }
        void dragFinished() override                              { ++dragsFinished; }
        bool selectsItemOnClick() override                        { return selectsItem; }
        juce::String getTooltip() override                        { return {}; }

        TimeOrBeatPosition snapPosition (TimeOrBeatPosition p, juce::ModifierKeys) override
        {
            if (snapStep <= 0.0)
                return p;

            return makePosition (std::round (getRawPosition (p) / snapStep) * snapStep);
        }

        void noteTrace()
        {
            const auto location = CrashStackTracer::getCrashLocation (std::this_thread::get_id());
            traces.insert (location.upToLastOccurrenceOf (":", false, false));
        }

        juce::ValueTree state { "CURVE" };
        TestItem item;
        bool hasItem = true, selectsItem = true, inBeats = false, lastMoveFlag = false;
        double snapStep = 0.0;
        juce::Colour fill { juce::Colours::transparentWhite };
        int bubblesShown = 0, bubblesHidden = 0, dragsStarted = 0, dragsFinished = 0;
        std::set<juce::String> traces;
    };

    juce::MouseEvent makeEvent (juce::Component& c, juce::Point<int> pos, juce::Point<int> downPos,
                                juce::ModifierKeys mods = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), pos.toFloat(), mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &c, &c, now, downPos.toFloat(), now, clicks, pos != downPos };
    }

    /** Sets the current modifier keys for the scope (alt-clicks read them). */
    struct ScopedModifiers
    {
        explicit ScopedModifiers (juce::ModifierKeys m) : previous (juce::ModifierKeys::currentModifiers)
        {
            juce::ModifierKeys::currentModifiers = m;
        }
        ~ScopedModifiers()   { juce::ModifierKeys::currentModifiers = previous; }
        juce::ModifierKeys previous;
    };

    const juce::ModifierKeys noMods, shift (juce::ModifierKeys::shiftModifier),
                             command (juce::ModifierKeys::commandModifier),
                             shiftCommand (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::commandModifier);

    struct CurveFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
        SelectionManager selection { *engine };
        std::unique_ptr<TestCurveEditor> editor = std::make_unique<TestCurveEditor> (*edit, selection);

        ~CurveFixture()   { editor.reset(); }

        static juce::Point<int> at (double seconds, float value)
        {
            return { juce::roundToInt (seconds * 100.0), juce::roundToInt (101.0 - 100.0 * value) };
        }

        void move (juce::Point<int> p)                               { editor->mouseMove (makeEvent (*editor, p, p)); }
        void press (juce::Point<int> p, juce::ModifierKeys m = {})  { move (p); editor->mouseDown (makeEvent (*editor, p, p, m)); }
        void release (juce::Point<int> p, juce::Point<int> down, juce::ModifierKeys m = {})
        {
            editor->mouseUp (makeEvent (*editor, p, down, m));
        }

        /** A press at one place, drag steps through the others, and a release at the last. */
        void drag (std::initializer_list<juce::Point<int>> path, juce::ModifierKeys m = {})
        {
            const auto down = *path.begin();
            press (down, m);

            for (auto it = path.begin() + 1; it != path.end(); ++it)
                editor->mouseDrag (makeEvent (*editor, *it, down, m));

            release (*(path.end() - 1), down, m);
        }

        void doubleClick (juce::Point<int> p, juce::ModifierKeys m = {})
        {
            move (p);
            editor->mouseDoubleClick (makeEvent (*editor, p, p, m, 2));
        }

        juce::Array<int> selectedIndexes()
        {
            juce::Array<int> indexes;
            CurveEditorPoint::getPointIndexes (selection.getSelectedObjects(), indexes);
            return indexes;
        }
    };
}

//==============================================================================
TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: mapping positions and values to pixels")
{
    SUBCASE ("positions map linearly over the visible range; pixels left of zero read as zero")
    {
        editor->leftPosition = TimePosition::fromSeconds (2.0);
        editor->rightPosition = TimePosition::fromSeconds (6.0);

        CHECK (editor->positionToX (TimePosition::fromSeconds (2.0)) == doctest::Approx (0.0));
        CHECK (editor->positionToX (TimePosition::fromSeconds (4.0)) == doctest::Approx (500.0));
        CHECK (editor->positionToX (BeatPosition::fromBeats (6.0)) == doctest::Approx (1000.0));   // by raw number
        CHECK (editor->positionToX (TimePosition::fromSeconds (1.0)) == doctest::Approx (-250.0));

        CHECK (getRawPosition (editor->xToPosition (250.0)) == doctest::Approx (3.0));
        CHECK (isTime (editor->xToPosition (250.0)));

        editor->leftPosition = TimePosition();
        CHECK (getRawPosition (editor->xToPosition (-100.0)) == doctest::Approx (0.0));
    }

    SUBCASE ("values map onto the height, and values read from y never leave the range")
    {
        struct Case { float value; float y; };

        for (auto c : { Case { 1.0f, 1.0f }, Case { 0.0f, 101.0f }, Case { 0.25f, 76.0f } })
        {
            CHECK (editor->valueToY (c.value) == doctest::Approx (c.y));
            CHECK (editor->yToValue (c.y) == doctest::Approx (c.value));
        }

        for (double y : { -20.0, 0.0, 0.5 })
            CHECK (editor->yToValue (y) == doctest::Approx (1.0));

        for (double y : { 101.0, 150.0 })
            CHECK (editor->yToValue (y) == doctest::Approx (0.0));
    }

    SUBCASE ("a component of no size maps without dividing by zero")
    {
        editor->setSize (0, 0);
        CHECK (getRawPosition (editor->xToPosition (10.0)) == doctest::Approx (0.0));
        CHECK (std::isfinite (editor->yToValue (5.0)));
    }

    SUBCASE ("the visible range in the curve's unit converts through the tempo map (120 bpm)")
    {
        editor->leftPosition = TimePosition::fromSeconds (1.0);
        editor->rightPosition = BeatPosition::fromBeats (8.0);
        CHECK (editor->getVisibleRangeInCurveUnits() == CurvePositionRange { 1.0, 4.0, false });

        editor->inBeats = true;
        CHECK (editor->getVisibleRangeInCurveUnits() == CurvePositionRange { 2.0, 8.0, true });
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: what lies under the mouse")
{
    editor->setPoints ({ { 1.0, 0.0, 0.0 }, { 3.0, 1.0, 0.0 }, { 5.0, 0.5, 0.0 }, { 12.0, 0.5, 0.0 } });

    struct Case { juce::Point<int> mouse; int point, handle, segment; };

    const Case cases[] = {
        { at (1.0, 0.0) + juce::Point<int> (3, 3), 0, -1, -1 },    // 4.2 px away: on the point
        { at (1.0, 0.0) + juce::Point<int> (4, 3), -1, -1, 0 },    // 5 px away: on the segment
        { at (2.0, 0.5), -1, 0, -1 },                             // the first segment's handle
        { at (4.0, 0.75) + juce::Point<int> (0, 4), -1, 1, -1 },
        { at (4.5, 0.9), -1, -1, 1 },
        { at (0.5, 0.0), -1, -1, -1 },                            // before the first point
        { at (9.0, 0.5), -1, -1, 2 },                             // the segment runs past the right edge
    };

    for (auto& c : cases)
    {
        CAPTURE (c.mouse);
        move (c.mouse);
        CHECK (editor->pointUnderMouse == c.point);
        CHECK (editor->handleUnderMouse == c.handle);
        CHECK (editor->segmentUnderMouse == c.segment);
        CHECK (editor->getMouseCursor() == juce::MouseCursor (c.point >= 0 || c.handle >= 0 ? juce::MouseCursor::NormalCursor
                                                                                             : juce::MouseCursor::UpDownResizeCursor));
    }

    SUBCASE ("points at or after the right edge and before the first index to check are not found")
    {
        editor->rightPosition = TimePosition::fromSeconds (3.0);
        move (at (3.0, 1.0));
        CHECK (editor->pointUnderMouse == -1);

        editor->rightPosition = TimePosition::fromSeconds (10.0);
        editor->firstIndexToCheck = 2;
        move (at (3.0, 1.0));
        CHECK (editor->pointUnderMouse == -1);
        move (at (5.0, 0.5));
        CHECK (editor->pointUnderMouse == 2);
    }

    SUBCASE ("nothing is tracked without an edited item")
    {
        move (at (1.0, 0.0));
        editor->hasItem = false;
        move (at (5.0, 0.5));
        CHECK (editor->pointUnderMouse == 0);
    }

    SUBCASE ("alt shows the normal cursor anywhere")
    {
        move (at (4.5, 0.9));
        const ScopedModifiers alt (juce::ModifierKeys::altModifier);
        CHECK (editor->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::NormalCursor));
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: hit testing lets clicks away from the curve through")
{
    editor->setPoints ({ { 2.0, 0.0, 0.0 }, { 4.0, 1.0, 0.0 } });

    struct Case { int x, y; bool hit; };

    for (auto c : { Case { 100, 101, true }, Case { 100, 104, true }, Case { 100, 105, false }, Case { 100, 97, false },
                    Case { 300, 51, true }, Case { 300, 40, false },      // steep: the span of x ± 3 counts
                    Case { 296, 51, true }, Case { 500, 10, false } })
    {
        CAPTURE (c.x);
        CAPTURE (c.y);
        CHECK (editor->hitTest (c.x, c.y) == c.hit);
    }

    // Around a point the area reaches 5 px across and 7 px up or down, beyond the line's.
    editor->setPoints ({ { 2.0, 0.5, 0.0 } });

    for (auto c : { Case { 203, 45, true }, Case { 203, 44, false }, Case { 206, 45, false }, Case { 203, 47, true } })
    {
        CAPTURE (c.x);
        CAPTURE (c.y);
        CHECK (editor->hitTest (c.x, c.y) == c.hit);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: pressing selects points and the item")
{
    editor->setPoints ({ { 1.0, 0.2, 0.0 }, { 2.0, 0.2, 0.0 }, { 3.0, 0.2, 0.0 }, { 4.0, 0.2, 0.0 },
                         { 5.0, 0.2, 0.0 }, { 6.0, 0.2, 0.0 }, { 7.0, 0.2, 0.0 }, { 8.0, 0.8, 0.0 } });

    auto click = [&] (int index, juce::ModifierKeys m = {})
    {
        const auto p = at (editor->timeOf (index), editor->valueOf (index));
        press (p, m);
        release (p, p, m);
    };

    SUBCASE ("a plain click selects the point alone")
    {
        click (3);
        click (5);
        CHECK (selectedIndexes() == juce::Array<int> { 5 });
        CHECK (editor->hasSelectedPoints());
        CHECK (editor->lineThickness == 2.0f);
        CHECK (TestPoint::live == 1);
    }

    SUBCASE ("command toggles a point in and out of the selection")
    {
        click (1);
        click (4, command);
        CHECK (selectedIndexes() == juce::Array<int> { 1, 4 });
        click (1, command);
        CHECK (selectedIndexes() == juce::Array<int> { 4 });
        CHECK (TestPoint::live == 1);
    }

    SUBCASE ("shift selects the range from the first selected point to the pressed one")
    {
        editor->selectPoint (2, false);
        editor->selectPoint (7, true);
        click (4, shift);
        CHECK (selectedIndexes() == juce::Array<int> { 2, 3, 4 });
        CHECK (selection.getNumObjectsSelected() == 3);
    }

    SUBCASE ("shift without selected points selects just the pressed point")
    {
        click (6, shift);
        CHECK (selectedIndexes() == juce::Array<int> { 6 });
    }

    SUBCASE ("pressing a handle selects the segment's first point alone")
    {
        click (2);
        const auto handle = at (7.5, 0.5);
        press (handle);
        CHECK (editor->handleUnderMouse == 6);
        CHECK (selectedIndexes() == juce::Array<int> { 6 });
    }

    SUBCASE ("pressing the bare curve selects the item, adding with shift")
    {
        TestItem other;
        selection.select (&other);
        press (at (1.25, 0.2));
        CHECK (selection.getSelectedObjects() == SelectableList { &editor->item });
        editor->changeListenerCallback (&selection);
        CHECK (editor->itemSelected);

        selection.select (&other);
        editor->changeListenerCallback (&selection);
        CHECK (! editor->itemSelected);
        press (at (1.25, 0.2), shift);
        CHECK (selection.getSelectedObjects() == SelectableList { &other, &editor->item });
    }

    SUBCASE ("an editor that does not select its item on click leaves the selection alone")
    {
        editor->selectsItem = false;
        press (at (1.25, 0.2));
        CHECK (selection.getNumObjectsSelected() == 0);
    }

    SUBCASE ("a press and release without moving 2 pixels changes no data")
    {
        const auto before = editor->state.createCopy();
        const auto p = at (3.0, 0.2);
        press (p);
        editor->mouseDrag (makeEvent (*editor, p + juce::Point<int> (1, 1), p));
        release (p + juce::Point<int> (1, 1), p);

        CHECK (editor->state.isEquivalentTo (before));
        CHECK (! editor->undoManager.canUndo());
        CHECK (selectedIndexes() == juce::Array<int> { 2 });
    }

    SUBCASE ("without an edited item a press does nothing")
    {
        editor->hasItem = false;
        press (at (3.0, 0.2));
        CHECK (selection.getNumObjectsSelected() == 0);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: dragging handles bends the segment")
{
    struct Case { float firstValue, secondValue, startCurve; int dy; float expected; };

    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f, 75, 1.0f },       // rising, dragged down: curvature rises
        { 1.0f, 0.0f, 0.0f, 75, -1.0f },      // falling: the same drag lowers it
        { 0.0f, 1.0f, 0.5f, 75, 1.0f },       // clamped at 1
        { 0.0f, 1.0f, 0.0f, -30, -0.4f },
        { 0.5f, 0.5f, 0.2f, 15, 0.0f },       // level counts as falling
    };

    for (auto& c : cases)
    {
        CAPTURE (c.dy);
        editor->setPoints ({ { 2.0, c.firstValue, c.startCurve }, { 4.0, c.secondValue, 0.0 } });
        const auto handle = at (3.0, (c.firstValue + c.secondValue) / 2);
        drag ({ handle, handle + juce::Point<int> (0, c.dy / 2), handle + juce::Point<int> (0, c.dy) });

        CHECK (editor->curveOf (0) == doctest::Approx (c.expected));
        CHECK (editor->valueOf (0) == c.firstValue);
        CHECK (editor->bubblesShown > 0);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: dragging points")
{
    editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.5, 0.0 }, { 6.0, 0.8, 0.0 } });
    const auto middle = at (4.0, 0.5);

    SUBCASE ("each step applies the whole movement, and the drag is one undo step")
    {
        drag ({ middle, middle + juce::Point<int> (30, -10), middle + juce::Point<int> (50, -20) });
        CHECK (editor->timeOf (1) == doctest::Approx (4.5));
        CHECK (editor->valueOf (1) == doctest::Approx (0.7f));
        CHECK (editor->pointBeingMoved == -1);
        CHECK (! editor->isDragging);

        editor->undoManager.undo();
        CHECK (editor->timeOf (1) == doctest::Approx (4.0));
        CHECK (editor->valueOf (1) == doctest::Approx (0.5f));
        CHECK (! editor->undoManager.canUndo());
    }

    SUBCASE ("a step past a neighbour and back moves the pressed point, not the neighbour")
    {
        drag ({ middle, at (7.0, 0.3), at (4.5, 0.5) });
        REQUIRE (editor->numPoints() == 3);

        for (auto [i, time, value] : { std::tuple { 0, 2.0, 0.2f }, std::tuple { 1, 4.5, 0.5f }, std::tuple { 2, 6.0, 0.8f } })
        {
            CHECK (editor->timeOf (i) == doctest::Approx (time));
            CHECK (editor->valueOf (i) == doctest::Approx (value));
        }
    }

    SUBCASE ("shift keeps only the larger of the two movements")
    {
        struct Case { juce::Point<int> offset; double time; float value; };

        for (auto c : { Case { { 60, -10 }, 4.6, 0.5f }, Case { { -10, -30 }, 4.0, 0.8f } })
        {
            editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.5, 0.0 }, { 6.0, 0.8, 0.0 } });
            drag ({ middle, middle + c.offset }, shift);
            CHECK (editor->timeOf (1) == doctest::Approx (c.time));
            CHECK (editor->valueOf (1) == doctest::Approx (c.value));
        }
    }

    SUBCASE ("positions are snapped and the ctrl-or-command flag is passed on")
    {
        editor->snapStep = 0.5;
        drag ({ middle, middle + juce::Point<int> (38, 0) }, command);
        CHECK (editor->timeOf (1) == doctest::Approx (4.5));
        CHECK (editor->lastMoveFlag);
    }

    SUBCASE ("dropping a point within 7 pixels of a neighbour deletes it")
    {
        drag ({ middle, at (6.0, 0.8) + juce::Point<int> (-5, 3) });
        REQUIRE (editor->numPoints() == 2);
        CHECK (editor->timeOf (1) == doctest::Approx (6.0));
        CHECK (editor->valueOf (1) == doctest::Approx (0.8f));

        editor->undoManager.undo();
        CHECK (editor->numPoints() == 3);
    }

    SUBCASE ("a point dropped 8 pixels away stays")
    {
        drag ({ middle, at (6.0, 0.8) + juce::Point<int> (-8, 0) });
        CHECK (editor->numPoints() == 3);
    }

    SUBCASE ("a point dragged past its neighbour is kept, and the neighbour too")
    {
        drag ({ middle, at (7.0, 0.3) });
        REQUIRE (editor->numPoints() == 3);
        CHECK (editor->timeOf (1) == doctest::Approx (6.0));
        CHECK (editor->timeOf (2) == doctest::Approx (7.0));
    }

    SUBCASE ("shift and command move the point and every later point by the same time")
    {
        editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.5, 0.0 }, { 6.0, 0.8, 0.0 }, { 8.0, 0.1, 0.0 } });

        drag ({ middle, middle + juce::Point<int> (-50, 20) }, shiftCommand);
        CHECK (editor->timeOf (0) == doctest::Approx (2.0));
        CHECK (editor->timeOf (1) == doctest::Approx (3.5));
        CHECK (editor->timeOf (2) == doctest::Approx (5.5));
        CHECK (editor->timeOf (3) == doctest::Approx (7.5));
        CHECK (editor->valueOf (1) == doctest::Approx (0.5f));

        // Moving left past the previous point: the later points still move once each.
        const auto moved = at (3.5, 0.5);
        drag ({ moved, at (1.5, 0.5) }, shiftCommand);
        CHECK (editor->timeOf (0) == doctest::Approx (1.5));
        CHECK (editor->timeOf (1) == doctest::Approx (2.0));
        CHECK (editor->timeOf (2) == doctest::Approx (3.5));
        CHECK (editor->timeOf (3) == doctest::Approx (5.5));
        editor->undoManager.undo();

        drag ({ moved, moved + juce::Point<int> (100, 0) }, shiftCommand);
        CHECK (editor->timeOf (1) == doctest::Approx (4.5));
        CHECK (editor->timeOf (2) == doctest::Approx (6.5));
        CHECK (editor->timeOf (3) == doctest::Approx (8.5));
        CHECK (editor->timeOf (0) == doctest::Approx (2.0));
    }

    SUBCASE ("selected points are told that they changed while dragging")
    {
        struct Watcher : public SelectableListener
        {
            void selectableObjectChanged (Selectable*) override            { ++changes; }
            void selectableObjectAboutToBeDeleted (Selectable*) override   {}
            int changes = 0;
        } watcher;

        press (middle);
        auto* point = editor->getSelectedPoint (1);
        REQUIRE (point != nullptr);
        point->addSelectableListener (&watcher);
        editor->mouseDrag (makeEvent (*editor, middle + juce::Point<int> (0, -20), middle));
        CHECK (pumpUntil ([&] { return watcher.changes > 0; }));
        point->removeSelectableListener (&watcher);
        release (middle + juce::Point<int> (0, -20), middle);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: dragging segments and the whole curve")
{
    SUBCASE ("a segment moves both its ends by the value moved")
    {
        editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.4, 0.0 }, { 6.0, 0.8, 0.0 } });
        const auto onSegment = at (2.5, 0.25);
        drag ({ onSegment, onSegment + juce::Point<int> (40, -10), onSegment + juce::Point<int> (40, -20) });

        CHECK (editor->valueOf (0) == doctest::Approx (0.4f));
        CHECK (editor->valueOf (1) == doctest::Approx (0.6f));
        CHECK (editor->valueOf (2) == doctest::Approx (0.8f));
        CHECK (editor->timeOf (0) == doctest::Approx (2.0));
    }

    SUBCASE ("command-dragging a segment drags a copy of it and leaves the original ends")
    {
        editor->setPoints ({ { 2.0, 0.2, 0.3 }, { 4.0, 0.4, 0.0 } });
        const auto onSegment = at (2.5, 0.25);
        drag ({ onSegment, onSegment + juce::Point<int> (0, -30) }, command);

        REQUIRE (editor->numPoints() == 4);
        CHECK (editor->timeOf (0) == doctest::Approx (2.0));
        CHECK (editor->valueOf (0) == doctest::Approx (0.2f));
        CHECK (editor->timeOf (1) == doctest::Approx (2.0));
        CHECK (editor->valueOf (1) == doctest::Approx (0.5f));
        CHECK (editor->curveOf (1) == doctest::Approx (0.3f));
        CHECK (editor->timeOf (2) == doctest::Approx (4.0 - 1.0e-7).epsilon (1.0e-12));
        CHECK (editor->timeOf (2) < 4.0);
        CHECK (editor->valueOf (2) == doctest::Approx (0.7f));
        CHECK (editor->valueOf (3) == doctest::Approx (0.4f));
        CHECK (selectedIndexes() == juce::Array<int> { 1, 2 });
    }

    SUBCASE ("with no points the constant value moves by the value moved")
    {
        editor->setValueWithoutPoints (0.3f);
        drag ({ at (5.0, 0.3), at (5.0, 0.5) });
        CHECK (editor->flatValue() == doctest::Approx (0.5f));

        // From a press off the line, by the difference only.
        drag ({ at (5.0, 0.9), at (5.0, 0.8) });
        CHECK (editor->flatValue() == doctest::Approx (0.4f));
    }

    SUBCASE ("with one point that point's value moves")
    {
        editor->setPoints ({ { 5.0, 0.3, 0.0 } });
        drag ({ at (8.0, 0.3), at (8.0, 0.1) });
        CHECK (editor->valueOf (0) == doctest::Approx (0.1f));
        CHECK (editor->timeOf (0) == doctest::Approx (5.0));
    }

    SUBCASE ("with more points the first moves before them, the last after them")
    {
        struct Case { double pressTime; float first, last; };

        for (auto c : { Case { 1.0, 0.4f, 0.6f }, Case { 8.0, 0.2f, 0.8f } })
        {
            editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.6, 0.0 } });
            const auto p = at (c.pressTime, c.pressTime < 2.0 ? 0.2f : 0.6f);
            drag ({ p, p + juce::Point<int> (0, -20) });
            CHECK (editor->valueOf (0) == doctest::Approx (c.first));
            CHECK (editor->valueOf (1) == doctest::Approx (c.last));
        }
    }

    SUBCASE ("an editor that handles its own transactions gets the drag hooks")
    {
        editor->managesUndoTransactions = false;
        editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 4.0, 0.4, 0.0 } });
        drag ({ at (4.0, 0.4), at (4.0, 0.6) });
        CHECK (editor->dragsStarted == 1);
        CHECK (editor->dragsFinished == 1);
        CHECK (editor->valueOf (1) == doctest::Approx (0.6f));
        CHECK (editor->bubblesHidden > 0);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: double-clicks add and remove points")
{
    editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 6.0, 0.6, 0.0 } });

    SUBCASE ("near the line a point is added on the line at the snapped position, one undo step")
    {
        editor->snapStep = 0.5;
        doubleClick ({ 410, 54 });   // 4.1 s snaps to 4 s, where the line is at y = 61
        REQUIRE (editor->numPoints() == 3);
        CHECK (editor->timeOf (1) == doctest::Approx (4.0));
        CHECK (editor->valueOf (1) == doctest::Approx (0.4f));
        CHECK (selectedIndexes() == juce::Array<int> { 1 });

        editor->undoManager.undo();
        CHECK (editor->numPoints() == 2);
    }

    SUBCASE ("9 pixels off the line nothing is added")
    {
        doubleClick (at (4.0, 0.4) + juce::Point<int> (0, -9));
        CHECK (editor->numPoints() == 2);
    }

    SUBCASE ("on a point the point is removed and leaves every selection")
    {
        SelectionManager other (*engine);
        const auto p = at (6.0, 0.6);
        press (p);
        other.select (editor->createPoint (1));
        REQUIRE (TestPoint::live == 2);

        doubleClick (p);
        CHECK (editor->numPoints() == 1);
        CHECK (TestPoint::live == 0);
        CHECK (selection.getNumObjectsSelected() == 0);
        CHECK (other.getNumObjectsSelected() == 0);
    }

    SUBCASE ("an alt-click acts as a double-click")
    {
        const ScopedModifiers alt (juce::ModifierKeys::altModifier);
        press (at (4.0, 0.4));
        CHECK (editor->numPoints() == 3);
        press (at (4.0, 0.4));
        CHECK (editor->numPoints() == 2);
    }

    SUBCASE ("without an edited item nothing happens")
    {
        editor->hasItem = false;
        doubleClick (at (4.0, 0.4));
        CHECK (editor->numPoints() == 2);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: points selected across editors")
{
    TestCurveEditor second (*edit, selection);
    editor->setPoints ({ { 1.0, 0.0, 0.0 }, { 2.0, 0.0, 0.0 }, { 3.0, 0.0, 0.0 } });
    second.setPoints ({ { 2.0, 0.0, 0.0 }, { 4.0, 0.0, 0.0 }, { 6.0, 0.0, 0.0 } });

    TestPoint a (2, *editor), b (0, *editor), c (1, second);
    TestPoint orphan (1, *editor);
    orphan.editor = nullptr;
    TestItem notAPoint;

    struct Case { SelectableList items; bool sameCurve; };

    for (auto& t : { Case { {}, true }, Case { { &notAPoint }, true }, Case { { &a, &notAPoint, &b }, true },
                     Case { { &a, &c }, false }, Case { { &a, &orphan }, false }, Case { { &orphan, &a }, true } })
        CHECK (CurveEditorPoint::arePointsOnSameCurve (t.items) == t.sameCurve);

    juce::Array<int> indexes { 9 };
    CHECK (CurveEditorPoint::getPointIndexes ({ &a, &notAPoint, &c, &b }, indexes) == editor.get());
    CHECK (indexes == juce::Array<int> { 0, 1, 2, 9 });
    CHECK (CurveEditorPoint::getPointIndexes ({ &notAPoint }, indexes) == nullptr);

    CHECK (CurveEditorPoint::getPositionRangeOfPoints ({ &a, &b }) == CurvePositionRange { 1.0, 3.0, false });
    CHECK (CurveEditorPoint::getPositionRangeOfPoints ({ &notAPoint }) == CurvePositionRange {});

    second.inBeats = true;   // the same numbers read as beats
    CHECK (CurveEditorPoint::getPositionRangeOfPoints ({ &c }) == CurvePositionRange { 4.0, 4.0, true });
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: an editor going away deselects only its own points")
{
    auto second = std::make_unique<TestCurveEditor> (*edit, selection);
    editor->setPoints ({ { 1.0, 0.0, 0.0 }, { 2.0, 0.0, 0.0 } });
    second->setPoints ({ { 1.0, 0.0, 0.0 } });

    editor->selectPoint (0, false);
    editor->selectPoint (1, true);
    editor->selectPoint (1, true);   // already selected: no second object
    editor->selectPoint (5, true);   // out of range
    second->selectPoint (0, true);
    REQUIRE (TestPoint::live == 3);

    second.reset();
    CHECK (TestPoint::live == 2);
    CHECK (selectedIndexes() == juce::Array<int> { 0, 1 });

    editor.reset();
    CHECK (TestPoint::live == 0);
    CHECK (selection.getNumObjectsSelected() == 0);
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: painting")
{
    editor->setPoints ({ { 2.0, 0.2, 0.3 }, { 6.0, 0.6, 0.8 }, { 8.0, 0.2, 0.0 } });
    editor->fill = juce::Colours::green;

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    auto render = [&]
    {
        image.clear (image.getBounds());
        juce::Graphics g (image);
        editor->paint (g);
    };

    auto pixel = [&] (juce::Point<int> p)   { return image.getPixelAt (p.x, p.y); };

    // The 1-pixel line straddles pixel rows, so its pixels are blends dominated by red.
    auto reddish = [] (juce::Colour c)      { return c.getRed() > 100 && c.getGreen() < 100 && c.getBlue() < 50; };

    SUBCASE ("an empty visible range paints nothing")
    {
        editor->rightPosition = editor->leftPosition;
        render();

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                REQUIRE (image.getPixelAt (x, y).getAlpha() == 0);
    }

    SUBCASE ("the line, the fill under it and no points while nothing is selected")
    {
        render();
        CHECK (pixel (at (4.0, 0.2)) == juce::Colours::green);
        CHECK (pixel (at (4.0, 0.7)).getAlpha() == 0);
        CHECK (reddish (pixel (at (1.0, 0.2))));                                         // flat before the first point
        CHECK (reddish (pixel (at (9.0, 0.2))));                                         // flat after the last point
        CHECK (pixel (at (6.0, 0.6) + juce::Point<int> (2, -2)).getAlpha() == 0);     // no point square

        // The gently bent first segment is one quadratic, sagging below its chord
        // (chord at y = 51 and curve at 71 for x = 500; curve at 77.6 for x = 400,
        // where the steep form would pass at 73.4). The sharply bent second one is
        // a quadratic between two chord points, bulging above (chord at 61, curve
        // near 48.6 for x = 700).
        CHECK (pixel ({ 500, 60 }).getAlpha() == 0);
        CHECK (pixel ({ 400, 75 }).getAlpha() == 0);
        CHECK (pixel ({ 700, 50 }) == juce::Colours::green);
        CHECK (pixel ({ 790, 72 }).getAlpha() == 0);   // the straight tail after the quadratic, at y = 79
    }

    SUBCASE ("with the item selected: points, handles and the name label")
    {
        editor->selectPoint (1, false);
        selection.select (&editor->item, true);
        editor->changeListenerCallback (&selection);
        REQUIRE (editor->itemSelected);
        move (at (2.0, 0.2));
        render();

        CHECK (pixel (at (6.0, 0.6) + juce::Point<int> (2, -2)) == juce::Colours::yellow);   // selected
        CHECK (pixel (at (2.0, 0.2) + juce::Point<int> (-3, -3)) == juce::Colours::lime);   // outline...
        CHECK (pixel (at (2.0, 0.2)) == juce::Colours::lime);                                // ...solid under the mouse
        CHECK (pixel (at (8.0, 0.2) + juce::Point<int> (-3, -3)) == juce::Colours::lime);
        CHECK (pixel (at (8.0, 0.2) + juce::Point<int> (-1, -1)) == juce::Colours::black);  // centre of another point
        CHECK (pixel (at (4.0, 0.4)) == juce::Colours::black);                               // handle with a centre
        CHECK (pixel (at (7.0, 0.4)) == juce::Colours::red);                                 // handle of a selected point: solid
        CHECK (pixel ({ editor->getWidth() - 4, 1 }) == juce::Colours::blue);                // name label background
        CHECK (pixel ({ editor->getWidth() - 1, 1 }).getAlpha() == 0);                       // ends 2 px left of its right
    }

    SUBCASE ("no fill when the editor asks for none")
    {
        editor->fill = juce::Colours::transparentWhite;
        render();
        CHECK (pixel (at (4.0, 0.2)).getAlpha() == 0);
    }
}

TEST_CASE_FIXTURE (CurveFixture, "CurveEditor: painting and mouse handling leave crash-trace frames")
{
    editor->setPoints ({ { 2.0, 0.2, 0.0 }, { 6.0, 0.6, 0.0 } });

    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    editor->paint (g);

    const auto p = at (2.0, 0.2);
    press (p);
    editor->mouseDrag (makeEvent (*editor, p + juce::Point<int> (0, 10), p));
    release (p + juce::Point<int> (0, 10), p);

    for (auto* name : { "paint", "mouseDown", "mouseDrag" })
        CHECK_MESSAGE (editor->traces.count (juce::String ("quorvalen_CurveEditor:") + name) == 1, name);
}
