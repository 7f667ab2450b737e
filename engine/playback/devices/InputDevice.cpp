#include "engine/playback/devices/InputDevice.h"
#include "engine/playback/devices/EditInputDevices.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SceneList.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

#include <algorithm>

namespace quorvalen::engine
{

namespace
{
    constexpr int maxAliasLength = 40;
}

//==============================================================================
juce::String InputDevice::monitorModeToString (MonitorMode m)
{
    switch (m)
    {
        case MonitorMode::off:          return "off";
        case MonitorMode::on:           return "on";
        case MonitorMode::automatic:    break;
    }

    return "automatic";
}

static InputDevice::TrackInputFactory& trackInputFactory()
{
    static InputDevice::TrackInputFactory f;
    return f;
}

void InputDevice::setTrackInputFactory (TrackInputFactory f)
{
    trackInputFactory() = std::move (f);
}

std::unique_ptr<InputDevice> InputDevice::createTrackInputDevice (AudioTrack& t, DeviceType kind)
{
    if (auto& f = trackInputFactory())
        return f (t, kind);

    return {};
}

InputDevice::InputDevice (Engine& e, juce::String t, juce::String n, juce::String id)
    : engine (e), type (std::move (t)), deviceID (std::move (id)), name (std::move (n))
{
    levelMeasurer.clear();
    alias = engine.getPropertyStorage().getPropertyItem (EngineSetting::invalid, getAliasPropertyName(), {}).toString();
}

InputDevice::~InputDevice()
{
    notifyListenersOfDeletion();
}

juce::String InputDevice::getSelectableDescription()
{
    return name + " (" + type + ")";
}

juce::String InputDevice::getAliasPropertyName() const
{
    return type + "in_" + name + "_alias";
}

juce::String InputDevice::getAlias() const
{
    if (alias.trim().isNotEmpty())
        return alias;

    return name;
}

void InputDevice::setAlias (const juce::String& newAlias)
{
    if (newAlias == alias)
        return;

    alias = newAlias.substring (0, maxAliasLength).trim();

    if (alias == name)
        alias = {};

    if (isTrackInputDevice())
        return;

    auto& storage = engine.getPropertyStorage();

    if (alias.isNotEmpty())
        storage.setPropertyItem (EngineSetting::invalid, getAliasPropertyName(), alias);
    else
        storage.removePropertyItem (EngineSetting::invalid, getAliasPropertyName());
}

void InputDevice::setMonitorMode (MonitorMode newMode)
{
    if (newMode == monitorMode)
        return;

    monitorMode = newMode;

    // The new mode must reach every graph: recording transports stop (their takes are
    // kept) and every edit of the engine rebuilds its playback.
    TransportControl::restartAllTransports (engine, false);
    changed();
    saveSettings();
}

//==============================================================================
InputDeviceInstance::Destination::Destination (InputDeviceInstance& o, const juce::ValueTree& v)
    : owner (o), state (v),
      targetID (EditItemID::fromProperty (v, IDs::targetID)),
      targetIndex (static_cast<int> (v.getProperty (IDs::targetIndex, 0)))
{
    recordEnabled.referTo (state, IDs::armed, nullptr, false);
}

InputDeviceInstance::Destination::~Destination()
{
    notifyListenersOfDeletion();
}

juce::String InputDeviceInstance::Destination::getSelectableDescription()
{
    return owner.owner.getSelectableDescription();
}

//==============================================================================
InputDeviceInstance::DestinationList::DestinationList (InputDeviceInstance& i, const juce::ValueTree& v)
    : ValueTreeObjectList<Destination> (v), instance (i)
{
    rebuildObjects();
}

InputDeviceInstance::DestinationList::~DestinationList()
{
    freeObjects();
}

bool InputDeviceInstance::DestinationList::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (IDs::INPUTDEVICEDESTINATION);
}

InputDeviceInstance::Destination* InputDeviceInstance::DestinationList::createNewObject (const juce::ValueTree& v)
{
    switch (instance.owner.getDeviceType())
    {
        case InputDevice::waveInput:
        case InputDevice::trackWaveInput:       return new WaveInputDestination (instance, v);
        case InputDevice::physicalMidiInput:
        case InputDevice::trackMidiInput:       return new MidiInputDestination (instance, v);
        case InputDevice::virtualMidiInput:     return new VirtualMidiInputDestination (instance, v);
    }

    return new Destination (instance, v);
}

void InputDeviceInstance::DestinationList::deleteObject (Destination* d)
{
    delete d;
}

