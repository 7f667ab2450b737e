#include "engine/model/tracks/TrackOutput.h"

#include "engine/playback/devices/DeviceManager.h"
#include "engine/control_surfaces/ExternalController.h"
#include "engine/control_surfaces/ExternalControllerManager.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

#include <set>

namespace quorvalen::engine
{

namespace
{
    juce::ValueTree getOrCreateDeviceState (AudioTrack& track)
    {
        auto* um = &track.edit.getUndoManager();
        auto outputs = track.state.getChildWithName (IDs::OUTPUTDEVICES);

        if (! outputs.isValid())
        {
            outputs = juce::ValueTree (IDs::OUTPUTDEVICES);
            track.state.appendChild (outputs, um);
        }

        auto device = outputs.getChildWithName (IDs::DEVICE);

        if (! device.isValid())
        {
            device = juce::ValueTree (IDs::DEVICE);
            outputs.appendChild (device, um);
        }

        return outputs;
    }

    /** The audio track whose ID is given, unless it is `self`. */
    AudioTrack* findOtherAudioTrack (const Edit& edit, EditItemID id, const AudioTrack& self)
    {
        if (id.isInvalid())
            return nullptr;

        auto* at = dynamic_cast<AudioTrack*> (findTrackForID (edit, id));
        return at == &self ? nullptr : at;
    }

    /** The number at the end of the text before the first "(" ("-" before the digits
        makes it negative; no digits give 0). */
    int readTrailingNumber (const juce::String& text)
    {
        auto head = text.upToFirstOccurrenceOf ("(", false, false).trim();
        int start = head.length();

        while (start > 0 && juce::CharacterFunctions::isDigit (head[start - 1]))
            --start;

        if (start == head.length())
            return 0;

        auto value = head.substring (start).getIntValue();
        return (start > 0 && head[start - 1] == '-') ? -value : value;
    }

