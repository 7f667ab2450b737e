#include <doctest/doctest.h>

#include "engine/tests/support/CurveModifierTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct Expect { double beat; float value; };   // value -1 stands for none

    void checkBaseValues (AutomationCurveModifier& m, AutomatableParameter& p, std::vector<Expect> cases)
    {
        for (auto c : cases)
        {
            CAPTURE (c.beat);
            CHECK (CurveModifierFixture::baseAt (m, p, c.beat) == doctest::Approx (c.value));
        }
    }

    void moveClip (Clip& c, double start, double length, double offset)
    {
        c.state.setProperty (IDs::start, start, nullptr);
        c.state.setProperty (IDs::length, length, nullptr);
        c.state.setProperty (IDs::offset, offset, nullptr);
    }

    void setLoop (Clip& c, double startBeat, double lengthBeats)
    {
        c.state.setProperty (IDs::loopStartBeats, startBeat, nullptr);
        c.state.setProperty (IDs::loopLengthBeats, lengthBeats, nullptr);
    }
}

TEST_CASE ("Clips that can carry curves make their list on request")
{
    CurveModifierFixture f;
    auto& clip = f.addClip (0.0, 5.0);

    CHECK (clip.state.getChildWithName (IDs::AUTOMATIONCURVES).isValid());
    CHECK (clip.getAutomationCurveList (false) == nullptr);

    auto* list = clip.getAutomationCurveList (true);
    REQUIRE (list != nullptr);
    CHECK (list->getItems().isEmpty());
    CHECK (clip.getAutomationCurveList (false) == list);

    auto m = list->addCurveModifier (*f.params[0]);
    REQUIRE (m != nullptr);
    CHECK (list->getItems().size() == 1);
    CHECK (m->state[IDs::absoluteLimits].toString() == "0 1");
    CHECK_FALSE (f.params[0]->isAutomationActive());

    auto& c = m->curveOfKind (CurveKind::relative).curve;
    c.addPoint (EditPosition (BeatPosition::fromBeats (1.0)), 0.1f, 0.0f, nullptr);
    CHECK (f.params[0]->isAutomationActive());
    c.addPoint (EditPosition (BeatPosition::fromBeats (2.0)), 0.2f, 0.0f, nullptr);
    CHECK (f.params[0]->getAssignments().size() == 1);

    // Removing the last points un-assigns the modifier.
    c.removePoint (1, nullptr);
    c.removePoint (0, nullptr);
    CHECK_FALSE (f.params[0]->isAutomationActive());

    SUBCASE ("removing the curves element drops the list")
    {
        clip.state.removeChild (clip.state.getChildWithName (IDs::AUTOMATIONCURVES), nullptr);
        CHECK (m->getReferenceCount() == 1);
    }

    SUBCASE ("removing the modifier's element through undo empties the list; undo brings it back")
    {
        auto& um = f.edit->getUndoManager();
        um.beginNewTransaction();
        m->state.getParent().removeChild (m->state, &um);
        CHECK (list->getItems().isEmpty());
        um.undo();
        REQUIRE (list->getItems().size() == 1);
        CHECK (list->getItems()[0]->itemID == m->itemID);
    }
}

TEST_CASE ("Arranger clips carry no curves")
{
    CurveModifierFixture f;
    auto* arranger = f.edit->getArrangerTrack();
    REQUIRE (arranger != nullptr);
    juce::ValueTree v (IDs::ARRANGERCLIP, { { IDs::start, 0.0 }, { IDs::length, 2.0 } });
    arranger->state.appendChild (v, nullptr);
    REQUIRE (arranger->getClips().size() == 1);

    CHECK (arranger->getClips()[0]->getAutomationCurveList (true) == nullptr);
    CHECK_FALSE (v.getChildWithName (IDs::AUTOMATIONCURVES).isValid());
}

