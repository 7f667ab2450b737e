#include "engine/model/tracks/AudioTrack.h"

#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/playback/devices/MidiOutputDevice.h"
#include "engine/playback/devices/OutputDevice.h"
#include "engine/playback/devices/InputDevice.h"
#include "engine/playback/devices/EditInputDevices.h"
#include "engine/utilities/UIBehaviour.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"
#include "engine/plugins/effects/EqualiserPlugin.h"
#include "engine/plugins/internal/AuxSendPlugin.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

#include <optional>
#include <set>

namespace quorvalen::engine
{

namespace
{
    /** True for "Track 12", "Track " and the translated prefix with digits after
        the sixth character; the skipped length is always that of "Track ". */
    bool hasDefaultTrackNameForm (const juce::String& name)
    {
        const bool prefixMatches = name.startsWith ("Track ") || name.startsWith (TRANS ("Track") + " ");
        return prefixMatches && name.substring (6).containsOnly ("0123456789");
    }
}

AudioTrack::AudioTrack (Edit& e, const juce::ValueTree& v)
    : ClipTrack (e, v, true)
{
    mute.referTo (state, IDs::mute, nullptr, false);
    solo.referTo (state, IDs::solo, nullptr, false);
    soloIsolate.referTo (state, IDs::soloIsolate, nullptr, false);
    compGroup.referTo (state, IDs::compGroup, &edit.getUndoManager(), -1);
    ghostTracks.referTo (state, IDs::ghostTracks, nullptr);
    midiNoteMap.referTo (state, IDs::midiNoteMap, nullptr);
    maxInputs.referTo (state, IDs::maxInputs, nullptr, 1);

    updateMidiNoteNames();

    createOwnInputDevices();
    output = std::make_unique<TrackOutput> (*this);

    resetMidiViewIfOutOfRange();

    asyncCaller.addFunction (updateAutoCrossfadesAsyncID, [this]
    {
        for (auto* c : getClips())
            if (auto* audioClip = dynamic_cast<AudioClipBase*> (c); audioClip != nullptr && audioClip->autoCrossfade.get())
                audioClip->updateAutoCrossfadesAsync (false);
    });
}

AudioTrack::~AudioTrack()
{
    stopTimer();
    asyncCaller.cancelAll();
    releaseOwnInputDevices();
    notifyListenersOfDeletion();
    releaseClips();
    clipSlotList.reset();
    trackMuter.reset();
    midiInputDevice.reset();
    waveInputDevice.reset();
    output.reset();
}

void AudioTrack::createOwnInputDevices()
{
    callBlocking ([this]
    {
        waveInputDevice = InputDevice::createTrackInputDevice (*this, InputDevice::trackWaveInput);
        midiInputDevice = InputDevice::createTrackInputDevice (*this, InputDevice::trackMidiInput);

        const auto inputDevices = edit.state.getChildWithName (IDs::INPUTDEVICES);

        for (auto* d : { waveInputDevice.get(), midiInputDevice.get() })
            if (d != nullptr)
                d->setEnabled (EditInputDevices::findInputDeviceState (inputDevices, *d).isValid());
    });
}

void AudioTrack::releaseOwnInputDevices()
{
    const auto anyEnabled = (waveInputDevice != nullptr && waveInputDevice->isEnabled())
                              || (midiInputDevice != nullptr && midiInputDevice->isEnabled());

    // No graph may use the devices while they and their destinations go.
    if (anyEnabled)
        if (auto* tc = edit.getTransport())
            tc->freePlaybackContext();

    // An instance made for a device that was never enabled must not outlive it.
    // The edit's entries of the devices go at the clean-up after the track's removal.
    if (auto* tc = edit.getTransport())
        if (auto* context = tc->getCurrentPlaybackContext())
            for (auto* d : { waveInputDevice.get(), midiInputDevice.get() })
                if (d != nullptr && context->getInputFor (d) != nullptr)
                    context->removeInstanceForDevice (*d);
}

void AudioTrack::setMaxInputCount (int count)
{
    for (auto* instance : edit.getEditInputDevices().getDevicesForTargetTrack (*this))
    {
        if (instance->isRecording())
        {
            edit.engine.getUIBehaviour().showBubbleMessageForEdit (TRANS ("Can't change tracks whilst recording is active"));
            return;
        }
    }

    if (maxInputs.get() != count || ! state.hasProperty (IDs::maxInputs))
        maxInputs = count;
}

bool AudioTrack::hasArmedInput() const
{
    if (auto* tc = edit.getTransport())
        if (auto* context = tc->getCurrentPlaybackContext())
            for (auto* instance : context->getAllInputs())
                if (instance->isRecordingEnabled (itemID) && instance->getTargets().contains (itemID))
                    return true;

    return false;
}

bool AudioTrack::hasAnyInputsRecording() const
{
    if (auto* tc = edit.getTransport())
        if (auto* context = tc->getCurrentPlaybackContext())
            for (auto* instance : context->getAllInputs())
                if (instance->isRecording (itemID))
                    return true;

    return false;
}

void AudioTrack::initialise()
{
    QUORVALEN_CRASH_TRACER_NAMED ("initialise");

    ClipTrack::initialise();

    if (! edit.isStillLoading())
        getClipSlotList().ensureNumberOfSlots (getNumScenes (edit));

    output->initialise();
    updateOwnInputAliases();

    if (output->outputDeviceName.get().isEmpty() && output->getDestinationTrack() == nullptr)
        output->outputDeviceName = TrackOutput::defaultAudioOutputName;
}

juce::String AudioTrack::getSelectableDescription()
{
    return getNameWithTrackNumber();
}

juce::String AudioTrack::getNameWithTrackNumber() const
{
    auto result = getDefaultName();
    const auto current = getName();

    if (! current.startsWith (TRANS ("Track") + " "))
        result << " (" << current << ")";

    return result;
}

juce::String AudioTrack::getName() const
{
    auto stored = Track::getName();
    return stored.isNotEmpty() ? stored : getDefaultName();
}

juce::String AudioTrack::getDefaultName() const
{
    return TRANS ("Track") + " " + juce::String (getAudioTrackNumber());
}

int AudioTrack::getAudioTrackNumber() const
{
    return getNumberAmong ([] (const Track& t) { return t.isAudioTrack(); });
}

void AudioTrack::updateDefaultName()
{
    if (hasDefaultTrackNameForm (name.get()))
    {
        name.resetToDefault();
        changed();
    }

    updateOwnInputAliases();
}

void AudioTrack::updateOwnInputAliases()
{
    // The inputs through which other tracks record this one show the track's name.
    for (auto* d : { waveInputDevice.get(), midiInputDevice.get() })
        if (d != nullptr)
            d->setAlias (getName());
}

//==============================================================================
void AudioTrack::setMute (bool b)           { mute = b; }
void AudioTrack::setSolo (bool b)           { solo = b; }
void AudioTrack::setSoloIsolate (bool b)    { soloIsolate = b; }

bool AudioTrack::isMuted (bool includeIndirect) const
{
    if (mute.get())
        return true;

    if (! includeIndirect)
        return false;

    if (auto* folder = getParentFolderTrack())
        return folder->isMuted (true);

    // The chain is walked with a visited set so that a looped routing still ends.
    for (auto* dest : output->getDestinationChain())
    {
        if (dest->mute.get())
            return true;

        if (auto* folder = dest->getParentFolderTrack())
            return folder->isMuted (true);
    }

    return false;
}

bool AudioTrack::isSoloOrIsolate (SwitchKind kind, bool includeIndirect) const
{
    const auto ownFlag = [kind] (const AudioTrack& t)
    {
        return kind == SwitchKind::solo ? t.solo.get() : t.soloIsolate.get();
    };

    const auto folderFlag = [kind] (const Track& t, bool indirect)
    {
        return kind == SwitchKind::solo ? t.isSolo (indirect) : t.isSoloIsolate (indirect);
    };

    if (ownFlag (*this))
        return true;

    if (! includeIndirect)
        return false;

    for (auto* f = getParentFolderTrack(); f != nullptr; f = f->getParentFolderTrack())
        if (folderFlag (*f, false))
            return true;

    if (isPartOfSubmix())
        return false;

    // Each destination in turn answers as its own indirect query would; the chain
    // holds every track once, so a looped routing still ends.
    for (auto* dest : output->getDestinationChain())
    {
        if (ownFlag (*dest))
            return true;

        for (auto* f = dest->getParentFolderTrack(); f != nullptr; f = f->getParentFolderTrack())
            if (folderFlag (*f, false))
                return true;

        if (dest->isPartOfSubmix())
            return false;
    }

    return false;
}

bool AudioTrack::isSolo (bool includeIndirect) const          { return isSoloOrIsolate (SwitchKind::solo, includeIndirect); }
bool AudioTrack::isSoloIsolate (bool includeIndirect) const   { return isSoloOrIsolate (SwitchKind::soloIsolate, includeIndirect); }

bool AudioTrack::isAudibleInMix (bool anyTrackSoloed) const
{
    if (anyTrackSoloed)
    {
        for (auto* input : getInputTracks())
            if (input->isSolo (true))
                return true;

        if (! isSolo (true) && ! isSoloIsolate (true))
            return false;
    }

    return ! isMuted (true);
}

juce::Array<Track*> AudioTrack::getInputTracks() const
{
    juce::Array<Track*> result;

    for (auto* at : getAudioTracks (edit))
        if (at != this && ! at->isPartOfSubmix() && at->getOutput().feedsInto (this))
            result.add (at);

    for (auto* folder : getTracksOfType<FolderTrack> (edit, true))
        if (! folder->isPartOfSubmix())
            if (auto* out = folder->getSubmixOutput())
                if (out->feedsInto (this))
                    result.add (folder);

    return result;
}

bool AudioTrack::hasTracksFeedingIn() const
{
    for (auto* at : getAudioTracks (edit))
        if (at != this && at->getOutput().feedsInto (this))
            return true;

    return false;
}

//==============================================================================
namespace
{
    bool playsDirectlyToDevice (const TrackOutput& output, bool midi)
    {
        auto* d = output.getOutputDevice (false);
        return d != nullptr && d->isMidi() == midi;
    }

