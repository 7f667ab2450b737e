#include "engine/utilities/ConstrainedCachedValue.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    const juce::Identifier valueID ("value");
}

TEST_CASE ("ConstrainedCachedValue: integer constrained to even numbers")
{
    juce::ValueTree tree ("STATE");
    ConstrainedCachedValue<int> value;
    value.setConstraintFunction ([] (int v) { return (v % 2 != 0) ? v + 1 : v; });
    value.referTo (tree, valueID, nullptr, 0);

    CHECK (value.get() == 0);
    CHECK_FALSE (tree.hasProperty (valueID));

    struct Case { int assigned, expected; };

    for (auto c : { Case { 1, 2 }, Case { 2, 2 }, Case { 17, 18 }, Case { -3, -2 } })
    {
        CAPTURE (c.assigned);
        value = c.assigned;
        CHECK (value.get() == c.expected);
        CHECK ((int) tree[valueID] == c.expected);
    }

    SUBCASE ("changes made to the tree are constrained, removal falls back to the default")
    {
        tree.setProperty (valueID, 5, nullptr);
        CHECK (value.get() == 6);
        CHECK ((int) tree[valueID] == 5);   // the tree keeps what was written; the cache is constrained

        tree.removeProperty (valueID, nullptr);
        CHECK (value.get() == 0);
    }

    SUBCASE ("assigning the cached value again writes an absent property")
    {
        value = 2;
        tree.removeProperty (valueID, nullptr);
        value = 1;   // constrains to 2; the cache has fallen back to 0, so the tree is written
        CHECK (tree.hasProperty (valueID));

        tree.removeProperty (valueID, nullptr);
        value = 0;   // equal to the cache, but the property is absent: written
        CHECK (tree.hasProperty (valueID));
        CHECK ((int) tree[valueID] == 0);
    }

    SUBCASE ("a property of another tree with the same name is ignored")
    {
        juce::ValueTree child ("CHILD");
        tree.appendChild (child, nullptr);
        child.setProperty (valueID, 41, nullptr);
        CHECK (value.get() == -2);
    }

    SUBCASE ("writes go through the undo manager")
    {
        juce::UndoManager um;
        value.referTo (tree, valueID, &um, 0);
        um.beginNewTransaction();
        value = 7;
        CHECK (value.get() == 8);
        um.undo();
        CHECK (value.get() == -2);
    }
}

TEST_CASE ("ConstrainedCachedValue: float rounded by a switchable rule")
{
    juce::ValueTree tree ("STATE");
    bool roundUp = true;

    ConstrainedCachedValue<float> value;
    value.setConstraintFunction ([&roundUp] (float v) { return roundUp ? std::ceil (v) : std::floor (v); });
    value.referTo (tree, valueID, nullptr, 0.0f);

    CHECK (std::abs (value.getDefault()) < 1e-14);
    CHECK (std::abs (value.get()) < 1e-14);

    value = 1.1f;
    CHECK (value.get() == 2.0f);
    value = 2.7f;
    CHECK (value.get() == 3.0f);

    roundUp = false;
    value = 2.7f;
    CHECK (value.get() == 2.0f);
    value = 1.1f;
    CHECK (value.get() == 1.0f);
    value = -3.0f;
    CHECK (value.get() == -3.0f);
    CHECK ((double) tree[valueID] == -3.0);

    SUBCASE ("binding again constrains the new default and keeps the tree's value")
    {
        value.referTo (tree, valueID, nullptr, 1.2f);
        CHECK (value.getDefault() == 1.0f);
        CHECK (value.get() == -3.0f);
    }

    SUBCASE ("a new constraint function is applied to the bound value and written back")
    {
        value.setConstraintFunction ([] (float v) { return std::max (v, 0.5f); });
        CHECK (value.get() == 0.5f);
        CHECK ((double) tree[valueID] == doctest::Approx (0.5));
    }
}

TEST_CASE ("ConstrainedCachedValue: time positions and unbound values")
{
    using quorvalen::core::TimePosition;

    SUBCASE ("time positions are stored as seconds and clamped by the constraint")
    {
        juce::ValueTree tree ("VIEW");
        ConstrainedCachedValue<TimePosition> start;
        start.setConstraintFunction ([] (TimePosition t) { return std::max (t, TimePosition()); });
        start.referTo (tree, valueID, nullptr, TimePosition::fromSeconds (-4.0));

        CHECK (start.getDefault() == TimePosition());
        start = TimePosition::fromSeconds (12.5);
        CHECK ((double) tree[valueID] == 12.5);
        tree.setProperty (valueID, -1.0, nullptr);
        CHECK (start.get() == TimePosition());
    }

    SUBCASE ("an unbound value only changes its cache")
    {
        ConstrainedCachedValue<int> value;
        value.setConstraintFunction ([] (int v) { return juce::jlimit (0, 10, v); });
        value = 50;
        CHECK (value.get() == 10);
        CHECK_FALSE (value.getValueTree().isValid());
    }
}