//==============================================================================
InputDeviceInstance::InputDeviceInstance (InputDevice& d, EditPlaybackContext& c)
    : state (c.edit.getEditInputDevices().getInstanceStateForInputDevice (d)),
      owner (d), context (c), edit (c.edit),
      destinations (*this, state)
{
    trackInputUpdater.setFunction ([this] { updateTrackInput(); });
    destinationChangeUpdater.setFunction ([this] { handleChangedDestinations(); });
    state.addListener (this);
}

InputDeviceInstance::~InputDeviceInstance()
{
    state.removeListener (this);
    trackInputUpdater.cancelPendingUpdate();
    destinationChangeUpdater.cancelPendingUpdate();
    masterReference.clear();
}

juce::String InputDeviceInstance::getRecordingActiveMessage()
{
    return TRANS ("Can't change tracks whilst recording is active");
}

//==============================================================================
bool InputDeviceInstance::isLivePlayEnabled (const Track& t) const
{
    if (! t.isAudioTrack())
        return false;

    const auto& dests = destinations.getObjects();
    const auto first = std::find_if (dests.begin(), dests.end(), [&] (auto* d) { return d->targetID == t.itemID; });

    if (first == dests.end())
        return false;

    switch (owner.getMonitorMode())
    {
        case InputDevice::MonitorMode::off:         return false;
        case InputDevice::MonitorMode::on:          return true;
        case InputDevice::MonitorMode::automatic:   break;
    }

    return isRecordingEnabled (t.itemID);
}

bool InputDeviceInstance::isRecordingActive() const
{
    for (auto* d : destinations.getObjects())
        if (d->recordEnabled.get())
            return true;

    return false;
}

bool InputDeviceInstance::isRecordingEnabled (EditItemID target) const
{
    for (auto* d : destinations.getObjects())
        if (d->targetID == target)
            return d->recordEnabled.get();

    return false;
}

//==============================================================================
tl::expected<InputDeviceInstance::Destination*, juce::String>
InputDeviceInstance::setTarget (EditItemID target, bool move, juce::UndoManager* um, std::optional<int> index)
{
    if (findTrackForID (edit, target) == nullptr && findClipSlotForID (edit, target) == nullptr)
        return static_cast<Destination*> (nullptr);

    if (isRecording())
        return tl::unexpected (getRecordingActiveMessage());

    if (owner.isTrackInputDevice() || move)
    {
        for (auto t : getTargets())
            (void) removeTarget (t, um);
    }
    else
    {
        (void) removeTarget (target, um);
    }

    juce::ValueTree dest (IDs::INPUTDEVICEDESTINATION);
    dest.setProperty (IDs::targetID, target.toVar(), nullptr);

    if (index.has_value())
        dest.setProperty (IDs::targetIndex, *index, nullptr);

    state.appendChild (dest, um);
    trackInputUpdater.triggerAsyncUpdate();

    const auto& dests = destinations.getObjects();
    return dests.isEmpty() ? nullptr : dests.getLast();
}

juce::Result InputDeviceInstance::removeTarget (EditItemID target, juce::UndoManager* um)
{
    if (isRecording())
        return juce::Result::fail (getRecordingActiveMessage());

    for (int i = destinations.getObjects().size(); --i >= 0;)
        if (auto* d = destinations.getObjects()[i]; d != nullptr && d->targetID == target)
            state.removeChild (d->state, um);

    return juce::Result::ok();
}

juce::Result InputDeviceInstance::removeAllTargets (juce::UndoManager* um)
{
    if (isRecording())
        return juce::Result::fail (getRecordingActiveMessage());

    for (auto t : getTargets())
        (void) removeTarget (t, um);

    return juce::Result::ok();
}

juce::Array<EditItemID> InputDeviceInstance::getTargets()
{
    if (trackInputUpdater.isUpdatePending())
    {
        // The check may drop this instance (its state leaves the edit).
        const juce::WeakReference<InputDeviceInstance> self (this);
        trackInputUpdater.handleUpdateNowIfNeeded();

        if (self == nullptr)
            return {};
    }

    juce::Array<EditItemID> targets;

    if (! owner.isEnabled())
        return targets;

    for (auto* d : destinations.getObjects())
        if (d->targetID.isValid())
            targets.add (d->targetID);

    return targets;
}

juce::Array<std::pair<AudioTrack*, int>> InputDeviceInstance::getTargetTracks() const
{
    juce::Array<std::pair<AudioTrack*, int>> tracks;

    for (auto* d : destinations.getObjects())
        if (auto* at = dynamic_cast<AudioTrack*> (findTrackForID (edit, d->targetID)))
            tracks.add ({ at, d->targetIndex });

    return tracks;
}

