#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/DiscreteLabelledParameter.h"
#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/model/edit/EngineIdentifiers.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A modifier whose output the test sets. */
    struct SettableModifier : public Modifier
    {
        SettableModifier (Edit& e, const juce::ValueTree& v) : Modifier (e, v) {}

        ~SettableModifier() override
        {
            notifyListenersOfDeletion();
        }

        juce::String getName() const override                      { return "Settable"; }
        juce::String getSelectableDescription() override            { return getName(); }
        void initialise() override                                  {}
        float getCurrentValue() override                            { return value; }
        AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override { return {}; }

        void initialise (double, int) override                      { ++playbackInitialiseCalls; }
        void deinitialise() override                                { ++playbackDeinitialiseCalls; }

        float value = 0.0f;
        int playbackInitialiseCalls = 0, playbackDeinitialiseCalls = 0;
    };

    struct ModifierFixture : AutomationFixture
    {
        juce::ValueTree modifierState { IDs::LFO };

        Modifier::Ptr makeModifier()
        {
            edit->state.getOrCreateChildWithName (IDs::MODIFIERS, nullptr).appendChild (modifierState, nullptr);
            return new SettableModifier (*edit, modifierState);
        }

        static void processBlock (Modifier& m, int numSamples)
        {
            BlockRenderContext rc;
            rc.bufferNumSamples = numSamples;
            m.baseClassApplyToBuffer (rc);
        }
    };
}

//==============================================================================
TEST_CASE ("Labelled parameters: states, labels and snapping")
{
    AutomationFixture f;
    TestAutomatableItem item (*f.edit, f.newItemState());
    juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter> two (
        new DiscreteLabelledParameter ("two", "Two", item, 0.0f, 1.0f, 2, { "Off", "On" }));

    CHECK (two->isDiscrete());
    CHECK (two->getStateForValue (0.5f) == 0);      // halves go to the even neighbour
    CHECK (two->getStateForValue (0.51f) == 1);
    CHECK (two->getLabelForValue (0.7f) == "On");
    CHECK (two->getLabelForValue (1.6f).isEmpty());
    CHECK (two->getLabelForValue (-0.6f).isEmpty());

    struct { float in, out; } snaps[] = { { 1.5f, 1.0f }, { 0.5f, 0.0f }, { -3.0f, 0.0f }, { 0.6f, 1.0f } };

    for (auto s : snaps)
        CHECK (two->snapToState (s.in) == s.out);

    // A value set on the parameter only ever lands on a state.
    two->setParameter (0.8f, juce::dontSendNotification);
    CHECK (two->getCurrentValue() == 1.0f);

    juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter> threeStatesTwoLabels (
        new DiscreteLabelledParameter ("three", "Three", item, 0.0f, 2.0f, 3, { "A", "B" }));
    CHECK (threeStatesTwoLabels->getLabelForValue (2.0f).isEmpty());
    CHECK (threeStatesTwoLabels->getValueForState (2) == 2.0f);

    juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter> none (
        new DiscreteLabelledParameter ("none", "None", item, 0.0f, 1.0f, 0, {}));
    CHECK_FALSE (none->isDiscrete());
    CHECK (none->getValueForState (3) == 0.0f);
    CHECK (none->getStateForValue (0.7f) == 0);
    CHECK (none->snapToState (0.7f) == 0.0f);
}

TEST_CASE ("Suffixed parameters: skew from the centre, whole-number display and the label")
{
    AutomationFixture f;
    TestAutomatableItem item (*f.edit, f.newItemState());
    juce::CachedValue<float> freq, depth, root;
    auto state = item.elementState;
    freq.referTo (state, "freq", nullptr, 700.0f);
    depth.referTo (state, "depth", nullptr, 0.0f);
    root.referTo (state, "root", nullptr, 60.0f);

    auto f1 = addSuffixedParameter (item, "freq", "Frequency", { 20.0f, 20000.0f }, 700.0f, freq, "Hz");
    CHECK (f1->valueRange.convertTo0to1 (700.0f) == doctest::Approx (0.5f).epsilon (1e-4));
    CHECK (f1->getCurrentValueAsStringWithLabel() == "700.000 Hz");

    auto d = addSuffixedParameter (item, "depth", "Depth", { -1.0f, 1.0f }, 0.0f, depth);
    CHECK (d->valueRange.skew == 1.0f);

    auto r = addSuffixedParameter (item, "root", "Root", { 1.0f, 127.0f, 1.0f }, 63.5f, root);
    CHECK (r->valueToString (63.5f) == "64");
    CHECK (r->valueToString (62.5f) == "62");
    CHECK (r->valueToString (-2.4f) == "-2");

    auto almostWhole = addSuffixedParameter (item, "other", "Other", { 0.0f, 10.0f, 0.999f }, 5.0f, root);
    CHECK (almostWhole->valueToString (3.0f) == "3.000");

    item.deleteAutomatableParameters();
}

