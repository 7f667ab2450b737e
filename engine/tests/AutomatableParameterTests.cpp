#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/AutomationSource.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ParameterFixture : AutomationFixture
    {
        juce::ValueTree itemState = newItemState();
        TestAutomatableItem item { *edit, itemState };
    };

    /** Counts every parameter callback. */
    struct CountingListener : AutomatableParameter::Listener
    {
        void curveHasChanged (AutomatableParameter&) override              { ++curveChanges; }
        void currentValueChanged (AutomatableParameter&) override          { ++currentValueChanges; }
        void parameterChanged (AutomatableParameter&, float v) override    { ++parameterChanges; lastValue = v; }
        void parameterChangeGestureBegin (AutomatableParameter&) override  { ++gestureBegins; }
        void parameterChangeGestureEnd (AutomatableParameter&) override    { ++gestureEnds; }
        void recordingStatusChanged (AutomatableParameter&) override       { ++recordingChanges; }

        int curveChanges = 0, currentValueChanges = 0, parameterChanges = 0;
        int gestureBegins = 0, gestureEnds = 0, recordingChanges = 0;
        float lastValue = -1.0f;
    };

    struct HandlerListener : ParameterChangeHandler::Listener
    {
        void parameterChanged (AutomatableParameter&, bool fromAutomation) override
        {
            ++(fromAutomation ? automated : byHand);
        }

        std::atomic<int> automated { 0 }, byHand { 0 };
    };

    /** A parameter that records its valueChanged calls. */
    struct RecordingParameter : AutomatableParameter
    {
        using AutomatableParameter::AutomatableParameter;

        void valueChanged (bool following, float newValue, float) override
        {
            ++valueChanges;
            lastFollowing = following;
            lastValue = newValue;
        }

        int valueChanges = 0;
        bool lastFollowing = false;
        float lastValue = 0.0f;
    };

    /** Three states: 0, 0.5 and 1. */
    struct ThreeStateParameter : AutomatableParameter
    {
        using AutomatableParameter::AutomatableParameter;

        bool isDiscrete() const override                { return true; }
        int getNumberOfStates() const override          { return 3; }
        float getValueForState (int s) const override   { return (float) s * 0.5f; }
        int getStateForValue (float v) const override   { return juce::roundToInt (v * 2.0f); }
        float snapToState (float v) const override      { return (float) getStateForValue (v) * 0.5f; }
    };

    struct LabelledParameter : AutomatableParameter
    {
        using AutomatableParameter::AutomatableParameter;
        juce::String getLabel() override    { return "dB"; }
    };

    struct ListChangeCounter : AutomatableEditItem::ParameterListChangeListener
    {
        void parameterListChanged (AutomatableEditItem&) override   { ++count; }
        int count = 0;
    };

    /** Runs the curve source's pending rebuild now, as preparing to play does. */
    void rebuildNow (AutomatableParameter& p)
    {
        p.updateStream();
    }

    void pumpBriefly()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