    /** The plug-ins of the track's own chain (not those of its clips). */
    Plugin::Array ownChain (const Track& t)     { return t.Track::getAllPlugins(); }

    bool allLetAudioThrough (const Track& t)
    {
        for (auto* p : ownChain (t))
            if (! p->letsAudioThrough())
                return false;

        return true;
    }

    bool anySoundsWithoutAudioInput (const Track& t)
    {
        for (auto* p : ownChain (t))
            if (p->soundsWithoutAudioInput())
                return true;

        return false;
    }

    bool isMidiAudible (const AudioTrack& track, std::set<const AudioTrack*>& visited)
    {
        if (! visited.insert (&track).second)
            return false;

        auto& output = track.getOutput();

        if (playsDirectlyToDevice (output, true))
            return true;

        if (auto* dest = output.getDestinationTrack(); dest != nullptr && isMidiAudible (*dest, visited))
            return true;

        if (anySoundsWithoutAudioInput (track))
            return outputReachesAudioDevice (output);

        if (track.isPartOfSubmix())
            for (auto* folder = track.getParentFolderTrack(); folder != nullptr; folder = folder->getParentFolderTrack())
                if (anySoundsWithoutAudioInput (*folder))
                    return outputReachesAudioDevice (output);

        return false;
    }

    juce::String getWarningForClips (const AudioTrack& track, const juce::Array<Clip*>& clips)
    {
        bool hasWave = false, hasMidi = false;

        for (auto* c : clips)
        {
            hasWave = hasWave || c->type == TrackItem::Type::wave;
            hasMidi = hasMidi || c->type == TrackItem::Type::midi || c->type == TrackItem::Type::step;

            if (hasWave && hasMidi)
                break;
        }

        const auto destinationHint = TRANS ("To change a track's destination, select the track and use its destination list.");

        if (hasMidi && ! track.isMidiAudible())
            return TRANS ("This track contains MIDI-generating clips which may be inaudible as it doesn't output to a MIDI device or a plugin synthesiser.")
                    + "\n\n" + destinationHint;

        if (! hasWave)
            return {};

        if (outputReachesAudioDevice (track.getOutput()))
            return allLetAudioThrough (track) ? juce::String()
                                              : TRANS ("This track contains wave clips which may be inaudible as the audio will be blocked by some of the track's plugins.");

        return TRANS ("This track contains wave clips which may be inaudible as it doesn't output to an audio device.")
                + "\n\n" + destinationHint;
    }
}

bool outputReachesAudioDevice (const TrackOutput& output)
{
    if (playsDirectlyToDevice (output, false))
        return true;

    // Down the chain to the first output that plays straight into an audio device:
    // every track passed on the way must let the audio through.
    const auto chain = output.getDestinationChain();

    for (auto* t : chain)
    {
        if (! allLetAudioThrough (*t))
            return false;

        if (playsDirectlyToDevice (t->getOutput(), false))
            return true;
    }

    return false;
}

bool outputCanPlayMidi (const TrackOutput& output)
{
    if (playsDirectlyToDevice (output, true))
        return true;

    if (auto* dest = output.getDestinationTrack())
        return dest->isMidiAudible();

    return false;
}

bool AudioTrack::isMidiAudible() const
{
    std::set<const AudioTrack*> visited;
    return engine::isMidiAudible (*this, visited);
}

juce::String AudioTrack::getInaudibleClipWarning() const
{
    return getWarningForClips (*this, getClips());
}

juce::String AudioTrack::getInaudibleSlotClipWarning() const
{
    if (clipSlotList == nullptr)
        return {};

    juce::Array<Clip*> clips;

    for (auto* slot : clipSlotList->getClipSlots())
        if (auto* c = slot->getClip())
            clips.add (c);

    return getWarningForClips (*this, clips);
}

//==============================================================================
ClipSlotList& AudioTrack::getClipSlotList()
{
    if (clipSlotList == nullptr)
    {
        auto slots = state.getChildWithName (IDs::CLIPSLOTS);

        if (! slots.isValid())
        {
            // Placed where the clip list's sort keeps it: after the other unlisted
            // children, before automation tracks, clips and plug-ins.
            slots = juce::ValueTree (IDs::CLIPSLOTS);
            int index = 0;

            while (index < state.getNumChildren() && compareClipOwnerChildren (state.getChild (index), slots) <= 0)
                ++index;

            state.addChild (slots, index, &edit.getUndoManager());
        }

        clipSlotList = std::make_unique<ClipSlotList> (slots, *this);
    }

    return *clipSlotList;
}

//==============================================================================
namespace
{
    int channelIndex (juce::uint8 channel)
    {
        return channel == 0 ? 0 : juce::jmin (16, (int) channel) - 1;
    }

