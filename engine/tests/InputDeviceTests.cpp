#include <doctest/doctest.h>

#include "engine/tests/support/DeviceTestSupport.h"

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestInputDevices.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/devices/EditInputDevices.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SceneList.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

using namespace quorvalen;
using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct InputFixture : public EngineWithRecordedMessages
    {
        InputFixture()
        {
            settleDeviceScans (*engine);
            edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
            REQUIRE (edit != nullptr);
            edit->ensureNumberOfAudioTracks (3);
            edit->getTransport()->ensureContextAllocated();
        }

        ~InputFixture()
        {
            if (auto* c = context())
                c->releaseDeviceList();
        }

        EditPlaybackContext* context() const    { return edit->getTransport()->getCurrentPlaybackContext(); }
        AudioTrack& track (int i)               { return *getAudioTracks (*edit)[i]; }

        TestInputDeviceInstance& instanceFor (TestInputDevice& d)
        {
            auto* c = context();
            REQUIRE (c != nullptr);

            if (c->getInputFor (&d) == nullptr)
                c->addInputInstance (d.createInstance (*c));

            auto* i = dynamic_cast<TestInputDeviceInstance*> (c->getInputFor (&d));
            REQUIRE (i != nullptr);
            return *i;
        }

        juce::Array<EditItemID> destinationTargets (TestInputDeviceInstance& i)
        {
            juce::Array<EditItemID> ids;

            for (auto* d : i.getDestinations())
                ids.add (d->targetID);

            return ids;
        }

        void pump (std::function<bool()> condition)
        {
            for (int i = 0; i < 200 && ! condition(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        ScopedTestInputDevices devices;
        std::unique_ptr<Edit> edit;
    };
}

TEST_CASE ("Input device: description, alias length, trimming and storage")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    auto& storage = f.engine->getPropertyStorage();
    const auto item = juce::String ("Wave Audio Inputin_In 1_alias");

    CHECK (in1.getSelectableDescription() == "In 1 (Wave Audio Input)");
    CHECK (in1.getAliasPropertyName() == item);
    CHECK (in1.getAlias() == "In 1");

    in1.setAlias ("  " + juce::String::repeatedString ("x", 38) + "yyyyyyyyyy");
    CHECK (in1.getAlias() == juce::String::repeatedString ("x", 38));
    CHECK (storage.getPropertyItem (EngineSetting::invalid, item).toString() == in1.getAlias());

    // A later device with the same kind and name finds the stored alias, whatever its ID.
    TestInputDevice again (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "other-id");
    CHECK (again.getAlias() == in1.getAlias());
    TestInputDevice otherKind (*f.engine, InputDevice::physicalMidiInput, "MIDI Input", "In 1", "m1");
    CHECK (otherKind.getAlias() == "In 1");

    in1.setAlias ("     ");
    CHECK (in1.getAlias() == "In 1");

    in1.setAlias ("Guitar");
    in1.setAlias ("In 1");
    CHECK (in1.getAlias() == "In 1");
    CHECK (storage.getPropertyItem (EngineSetting::invalid, item, "absent").toString() == "absent");

    TestInputDevice trackIn (*f.engine, InputDevice::trackWaveInput, "Track Wave Input", "42", "42");
    trackIn.setAlias ("Bass");
    CHECK (trackIn.getAlias() == "Bass");
    CHECK (storage.getPropertyItem (EngineSetting::invalid, "Track Wave Inputin_42_alias", "absent").toString() == "absent");
}

TEST_CASE ("Input device: a new monitoring mode is saved and restarts playback; the same mode does nothing")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");

    in1.setMonitorMode (InputDevice::MonitorMode::automatic);
    CHECK (in1.numSaves == 0);

    in1.setMonitorMode (InputDevice::MonitorMode::on);
    CHECK (in1.numSaves == 1);
    CHECK (in1.getMonitorMode() == InputDevice::MonitorMode::on);
    CHECK (InputDevice::monitorModeToString (in1.getMonitorMode()) == "on");
}

TEST_CASE ("Input instance: targets are replaced, moved, and refused while recording")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& i = f.instanceFor (in1);
    auto* um = &f.edit->getUndoManager();
    const auto a = f.track (0).itemID, b = f.track (1).itemID, c = f.track (2).itemID;

    REQUIRE (i.setTarget (a, false, um).has_value());
    REQUIRE (i.setTarget (b, false, um).has_value());
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { a, b });

    auto again = i.setTarget (a, false, um, 3);
    REQUIRE (again.has_value());
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { b, a });
    CHECK ((*again)->targetIndex == 3);
    CHECK (i.getTargetTracks().getLast().second == 3);

    auto nothing = i.setTarget (EditItemID::fromRawID (999999), false, um);
    REQUIRE (nothing.has_value());
    CHECK (*nothing == nullptr);
    CHECK (i.getDestinations().size() == 2);

    REQUIRE (i.setTarget (c, true, um).has_value());
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { c });

    i.recording.insert (c);
    const auto refused = i.setTarget (a, false, um);
    REQUIRE_FALSE (refused.has_value());
    CHECK (refused.error() == "Can't change tracks whilst recording is active");
    CHECK (i.removeTarget (c, um).failed());
    CHECK (i.removeAllTargets (um).getErrorMessage() == "Can't change tracks whilst recording is active");
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { c });

    i.recording.clear();
    CHECK (i.removeAllTargets (um).wasOk());
    CHECK (i.getDestinations().isEmpty());

    // A disabled device reports no targets, so nothing is moved away either.
    REQUIRE (i.setTarget (a, false, um).has_value());
    in1.setEnabled (false);
    CHECK (i.getTargets().isEmpty());
    REQUIRE (i.setTarget (b, true, um).has_value());
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { a, b });
}