TEST_CASE ("Attached values: conversions, undo and deferred writes from automation")
{
    AutomationFixture f;
    auto state = f.newItemState();
    TestAutomatableItem item (*f.edit, state);

    SUBCASE ("int and bool conversions")
    {
        juce::CachedValue<int> count;
        juce::CachedValue<bool> flag;
        count.referTo (state, "count", nullptr, 3);
        flag.referTo (state, "flag", nullptr, false);
        auto intParam = item.addParam ("count", { -10.0f, 10.0f });
        auto boolParam = item.addParam ("flag", { -1.0f, 1.0f });

        intParam->attachToCurrentValue (count);
        CHECK (intParam->getCurrentValue() == 3.0f);

        struct { float in; int stored; } ints[] = { { 2.5f, 2 }, { 3.5f, 4 }, { -0.5f, 0 }, { 4.6f, 5 } };

        for (auto c : ints)
        {
            intParam->getAttachedValue()->setValue (c.in);
            CHECK (count.get() == c.stored);
            CHECK ((int) state["count"] == c.stored);
        }

        boolParam->attachToCurrentValue (flag);
        boolParam->getAttachedValue()->setValue (0.001f);
        CHECK (flag.get());
        boolParam->getAttachedValue()->setValue (-0.0f);
        CHECK_FALSE (flag.get());
        CHECK (boolParam->getDefaultValue() == 0.0f);
        item.deleteAutomatableParameters();
    }

    SUBCASE ("a change by hand is one undo step, and undo moves the parameter back")
    {
        juce::CachedValue<float> level;
        level.referTo (state, "level", &f.undo(), 0.25f);
        auto p = item.addParam ("level");
        p->attachToCurrentValue (level);
        CHECK (p->getCurrentValue() == 0.25f);

        // Writing the value it already holds adds nothing once the property exists.
        f.undo().beginNewTransaction();
        p->getAttachedValue()->setValue (0.25f);
        CHECK (state.hasProperty ("level"));
        f.undo().beginNewTransaction();
        const auto stepsBefore = f.undo().getNumActionsInCurrentTransaction();
        p->getAttachedValue()->setValue (0.25f);
        CHECK (f.undo().getNumActionsInCurrentTransaction() == stepsBefore);

        f.undo().beginNewTransaction();
        p->setParameter (0.75f, juce::sendNotification);
        CHECK ((float) state["level"] == 0.75f);

        f.undo().undo();
        CHECK ((float) state["level"] == 0.25f);
        CHECK (level.get() == 0.25f);
        CHECK (p->getCurrentValue() == 0.25f);
        CHECK (p->getCurrentExplicitValue() == 0.25f);

        // A removed property reads as the default.
        state.removeProperty ("level", nullptr);
        CHECK (level.get() == 0.25f);
        item.deleteAutomatableParameters();
    }

    SUBCASE ("automation-driven changes write once, later, without undo")
    {
        juce::CachedValue<float> level;
        level.referTo (state, "level", &f.undo(), 0.0f);
        auto p = item.addParam ("level");
        p->attachToCurrentValue (level);
        f.undo().beginNewTransaction();
        f.undo().clearUndoHistory();

        p->setParameterInternal (0.3f, true);
        p->setParameterInternal (0.6f, true);
        CHECK (level.get() == 0.0f);     // nothing written yet

        CHECK (pumpUntil ([&] { return level.get() == 0.6f; }));
        CHECK_FALSE (f.undo().canUndo());
        CHECK (p->getCurrentExplicitValue() == 0.0f);   // automation never changes the value set by hand
        item.deleteAutomatableParameters();
    }
}

//==============================================================================
TEST_CASE_FIXTURE (ModifierFixture, "Modifier: new state gets defaults and an undoable remap flag")
{
    SUBCASE ("fresh state")
    {
        auto m = makeModifier();
        CHECK (m->colour.get() == juce::Colour (0xffffaa00));
        CHECK (m->enabled.get() == 1.0f);
        CHECK (m->enabledParam->getCurrentValue() == 1.0f);
        CHECK (m->enabledParam->getCurrentValueAsString() == "1.000");
        CHECK (m->enabledParam->getLabelForValue (m->enabledParam->getCurrentValue()) == "Enabled");
        CHECK (m->getAutomatableParameter (0) == m->enabledParam.get());
        CHECK ((bool) modifierState[IDs::remapOnTempoChange]);
        CHECK (modifierState.hasProperty (IDs::id));

        undo().undo();
        CHECK_FALSE (modifierState.hasProperty (IDs::remapOnTempoChange));

        // The enabled parameter and the attribute follow each other.
        m->enabledParam->setParameter (0.0f, juce::sendNotification);
        CHECK ((float) modifierState[IDs::enabled] == 0.0f);
        CHECK_FALSE (m->isEnabled());
        modifierState.setProperty (IDs::enabled, 1.0f, nullptr);
        CHECK (m->isEnabled());
    }

    SUBCASE ("an existing remap flag is kept")
    {
        modifierState.setProperty (IDs::remapOnTempoChange, false, nullptr);
        auto m = makeModifier();
        CHECK_FALSE ((bool) modifierState[IDs::remapOnTempoChange]);
    }
}

