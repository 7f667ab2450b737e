#pragma once

#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/model/tracks/TrackOutput.h"
#include "engine/utilities/AsyncFunctionUtils.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class VolumeAndPanPlugin;
class InputDevice;
class EqualiserPlugin;
class AuxSendPlugin;
class MidiOutputDevice;

class MidiClip;

/** A track that plays clips and its own plug-in chain (node tag TRACK). It owns
    its output destination and its row of clip-launcher slots. */
class AudioTrack : public ClipTrack,
                   private juce::Timer
{
public:
    AudioTrack (Edit&, const juce::ValueTree&);
    ~AudioTrack() override;

    void initialise() override;
    bool isAudioTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** The stored name, or the default name when none is stored. */
    juce::String getName() const override;

    /** The translated "Track" and this track's audio-track number. */
    juce::String getDefaultName() const;

    /** The default name, then " (name)" unless the name starts with "Track ". */
    juce::String getNameWithTrackNumber() const;

    /** This track's 1-based place among the edit's audio tracks, depth-first. */
    int getAudioTrackNumber() const;

    /** Removes a stored name of the default form ("Track 12") so the generated one shows. */
    void updateDefaultName() override;

    TrackOutput& getOutput() const noexcept     { return *output; }

    /** Any plug-in but a VCA, and at most one freeze point. */
    bool canContainPlugin (const Plugin*) const override;

    /** The last volume-and-pan plug-in of the track's chain, or none. */
    VolumeAndPanPlugin* getVolumePlugin() const;

    /** The last equaliser of the track's chain, or none. */
    EqualiserPlugin* getEqualiserPlugin() const;

    /** How getAuxSendPlugin reads its number. */
    enum class AuxSendLookup
    {
        byBusNumber = 0,    ///< the first send on that bus (any send for a negative bus)
        byPosition = 1      ///< the send at that position among the chain's sends
    };

    /** An aux send of the track's chain, found in chain order, or none. */
    AuxSendPlugin* getAuxSendPlugin (int busOrIndex, AuxSendLookup = AuxSendLookup::byBusNumber) const;

    //==============================================================================
    bool isMuted (bool includeIndirect) const override;
    bool isSolo (bool includeIndirect) const override;
    bool isSoloIsolate (bool includeIndirect) const override;
    void setMute (bool) override;
    void setSolo (bool) override;
    void setSoloIsolate (bool) override;
    bool isAudibleInMix (bool anyTrackSoloed) const override;

    /** True when the engine behaviour keeps muted tracks processing, or when a
        plug-in of the edit takes this track as its side-chain source. */
    bool processesWhileMuted() const override;

    /** The audio tracks (edit order) and submix folders (edit order) whose output
        chains reach this track. */
    juce::Array<Track*> getInputTracks() const override;

    /** True when another audio track's output chain reaches this track. */
    bool hasTracksFeedingIn() const;

    /** Whether the MIDI made by the track's clips can be heard: the output plays to
        a MIDI device, a destination track can sound it, or a synthesiser on the
        track (or on an enclosing submix folder) plays into an audio device. */
    bool isMidiAudible() const;

    /** Why the track's clips on the time line may not be heard, or empty. */
    juce::String getInaudibleClipWarning() const;

    /** The same for the clips in the track's launcher slots (empty when the slots
        have not been made). */
    juce::String getInaudibleSlotClipWarning() const;

    //==============================================================================
    /** The track's slots, made (with the CLIPSLOTS node when missing) on first use. */
    ClipSlotList& getClipSlotList();

    /** The slot list when it has been made, else none. */
    ClipSlotList* getClipSlotListIfExists() const noexcept  { return clipSlotList.get(); }

    //==============================================================================
    /** The track's own inputs, through which other tracks record its audio or its
        MIDI; none while no maker of track inputs is registered. Each is enabled
        exactly when the edit holds an entry for it. */
    InputDevice* getWaveInputDevice() const noexcept        { return waveInputDevice.get(); }
    InputDevice* getMidiInputDevice() const noexcept        { return midiInputDevice.get(); }

    /** True when an input of the edit's playback context feeds this track with an
        armed destination; false without a context. */
    bool hasArmedInput() const;

    /** Sets the input limit, unless an input feeding the track records (the user is
        told so); a changed limit removes the track from every input's destinations. */
    void setMaxInputCount (int);
    int getMaxNumOfInputs() const                   { return maxInputs.get(); }

    /** True when an input of the edit's playback context is recording into this track. */
    bool hasAnyInputsRecording() const;

    //==============================================================================
    /** A receiver of the MIDI pushed into the track (the playback graph's live-MIDI
        node). It sets `handled` when it takes the message. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void injectLiveMidiMessage (AudioTrack&, const juce::MidiMessage&, int sourceID, bool& handled) = 0;
    };

    /** Adds a receiver; the first one on an empty list asks for a graph rebuild. */
    void addListener (Listener*);
    void removeListener (Listener*);

    /** Hands the message to every receiver; one that nobody takes is reported to the
        edit's wasted-MIDI listeners. */
    void injectLiveMidiMessage (const juce::MidiMessage&, int sourceID);

    /** Sounds a guide note (released 100 ms after the last auto-released call). */
    void playGuideNote (int note, juce::uint8 channel, juce::uint8 velocity,
                        bool stopOthersFirst, bool forceNote, bool autoRelease);

    /** Sounds a chord of at most 7 guide notes. */
    void playGuideNotes (const juce::Array<int>& notes, juce::uint8 channel,
                         const juce::Array<int>& velocities, bool stopOthersFirst);

    /** Sends note-offs for the held guide notes on one channel and forgets them. */
    void turnOffGuideNotes (juce::uint8 channel);

    /** Releases every held guide note on all 16 channels. */
    void releaseGuideNotes()        { timerCallback(); }

    const juce::Array<int>& getCurrentGuideNotes() const noexcept   { return currentGuideNotes; }

    //==============================================================================
    /** The name of a note: from the track's note-name table when it has entries
        (empty for a note it lacks); else from the MIDI output device the track plays
        through (following track routing); else the General MIDI drum name on channel
        10 (notes 35 to 81, else empty) or the note name with octave on other channels. */
    juce::String getNameForMidiNoteNumber (int note, int midiChannel, bool preferSharp) const;

    /** The program's name in the program-name set of the track's own MIDI output
        device; without one, the General MIDI instrument name of a program from 0 to
        127, else empty. */
    juce::String getNameForProgramNumber (int programNumber, int bank) const;

    /** The bank's name in the program-name set of the track's own MIDI output device,
        or in the General MIDI set without one. */
    juce::String getNameForBankNumber (int bank) const;

    /** Whether the program set of the MIDI output device at the end of the track's
        routing numbers programs from zero (false without one). */
    bool isProgramNumberingZeroBased() const;

    /** The bank select ID of a bank index (0 to 15) in the program set of the MIDI
        output device at the end of the track's routing; the index itself without one. */
    int getBankIdForIndex (int bankIndex) const;

    // The three naming operations ask, in order, the plug-ins of the track, then the
    // same operation of the track it feeds (so a chain of routed tracks is followed to
    // its end), then the edit's master plug-ins, and only then the MIDI output device
    // and the General MIDI names.

    /** True while the all-notes-off that follows muting a MIDI clip is pending. */
    bool hasPendingTrackMuter() const noexcept      { return trackMuter != nullptr; }

    //==============================================================================
    // The track's MIDI settings: note names, the MIDI editor's vertical view, ghost
    // tracks, and the merging of recorded MIDI into the track's clips.

    /** Rebuilds the note-name table from the midiNoteMap text: one "number name"
        entry per line, "//" lines are comments, a repeated number keeps the last. */
    void updateMidiNoteNames();

    /** The parsed note-name table; when it holds anything it alone names notes. */
    const std::map<int, juce::String>& getMidiNoteNames() const noexcept   { return midiNoteNames; }

    /** Centres a view of the midiEditorOctaves setting (default 3 octaves) in the
        128-note range and removes the stored view so that it reads as that default. */
    void resetMidiVerticalView();

    /** The stored MIDI editor view (midiVProp, midiVOffset), or the defaults of the
        last reset when none is stored. */
    double getMidiViewProportion() const;
    double getMidiViewOffset() const;

    double getMidiViewProportionDefault() const noexcept    { return midiViewProportionDefault; }
    double getMidiViewOffsetDefault() const noexcept        { return midiViewOffsetDefault; }

    /** Adds a track to or removes it from this track's ghost list (no undo). */
    void setGhostTrack (AudioTrack*, bool isGhost);

    /** The ghost tracks that exist and are audio tracks, in list order. */
    juce::Array<AudioTrack*> getGhostTracks() const;

    /** Merges recorded events into the given MIDI clip, or else into the first MIDI
        clip of the track that overlaps the recording (event times plus startTime).
        Returns false, leaving the events with the caller, when there is none. */
    bool mergeRecordedMidi (const juce::MidiMessageSequence&, MidiClip*, int mergeMode, double startTime);

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

public:

    juce::CachedValue<bool> mute, solo, soloIsolate;

    /** The index of the comp group the track belongs to, or -1. */
    juce::CachedValue<int> compGroup;

    /** Item IDs of the audio tracks shown with this one, as an ID list. */
    juce::CachedValue<juce::String> ghostTracks;

    /** How many inputs may feed the track (not undoable). */
    juce::CachedValue<int> maxInputs;

    /** The note-name map text. */
    juce::CachedValue<juce::String> midiNoteMap;

private:
    std::unique_ptr<InputDevice> waveInputDevice, midiInputDevice;
    std::unique_ptr<TrackOutput> output;
    std::unique_ptr<ClipSlotList> clipSlotList;
    std::unique_ptr<juce::ListenerList<Listener>> listeners;
    juce::Array<int> currentGuideNotes;
    std::map<int, juce::String> midiNoteNames;
    double midiViewProportionDefault = 0.0, midiViewOffsetDefault = 0.0;

    void createOwnInputDevices();
    void releaseOwnInputDevices();
    void updateOwnInputAliases();

    /** Resets the MIDI editor view when the stored one is missing or out of range. */
    void resetMidiViewIfOutOfRange();

    /** Steps 1 to 3 of the naming operations: asks each track of the routing chain
        (first through beforePlugins, when given, then its plug-ins) and finally the
        master plug-ins; sets lastTrack to the chain's last track for the device step. */
    std::optional<juce::String> findNameFromPlugins (const std::function<bool (Plugin&, juce::String&)>& ask,
                                                     const std::function<std::optional<juce::String> (const AudioTrack&)>& beforePlugins,
                                                     const AudioTrack*& lastTrack) const;

    MidiOutputDevice* getMidiOutputDeviceAtEndOfChain (bool followTrackRouting) const;

    /** Sends All Notes Off on every channel once a MIDI clip of the track was muted. */
    struct TrackMuter : public juce::AsyncUpdater
    {
        explicit TrackMuter (AudioTrack& t) : owner (t)  { triggerAsyncUpdate(); }
        ~TrackMuter() override                          { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        AudioTrack& owner;
    };

    std::unique_ptr<TrackMuter> trackMuter;

    /** Id 1 refreshes the automatic crossfades of the track's audio clips, once per
        message-loop turn however many clips moved. */
    AsyncFunctionCaller asyncCaller;
    static constexpr int updateAutoCrossfadesAsyncID = 1;

    void timerCallback() override;
    void stopHeldGuideNotes (juce::uint8 channel);

    enum class SwitchKind { solo, soloIsolate };
    bool isSoloOrIsolate (SwitchKind, bool includeIndirect) const;

    JUCE_DECLARE_NON_COPYABLE (AudioTrack)
};

/** Whether audio from the output reaches an audio output device, directly or
    through destination tracks whose plug-ins all let audio through. */
bool outputReachesAudioDevice (const TrackOutput&);

/** Whether MIDI from the output reaches a MIDI output device or a track that can sound it. */
bool outputCanPlayMidi (const TrackOutput&);

} // namespace quorvalen::engine