    const juce::String trackDestinationPrefix ("track ");
}

//==============================================================================
TrackOutput::TrackOutput (AudioTrack& t)
    : owner (t), state (getOrCreateDeviceState (t))
{
    auto device = state.getChildWithName (IDs::DEVICE);
    outputDeviceName.referTo (device, IDs::name, &owner.edit.getUndoManager(), {});
    state.addListener (this);
}

TrackOutput::~TrackOutput()
{
    state.removeListener (this);
    masterReference.clear();
}

std::optional<int> TrackOutput::parseTrackDestinationNumber (const juce::String& text)
{
    if (! text.startsWith (trackDestinationPrefix))
        return std::nullopt;

    return readTrailingNumber (text);
}

juce::Array<AudioTrack*> TrackOutput::getDestinationChain() const
{
    juce::Array<AudioTrack*> chain;
    std::set<const AudioTrack*> visited { &owner };

    for (auto* next = getDestinationTrack(); next != nullptr; next = next->getOutput().getDestinationTrack())
    {
        if (! visited.insert (next).second)
            break;

        chain.add (next);
    }

    return chain;
}

void TrackOutput::initialise()
{
    auto& edit = owner.edit;

    // A routing change can change what every track further down the old chain hears.
    for (auto* t : getDestinationChain())
        t->setFrozen (false, FreezeKind::group);

    const auto oldDestination = destinationTrackID;
    destinationTrackID = {};

    if (auto number = parseTrackDestinationNumber (outputDeviceName.get()))
    {
        AudioTrack* candidate = nullptr;

        for (auto* at : getAudioTracks (edit))
        {
            if (at->getAudioTrackNumber() == *number)
            {
                candidate = at;
                break;
            }
        }

        if (candidate != nullptr)
        {
            const bool closesLoop = candidate == &owner
                                     || candidate->getOutput().getDestinationChain().contains (&owner);

            if (closesLoop)
            {
                edit.engine.getUIBehaviour().showWarningMessage (TRANS ("The output of \"XZZX\" would make a routing loop, so it has been disconnected")
                                                                     .replace ("XZZX", owner.getName()));
            }
            else
            {
                destinationTrackID = candidate->itemID;
            }
        }

        if (destinationTrackID == oldDestination)
            return;
    }

    edit.restartPlayback();
    owner.changed();
    owner.setFrozen (false, FreezeKind::group);
}

OutputDevice* TrackOutput::getOutputDevice (bool followTrackRouting) const
{
    const auto findOwn = [] (const TrackOutput& output) -> OutputDevice*
    {
        auto& dm = output.owner.edit.engine.getDeviceManager();
        const auto text = output.outputDeviceName.get();

        if (auto* d = dm.findOutputDeviceWithName (text))
            return d;

        return dm.findOutputDeviceForID (text);
    };

    auto* own = findOwn (*this);

    if (! followTrackRouting || (own != nullptr && own->isEnabled()))
        return own;

    // Down the chain, the first enabled device wins; without one, the last track's
    // own answer stands. The chain holds each track once, so a loop read from a file
    // cannot recurse.
    const auto chain = getDestinationChain();

    for (auto* t : chain)
        if (auto* d = findOwn (t->getOutput()); d != nullptr && d->isEnabled())
            return d;

    return chain.isEmpty() ? own : findOwn (chain.getLast()->getOutput());
}

void TrackOutput::getPossibleDestinations (const juce::Array<AudioTrack*>& tracks, juce::StringArray& names,
                                           juce::StringArray& descriptions, juce::BigInteger& audioFlags,
                                           juce::BigInteger& midiFlags)
{
    if (tracks.isEmpty())
        return;

    auto& engine = tracks.getFirst()->edit.engine;
    auto& dm = engine.getDeviceManager();

    audioFlags.setBit (names.size());
    names.add (DeviceManager::defaultAudioOutAlias);
    descriptions.add (DeviceManager::getDefaultAudioOutAlias (true));

    midiFlags.setBit (names.size());
    names.add (DeviceManager::defaultMidiOutAlias);
    descriptions.add (DeviceManager::getDefaultMidiOutAlias (true));

    const auto isUsedByControlSurface = [&engine] (const OutputDevice& d)
    {
        if (! engine.hasExternalControllerManager())
            return false;

        for (auto* c : engine.getExternalControllerManager().getControllers())
            for (int slot = 0; slot < c->getNumDevices(); ++slot)
                if (c->getMidiOutputName (slot) == d.getName())
                    return true;

        return false;
    };

    for (auto* d : dm.getOutputDevices())
    {
        if (! d->isEnabled() || (d->isMidi() && isUsedByControlSurface (*d)))
            continue;

        (d->isMidi() ? midiFlags : audioFlags).setBit (names.size());
        names.add (d->getName());
        descriptions.add (d->getAliasOrName());
    }
}

AudioTrack* TrackOutput::getDestinationTrack() const
{
    return findOtherAudioTrack (owner.edit, destinationTrackID, owner);
}

void TrackOutput::setOutputToTrack (AudioTrack* track)
{
    outputDeviceName = track != nullptr ? trackDestinationPrefix + juce::String (track->getAudioTrackNumber())
                                        : juce::String();
}

void TrackOutput::setOutputToDefaultDevice (bool midi)
{
    outputDeviceName = midi ? defaultMidiOutputName : defaultAudioOutputName;
}

void TrackOutput::refreshDestinationName()
{
    if (auto* dest = getDestinationTrack())
        setOutputToTrack (dest);
}

juce::String TrackOutput::getDestinationName() const
{
    if (auto* dest = getDestinationTrack())
        return dest->getDefaultName();

    return outputDeviceName.get();
}

juce::String TrackOutput::getDescriptiveOutputName() const
{
    if (auto* dest = getDestinationTrack())
    {
        const auto destName = dest->getName();
        const auto number = juce::String (dest->getAudioTrackNumber());

        if (destName.startsWithIgnoreCase (TRANS ("Track") + " "))
            return TRANS ("Feeds into track 123").replace ("123", number);

        return TRANS ("Feeds into track 123 (XZZX)").replace ("123", number).replace ("XZZX", destName);
    }

    return outputDeviceName.get();
}

bool TrackOutput::feedsInto (const AudioTrack* target) const
{
    return target != nullptr && getDestinationChain().contains (const_cast<AudioTrack*> (target));
}

bool TrackOutput::routesToDevice (const juce::String& deviceName, bool compareDefaultDevices) const
{
    if (auto* dest = getDestinationTrack())
        return deviceName.startsWithIgnoreCase (TRANS ("Track") + " ")
                && readTrailingNumber (deviceName) == dest->getAudioTrackNumber();

    const auto stored = outputDeviceName.get();

    if (stored == deviceName)
        return true;

    if (! compareDefaultDevices)
        return false;

    // A default alias on one side and the enabled device it stands for on the other.
    const auto matchesDefault = [&] (OutputDevice* device, const juce::String& alias)
    {
        return device != nullptr && device->isEnabled()
                && ((deviceName == alias && stored == device->getName())
                     || (deviceName == device->getName() && stored == alias));
    };

    auto& dm = owner.edit.engine.getDeviceManager();
    return matchesDefault (dm.getDefaultWaveOutDevice(), DeviceManager::getDefaultAudioOutAlias (false))
        || matchesDefault (dm.getDefaultMidiOutDevice(), DeviceManager::getDefaultMidiOutAlias (false));
}

void TrackOutput::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v.hasType (IDs::DEVICE) && property == IDs::name)
    {
        outputDeviceName.forceUpdateOfCachedValue();
        initialise();
    }
}

} // namespace quorvalen::engine
