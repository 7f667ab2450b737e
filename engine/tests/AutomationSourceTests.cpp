#include <doctest/doctest.h>

#include "engine/tests/support/CurveModifierTestSupport.h"

#include "engine/model/edit/EngineIdentifiers.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A modifier source of a kind that cannot drive parameters. */
    struct ForeignSource : AutomatableParameter::ModifierSource {};

    int countAssignmentNodes (AutomatableParameter& p)
    {
        return p.getModifiersState().getNumChildren();
    }
}

TEST_CASE ("addModifier keeps one assignment per source and writes only non-default shaping")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];

    SUBCASE ("default shaping")
    {
        auto a = p.addModifier (*m, 1.0f, 0.0f, 0.5f);
        REQUIRE (a != nullptr);
        CHECK (p.addModifier (*m, 1.0f, 0.0f, 0.5f) == a);
        CHECK (countAssignmentNodes (p) == 1);

        const auto node = p.getModifiersState().getChild (0);
        CHECK (node.hasType (IDs::AUTOMATIONCURVE));
        CHECK (node[IDs::paramID].toString() == "volume");
        CHECK (EditItemID::fromProperty (node, IDs::source) == m->itemID);
        CHECK ((float) node[IDs::value] == 1.0f);
        CHECK_FALSE (node.hasProperty (IDs::offset));
        CHECK_FALSE (node.hasProperty (IDs::curve));
        CHECK (a->offset.get() == 0.0f);
        CHECK (a->curve.get() == 0.0f);
        CHECK (a->isForModifierSource (*m));
    }

    SUBCASE ("explicit shaping")
    {
        auto a = p.addModifier (*m, 0.5f, 0.25f, 0.1f);
        REQUIRE (a != nullptr);
        const auto node = p.getModifiersState().getChild (0);
        CHECK ((float) node[IDs::value] == 0.5f);
        CHECK ((float) node[IDs::offset] == 0.25f);
        CHECK ((float) node[IDs::curve] == doctest::Approx (0.1f));
    }
}

TEST_CASE ("Sources of an unknown kind are refused and removing an absent source changes nothing")
{
    CurveModifierFixture f;
    auto& p = *f.params[0];
    ForeignSource foreign;

    CHECK (p.addModifier (foreign) == nullptr);
    CHECK (countAssignmentNodes (p) == 0);
    CHECK_FALSE (p.removeModifier (foreign));
    CHECK_FALSE (p.isAutomationActive());
}

TEST_CASE ("Assignments count as active sources, and removal and undo follow the state")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];
    auto& owner = *f.items[0];
    auto& um = f.edit->getUndoManager();

    um.beginNewTransaction();
    REQUIRE (p.addModifier (*m) != nullptr);
    CHECK (p.isAutomationActive());
    CHECK (owner.isActiveParameter (p));
    CHECK (owner.numActiveAutomationSources.load() == 1);
    CHECK (p.getModifiers() == juce::Array<AutomatableParameter::ModifierSource*> { m.get() });
    CHECK (p.getAssignments().size() == 1);

    um.beginNewTransaction();
    CHECK (p.removeModifier (*m));
    CHECK (countAssignmentNodes (p) == 0);
    CHECK (p.getModifiers().isEmpty());
    CHECK_FALSE (p.isAutomationActive());
    CHECK_FALSE (owner.isActiveParameter (p));
    CHECK (owner.numActiveAutomationSources.load() == 0);

    um.undo();
    CHECK (p.getModifiers().size() == 1);
    CHECK (p.isAutomationActive());

    um.undo();
    CHECK (p.getModifiers().isEmpty());
    CHECK_FALSE (p.isAutomationActive());
}

TEST_CASE ("Modifier values work in proportions of the whole range")
{
    CurveModifierFixture f;
    auto* item = f.items[0];
    auto p = item->addParam ("gain", { 0.0f, 100.0f });
    p->setParameter (50.0f, juce::dontSendNotification);

    auto& clip = f.addClip (0.0, 5.0);
    auto m = clip.getAutomationCurveList (true)->addCurveModifier (*p);
    auto& relative = m->curveOfKind (CurveKind::relative).curve;

    struct Case { float modValue, expectedValue, expectedOffset; };

    for (auto c : { Case { 0.25f, 75.0f, 25.0f }, Case { 0.75f, 100.0f, 50.0f }, Case { -0.25f, 25.0f, -25.0f } })
    {
        CAPTURE (c.modValue);

        while (relative.getNumPoints() > 0)
            relative.removePoint (0, nullptr);

        relative.addPoint (EditPosition (BeatPosition::fromBeats (0.0)), c.modValue, 0.0f, nullptr);

        p->updateToFollowCurve (secs (1.0));
        CHECK (p->getCurrentValue() == doctest::Approx (c.expectedValue));
        CHECK (p->getCurrentModifierValue() == doctest::Approx (c.expectedOffset));
        CHECK (p->getCurrentBaseValue() == doctest::Approx (50.0f));
    }

    // Outside the clip the modifier adds nothing.
    p->updateToFollowCurve (secs (6.0));
    CHECK (p->getCurrentValue() == doctest::Approx (50.0f));
    CHECK (p->getCurrentModifierValue() == 0.0f);
}

TEST_CASE ("Both following paths apply a curve modifier, the block path once its snapshot is built")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    REQUIRE (p.isAutomationActive());

    p.updateStream();

    struct Case { double seconds; float expected; };

    for (auto c : { Case { 0.0, 1.0f }, Case { 2.0, 1.0f }, Case { 3.0, 0.0f }, Case { 6.0, 0.0f } })
    {
        CAPTURE (c.seconds);
        p.updateToFollowCurve (secs (c.seconds));
        CHECK (p.getCurrentValue() == doctest::Approx (c.expected));

        p.setParameter (0.5f, juce::dontSendNotification);
        p.updateFromAutomationSources (secs (c.seconds));
        CHECK (p.getCurrentValue() == doctest::Approx (c.seconds < 5.0 ? c.expected : 0.5f));
        p.setParameter (0.0f, juce::dontSendNotification);
    }
}

TEST_CASE ("While a parameter is recorded its own curve is not followed")
{
    CurveModifierFixture f;
    auto& p = *f.params[0];
    p.setParameter (0.3f, juce::dontSendNotification);
    p.getCurve().addPoint (secs (0.0), 0.9f, 0.0f, nullptr);
    p.getCurve().addPoint (secs (4.0), 0.9f, 0.0f, nullptr);
    p.updateStream();

    p.updateToFollowCurve (secs (1.0));
    CHECK (p.getCurrentValue() == doctest::Approx (0.9f));

    p.setRecordingStatus (true);
    p.updateToFollowCurve (secs (1.0));
    CHECK (p.getCurrentValue() == doctest::Approx (0.3f));
    p.updateFromAutomationSources (secs (1.0));
    CHECK (p.getCurrentValue() == doctest::Approx (0.3f));
}