    juce::MidiMessage noteOn (juce::uint8 channel, int note, int velocity)
    {
        return juce::MidiMessage ((juce::uint8) (0x90 + channelIndex (channel)), (juce::uint8) (note & 0x7f),
                                  (juce::uint8) juce::jmin (127, velocity), 0.0);
    }

    juce::MidiMessage noteOff (juce::uint8 channel, int note)
    {
        return juce::MidiMessage ((juce::uint8) (0x80 + channelIndex (channel)), (juce::uint8) (note & 0x7f),
                                  (juce::uint8) 0, 0.0);
    }
}

void AudioTrack::addListener (Listener* l)
{
    if (listeners == nullptr || listeners->isEmpty())
        edit.restartPlayback();

    if (listeners == nullptr)
        listeners = std::make_unique<juce::ListenerList<Listener>>();

    if (l != nullptr)
        listeners->add (l);
}

void AudioTrack::removeListener (Listener* l)
{
    if (listeners != nullptr)
        listeners->remove (l);
}

void AudioTrack::injectLiveMidiMessage (const juce::MidiMessage& message, int sourceID)
{
    const juce::MidiMessage copy (message);
    bool handled = false;

    if (listeners != nullptr)
        listeners->call ([&] (Listener& l) { l.injectLiveMidiMessage (*this, copy, sourceID, handled); });

    if (! handled)
        edit.warnOfWastedMidiMessages (nullptr, this);
}

void AudioTrack::stopHeldGuideNotes (juce::uint8 channel)
{
    auto held = std::move (currentGuideNotes);
    currentGuideNotes = {};

    for (auto note : held)
        injectLiveMidiMessage (noteOff (channel, note), 0);
}

void AudioTrack::playGuideNote (int note, juce::uint8 channel, juce::uint8 velocity,
                                bool stopOthersFirst, bool forceNote, bool autoRelease)
{
    if (stopOthersFirst)
        stopHeldGuideNotes (channel);

    if (note < 0)
        return;

    if (! forceNote && ! edit.engine.getEngineBehaviour().shouldPlayMidiGuideNotes())
        return;

    note = juce::jmin (127, note);

    if (! currentGuideNotes.contains (note))
    {
        currentGuideNotes.add (note);
        injectLiveMidiMessage (noteOn (channel, note, velocity), 0);
    }

    if (autoRelease)
        startTimer (100);
}

void AudioTrack::playGuideNotes (const juce::Array<int>& notes, juce::uint8 channel,
                                 const juce::Array<int>& velocities, bool stopOthersFirst)
{
    if (stopOthersFirst)
        stopHeldGuideNotes (channel);

    if (notes.size() > 7 || notes.isEmpty() || ! edit.engine.getEngineBehaviour().shouldPlayMidiGuideNotes())
        return;

    for (int i = 0; i < notes.size(); ++i)
    {
        const int note = juce::jlimit (0, 127, notes[i]);

        if (currentGuideNotes.contains (note))
            continue;

        currentGuideNotes.add (note);
        injectLiveMidiMessage (noteOn (channel, note, (juce::uint8) velocities[i]), 0);
    }
}

void AudioTrack::turnOffGuideNotes (juce::uint8 channel)
{
    stopHeldGuideNotes (channel);
}

//==============================================================================
void AudioTrack::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    // Muting a MIDI clip leaves its sounding notes hanging unless they are switched off.
    if (property == IDs::mute && v.hasType (IDs::MIDICLIP) && v.isAChildOf (state)
         && (bool) v.getProperty (IDs::mute, false) && trackMuter == nullptr
         && ! (bool) v.getProperty (IDs::processMidiWhenMuted, false))
        trackMuter = std::make_unique<TrackMuter> (*this);