TEST_CASE ("A modifier built from a bare state gets its three curves with default timing")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);

    int curvesFound = 0;

    for (auto kind : { "absolute", "relative", "scale" })
    {
        auto child = m->state.getChildWithProperty (IDs::type, kind);
        CHECK (child.hasType (IDs::AUTOMATIONCURVE));
        CHECK (child.getNumProperties() == 1);
        curvesFound += child.isValid() ? 1 : 0;
    }

    CHECK (curvesFound == 3);

    auto& t = m->getTiming (CurveKind::scale);
    CHECK_FALSE (t.unlinked.get().get());
    CHECK_FALSE (t.looping.get().get());
    CHECK (t.start.get().get().inBeats() == 0.0);
    CHECK (t.length.get().get().inBeats() == 0.0);
    CHECK (t.getLength().inBeats() == 1.0);
    CHECK (t.getLoopLength().inBeats() == 1.0);
}

TEST_CASE ("Absolute limits come from the target once, at the first request")
{
    CurveModifierFixture f;
    auto& clip = f.addClip (0.0, 5.0);
    auto& curvesState = clip.getAutomationCurveList (true)->state;

    auto addModifierState = [&] (const juce::String& source)
    {
        juce::ValueTree v (IDs::AUTOMATIONCURVEMODIFIER, { { IDs::source, source }, { IDs::paramID, "volume" },
                                                           { IDs::absoluteLimits, "2 1" } });
        curvesState.appendChild (v, nullptr);
        return clip.getAutomationCurveList (false)->getItems().getLast();
    };

    SUBCASE ("target missing: the stored limits, kept for good")
    {
        auto* m = addModifierState ("987654");
        CHECK (m->curveOfKind (CurveKind::absolute).valueLimits == juce::Range<float> (2.0f, 2.0f));
        m->state.setProperty (IDs::source, f.items[0]->itemID.toString(), nullptr);
        CHECK (m->curveOfKind (CurveKind::absolute).valueLimits == juce::Range<float> (2.0f, 2.0f));
    }

    SUBCASE ("target found: its range")
    {
        auto* m = addModifierState (f.items[0]->itemID.toString());
        CHECK (m->curveOfKind (CurveKind::scale).valueLimits == juce::Range<float> (0.0f, 1.0f));
        CHECK (m->curveOfKind (CurveKind::absolute).valueLimits == juce::Range<float> (0.0f, 1.0f));
        CHECK (m->curveOfKind (CurveKind::relative).valueLimits == juce::Range<float> (-0.5f, 0.5f));
    }
}

TEST_CASE ("Linked curves follow the clip's position, offset and loop")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);

    SUBCASE ("placed at 0 s")
    {
        checkBaseValues (*m, p, { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 0 }, { 4, 0 }, { 4.99, 0 }, { 5, -1 }, { 6, -1 } });

        // Times convert through the tempo map like beats.
        CHECK (getValuesAtEditPosition (*m, p, EditPosition (secs (1.0))).baseValue == 1.0f);
    }

    SUBCASE ("moved to 1 s")
    {
        moveClip (*clip, 1.0, 5.0, 0.0);
        checkBaseValues (*m, p, { { 0, -1 }, { 1, 1 }, { 3, 1 }, { 4, 0 }, { 5.99, 0 }, { 6, -1 } });
    }

    SUBCASE ("with an offset")
    {
        moveClip (*clip, 0.0, 4.0, 2.0);
        checkBaseValues (*m, p, { { 0, 1 }, { 0.5, 0 }, { 3, 0 }, { 5, -1 } });
        moveClip (*clip, 1.0, 4.0, 2.0);
        checkBaseValues (*m, p, { { 0, -1 }, { 1, 1 }, { 1.49, 1 }, { 1.5, 0 }, { 4.99, 0 }, { 5, -1 } });
    }

    SUBCASE ("looping")
    {
        moveClip (*clip, 0.0, 6.0, 0.0);
        setLoop (*clip, 1.0, 3.0);
        checkBaseValues (*m, p, { { 0, 1 }, { 2, 1 }, { 3, 0 }, { 3.99, 0 }, { 4, 1 }, { 5, 1 }, { 5.99, 0 }, { 6, -1 } });
        moveClip (*clip, 1.0, 6.0, 1.0);
        checkBaseValues (*m, p, { { 0, -1 }, { 1, 1 }, { 2.49, 1 }, { 2.5, 0 }, { 3, 0 }, { 4, 1 }, { 5.49, 1 }, { 6, 0 }, { 7, -1 } });
    }
}