TEST_CASE_FIXTURE (ModifierFixture, "Modifier: history sizes, nesting of playback nodes and the display queue")
{
    auto m = makeModifier();
    auto& settable = dynamic_cast<SettableModifier&> (*m);

    CHECK (m->getRecentValues (1.0).isEmpty());

    struct { double rate; int block; size_t historySize; int maxIndex; } cases[] =
        { { 44100.0, 512, 132300, 516 }, { 48000.0, 480, 144000, 600 } };

    for (auto c : cases)
    {
        m->baseClassInitialise (c.rate, c.block);
        REQUIRE (m->processHistory != nullptr);
        CHECK (m->processHistory->values.size() == c.historySize);
        CHECK (m->displayHistory->values.size() == c.historySize);
        CHECK (m->displayQueue.getMaximumIndex() == c.maxIndex);
        m->baseClassDeinitialise();
    }

    // Two nodes: one preparation, and the history lives until the second goes.
    m->baseClassInitialise (44100.0, 512);
    m->baseClassInitialise (44100.0, 512);
    CHECK (settable.playbackInitialiseCalls == 3);

    settable.value = 1.0f;
    processBlock (*m, 4);
    auto& h = *m->processHistory;
    CHECK (h.getValueBefore (3) == 0.25f);
    CHECK (h.getValueBefore (2) == 0.5f);
    CHECK (h.getValueBefore (1) == 0.75f);
    CHECK (h.getValueBefore (0) == 1.0f);

    settable.value = 0.5f;
    processBlock (*m, 0);       // nothing written, the last value moves
    CHECK (h.getValueBefore (0) == 1.0f);
    CHECK (h.lastValue == 0.5f);

    auto recent = m->getRecentValues (1.0);
    REQUIRE (recent.size() == 44100);
    CHECK (recent[0] == 1.0f);
    CHECK (recent[3] == 0.25f);
    CHECK (recent[4] == 0.0f);
    CHECK (m->getRecentValues (0.0).isEmpty());
    CHECK (m->getRecentValues (10.0).size() == 132300);

    m->baseClassDeinitialise();
    CHECK (m->processHistory != nullptr);
    m->baseClassDeinitialise();
    CHECK (m->processHistory == nullptr);
    CHECK (settable.playbackDeinitialiseCalls == 3);
    CHECK (m->getRecentValues (1.0)[0] == 1.0f);    // the trace keeps its values
}

TEST_CASE_FIXTURE (ModifierFixture, "Modifier: a full display queue drops its oldest entries, processing allocates nothing")
{
    auto m = makeModifier();
    auto& settable = dynamic_cast<SettableModifier&> (*m);

    // 3 s at 1000 Hz in blocks of 1000: maximum index 6, so six entries fit.
    m->baseClassInitialise (1000.0, 1000);
    CHECK (m->displayQueue.getMaximumIndex() == 6);

    {
        ScopedAllocationCounting counting;
        const auto before = allocationCount().load();

        for (int i = 1; i <= 10; ++i)
        {
            settable.value = (float) i;
            processBlock (*m, 100);
        }

        CHECK (allocationCount().load() == before);
    }

    // Entries 1 .. 4 were dropped: the display ramps from 0 to 5 over the first kept block.
    auto recent = m->getRecentValues (3.0);
    CHECK (recent[0] == doctest::Approx (10.0f));
    CHECK (recent[500] == doctest::Approx (5.0f));
    CHECK (recent[599] == doctest::Approx (0.05f));
    CHECK (recent[600] == 0.0f);

    m->baseClassDeinitialise();
}

TEST_CASE_FIXTURE (ModifierFixture, "Modifier: rate-type table and labels")
{
    const auto rates = getRateTypeChoices();
    REQUIRE (rates.size() == 22);
    CHECK (rates[0] == "Hertz");
    CHECK (rates[3] == "1 Bar");
    CHECK (rates[21] == "1/64 D");
    CHECK (getSyncTypeChoices() == juce::StringArray { "Free", "Transport", "Note" });

    CHECK (getRateTypeBarFraction (4) == 1.0 / 3.0);
    CHECK (getRateTypeBarFraction (8) == 0.25);
    CHECK (getRateTypeBarFraction (21) == 3.0 / 128.0);
    CHECK (getRateTypeBarFraction (22) == 1.0);
}