    // A clip that moved or changed length may now overlap other clips.
    if ((property == IDs::start || property == IDs::length) && Clip::isClipState (v.getType()) && v.isAChildOf (state))
        asyncCaller.updateAsync (updateAutoCrossfadesAsyncID);

    if (v == state && property == IDs::compGroup)
    {
        compGroup.forceUpdateOfCachedValue();
        changed();
        edit.restartPlayback();
    }

    // A new input limit starts again from no inputs (refused, with its message,
    // while one of them records).
    if (v == state && property == IDs::maxInputs)
    {
        maxInputs.forceUpdateOfCachedValue();
        edit.getEditInputDevices().clearAllInputs (*this, &edit.getUndoManager());
    }

    if (v == state && property == IDs::ghostTracks)
    {
        // An emptied list is not kept as an empty attribute.
        ghostTracks.forceUpdateOfCachedValue();

        if (state.hasProperty (IDs::ghostTracks) && EditItemID::parseStringList (ghostTracks.get()).isEmpty())
            ghostTracks.resetToDefault();

        changed();
    }

    if (v == state && property == IDs::midiNoteMap)
    {
        midiNoteMap.forceUpdateOfCachedValue();
        updateMidiNoteNames();
    }

    ClipTrack::valueTreePropertyChanged (v, property);