TEST_CASE ("Unlinked curves run from the clip's start on their own timing")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    auto& t = m->getTiming (CurveKind::absolute);
    t.unlinked = true;
    t.length = BeatDuration::fromBeats (4.0);

    SUBCASE ("length ends the curve")
    {
        checkBaseValues (*m, p, { { 0, 1 }, { 2.5, 0 }, { 3.9, 0 }, { 4, -1 } });
        t.start = BeatPosition::fromBeats (2.0);
        checkBaseValues (*m, p, { { 0, 1 }, { 0.5, 0 }, { 3, 0 }, { 5, -1 } });
    }

    SUBCASE ("the clip's offset does not move an unlinked curve")
    {
        t.start = BeatPosition::fromBeats (2.0);
        moveClip (*clip, 1.0, 4.0, 1.0);
        checkBaseValues (*m, p, { { 0, -1 }, { 1, 1 }, { 1.5, 0 }, { 5, -1 } });
    }

    SUBCASE ("looping runs to the clip's end whatever the length")
    {
        moveClip (*clip, 0.0, 6.0, 0.0);
        t.length = BeatDuration::fromBeats (1.0);
        t.looping = true;
        t.loopStart = BeatPosition::fromBeats (1.0);
        t.loopLength = BeatDuration::fromBeats (3.0);
        checkBaseValues (*m, p, { { 0, 1 }, { 2, 1 }, { 3, 0 }, { 3.99, 0 }, { 4, 1 }, { 5, 1 }, { 5.99, 0 }, { 6, -1 } });
        t.start = BeatPosition::fromBeats (1.0);
        checkBaseValues (*m, p, { { 0, 1 }, { 1, 1 }, { 2, 0 }, { 2.99, 0 }, { 3, 1 }, { 4, 1 }, { 4.99, 0 }, { 5, 0 }, { 6, -1 } });
    }
}

TEST_CASE ("Switching a curve back to linked copies the clip's timing")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 6.0);
    auto& t = m->getTiming (CurveKind::relative);
    t.unlinked = true;
    t.loopStart = BeatPosition::fromBeats (3.0);
    t.loopLength = BeatDuration::fromBeats (5.0);
    moveClip (*clip, 0.0, 6.0, 2.0);

    SUBCASE ("looping clip")
    {
        setLoop (*clip, 1.0, 4.0);
        t.unlinked = false;
        CHECK (t.start.get().get().inBeats() == 2.0);
        CHECK (t.length.get().get().inBeats() == 6.0);
        CHECK (t.looping.get().get());
        CHECK (t.loopStart.get().get().inBeats() == 1.0);
        CHECK (t.loopLength.get().get().inBeats() == 4.0);
    }

    SUBCASE ("clip without a loop")
    {
        t.looping = true;
        t.unlinked = false;
        CHECK_FALSE (t.looping.get().get());
        CHECK (t.loopStart.get().get().inBeats() == 3.0);
        CHECK (t.loopLength.get().get().inBeats() == 5.0);
    }
}

TEST_CASE ("Relative and scale curves give modifier values on top of the base")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    auto& p = *f.params[0];
    p.setParameter (0.6f, juce::dontSendNotification);
    const auto at = EditPosition (BeatPosition::fromBeats (1.0));

    SUBCASE ("relative only")
    {
        m->curveOfKind (CurveKind::relative).curve.addPoint (at, 0.2f, 0.0f, nullptr);
        const auto v = getValuesAtEditPosition (*m, p, at);
        CHECK_FALSE (v.baseValue.has_value());
        CHECK (v.modValue == doctest::Approx (0.2f));
    }

    SUBCASE ("scale only")
    {
        m->curveOfKind (CurveKind::scale).curve.addPoint (at, 0.5f, 0.0f, nullptr);
        const auto v = getValuesAtEditPosition (*m, p, at);
        CHECK (v.baseValue == doctest::Approx (0.6f));
        CHECK (v.modValue == doctest::Approx (0.6f * 0.5f - 0.6f));

        p.updateToFollowCurve (secs (1.0));
        CHECK (p.getCurrentValue() == doctest::Approx (0.3f));
    }

    SUBCASE ("relative then scale")
    {
        m->curveOfKind (CurveKind::relative).curve.addPoint (at, 0.2f, 0.0f, nullptr);
        m->curveOfKind (CurveKind::scale).curve.addPoint (at, 0.5f, 0.0f, nullptr);
        p.updateToFollowCurve (secs (1.0));
        CHECK (p.getCurrentValue() == doctest::Approx ((0.6f + 0.2f) * 0.5f));
    }
}

