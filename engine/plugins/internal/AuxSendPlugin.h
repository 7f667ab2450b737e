#pragma once

#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

class Track;

//==============================================================================
/**
    Copies the signal at its place in a track's chain, scaled by its send level,
    onto a numbered aux bus; the aux returns of that bus add it to their chains.

    The plug-in holds the settings only: the edit's graph puts a send node in its
    place, which passes its input on unchanged and reads the gain from here on
    every block (getSendGain). Buses are counted from 0 and shown from 1; their
    names live in the edit, so every send and return of a bus shows the same one.

    The send level is a fader position (0 dB at 0.7408182, +6 dB at 1).
*/
class AuxSendPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AuxSendPlugin>;

    static inline const char* xmlTypeName = "auxsend";

    explicit AuxSendPlugin (PluginCreationInfo);
    ~AuxSendPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    //==============================================================================
    juce::String getSelectableDescription() override    { return TRANS ("Aux Send Plugin"); }
    juce::String getName() const override;
    juce::String getPluginType() override               { return xmlTypeName; }
    juce::String getShortName (int) override;

    void initialise (const PluginInitialisationInfo&) override;
    void initialiseWithoutStopping (const PluginInitialisationInfo&) override;
    void deinitialise() override                        {}
    void applyToBuffer (const PluginRenderContext&) override {}

    int getNumOutputChannelsGivenInputs (int numInputs) override  { return juce::jmin (numInputs, 2); }
    bool acceptsAudioInput() override                   { return true; }
    bool allowedOnClips() override                      { return false; }
    bool allowedInRacks() override                      { return false; }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    //==============================================================================
    /** The bus's name in the edit, or "Bus #n". */
    juce::String getBusName() const;

    /** "Bus #n" for bus n - 1, whatever the edit calls it. */
    static juce::String getDefaultBusName (int busIndex);

    /** "Bus #1" ... "Bus #count", each followed by " (name)" when the edit names it. */
    static juce::StringArray getBusNames (const Edit&, int numBuses);

    //==============================================================================
    /** Moves the send level to a level in decibels (notifying, marking the plug-in
        changed); nothing happens when the level is already there. */
    void setSendLevelDb (float dB);
    float getSendLevelDb() const;

    /** Mutes (remembering the level) or restores the level of the last mute. */
    void setMute (bool shouldMute);

    /** The linear gain the send applies: the send level, negated while the phase is
        inverted. Audio thread. */
    float getSendGain() const noexcept;

    /** The track whose chain held the send at the last initialisation, or null. */
    juce::ReferenceCountedObjectPtr<Track> getOwnerTrackFound() const;

    //==============================================================================
    juce::CachedValue<int> busNumber;
    juce::CachedValue<float> sendLevelPosition;
    juce::CachedValue<core::AtomicWrapper<bool>> invertPhase;
    juce::CachedValue<float> lastVolumeBeforeMuteDb;

    AutomatableParameter::Ptr gainLevel;

    /** The send level of a new send: 0 dB. */
    static constexpr float defaultSendPosition = 0.7408182f;

private:
    juce::CriticalSection ownerTrackLock;
    juce::ReferenceCountedObjectPtr<Track> ownerTrack;

    void findOwnerTrack();
    void setSendPosition (float position);

    JUCE_DECLARE_NON_COPYABLE (AuxSendPlugin)
};

} // namespace quorvalen::engine