    if (v == state && property == IDs::name)
    {
        name.forceUpdateOfCachedValue();
        updateOwnInputAliases();
    }
}

void AudioTrack::TrackMuter::handleAsyncUpdate()
{
    auto& track = owner;

    for (int channel = 1; channel <= 16; ++channel)
        track.injectLiveMidiMessage (juce::MidiMessage::allNotesOff (channel), 0);

    track.trackMuter.reset();   // deletes this
}

//==============================================================================
namespace
{
    /** The track and the audio tracks it feeds, in order, each once: routing read
        from a file may loop. */
    juce::Array<const AudioTrack*> destinationChain (const AudioTrack& track)
    {
        juce::Array<const AudioTrack*> chain;

        for (auto* t = &track; t != nullptr && ! chain.contains (t); t = t->getOutput().getDestinationTrack())
            chain.add (t);

        return chain;
    }

    /** Asks the plug-ins of a list in order; the first that names the item wins. */
    template <typename Ask>
    std::optional<juce::String> askPlugins (const PluginList& list, Ask&& ask)
    {
        juce::String name;

        for (auto* p : list.getPlugins())
            if (ask (*p, name))
                return name;

        return std::nullopt;
    }
}

std::optional<juce::String> AudioTrack::findNameFromPlugins (const std::function<bool (Plugin&, juce::String&)>& ask,
                                                             const std::function<std::optional<juce::String> (const AudioTrack&)>& beforePlugins,
                                                             const AudioTrack*& lastTrack) const
{
    // Each track of the chain answers from its own plug-ins (or, for note names, its
    // note-name map); the last one asks the master plug-ins before its own device.
    const auto chain = destinationChain (*this);

    for (auto* t : chain)
    {
        if (beforePlugins != nullptr)
            if (auto name = beforePlugins (*t))
                return name;

        if (auto name = askPlugins (t->pluginList, ask))
            return name;
    }

    lastTrack = chain.getLast();
    return askPlugins (edit.getMasterPluginList(), ask);
}

