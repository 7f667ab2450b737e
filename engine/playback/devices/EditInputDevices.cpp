#include "engine/playback/devices/EditInputDevices.h"
#include "engine/playback/devices/InputDevice.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    EditPlaybackContext* getCurrentContext (const Edit& edit)
    {
        if (auto* tc = edit.getTransport())
            return tc->getCurrentPlaybackContext();

        return nullptr;
    }

    bool editMayPlay (const Edit& edit)
    {
        return (static_cast<int> (edit.getEditRole()) & Edit::noPlayback) == 0;
    }
}

//==============================================================================
EditInputDevices::EditInputDevices (Edit& e, const juce::ValueTree& v)
    : edit (e), state (v), editState (e.state)
{
    editState.addListener (this);

    if (editMayPlay (edit))
        callBlocking ([this] { edit.engine.getDeviceManager().addChangeListener (this); });
}

EditInputDevices::~EditInputDevices()
{
    cancelPendingUpdate();
    edit.engine.getDeviceManager().removeChangeListener (this);
    removeStatesOfMissingDevices();
}

//==============================================================================
bool EditInputDevices::isMidiDeviceState (const juce::ValueTree& v)
{
    return v[IDs::type].toString().trim() == "MIDI";
}

bool EditInputDevices::isStateForDevice (const juce::ValueTree& v, const InputDevice& device, bool allowNameMatch)
{
    const auto deviceType = device.getDeviceType();

    if (deviceType == InputDevice::trackWaveInput || deviceType == InputDevice::trackMidiInput)
    {
        if (! v.hasProperty (IDs::type))
            return false;

        const auto wanted = deviceType == InputDevice::trackWaveInput ? "audio" : "MIDI";
        return v[IDs::type].toString() == wanted
                && v[IDs::sourceTrack].toString() == device.getName();
    }

    if (v[IDs::deviceID].toString() == device.getDeviceID())
        return true;

    return allowNameMatch && v[IDs::name].toString() == device.getName();
}

juce::ValueTree EditInputDevices::findInputDeviceState (const juce::ValueTree& inputDevices, const InputDevice& device)
{
    for (const bool allowNameMatch : { false, true })
        for (const auto& child : inputDevices)
            if (isStateForDevice (child, device, allowNameMatch))
                return child;

    return {};
}

juce::ValueTree EditInputDevices::getInstanceStateForInputDevice (const InputDevice& device)
{
    if (auto existing = findInputDeviceState (state, device); existing.isValid())
    {
        existing.setProperty (IDs::deviceID, device.getDeviceID(), nullptr);
        existing.setProperty (IDs::name, device.getName(), nullptr);
        return existing;
    }

    juce::ValueTree v (IDs::INPUTDEVICE);
    const auto deviceType = device.getDeviceType();

    if (deviceType == InputDevice::trackWaveInput || deviceType == InputDevice::trackMidiInput)
    {
        v.setProperty (IDs::sourceTrack, device.getName().getLargeIntValue(), nullptr);
        v.setProperty (IDs::type, deviceType == InputDevice::trackMidiInput ? "MIDI" : "audio", nullptr);
    }
    else
    {
        v.setProperty (IDs::deviceID, device.getDeviceID(), nullptr);
        v.setProperty (IDs::name, device.getName(), nullptr);
    }

    state.appendChild (v, nullptr);
    return v;
}

//==============================================================================
juce::Array<InputDeviceInstance*> EditInputDevices::getDevicesForTargetTrack (const AudioTrack& track) const
{
    juce::Array<InputDeviceInstance*> result;

    if (auto* context = getCurrentContext (edit))
        for (auto* instance : context->getAllInputs())
            if (instance->getTargets().contains (track.itemID))
                result.add (instance);

    return result;
}

void EditInputDevices::clearAllInputs (AudioTrack& track, juce::UndoManager* um)
{
    for (auto* instance : getDevicesForTargetTrack (track))
        (void) instance->removeTarget (track.itemID, um);
}

void EditInputDevices::clearInputsOfDevice (AudioTrack& track, const InputDevice& device, juce::UndoManager* um)
{
    for (auto* instance : getDevicesForTargetTrack (track))
    {
        if (&instance->owner != &device)
            continue;

        if (instance->isRecording())
            edit.engine.getUIBehaviour().showWarningMessage (InputDeviceInstance::getRecordingActiveMessage());
        else
            (void) instance->removeTarget (track.itemID, um);
    }
}

void EditInputDevices::removeStatesOfMissingDevices()
{
    const auto lists = EditPlaybackContext::getDeviceInputs (edit.engine);
    juce::Array<const InputDevice*> candidates;

    for (auto* d : lists.midiInputs)    candidates.add (d);
    for (auto* d : lists.waveInputs)    candidates.add (d);

    if (! edit.isLoading())
    {
        for (auto* at : getAudioTracks (edit))
        {
            if (auto* d = at->getWaveInputDevice(); d != nullptr && d->isEnabled())
                candidates.add (d);

            if (auto* d = at->getMidiInputDevice(); d != nullptr && d->isEnabled())
                candidates.add (d);
        }
    }

    // Without a device layer the engine cannot tell which device inputs exist, so
    // the stored entries of device inputs are kept rather than all thrown away.
    const bool knowsDeviceInputs = EditPlaybackContext::hasDeviceInputSource();

    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        bool belongs = ! knowsDeviceInputs && ! child.hasProperty (IDs::sourceTrack);

        for (auto* d : candidates)
            if (isStateForDevice (child, *d, true))
                belongs = true;

        if (! belongs)
            state.removeChild (i, nullptr);
    }
}

//==============================================================================
void EditInputDevices::changeListenerCallback (juce::ChangeBroadcaster*)
{
    removeStatesOfMissingDevices();
}

void EditInputDevices::handleAsyncUpdate()
{
    removeStatesOfMissingDevices();
}

InputDevice* EditInputDevices::findTrackInputDeviceFor (const juce::ValueTree& entry) const
{
    const auto trackID = EditItemID::fromProperty (entry, IDs::sourceTrack);

    if (trackID.isInvalid())
        return nullptr;

    auto* track = dynamic_cast<AudioTrack*> (findTrackForID (edit, trackID));

    if (track == nullptr)
        return nullptr;

    return isMidiDeviceState (entry) ? track->getMidiInputDevice() : track->getWaveInputDevice();
}

void EditInputDevices::addTrackInputInstance (const juce::ValueTree& entry)
{
    auto* device = findTrackInputDeviceFor (entry);

    if (device == nullptr)
        return;

    auto* context = getCurrentContext (edit);

    if (context == nullptr)
        return;

    context->addInputInstance (device->createInstance (*context));
}

void EditInputDevices::removeTrackInputInstance (const juce::ValueTree& entry)
{
    if (auto* device = findTrackInputDeviceFor (entry))
        if (auto* context = getCurrentContext (edit))
            context->removeInstanceForDevice (*device);
}

void EditInputDevices::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == state && child.hasType (IDs::INPUTDEVICE) && child.hasProperty (IDs::sourceTrack))
        addTrackInputInstance (child);
}

void EditInputDevices::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == state && child.hasType (IDs::INPUTDEVICE) && child.hasProperty (IDs::sourceTrack))
        removeTrackInputInstance (child);

    if (isTrackTreeType (child))
        triggerAsyncUpdate();
}

} // namespace quorvalen::engine
