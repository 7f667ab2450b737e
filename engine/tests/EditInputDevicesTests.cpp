#include <doctest/doctest.h>

#include "engine/tests/support/DeviceTestSupport.h"

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestInputDevices.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/devices/EditInputDevices.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SceneList.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"

using namespace quorvalen;
using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct EditInputsFixture : public EngineWithRecordedMessages
    {
        EditInputsFixture()
        {
            settleDeviceScans (*engine);
            edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
            REQUIRE (edit != nullptr);
            edit->ensureNumberOfAudioTracks (3);
        }

        ~EditInputsFixture()
        {
            if (auto* c = context())
                c->releaseDeviceList();
        }

        EditPlaybackContext* context() const    { return edit->getTransport()->getCurrentPlaybackContext(); }
        AudioTrack& track (int i)               { return *getAudioTracks (*edit)[i]; }
        EditInputDevices& inputs()              { return edit->getEditInputDevices(); }

        InputDeviceInstance& instanceFor (InputDevice& d)
        {
            REQUIRE (context() != nullptr);

            if (context()->getInputFor (&d) == nullptr)
                context()->addInputInstance (d.createInstance (*context()));

            return *context()->getInputFor (&d);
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

TEST_CASE ("Edit inputs: entries are made once and found again by ID, then by name")
{
    EditInputsFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "id-1");
    auto entry = f.inputs().getInstanceStateForInputDevice (in1);
    CHECK (entry.hasType (IDs::INPUTDEVICE));
    CHECK (entry[IDs::deviceID].toString() == "id-1");
    CHECK (entry[IDs::name].toString() == "In 1");

    // Renamed under the same ID: same entry, new name.
    in1.renameTo ("Input One");
    CHECK (f.inputs().getInstanceStateForInputDevice (in1) == entry);
    CHECK (entry[IDs::name].toString() == "Input One");

    // Back under a new ID with the same name: the name pass re-attaches it.
    TestInputDevice back (*f.engine, InputDevice::waveInput, "Wave Audio Input", "Input One", "id-2");
    CHECK (f.inputs().getInstanceStateForInputDevice (back) == entry);
    CHECK (entry[IDs::deviceID].toString() == "id-2");
    CHECK (f.inputs().state.getNumChildren() == 1);

    // A later entry matching by ID wins over an earlier one matching by name.
    juce::ValueTree byID (IDs::INPUTDEVICE);
    byID.setProperty (IDs::deviceID, "id-3", nullptr);
    f.inputs().state.appendChild (byID, nullptr);
    TestInputDevice third (*f.engine, InputDevice::waveInput, "Wave Audio Input", "Input One", "id-3");
    CHECK (EditInputDevices::findInputDeviceState (f.inputs().state, third) == byID);
}

TEST_CASE ("Edit inputs: track input entries carry the source track and a type; the MIDI test is trimmed only in callbacks")
{
    EditInputsFixture f;
    TestInputDevice audio (*f.engine, InputDevice::trackWaveInput, "Track Wave Input", "42", "42");
    TestInputDevice midi (*f.engine, InputDevice::trackMidiInput, "Track MIDI Input", "42", "TrkMIDI_42");

    auto a = f.inputs().getInstanceStateForInputDevice (audio);
    auto m = f.inputs().getInstanceStateForInputDevice (midi);
    CHECK ((juce::int64) a[IDs::sourceTrack] == 42);
    CHECK (a[IDs::type].toString() == "audio");
    CHECK (m[IDs::type].toString() == "MIDI");
    CHECK_FALSE (a.hasProperty (IDs::deviceID));
    CHECK (a != m);

    juce::ValueTree spaced (IDs::INPUTDEVICE);
    spaced.setProperty (IDs::type, " MIDI ", nullptr);
    spaced.setProperty (IDs::sourceTrack, 42, nullptr);
    CHECK (EditInputDevices::isMidiDeviceState (spaced));
    CHECK_FALSE (EditInputDevices::isStateForDevice (spaced, midi, true));

    juce::ValueTree untyped (IDs::INPUTDEVICE);
    untyped.setProperty (IDs::sourceTrack, 42, nullptr);
    CHECK_FALSE (EditInputDevices::isStateForDevice (untyped, audio, true));
}

TEST_CASE ("Edit inputs: a device list change drops the entries of missing devices and disabled track inputs")
{
    EditInputsFixture f;
    TestInputDevice keyboard (*f.engine, InputDevice::physicalMidiInput, "MIDI Input", "Keys", "keys");
    TestInputDevice unplugged (*f.engine, InputDevice::physicalMidiInput, "MIDI Input", "Pads", "pads");
    f.devices.lists.midiInputs = { &keyboard, &unplugged };

    auto keys = f.inputs().getInstanceStateForInputDevice (keyboard);
    auto pads = f.inputs().getInstanceStateForInputDevice (unplugged);
    pads.appendChild (juce::ValueTree (IDs::INPUTDEVICEDESTINATION), nullptr);
    auto trackEntry = f.inputs().getInstanceStateForInputDevice (*f.track (0).getWaveInputDevice());

    f.devices.lists.midiInputs = { &keyboard };
    f.engine->getDeviceManager().sendSynchronousChangeMessage();

    CHECK (keys.getParent() == f.inputs().state);
    CHECK_FALSE (pads.getParent().isValid());
    CHECK_FALSE (trackEntry.getParent().isValid());   // the track's input is not enabled

    f.devices.lists.midiInputs.clear();
    f.inputs().removeStatesOfMissingDevices();
    CHECK (f.inputs().state.getNumChildren() == 0);
}

TEST_CASE ("Edit inputs: with no device layer the entries of device inputs are kept")
{
    EditInputsFixture f;
    TestInputDevice keyboard (*f.engine, InputDevice::physicalMidiInput, "MIDI Input", "Keys", "keys");
    f.devices.lists.midiInputs = { &keyboard };
    auto keys = f.inputs().getInstanceStateForInputDevice (keyboard);
    keys.appendChild (juce::ValueTree (IDs::INPUTDEVICEDESTINATION), nullptr);
    auto trackEntry = f.inputs().getInstanceStateForInputDevice (*f.track (0).getWaveInputDevice());

    // An engine that knows no device inputs at all cannot tell a missing one: the
    // stored assignment survives, while the rule for track inputs still holds.
    EditPlaybackContext::setDeviceInputSource (nullptr);
    f.inputs().removeStatesOfMissingDevices();

    CHECK (keys.getParent() == f.inputs().state);
    CHECK (keys.getNumChildren() == 1);
    CHECK_FALSE (trackEntry.getParent().isValid());
}

TEST_CASE ("Edit inputs: without a playback context the track queries and clears do nothing")
{
    EditInputsFixture f;
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    auto entry = f.inputs().getInstanceStateForInputDevice (in1);
    juce::ValueTree dest (IDs::INPUTDEVICEDESTINATION);
    dest.setProperty (IDs::targetID, f.track (0).itemID.toVar(), nullptr);
    entry.appendChild (dest, nullptr);

    REQUIRE (f.context() == nullptr);
    CHECK (f.inputs().getDevicesForTargetTrack (f.track (0)).isEmpty());
    f.inputs().clearAllInputs (f.track (0), nullptr);
    f.inputs().clearInputsOfDevice (f.track (0), in1, nullptr);
    CHECK (entry.getNumChildren() == 1);
    CHECK_FALSE (f.track (0).hasArmedInput());
    f.edit->getSceneList().ensureNumberOfScenes (1);
    dest.setProperty (IDs::targetID, f.track (0).getClipSlotList().getClipSlots()[0]->itemID.toVar(), nullptr);
    CHECK (f.track (0).getClipSlotList().getClipSlots()[0]->getInputDestination() == nullptr);
}

TEST_CASE ("Edit inputs: clearing a track's inputs, with a warning for a recording device")
{
    EditInputsFixture f;
    f.edit->getTransport()->ensureContextAllocated();
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    TestInputDevice in2 (*f.engine, InputDevice::physicalMidiInput, "MIDI Input", "Keys", "k1");
    in1.setEnabled (true);
    in2.setEnabled (true);
    auto& t = f.track (0);
    auto& i1 = dynamic_cast<TestInputDeviceInstance&> (f.instanceFor (in1));
    auto& i2 = dynamic_cast<TestInputDeviceInstance&> (f.instanceFor (in2));
    REQUIRE (i1.setTarget (t.itemID, false, nullptr).has_value());
    REQUIRE (i2.setTarget (t.itemID, false, nullptr).has_value());
    REQUIRE (i2.setTarget (f.track (1).itemID, false, nullptr).has_value());

    CHECK (f.inputs().getDevicesForTargetTrack (t) == juce::Array<InputDeviceInstance*> { &i1, &i2 });
    CHECK_FALSE (t.hasArmedInput());
    i2.setRecordingEnabled (t.itemID, true);
    CHECK (t.hasArmedInput());

    i1.recording.insert (t.itemID);
    f.inputs().clearInputsOfDevice (t, in1, nullptr);
    CHECK (f.ui->messages == juce::StringArray { "Can't change tracks whilst recording is active" });
    CHECK (i1.getTargets() == juce::Array<EditItemID> { t.itemID });
    CHECK (t.hasAnyInputsRecording());

    f.inputs().clearAllInputs (t, nullptr);   // refused silently for the recording one
    CHECK (f.ui->messages.size() == 1);
    CHECK (i1.getTargets() == juce::Array<EditItemID> { t.itemID });
    CHECK (i2.getTargets() == juce::Array<EditItemID> { f.track (1).itemID });

    i1.recording.clear();
    f.inputs().clearInputsOfDevice (t, in1, nullptr);
    CHECK (i1.getTargets().isEmpty());
}

TEST_CASE ("Edit inputs: a clip slot finds the destination that records into it")
{
    EditInputsFixture f;
    f.edit->getTransport()->ensureContextAllocated();
    f.edit->getSceneList().ensureNumberOfScenes (2);
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    auto& i = f.instanceFor (in1);
    auto* slot = f.track (0).getClipSlotList().getClipSlots()[1];
    REQUIRE (slot != nullptr);

    CHECK (slot->getInputDestination() == nullptr);
    auto dest = i.setTarget (slot->itemID, false, nullptr);
    REQUIRE (dest.has_value());
    CHECK (slot->getInputDestination() == *dest);
    CHECK (f.track (0).getClipSlotList().getClipSlots()[0]->getInputDestination() == nullptr);
}

TEST_CASE ("Edit inputs: deleting a track drops its input entries after the removal, and the instances with them")
{
    EditInputsFixture f;
    f.edit->getTransport()->ensureContextAllocated();
    auto& source = f.track (0);
    auto* device = source.getWaveInputDevice();
    REQUIRE (device != nullptr);

    f.inputs().getInstanceStateForInputDevice (*device);
    auto* instance = f.context()->getInputFor (device);
    REQUIRE (instance != nullptr);
    REQUIRE (instance->setTarget (f.track (1).itemID, false, nullptr).has_value());
    f.pump ([&] { return device->isEnabled(); });
    REQUIRE (device->isEnabled());

    const auto sourceID = source.itemID;
    f.edit->deleteTrack (&source);
    CHECK (findTrackForID (*f.edit, sourceID) == nullptr);
    CHECK (f.context() == nullptr);   // released before the routing changed

    f.pump ([&] { return f.inputs().state.getNumChildren() == 0; });
    CHECK (f.inputs().state.getNumChildren() == 0);

    for (auto* c : { f.context() })
        if (c != nullptr)
            for (auto* i : c->getAllInputs())
                CHECK (&i->owner != device);
}

TEST_CASE ("Edit inputs: an edit that may not play hears no device list changes")
{
    EngineWithRecordedMessages e;
    ScopedTestInputDevices devices;
    auto edit = Edit::createEdit (Edit::Options (*e.engine, Edit::noPlayback));
    REQUIRE (edit != nullptr);

    TestInputDevice keys (*e.engine, InputDevice::physicalMidiInput, "MIDI Input", "Keys", "keys");
    auto entry = edit->getEditInputDevices().getInstanceStateForInputDevice (keys);

    e.engine->getDeviceManager().sendSynchronousChangeMessage();
    CHECK (entry.getParent().isValid());

    edit->getEditInputDevices().removeStatesOfMissingDevices();
    CHECK_FALSE (entry.getParent().isValid());
}

TEST_CASE ("Edit inputs: a track's own inputs are named by its ID, show its name, and are enabled by an entry")
{
    EditInputsFixture f;
    auto& t = f.track (0);
    auto* wave = t.getWaveInputDevice();
    auto* midi = t.getMidiInputDevice();
    REQUIRE (wave != nullptr);
    REQUIRE (midi != nullptr);

    CHECK (wave->getName() == t.itemID.toString());
    CHECK (midi->getDeviceType() == InputDevice::trackMidiInput);
    CHECK (wave->getAlias() == t.getName());

    t.state.setProperty (IDs::name, "Lead vocal", nullptr);
    CHECK (wave->getAlias() == "Lead vocal");
    CHECK (midi->getAlias() == "Lead vocal");

    // A reloaded edit enables exactly the inputs that have an entry.
    auto entry = f.inputs().getInstanceStateForInputDevice (*midi);
    auto copy = Edit::createEdit (Edit::Options (*f.engine, f.edit->state.createCopy(), ProjectItemID(), Edit::editing));
    REQUIRE (copy != nullptr);
    auto* reloaded = findTrackForID (*copy, t.itemID);
    auto* reloadedAudio = dynamic_cast<AudioTrack*> (reloaded);
    REQUIRE (reloadedAudio != nullptr);
    CHECK (reloadedAudio->getMidiInputDevice()->isEnabled());
    CHECK_FALSE (reloadedAudio->getWaveInputDevice()->isEnabled());
    CHECK (entry.isValid());
}

TEST_CASE ("Edit inputs: a track's input limit, refused while an input records, starts again from no inputs")
{
    EditInputsFixture f;
    f.edit->getTransport()->ensureContextAllocated();
    TestInputDevice in1 (*f.engine, InputDevice::waveInput, "Wave Audio Input", "In 1", "w1");
    in1.setEnabled (true);
    auto& t = f.track (0);
    auto& i1 = dynamic_cast<TestInputDeviceInstance&> (f.instanceFor (in1));
    REQUIRE (i1.setTarget (t.itemID, false, nullptr).has_value());
    REQUIRE (i1.setTarget (f.track (1).itemID, false, nullptr).has_value());

    CHECK (t.getMaxNumOfInputs() == 1);
    CHECK_FALSE (t.state.hasProperty (IDs::maxInputs));

    // While the input records into the track nothing changes, and the user hears why.
    i1.recording.insert (t.itemID);
    t.setMaxInputCount (2);
    CHECK (t.getMaxNumOfInputs() == 1);
    CHECK (f.ui->messages.contains ("Can't change tracks whilst recording is active"));

    // Once it stops, the new limit is stored and the track no longer
    // takes that input; the other track keeps it.
    i1.recording.clear();
    t.setMaxInputCount (2);
    CHECK (t.getMaxNumOfInputs() == 2);
    CHECK (i1.getTargets() == juce::Array<EditItemID> { f.track (1).itemID });

    // Writing the same value again where the attribute is missing still stores it.
    auto& u = f.track (2);
    u.setMaxInputCount (1);
    CHECK (u.state.hasProperty (IDs::maxInputs));
}