MidiOutputDevice* AudioTrack::getMidiOutputDeviceAtEndOfChain (bool followTrackRouting) const
{
    return dynamic_cast<MidiOutputDevice*> (destinationChain (*this).getLast()->getOutput().getOutputDevice (followTrackRouting));
}

juce::String AudioTrack::getNameForMidiNoteNumber (int note, int midiChannel, bool preferSharp) const
{
    const AudioTrack* last = this;

    // A track with its own note-name map names its notes from that map alone.
    const auto fromNoteMap = [note] (const AudioTrack& t) -> std::optional<juce::String>
    {
        if (t.midiNoteNames.empty())
            return std::nullopt;

        auto found = t.midiNoteNames.find (note);
        return found != t.midiNoteNames.end() ? found->second : juce::String();
    };

    if (auto name = findNameFromPlugins ([&] (Plugin& p, juce::String& n) { return p.findNameForMidiNote (note, midiChannel, n); },
                                         fromNoteMap, last))
        return *name;

    if (auto* device = dynamic_cast<MidiOutputDevice*> (last->output->getOutputDevice (true)))
        return device->getNameForMidiNoteNumber (note, midiChannel, preferSharp);

    if (midiChannel == 10)
        return (note >= 35 && note <= 81) ? juce::String (juce::MidiMessage::getRhythmInstrumentName (note)) : juce::String();

    return juce::MidiMessage::getMidiNoteName (note, preferSharp, true, edit.engine.getEngineBehaviour().getMiddleCOctave());
}

juce::String AudioTrack::getNameForProgramNumber (int programNumber, int bank) const
{
    const AudioTrack* last = this;

    if (auto name = findNameFromPlugins ([&] (Plugin& p, juce::String& n) { return p.findNameForProgram (programNumber, bank, n); },
                                         nullptr, last))
        return *name;

    // The device's program-name set, by name; a name that matches no stored set gives
    // General MIDI.
    if (auto* device = dynamic_cast<MidiOutputDevice*> (last->output->getOutputDevice (false)))
    {
        auto& programs = edit.engine.getMidiProgramManager();
        return programs.getProgramName (programs.findSetNumber (device->getProgramNameSet()), bank, programNumber);
    }

    return (programNumber >= 0 && programNumber <= 127) ? juce::String (juce::MidiMessage::getGMInstrumentName (programNumber))
                                                       : juce::String();
}