//==============================================================================
TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: values are limited to the range and snapped")
{
    struct Case { juce::NormalisableRange<float> range; float in, expected; };

    const Case cases[] = {
        { { 0.0f, 1.0f }, 1.5f, 1.0f },
        { { 0.0f, 1.0f }, -0.2f, 0.0f },
        { { 0.0f, 1.0f }, 0.3f, 0.3f },
        { { -12.0f, 6.0f }, -20.0f, -12.0f },
        { { 2.0f, 1.0f }, 5.0f, 2.0f },           // an end below the start leaves only the start
    };

    int n = 0;

    for (auto& c : cases)
    {
        auto p = item.addParam ("p" + juce::String (n++), c.range);
        p->setParameter (c.in, juce::dontSendNotification);
        CHECK (p->getCurrentValue() == doctest::Approx (c.expected));
        CHECK (p->getCurrentBaseValue() == doctest::Approx (c.expected));
        CHECK (p->getCurrentExplicitValue() == doctest::Approx (c.in));
    }

    AutomatableParameter::Ptr discrete (new ThreeStateParameter ("d", "d", item, { 0.0f, 1.0f }));
    item.addAutomatableParameter (discrete);
    discrete->setParameter (0.3f, juce::dontSendNotification);
    CHECK (discrete->getCurrentValue() == 0.5f);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: notifications of a change by hand")
{
    AutomatableParameter::Ptr p (new RecordingParameter ("gain", "Gain", item, { 0.0f, 1.0f }));
    item.addAutomatableParameter (p);
    auto& recorder = dynamic_cast<RecordingParameter&> (*p);

    CountingListener listener;
    HandlerListener handlerListener;
    p->addListener (&listener);
    edit->getParameterChangeHandler().addListener (&handlerListener);

    p->setParameter (0.4f, juce::sendNotification);
    CHECK (recorder.valueChanges == 1);
    CHECK (! recorder.lastFollowing);
    CHECK (listener.curveChanges == 1);
    CHECK (listener.parameterChanges == 1);
    CHECK (listener.lastValue == doctest::Approx (0.4f));
    CHECK (handlerListener.byHand == 1);
    CHECK (listener.currentValueChanges == 0);     // asynchronous

    CHECK (pumpUntil ([&] { return listener.currentValueChanges == 1; }));

    // The same value again: nothing changes, but a notifying set still reports.
    p->setParameter (0.4f, juce::sendNotification);
    pumpBriefly();
    CHECK (recorder.valueChanges == 1);
    CHECK (listener.curveChanges == 1);
    CHECK (listener.currentValueChanges == 1);
    CHECK (listener.parameterChanges == 2);
    CHECK (handlerListener.byHand == 2);

    // Without notification only the value-change paths run.
    p->setParameter (0.6f, juce::dontSendNotification);
    CHECK (listener.parameterChanges == 2);
    CHECK (handlerListener.byHand == 2);
    CHECK (recorder.valueChanges == 2);

    // Gestures are counted without matching.
    p->parameterChangeGestureBegin();
    p->parameterChangeGestureEnd();
    p->parameterChangeGestureEnd();
    CHECK (p->getGestureCount() == -1);
    CHECK (listener.gestureBegins == 1);
    CHECK (listener.gestureEnds == 2);

    p->setRecordingStatus (true);
    p->setRecordingStatus (true);
    CHECK (p->isRecording());
    CHECK (listener.recordingChanges == 1);

    edit->getParameterChangeHandler().removeListener (&handlerListener);
    p->removeListener (&listener);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: proportions, controller values and discrete states")
{
    auto p = item.addParam ("freq", { 20.0f, 20000.0f, 0.0f, 0.3f });
    p->setProportion (1.5f, juce::dontSendNotification);
    CHECK (p->getCurrentValue() == doctest::Approx (20000.0f));
    p->setProportion (0.5f, juce::dontSendNotification);
    CHECK (p->getCurrentValue() == doctest::Approx (p->valueRange.convertFrom0to1 (0.5f)));

    AutomatableParameter::Ptr discrete (new ThreeStateParameter ("mode", "Mode", item, { 0.0f, 1.0f }));
    item.addAutomatableParameter (discrete);

    discrete->setProportionFromController (0.6f);
    CHECK (discrete->getCurrentValue() == 0.5f);

    discrete->cycleToNextState();
    CHECK (discrete->getCurrentValue() == 1.0f);
    discrete->cycleToNextState();
    CHECK (discrete->getCurrentValue() == 0.0f);

    // A continuous parameter does not cycle.
    p->cycleToNextState();
    CHECK (p->getCurrentValue() == doctest::Approx (p->valueRange.convertFrom0to1 (0.5f)));
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: texts and names")
{
    auto p = item.addParam ("level");
    p->setParameter (0.25f, juce::dontSendNotification);
    CHECK (p->getCurrentValueAsString() == "0.250");
    CHECK (p->stringToValue ("0.75 dB") == doctest::Approx (0.75f));
    CHECK (p->getCurrentValueAsStringWithLabel() == "0.250");
    CHECK (p->getSelectableDescription() == "Automation Parameter");

    AutomatableParameter::Ptr labelled (new LabelledParameter ("vol", "Volume", item, { -60.0f, 6.0f }));
    item.addAutomatableParameter (labelled);
    labelled->setParameter (0.5f, juce::dontSendNotification);
    CHECK (labelled->getCurrentValueAsStringWithLabel() == "0.500 dB");

    labelled->valueToStringFunction = [] (float v) { return juce::String (v, 1) + " dB"; };
    labelled->setParameter (-6.0f, juce::dontSendNotification);
    CHECK (labelled->getCurrentValueAsStringWithLabel() == "-6.0 dB");

    // An item outside any track.
    item.name = "P";
    CHECK (labelled->getFullName() == "P >> Volume");
    CHECK (labelled->getFullNameWithTrack() == "P >> Volume");
    CHECK (labelled->getTrack() == nullptr);
    CHECK (labelled->getTrackAutomationMode() == 0);

    // An item on a track.
    auto audioTracks = getTracksOfType<AudioTrack> (*edit, true);
    REQUIRE (! audioTracks.isEmpty());
    auto* track = audioTracks.getFirst();
    track->state.setProperty (IDs::name, "T", nullptr);
    track->automationMode = AutomationMode::latch;

    juce::ValueTree onTrack ("PLUGIN");
    track->state.appendChild (onTrack, nullptr);
    TestAutomatableItem trackItem (*edit, onTrack, "P");
    auto n = trackItem.addParam ("N");
    CHECK (n->getTrack() == track);
    CHECK (n->getFullNameWithTrack() == "T >> P >> N");
    CHECK (n->getTrackAutomationMode() == (int) AutomationMode::latch);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: finding its curve in the owner's state")
{
    // An older node found by the parameter's name gets "paramID" written on it.
    juce::ValueTree old (IDs::AUTOMATIONCURVE);
    old.setProperty (IDs::name, "Cutoff", nullptr);
    old.appendChild (juce::ValueTree (IDs::POINT, { { IDs::t, 0.0 }, { IDs::v, 0.2 }, { IDs::c, 0.0 } }), nullptr);
    itemState.appendChild (old, nullptr);

    AutomatableParameter::Ptr p (new AutomatableParameter ("cutoff", "Cutoff", item, { 0.0f, 1.0f }));
    item.addAutomatableParameter (p);

    CHECK (p->getCurve().state == old);
    CHECK (old[IDs::paramID].toString() == "cutoff");
    CHECK (p->isAutomationActive());
    CHECK (item.isActiveParameter (*p));

    // Without a matching node the curve is new and unattached; the owner gets one
    // MODIFIERASSIGNMENTS node shared by its parameters.
    auto other = item.addParam ("res");
    CHECK (! other->getCurve().state.getParent().isValid());
    CHECK (other->getCurve().state[IDs::paramID].toString() == "res");
    CHECK (! other->isAutomationActive());

    int assignmentNodes = 0;

    for (auto child : itemState)
        if (child.hasType (IDs::MODIFIERASSIGNMENTS))
            ++assignmentNodes;

    CHECK (assignmentNodes == 1);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: a change by hand moves a one-point curve, undoably")
{
    auto p = item.addParam ("pan");
    p->getCurve().addPoint (secs (3.0), 0.2f, 0.0f, &undo());
    undo().beginNewTransaction();

    p->setParameter (0.8f, juce::sendNotification);
    CHECK (p->getCurve().getPointValue (0) == doctest::Approx (0.8f));
    CHECK (p->getCurve().getPointTime (0) == secs (3.0));

    undo().undo();
    CHECK (p->getCurve().getPointValue (0) == doctest::Approx (0.2f));

    // With two points the curve is left alone.
    p->getCurve().addPoint (secs (4.0), 0.4f, 0.0f, nullptr);
    p->setParameter (0.1f, juce::dontSendNotification);
    CHECK (p->getCurve().getPointValue (0) == doctest::Approx (0.2f));
    CHECK (p->getCurve().getPointValue (1) == doctest::Approx (0.4f));
}

//==============================================================================
TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: following its curve at a time and per block")
{
    auto p = item.addParam ("vol");
    CountingListener listener;
    p->addListener (&listener);
    p->setParameter (0.3f, juce::dontSendNotification);

    auto& curve = p->getCurve();
    curve.addPoint (secs (0.0), 0.0f, 0.0f, &undo());
    curve.addPoint (secs (2.0), 1.0f, 0.0f, &undo());
    CHECK (curve.state.getParent() == itemState);
    CHECK (p->isAutomationActive());
    CHECK (item.isActiveParameter (*p));
    CHECK (item.numActiveAutomationSources.load() == 1);
    CHECK (listener.curveChanges >= 2);

    // At a given time the curve sets the base value; the explicit value stays.
    item.updateAutomatableParamPosition (secs (1.0));
    CHECK (p->getCurrentValue() == doctest::Approx (0.5f));
    CHECK (p->getCurrentExplicitValue() == doctest::Approx (0.3f));

    // The block path waits for the iterator, then follows it.
    CHECK (! p->getCurveSource().hasIterator());
    rebuildNow (*p);
    CHECK (p->getCurveSource().hasIterator());
    item.updateActiveParametersAt (secs (1.5));
    CHECK (p->getCurrentValue() == doctest::Approx (0.75f));

    // A bypassed curve gives way to the explicit value.
    curve.bypass = true;
    item.updateActiveParametersAt (secs (0.5));
    CHECK (p->getCurrentValue() == doctest::Approx (0.3f));
    curve.bypass = false;

    // A one-point curve has no iterator: the block path uses the explicit value.
    curve.removePoint (1, &undo());
    rebuildNow (*p);
    CHECK (! p->getCurveSource().hasIterator());
    CHECK (p->isAutomationActive());
    item.updateActiveParametersAt (secs (1.8));
    CHECK (p->getCurrentValue() == doctest::Approx (0.3f));

    // Removing the last point takes the parameter out of the active list.
    undo().beginNewTransaction();
    curve.removePoint (0, &undo());
    CHECK (! p->isAutomationActive());
    CHECK (! item.isActiveParameter (*p));
    CHECK (item.numActiveAutomationSources.load() == 0);
    CHECK (! curve.state.getParent().isValid());

    // Undo brings the point, the element and the activity back.
    undo().undo();
    CHECK (curve.getNumPoints() > 0);
    CHECK (p->isAutomationActive());
    CHECK (item.isActiveParameter (*p));

    // Left alone, the rebuild runs on its own shortly after the last change.
    auto other = item.addParam ("other");
    other->getCurve().addPoint (secs (0.0), 0.6f, 0.0f, nullptr);
    other->getCurve().addPoint (secs (1.0), 0.6f, 0.0f, nullptr);
    CHECK (pumpUntil ([&] { return other->getCurveSource().hasIterator(); }));
    CHECK (other->getCurrentValue() == doctest::Approx (0.6f));

    p->removeListener (&listener);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableParameter: the per-block update allocates nothing and notifies asynchronously")
{
    auto p = item.addParam ("vol");
    HandlerListener handlerListener;
    edit->getParameterChangeHandler().addListener (&handlerListener);
    CountingListener listener;
    p->addListener (&listener);

    p->getCurve().addPoint (secs (0.0), 0.0f, 0.3f, nullptr);
    p->getCurve().addPoint (secs (1.0), 1.0f, 0.8f, nullptr);
    p->getCurve().addPoint (secs (2.0), 0.0f, 0.0f, nullptr);
    rebuildNow (*p);
    REQUIRE (p->getCurveSource().hasIterator());

    // Warm up once so that the message queue has its storage.
    item.updateActiveParametersAt (secs (0.0));
    pumpBriefly();
    const auto asyncBefore = listener.currentValueChanges;
    const auto automatedBefore = handlerListener.automated.load();

    const auto before = allocationCount().load();

    {
        ScopedAllocationCounting counting;

        for (int block = 1; block < 200; ++block)
            item.updateActiveParametersAt (secs (block * 0.01));
    }

    CHECK (allocationCount().load() == before);
    CHECK (handlerListener.automated.load() > automatedBefore);
    CHECK (p->getCurrentValue() == doctest::Approx (p->getCurve().getValueAt (secs (1.99), 0.0f)).epsilon (1.0e-4));

    // The many value changes arrive as one asynchronous callback.
    CHECK (pumpUntil ([&] { return listener.currentValueChanges == asyncBefore + 1; }));
    pumpBriefly();
    CHECK (listener.currentValueChanges == asyncBefore + 1);

    p->removeListener (&listener);
    edit->getParameterChangeHandler().removeListener (&handlerListener);
}

//==============================================================================
TEST_CASE_FIXTURE (ParameterFixture, "ParameterChangeHandler: remembers changes by hand while MIDI learn is on")
{
    auto p = item.addParam ("a");
    auto q = item.addParam ("b");
    auto& handler = edit->getParameterChangeHandler();

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++count; }
        int count = 0;
    } counter;

    handler.addChangeListener (&counter);

    // MIDI learn off: nothing is remembered.
    p->setParameter (0.5f, juce::sendNotification);
    CHECK (handler.getPendingParam() == nullptr);

    edit->engine.getMidiLearnState().setActive (true);

    // Changes from automation are never remembered.
    handler.parameterChanged (*p, true);
    CHECK (handler.getPendingParam() == nullptr);

    handler.setPendingFunctionId (7);
    q->setParameter (0.5f, juce::sendNotification);
    CHECK (handler.getPendingParam() == q);
    CHECK (handler.getPendingFunctionId (false) == -1);
    CHECK (pumpUntil ([&] { return counter.count == 1; }));

    // Disabled, it remembers nothing.
    handler.setEnabled (false);
    p->setParameter (0.7f, juce::sendNotification);
    CHECK (handler.getPendingParam() == q);

    // Remembering without learn.
    handler.setEnabled (true);
    edit->engine.getMidiLearnState().setActive (false);
    handler.setRememberWithoutLearn (true);
    p->setParameter (0.8f, juce::sendNotification);
    CHECK (handler.getPendingParam() == p);

    // Deleting the item's parameters forgets the remembered one.
    item.deleteAutomatableParameters();
    CHECK (handler.getPendingParam() == nullptr);

    handler.removeChangeListener (&counter);
}

//==============================================================================
TEST_CASE_FIXTURE (ParameterFixture, "AutomatableEditItem: the edit's table of automatable items")
{
    CHECK (item.itemID.isValid());
    CHECK (edit->automatableEditItems[item.itemID] == &item);

    EditItemID otherID;

    {
        TestAutomatableItem other (*edit, newItemState());
        otherID = other.itemID;
        CHECK (edit->automatableEditItems.count (otherID) == 1);
    }

    CHECK (edit->automatableEditItems.count (otherID) == 0);
    CHECK (item.remapOnTempoChange.get() == false);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableEditItem: saving and restoring explicit values that automation moved")
{
    auto a = item.addParam ("a");
    auto b = item.addParam ("b");
    a->setParameter (0.2f, juce::dontSendNotification);
    b->setParameter (0.5f, juce::dontSendNotification);

    // All parameters at their explicit values: no property, and an old one goes.
    itemState.setProperty (IDs::parameters, juce::MemoryBlock ("x", 1), nullptr);
    item.saveChangedParametersToState();
    CHECK (! itemState.hasProperty (IDs::parameters));

    // Drive only b away from its explicit value.
    b->getCurve().addPoint (secs (0.0), 0.9f, 0.0f, nullptr);
    b->getCurve().addPoint (secs (1.0), 0.9f, 0.0f, nullptr);
    b->updateToFollowCurve (secs (0.5));
    REQUIRE (b->getCurrentValue() == doctest::Approx (0.9f));

    item.saveChangedParametersToState();
    const auto* block = itemState[IDs::parameters].getBinaryData();
    REQUIRE (block != nullptr);
    const juce::MemoryBlock expected ("b\0\0\0\0\x3f", 6);
    CHECK (*block == expected);

    // Restoring sets the explicit value of the named parameter and skips unknown IDs.
    juce::MemoryOutputStream out;
    out.writeString ("gone");
    out.writeFloat (0.1f);
    out.writeString ("a");
    out.writeFloat (0.65f);
    itemState.setProperty (IDs::parameters, out.getMemoryBlock(), nullptr);

    item.restoreChangedParametersFromState();
    CHECK (a->getCurrentExplicitValue() == doctest::Approx (0.65f));
    CHECK (a->getCurrentValue() == doctest::Approx (0.65f));

    // A property that is not a block restores nothing.
    itemState.setProperty (IDs::parameters, "text", nullptr);
    item.restoreChangedParametersFromState();
    CHECK (a->getCurrentExplicitValue() == doctest::Approx (0.65f));
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableEditItem: a NaN value is always written")
{
    auto a = item.addParam ("a");
    a->setParameter (std::numeric_limits<float>::quiet_NaN(), juce::dontSendNotification);
    CHECK (std::isnan (a->getCurrentExplicitValue()));

    item.saveChangedParametersToState();
    const auto* block = itemState[IDs::parameters].getBinaryData();
    REQUIRE (block != nullptr);
    CHECK (block->getSize() == 6);
    CHECK (static_cast<const char*> (block->getData())[0] == 'a');
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableEditItem: activating and deactivating parameters")
{
    auto p = item.addParam ("p");
    auto q = item.addParam ("q");
    TestAutomatableItem other (*edit, newItemState());
    auto foreign = other.addParam ("f");

    // Activating twice lists the parameter once: one deactivation removes it.
    item.setLastUpdatePosition (4.0);
    item.activateParameter (*p);
    item.activateParameter (*p);
    CHECK (item.isActiveParameter (*p));
    CHECK (item.getLastUpdatePosition() == -1.0);

    item.deactivateParameter (*p);
    CHECK (! item.isActiveParameter (*p));

    // Deactivating an inactive parameter changes nothing, not even the position.
    item.setLastUpdatePosition (4.0);
    item.deactivateParameter (*q);
    CHECK (item.getLastUpdatePosition() == 4.0);

    // Another item's parameter only resets the position.
    item.activateParameter (*foreign);
    CHECK (item.getLastUpdatePosition() == -1.0);
    CHECK (! item.isActiveParameter (*foreign));

    // The active list holds its own reference.
    item.activateParameter (*q);
    const auto refsBefore = q->getReferenceCount();
    item.deactivateParameter (*q);
    CHECK (q->getReferenceCount() == refsBefore - 1);
}

TEST_CASE_FIXTURE (ParameterFixture, "AutomatableEditItem: the parameter tree is built once and emptied on deletion")
{
    ListChangeCounter counter;
    item.addParameterListChangeListener (&counter);
    item.addParameterListChangeListener (&counter);

    auto a = item.addParam ("a");
    auto b = item.addParam ("b");
    a->getCurve().addPoint (secs (0.0), 0.5f, 0.0f, nullptr);

    auto flat = item.getFlattenedParameterTree();
    REQUIRE (flat.size() == 2);
    CHECK (flat[0] == a);
    CHECK (flat[1] == b);

    CHECK (item.getFlattenedParameterTree().size() == 2);
    CHECK (pumpUntil ([&] { return counter.count == 1; }));
    pumpBriefly();
    CHECK (counter.count == 1);

    // Groups are walked depth first.
    struct GroupedItem : TestAutomatableItem
    {
        using TestAutomatableItem::TestAutomatableItem;

        void buildParameterTree() override
        {
            auto* group = new AutomatableParameterTree::TreeNode ("group");
            group->addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameter (1)));
            getParameterTree().addSubNode (group);
            getParameterTree().addSubNode (new AutomatableParameterTree::TreeNode (getAutomatableParameter (0)));
        }
    } grouped (*edit, newItemState());

    auto x = grouped.addParam ("x");
    auto y = grouped.addParam ("y");
    auto groupedFlat = grouped.getFlattenedParameterTree();
    REQUIRE (groupedFlat.size() == 2);
    CHECK (groupedFlat[0] == y);
    CHECK (groupedFlat[1] == x);

    // Deleting the parameters empties the tree and the active list and notifies once.
    REQUIRE (item.isActiveParameter (*a));
    item.deleteAutomatableParameters();
    CHECK (item.getFlattenedParameterTree().isEmpty());
    CHECK (item.getNumAutomatableParameters() == 0);
    CHECK (! item.isActiveParameter (*a));
    CHECK (pumpUntil ([&] { return counter.count == 2; }));

    item.removeParameterListChangeListener (&counter);
}
