#pragma once

#include "engine/plugins/internal/VolumeAndPanPlugin.h"

namespace quorvalen::engine
{

/** The VCA fader's parameter: a fader position with the volume parameter's texts. */
class VcaAutomatableParameter : public VolAutomatableParameter
{
public:
    using VolAutomatableParameter::VolAutomatableParameter;
};

//==============================================================================
/**
    A VCA fader. On a folder track its level moves the volume of every audio track
    inside the folder: their volume-and-pan plug-ins ask the folder for the VCA
    level each block. The plug-in itself processes nothing.

    A folder holds at most one; it never goes on a clip, into a rack or onto an
    audio track.
*/
class VCAPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VCAPlugin>;

    static inline const char* xmlTypeName = "vca";

    explicit VCAPlugin (PluginCreationInfo);
    ~VCAPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return getName(); }
    juce::String getName() const override               { return TRANS ("VCA"); }
    juce::String getPluginType() override               { return xmlTypeName; }

    void initialise (const PluginInitialisationInfo&) override {}
    void deinitialise() override                        {}
    void applyToBuffer (const PluginRenderContext&) override {}

    bool allowedOnClips() override                      { return false; }
    bool allowedInRacks() override                      { return false; }
    bool allowedOnFolderTracks() override               { return true; }

    /** Only on a folder that also holds a plug-in other than VCA and text plug-ins. */
    bool isMovable() const override;

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    /** Mutes the VCA (remembering its level) or brings back the level of the last mute. */
    void toggleMute();

    /** The VCA's level in decibels (-100 at position 0). */
    float getVcaDb() const;

    juce::CachedValue<float> volumeValue;
    AutomatableParameter::Ptr volParam;

private:
    float lastVolumeBeforeMuteDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (VCAPlugin)
};

} // namespace quorvalen::engine