juce::String AudioTrack::getNameForBankNumber (int bank) const
{
    const AudioTrack* last = this;

    if (auto name = findNameFromPlugins ([&] (Plugin& p, juce::String& n) { return p.findNameForBank (bank, n); },
                                         nullptr, last))
        return *name;

    auto& programs = edit.engine.getMidiProgramManager();

    if (auto* device = dynamic_cast<MidiOutputDevice*> (last->output->getOutputDevice (false)))
        return programs.getBankName (programs.findSetNumber (device->getProgramNameSet()), bank);

    return programs.getBankName (0, bank);
}

bool AudioTrack::isProgramNumberingZeroBased() const
{
    if (auto* device = getMidiOutputDeviceAtEndOfChain (false))
    {
        auto& programs = edit.engine.getMidiProgramManager();

        if (const auto set = programs.findSetNumber (device->getProgramNameSet()); set > 0)
            return programs.isZeroBased (set);
    }

    return false;
}

int AudioTrack::getBankIdForIndex (int bankIndex) const
{
    if (auto* device = getMidiOutputDeviceAtEndOfChain (false))
    {
        auto& programs = edit.engine.getMidiProgramManager();

        if (const auto set = programs.findSetNumber (device->getProgramNameSet()); set > 0)
            return programs.getBankID (set, bankIndex);
    }

    return bankIndex;
}

void AudioTrack::timerCallback()
{
    stopTimer();
    auto held = std::move (currentGuideNotes);
    currentGuideNotes = {};

    for (juce::uint8 channel = 1; channel <= 16; ++channel)
        for (auto note : held)
            injectLiveMidiMessage (noteOff (channel, note), 0);
}

//==============================================================================
VolumeAndPanPlugin* AudioTrack::getVolumePlugin() const
{
    VolumeAndPanPlugin* last = nullptr;

    for (auto* p : pluginList.getPlugins())
        if (auto* v = dynamic_cast<VolumeAndPanPlugin*> (p))
            last = v;

    return last;
}

EqualiserPlugin* AudioTrack::getEqualiserPlugin() const
{
    EqualiserPlugin* last = nullptr;

    for (auto* p : pluginList.getPlugins())
        if (auto* eq = dynamic_cast<EqualiserPlugin*> (p))
            last = eq;

    return last;
}

AuxSendPlugin* AudioTrack::getAuxSendPlugin (int busOrIndex, AuxSendLookup how) const
{
    if (how != AuxSendLookup::byBusNumber && how != AuxSendLookup::byPosition)
        return nullptr;

    int position = 0;

    for (auto* p : pluginList.getPlugins())
    {
        auto* send = dynamic_cast<AuxSendPlugin*> (p);

        if (send == nullptr)
            continue;

        if (how == AuxSendLookup::byBusNumber)
        {
            if (busOrIndex < 0 || send->busNumber.get() == busOrIndex)
                return send;
        }
        else if (position++ == busOrIndex)
        {
            return send;
        }
    }

    return nullptr;
}

bool AudioTrack::canContainPlugin (const Plugin* p) const
{
    if (p == nullptr)
        return true;

    if (p->state[IDs::type].toString() == "vca")
        return false;

    if (! isFreezePointPlugin (*p))
        return true;

    // A freeze point may move within its own track; a track holds at most one.
    if (getTrackContainingPlugin (edit, p) == this)
        return true;

    for (auto* existing : pluginList.getPlugins())
        if (isFreezePointPlugin (*existing))
            return false;

    return true;
}

//==============================================================================
bool AudioTrack::processesWhileMuted() const
{
    if (edit.engine.getEngineBehaviour().keepMutedTracksProcessing())
        return true;

    for (auto* plugin : engine::getAllPlugins (edit, false))
        if (plugin->sidechainSourceID.get() == itemID)
            return true;

    return false;
}

} // namespace quorvalen::engine