TEST_CASE ("Input instance: live play follows the monitoring mode and the arm of the track's destination")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& i = f.instanceFor (in1);
    auto& fed = f.track (0);
    auto& notFed = f.track (1);
    REQUIRE (i.setTarget (fed.itemID, false, nullptr).has_value());

    struct Case { InputDevice::MonitorMode mode; bool armed, expected; };

    for (auto c : { Case { InputDevice::MonitorMode::off, true, false },
                    Case { InputDevice::MonitorMode::on, false, true },
                    Case { InputDevice::MonitorMode::automatic, false, false },
                    Case { InputDevice::MonitorMode::automatic, true, true } })
    {
        in1.setMonitorMode (c.mode);
        i.setRecordingEnabled (fed.itemID, c.armed);
        CHECK (i.isRecordingEnabled (fed.itemID) == c.armed);
        CHECK (i.isRecordingActive() == c.armed);
        CHECK (i.isLivePlayEnabled (fed) == c.expected);
        CHECK_FALSE (i.isLivePlayEnabled (notFed));
    }

    auto* folder = f.edit->insertNewFolderTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (folder != nullptr);
    REQUIRE (i.setTarget (folder->itemID, false, nullptr).has_value());
    in1.setMonitorMode (InputDevice::MonitorMode::on);
    CHECK_FALSE (i.isLivePlayEnabled (*folder));
}

TEST_CASE ("Input instance: destinations follow the tree's children and the device's kind")
{
    InputFixture f;
    auto* um = &f.edit->getUndoManager();

    struct Case { InputDevice::DeviceType kind; const char* label; bool wave, midi, virtualMidi; };

    for (auto c : { Case { InputDevice::waveInput, "Wave Audio Input", true, false, false },
                    Case { InputDevice::physicalMidiInput, "MIDI Input", false, true, false },
                    Case { InputDevice::virtualMidiInput, "Virtual MIDI Input", false, false, true },
                    Case { (InputDevice::DeviceType) 7, "Other", false, false, false } })
    {
        CAPTURE (c.label);
        TestInputDevice d (*f.engine, c.kind, c.label, juce::String (c.label) + " dev", c.label);
        d.setEnabled (true);
        auto& i = f.instanceFor (d);
        REQUIRE (i.setTarget (f.track (0).itemID, false, um).has_value());
        REQUIRE (i.getDestinations().size() == 1);
        auto* dest = i.getDestinations()[0];
        CHECK ((dynamic_cast<InputDeviceInstance::WaveInputDestination*> (dest) != nullptr) == c.wave);
        CHECK ((dynamic_cast<InputDeviceInstance::MidiInputDestination*> (dest) != nullptr) == c.midi);
        CHECK ((dynamic_cast<InputDeviceInstance::VirtualMidiInputDestination*> (dest) != nullptr) == c.virtualMidi);
        CHECK (dest->getSelectableDescription() == d.getSelectableDescription());
        CHECK_FALSE (dest->recordEnabled.get());
        f.context()->removeInstanceForDevice (d);
    }

    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& i = f.instanceFor (in1);
    REQUIRE (i.setTarget (f.track (0).itemID, false, um).has_value());
    REQUIRE (i.setTarget (f.track (1).itemID, false, um).has_value());

    i.state.addChild (juce::ValueTree ("SOMETHINGELSE"), 0, nullptr);
    CHECK (i.getDestinations().size() == 2);

    juce::ValueTree inserted (IDs::INPUTDEVICEDESTINATION);
    inserted.setProperty (IDs::targetID, f.track (2).itemID.toVar(), nullptr);
    i.state.addChild (inserted, 2, nullptr);
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { f.track (0).itemID, f.track (2).itemID, f.track (1).itemID });

    // Undoing the assignment takes the destination away again.
    f.edit->getUndoManager().beginNewTransaction();
    REQUIRE (i.setTarget (f.track (0).itemID, false, um).has_value());
    f.edit->getUndoManager().undo();
    CHECK (f.destinationTargets (i) == juce::Array<EditItemID> { f.track (0).itemID, f.track (2).itemID, f.track (1).itemID });
}

