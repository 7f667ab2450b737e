#pragma once

#include "engine/model/edit/EditItemID.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace quorvalen::engine
{

class AudioTrack;
class OutputDevice;

//==============================================================================
/**
    Where an audio track's signal goes: an output device (named by its name or ID),
    one of the default-device aliases, or another audio track.

    The destination is the `name` attribute of the track's OUTPUTDEVICES/DEVICE
    node. A track destination is stored as "track " plus the other track's
    audio-track number and is resolved into that track's item ID whenever the text
    changes. Routing comes from files and can therefore describe loops: a route to
    the owner itself, or to a track whose own chain leads back to the owner, is
    refused (the destination stays unresolved) and reported once as a warning.
    Every walk along the chain keeps a visited set, so it ends even if a loop got in.

    Message thread only.
*/
class TrackOutput : private juce::ValueTree::Listener
{
public:
    explicit TrackOutput (AudioTrack& owner);
    ~TrackOutput() override;

    /** Resolves the stored text into the destination track's ID. */
    void initialise();

    /** The resolved destination audio track, or none (never the owner itself). */
    AudioTrack* getDestinationTrack() const;

    /** Stores "track " and the destination's audio-track number (empty for none). */
    void setOutputToTrack (AudioTrack*);

    /** Stores "(default MIDI output)" or "(default audio output)". */
    void setOutputToDefaultDevice (bool midi);

    /** Rewrites a track destination with the destination's current number. */
    void refreshDestinationName();

    /** The stored destination text. */
    juce::String getOutputName() const          { return outputDeviceName.get(); }

    /** The destination's short name: a destination track's default name, else the stored text. */
    juce::String getDestinationName() const;

    /** The destination as shown to the user. */
    juce::String getDescriptiveOutputName() const;

    /** True when the chain of destinations starting here reaches the given track. */
    bool feedsInto (const AudioTrack*) const;

    /** True when the destination is the named destination track, or the stored text
        is exactly the given device name; with compareDefaultDevices, also when one of
        the two is a default-output alias ("(default audio output)", "(default MIDI
        output)") and the other the name of the enabled device it stands for. */
    bool routesToDevice (const juce::String& deviceName, bool compareDefaultDevices = false) const;

    /** The output device named by the destination (by name, else as an ID or a
        default alias). Following track routing, a missing or disabled device gives
        way to the device of the first track down the chain that plays through an
        enabled one; when none does, the device found here (perhaps disabled) or none. */
    OutputDevice* getOutputDevice (bool followTrackRouting) const;

    /** The device destinations a routing menu may offer: the two default aliases,
        then every enabled output device in the device manager's order, leaving out
        MIDI outputs that a control surface uses. Names get the alias or device name,
        descriptions the translated alias or the device's alias (else its name); the
        entry's bit is set in the MIDI flags for a MIDI output, else in the audio
        flags. Nothing is added for an empty track list. */
    static void getPossibleDestinations (const juce::Array<AudioTrack*>&, juce::StringArray& names,
                                         juce::StringArray& descriptions, juce::BigInteger& audioFlags,
                                         juce::BigInteger& midiFlags);

    /** The audio tracks along the chain starting here, each at most once, in order. */
    juce::Array<AudioTrack*> getDestinationChain() const;

    AudioTrack& owner;
    juce::ValueTree state;
    juce::CachedValue<juce::String> outputDeviceName;

    /** The resolved destination track; invalid when the destination is no track. */
    EditItemID destinationTrackID;

    static constexpr const char* defaultAudioOutputName = "(default audio output)";
    static constexpr const char* defaultMidiOutputName  = "(default MIDI output)";

    /** The number a "track n (...)" destination names, or none when the text is no
        track destination. */
    static std::optional<int> parseTrackDestinationNumber (const juce::String&);

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackOutput)
    JUCE_DECLARE_NON_COPYABLE (TrackOutput)
};

} // namespace quorvalen::engine