TEST_CASE ("Modifier names and fresh IDs in copied states")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    clip->state.setProperty (IDs::name, "Verse", nullptr);
    CHECK (m->getName() == "Clip Automation: Verse");
    CHECK (m->getSelectableDescription() == m->getName());

    auto copy = clip->state.createCopy();
    auto modifierCopy = copy.getChildWithName (IDs::AUTOMATIONCURVES).getChildWithName (IDs::AUTOMATIONCURVEMODIFIER);
    REQUIRE (modifierCopy.isValid());

    // An element of the same tag inside a curve is never visited.
    juce::ValueTree nested (IDs::AUTOMATIONCURVEMODIFIER, { { IDs::id, 5 } });
    modifierCopy.getChild (0).appendChild (nested, nullptr);

    assignNewCurveModifierIDs (*f.edit, copy);
    CHECK (EditItemID::fromID (modifierCopy).isValid());
    CHECK (EditItemID::fromID (modifierCopy) != m->itemID);
    CHECK ((int) nested[IDs::id] == 5);
    CHECK (copy[IDs::id] == clip->state[IDs::id]);

    SUBCASE ("no clip above the element")
    {
        juce::ValueTree loose (IDs::AUTOMATIONCURVEMODIFIER);
        AutomationCurveModifier orphan (*f.edit, loose, {}, {}, {});
        CHECK (orphan.getName() == "Clip Automation: ");
    }
}

TEST_CASE ("Moving a clip keeps curves for plug-in parameters and drops the others with undo")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    auto& um = f.edit->getUndoManager();

    // A second modifier aimed at an item that is not a plug-in.
    juce::ValueTree lfoState (IDs::LFO);
    f.edit->state.appendChild (lfoState, nullptr);
    TestAutomatableItem lfo (*f.edit, lfoState, "LFO");
    auto rate = lfo.addParam ("rate");
    auto* list = clip->getAutomationCurveList (false);
    auto other = list->addCurveModifier (*rate);
    CurveModifierFixture::addStep (*other, CurveKind::absolute, 1.0f, 0.0f);
    REQUIRE (list->getItems().size() == 2);
    REQUIRE (rate->isAutomationActive());

    um.beginNewTransaction();
    Clip::Ptr keepAlive (clip);   // as the edit's move operations do
    auto node = clip->state;
    f.track (0).state.removeChild (node, &um);
    f.track (1).state.appendChild (node, &um);

    CHECK (clip->getParent() == &f.track (1));
    REQUIRE (list->getItems().size() == 1);
    CHECK (list->getItems()[0] == m.get());
    CHECK_FALSE (rate->isAutomationActive());

    um.undo();
    CHECK (list->getItems().size() == 2);
    CHECK (rate->isAutomationActive());

    rate = nullptr;
    lfo.deleteAutomatableParameters();
}

TEST_CASE ("Retargeting moves the assignment to the new item's parameter")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (0.0, 5.0);
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    auto& first = *f.params[0];
    auto& second = *f.params[1];
    auto& um = f.edit->getUndoManager();
    const auto id = m->itemID;

    juce::ValueTree elsewhere ("PLUGIN");
    f.edit->state.appendChild (elsewhere, nullptr);
    TestAutomatableItem unrelated (*f.edit, elsewhere, "Other");
    unrelated.addParam ("pan");
    CHECK_FALSE (m->retargetToItem (unrelated));
    CHECK (EditItemID::fromProperty (m->state, IDs::source) == f.items[0]->itemID);

    um.beginNewTransaction();
    CHECK (m->retargetToItem (*f.items[1]));
    CHECK (first.getModifiers().isEmpty());
    CHECK_FALSE (first.isAutomationActive());
    CHECK (second.getModifiers().contains (m.get()));
    CHECK (second.isAutomationActive());

    struct Case { double seconds; float expected; };

    for (auto c : { Case { 0.0, 1.0f }, Case { 2.0, 1.0f }, Case { 4.0, 0.0f } })
    {
        second.updateToFollowCurve (secs (c.seconds));
        CHECK (second.getCurrentValue() == doctest::Approx (c.expected));
    }

    um.undo();
    CHECK (first.getModifiers().contains (m.get()));
    CHECK (first.isAutomationActive());
    CHECK_FALSE (second.isAutomationActive());
    CHECK (m->itemID == id);

    unrelated.deleteAutomatableParameters();
}