TEST_CASE ("Input instance: disarming a recorded target ends its recording at the play head")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& i = f.instanceFor (in1);
    const auto a = f.track (0).itemID, b = f.track (1).itemID;
    REQUIRE (i.setTarget (a, false, nullptr).has_value());
    REQUIRE (i.setTarget (b, false, nullptr).has_value());
    i.setRecordingEnabled (a, true);
    f.pump ([&] { return i.applied.size() >= 2; });
    i.applied.clear();

    f.edit->getTransport()->setLoopRange (TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (2.0)));
    i.recording.insert (a);
    i.recording.insert (b);
    i.setRecordingEnabled (a, false);
    f.pump ([&] { return ! i.applied.empty(); });

    REQUIRE (i.applied.size() == 1);
    CHECK (i.applied[0].targets == juce::Array<EditItemID> { a });
    CHECK_FALSE (i.applied[0].discardRecordings);
    CHECK (i.applied[0].loopRange.getStart() <= i.applied[0].loopRange.getEnd());
    CHECK (i.stopsPrepared.getLast() == juce::Array<EditItemID> { a });
    CHECK_FALSE (i.isRecording (a));
    CHECK (i.isRecording (b));
}

TEST_CASE ("Input instance: a track input is enabled by its first destination and leaves the edit without one")
{
    InputFixture f;
    auto* source = f.track (0).getMidiInputDevice();
    REQUIRE (source != nullptr);
    CHECK_FALSE (source->isEnabled());

    auto& entry = f.edit->getEditInputDevices();
    entry.getInstanceStateForInputDevice (*source);
    auto* instance = f.context()->getInputFor (source);
    REQUIRE (instance != nullptr);

    REQUIRE (instance->setTarget (f.track (1).itemID, false, nullptr).has_value());
    REQUIRE (instance->setTarget (f.track (2).itemID, false, nullptr).has_value());
    CHECK (instance->getTargets() == juce::Array<EditItemID> { f.track (2).itemID });
    CHECK (source->isEnabled());

    // Removing destinations alone runs no check: the device stays enabled.
    CHECK (instance->removeTarget (f.track (2).itemID, nullptr).wasOk());
    f.pump ([] { return false; });
    CHECK (source->isEnabled());
    CHECK (instance->getTargets().isEmpty());

    // Removed before the deferred check runs: the check disables it and drops its state.
    REQUIRE (instance->setTarget (f.track (1).itemID, false, nullptr).has_value());
    CHECK (instance->removeTarget (f.track (1).itemID, nullptr).wasOk());
    CHECK (instance->removeTarget (f.track (2).itemID, nullptr).wasOk());
    f.pump ([&] { return f.context()->getInputFor (source) == nullptr; });

    CHECK_FALSE (source->isEnabled());
    CHECK (f.context()->getInputFor (source) == nullptr);
    CHECK_FALSE (EditInputDevices::findInputDeviceState (entry.state, *source).isValid());
}

TEST_CASE ("Input instance: a free clip slot is found, or a scene is added for one")
{
    InputFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    auto& i = f.instanceFor (in1);
    auto& t = f.track (0);

    f.edit->getSceneList().ensureNumberOfScenes (2);
    REQUIRE (t.getClipSlotList().getClipSlots().size() == 2);
    CHECK (i.findFreeClipSlot (t) == t.getClipSlotList().getClipSlots()[0]);

    const auto numScenes = getNumScenes (*f.edit);
    auto* slot = t.getClipSlotList().getClipSlots()[0];
    slot->state.appendChild (juce::ValueTree (IDs::AUDIOCLIP), nullptr);
    t.getClipSlotList().getClipSlots()[1]->state.appendChild (juce::ValueTree (IDs::AUDIOCLIP), nullptr);

    REQUIRE (slot->getClip() != nullptr);
    auto* found = i.findFreeClipSlot (t);
    CHECK (getNumScenes (*f.edit) == numScenes + 1);
    CHECK (found == t.getClipSlotList().getClipSlots().getLast());
    CHECK (found->getClip() == nullptr);
}

TEST_CASE ("Input instance: changed destinations rebuild playback only when routing or monitoring changes")
{
    InputFixture f;
    int rebuilds = 0;
    f.edit->playbackGraphRebuilder = [&rebuilds] (bool) { ++rebuilds; };

    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& i = f.instanceFor (in1);
    const auto a = f.track (0).itemID;

    auto settle = [&]
    {
        const auto before = i.applied.size();
        f.pump ([&] { return i.applied.size() > before; });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    };

    REQUIRE (i.setTarget (a, false, nullptr).has_value());
    settle();
    CHECK (rebuilds == 1);   // a new destination changes the routing

    // Automatic monitoring: arming makes the input heard, so the graph changes.
    i.setRecordingEnabled (a, true);
    settle();
    CHECK (rebuilds == 2);

    // Monitoring on: the input is heard armed or not; disarming changes nothing audible.
    in1.setMonitorMode (InputDevice::MonitorMode::on);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    rebuilds = 0;
    i.setRecordingEnabled (a, false);
    i.setRecordingEnabled (a, true);
    settle();
    CHECK (rebuilds == 0);

    // Without any destination left the edit restarts its playback.
    CHECK (i.removeTarget (a, nullptr).wasOk());
    for (int n = 0; n < 40 && rebuilds == 0; ++n)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    CHECK (rebuilds == 1);

    f.edit->playbackGraphRebuilder = nullptr;
}
