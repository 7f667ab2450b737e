#pragma once

#include "engine/plugins/Plugin.h"
#include "engine/utilities/AudioUtilities.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace quorvalen::engine
{

class AudioTrack;

//==============================================================================
/** A fader position parameter (0..1) whose texts are decibels ("+0.00 dB", "-INF dB"). */
class VolAutomatableParameter : public AutomatableParameter
{
public:
    VolAutomatableParameter (const juce::String& paramID, const juce::String& name,
                             AutomatableEditItem& owner, juce::NormalisableRange<float>);

    juce::String valueToString (float position) override;
    float stringToValue (const juce::String&) override;
};

/** A pan parameter (-1..1) whose texts are "Centre", "-0.500 Left", "+0.250 Right". */
class PanAutomatableParameter : public AutomatableParameter
{
public:
    PanAutomatableParameter (const juce::String& paramID, const juce::String& name,
                             AutomatableEditItem& owner, juce::NormalisableRange<float>);

    juce::String valueToString (float pan) override;
    float stringToValue (const juce::String&) override;
};

/** The edit's master volume: listed under its own name, without a track or plug-in prefix. */
class MasterVolParameter : public VolAutomatableParameter
{
public:
    using VolAutomatableParameter::VolAutomatableParameter;

    juce::String getFullName() override             { return getParameterName(); }
    juce::String getFullNameWithTrack() override    { return getParameterName(); }
};

/** The edit's master pan: listed under its own name, without a track or plug-in prefix. */
class MasterPanParameter : public PanAutomatableParameter
{
public:
    using PanAutomatableParameter::PanAutomatableParameter;

    juce::String getFullName() override             { return getParameterName(); }
    juce::String getFullNameWithTrack() override    { return getParameterName(); }
};

/** Mutes a fader-position parameter (0..1), remembering its level in the given
    variable, or, when it is already at -90 dB or below, brings it back to the
    remembered level (0 dB when that is below -100 dB). Each call makes two
    notifying changes, each capped at position 1, so that whoever watches the
    parameter sees the level leave (or reach) the remembered one before the jump. */
void toggleFaderParameterMute (AutomatableParameter&, float& lastVolumeBeforeMuteDb);

//==============================================================================
/**
    Sets the level and stereo position of a signal; can also invert its polarity,
    scale MIDI note velocities by the level, and follow the VCA faders of the folder
    tracks around its track.

    Every new audio track starts with one, and every edit owns one in its master
    role (created from the "PLUGIN" child of its "MASTERVOLUME" node), whose
    parameters are "master volume" and "master pan".

    The volume is a fader position (0 dB at 0.7408182, +6 dB at 1). Gains follow
    the position through 50 ms linear ramps, so that fader, pan, polarity and VCA
    moves do not click. Processing allocates nothing.
*/
class VolumeAndPanPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VolumeAndPanPlugin>;

    static inline const char* xmlTypeName = "volume";

    /** The fader position of 0 dB. */
    static constexpr float zeroDbPosition = 0.7408182f;

    VolumeAndPanPlugin (PluginCreationInfo, bool isMasterVolume = false);
    ~VolumeAndPanPlugin() override;

    /** A new "PLUGIN" node of this type, with its default state. */
    static juce::ValueTree create();

    //==============================================================================
    juce::String getSelectableDescription() override            { return getName(); }
    juce::String getName() const override                       { return TRANS ("Volume & Pan Plugin"); }
    juce::String getPluginType() override                       { return xmlTypeName; }
    juce::String getShortName (int) override                    { return "VolPan"; }

    void initialise (const PluginInitialisationInfo&) override;
    void initialiseWithoutStopping (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const PluginRenderContext&) override;

    bool measuresCpuUsage() override                            { return false; }
    int getNumOutputChannelsGivenInputs (int numInputs) override { return numInputs < 3 ? 2 : numInputs; }
    bool allowedInRacks() override                              { return ! isMasterVolume; }

    /** The master instance keeps its place: it cannot be dragged within a chain. */
    bool isMovable() const override                              { return ! isMasterVolume; }
    bool isMasterVolumePlugin() const noexcept                  { return isMasterVolume; }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    //==============================================================================
    /** Sets the volume parameter to the position of a level (at most +6 dB). */
    void setVolumeDb (float dB);
    float getVolumeDb() const;

    /** Sets the pan parameter; values within 0.005 of the centre snap to it. */
    void setPan (float pan);
    float getPan() const;

    void setApplyToMidi (bool);

    /** Mutes (remembering the level) or, when already silent, restores the level
        from before the last mute. Each call makes two parameter changes. */
    void toggleMute();

    /** The pan law in use: the stored one, or the process-wide default for -1. */
    PanLaw getPanLaw() const noexcept;

    //==============================================================================
    juce::CachedValue<float> volume, pan;
    juce::CachedValue<bool> applyToMidi, ignoreVca, polarity;
    juce::CachedValue<int> panLaw;

    AutomatableParameter::Ptr volParam, panParam;

    /** The law that "-1" in a plug-in's "panLaw" stands for; set by the application. */
    static std::atomic<int> defaultPanLaw;

private:
    static constexpr double rampSeconds = 0.05;

    float lastVolumeBeforeMuteDb = 0.0f;

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Ramp leftRamp, rightRamp, plainRamp;

    juce::SpinLock followedTrackLock;
    juce::ReferenceCountedObjectPtr<AudioTrack> followedTrack;

    // Mirrors of the cached flags that the audio thread reads.
    std::atomic<bool> applyToMidiFlag { false }, polarityFlag { false };
    std::atomic<int> panLawValue { 0 };

    const bool isMasterVolume;

    void updateFollowedTrack();
    void setFollowedTrack (juce::ReferenceCountedObjectPtr<AudioTrack>);
    float getVcaPositionOffset (TimePosition);
    void updateGains (bool updatePlainRamp, TimePosition);
    void refreshAudioFlags();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (VolumeAndPanPlugin)
};

} // namespace quorvalen::engine