TEST_CASE ("A modifier loaded with its edit drives its parameter once the parameter gets ready to play")
{
    CurveModifierFixture f;
    auto [clip, m] = f.addClipWithModifier (1.0, 5.0);
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    REQUIRE (f.params[0]->isAutomationActive());

    auto copy = createEditFromState (*f.engine, f.edit->state.createCopy(), {}, Edit::editing);
    REQUIRE (copy != nullptr);

    auto tracks = getAudioTracks (*copy);
    REQUIRE (tracks.size() == 2);
    auto pluginState = tracks[0]->state.getChildWithName (IDs::PLUGIN);
    REQUIRE (pluginState.isValid());

    // The item comes into being after the clips, as plug-ins of a loading edit may.
    TestAutomatableItem item (*copy, pluginState);
    auto volume = item.addParam ("volume");
    CHECK (item.itemID == f.items[0]->itemID);

    volume->updateStream();
    CHECK (volume->isAutomationActive());
    REQUIRE (volume->getModifiers().size() == 1);

    auto* loaded = dynamic_cast<AutomationCurveModifier*> (volume->getModifiers()[0]);
    REQUIRE (loaded != nullptr);
    CHECK (loaded->itemID == m->itemID);
    checkBaseValues (*loaded, *volume, { { 0, -1 }, { 1, 1 }, { 3, 1 }, { 4, 0 }, { 5.99, 0 }, { 6, -1 } });

    volume->updateFromAutomationSources (secs (2.0));
    CHECK (volume->getCurrentValue() == doctest::Approx (1.0f));
    volume->updateFromAutomationSources (secs (4.0));
    CHECK (volume->getCurrentValue() == doctest::Approx (0.0f));

    volume = nullptr;
    item.deleteAutomatableParameters();
}

TEST_CASE ("A clip in a launcher slot places its curves where its launch started while it plays")
{
    CurveModifierFixture f;
    auto& track = f.track (0);
    auto& slots = track.getClipSlotList();
    track.state.getChildWithName (IDs::CLIPSLOTS).appendChild (juce::ValueTree (IDs::CLIPSLOT), nullptr);
    REQUIRE (slots.getClipSlots().size() == 1);
    auto* slot = slots.getClipSlots()[0];

    juce::ValueTree node (IDs::MIDICLIP, { { IDs::start, 0.0 }, { IDs::length, 5.0 } });
    slot->state.appendChild (node, nullptr);
    REQUIRE (slot->getClips().size() == 1);
    auto* clip = slot->getClips()[0];

    auto* list = clip->getAutomationCurveList (true);
    REQUIRE (list != nullptr);
    auto m = list->addCurveModifier (*f.params[0]);
    CurveModifierFixture::addStep (*m, CurveKind::absolute, 1.0f, 0.0f);
    auto& p = *f.params[0];

    // Stopped, the clip's own position counts.
    checkBaseValues (*m, p, { { 0, 1 }, { 3, 0 }, { 5, -1 }, { 10, -1 } });

    auto handle = clip->getLaunchHandle();
    REQUIRE (handle != nullptr);
    handle->play (std::nullopt);
    handle->advance ({ { MonotonicBeat::fromBeats (10.0), BeatPosition::fromBeats (10.0) },
                       { MonotonicBeat::fromBeats (10.5), BeatPosition::fromBeats (10.5) } });
    REQUIRE (handle->getStatus() == LaunchHandle::Status::playing);

    checkBaseValues (*m, p, { { 0, -1 }, { 9.5, -1 }, { 10, 1 }, { 12, 1 }, { 13, 0 }, { 14.99, 0 }, { 15, -1 } });
}