void InputDeviceInstance::setRecordingEnabled (EditItemID target, bool arm)
{
    for (auto* d : destinations.getObjects())
    {
        if (d->targetID != target)
            continue;

        if (d->recordEnabled.get() != arm || ! d->state.hasProperty (IDs::armed))
            d->state.setProperty (IDs::armed, arm, &edit.getUndoManager());
    }
}

ClipSlot* InputDeviceInstance::findFreeClipSlot (Track& track)
{
    auto* at = dynamic_cast<AudioTrack*> (&track);

    if (at == nullptr)
        return nullptr;

    for (auto* slot : at->getClipSlotList().getClipSlots())
        if (slot->getClip() == nullptr)
            return slot;

    edit.getSceneList().ensureNumberOfScenes (getNumScenes (edit) + 1);
    return at->getClipSlotList().getClipSlots().getLast();
}

//==============================================================================
void InputDeviceInstance::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& id)
{
    if (v.getParent() != state)
        return;

    if (id == IDs::armed || id == IDs::targetID)
    {
        if (id == IDs::targetID)
            targetsChanged = true;

        noteTargetChanged (EditItemID::fromProperty (v, IDs::targetID), id == IDs::targetID);
    }
}

void InputDeviceInstance::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == state && child.hasType (IDs::INPUTDEVICEDESTINATION))
    {
        targetsChanged = true;
        noteTargetChanged (EditItemID::fromProperty (child, IDs::targetID), true);
    }
}

void InputDeviceInstance::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == state && child.hasType (IDs::INPUTDEVICEDESTINATION))
    {
        targetsChanged = true;
        noteTargetChanged (EditItemID::fromProperty (child, IDs::targetID), true);
    }
}

void InputDeviceInstance::noteTargetChanged (EditItemID target, bool targetItselfChanged)
{
    if (targetItselfChanged)
        if (auto* t = findTrackForID (edit, target))
            t->changed();

    changedTargets.push_back (target);
    destinationChangeUpdater.triggerAsyncUpdate();
}

void InputDeviceInstance::updateTrackInput()
{
    if (! owner.isTrackInputDevice())
        return;

    owner.setEnabled (! destinations.getObjects().isEmpty());

    if (! owner.isEnabled())
    {
        // A track input that feeds nothing leaves no trace in the edit. Removing the
        // state may delete this instance, so nothing is touched afterwards.
        auto s = state;

        if (auto parent = s.getParent(); parent.isValid())
            parent.removeChild (s, nullptr);
    }
}

void InputDeviceInstance::handleChangedDestinations()
{
    const juce::WeakReference<InputDeviceInstance> self (this);
    bool needsRestart = false;

    if (destinations.getObjects().isEmpty())
    {
        edit.restartPlayback();
    }
    else
    {
        const auto dests = destinations.getObjects();

        for (auto* d : dests)
        {
            if (std::find (changedTargets.begin(), changedTargets.end(), d->targetID) == changedTargets.end())
                continue;

            auto* track = findTrackForID (edit, d->targetID);

            if (track == nullptr)
                continue;

            double position = 0.0;

            if (auto* npc = context.getNodePlaybackContext(); npc != nullptr && npc->getSampleRate() > 0.0)
                position = static_cast<double> (npc->playHead.getPosition()) / npc->getSampleRate();
            else
                position = context.transport.getPosition().inSeconds();

            auto loop1 = context.transport.loopPoint1.get(), loop2 = context.transport.loopPoint2.get();

            StopRequest request;
            request.targets.add (d->targetID);
            request.unloopedEndTime = TimePosition::fromSeconds (position);
            request.isLooping = context.transport.looping.get();
            request.loopRange = TimeRange (std::min (loop1, loop2), std::max (loop1, loop2));

            prepareToStopRecording (request.targets);
            const auto applied = applyRecording (request);

            if (self == nullptr)
                return;

            const bool madeClips = applied.has_value() && ! applied->isEmpty();
            const auto livePlay = isLivePlayEnabled (*track);

            if (targetsChanged || (! madeClips && livePlay != wasLivePlayActive))
                needsRestart = true;

            wasLivePlayActive = livePlay;

            // Arming a destination while the transport records starts a take at once;
            // that is the punch-in of the recording layer, which is wired to this
            // point once it exists.
        }
    }

    if (needsRestart)
        edit.restartPlayback();

    changedTargets.clear();
    targetsChanged = false;
}

} // namespace quorvalen::engine
