#pragma once

#include "engine/plugins/Plugin.h"
#include "engine/playback/LevelMeasurer.h"

#include <atomic>

namespace quorvalen::engine
{

/**
    Measures the level at its place in a plug-in chain for the meters of the user
    interface, and, while it sits on a track of the edit a control surface shows,
    sends the track's left and right levels to the surfaces every 20 ms. Audio and
    MIDI pass through unchanged.
*/
class LevelMeterPlugin : public Plugin,
                         private juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LevelMeterPlugin>;

    static inline const char* xmlTypeName = "level";

    explicit LevelMeterPlugin (PluginCreationInfo);
    ~LevelMeterPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return TRANS ("Level Meter Plugin"); }
    juce::String getName() const override               { return TRANS ("Level Meter"); }
    juce::String getPluginType() override               { return xmlTypeName; }
    juce::String getShortName (int) override            { return TRANS ("Meter"); }
    juce::String getTooltipText() override              { return TRANS ("Level meter plugin") + "$levelmeterplugin"; }

    void initialise (const PluginInitialisationInfo&) override;
    void initialiseWithoutStopping (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const PluginRenderContext&) override;

    int getNumOutputChannelsGivenInputs (int numInputs) override  { return std::min (numInputs, 2); }
    bool allowsDisabling() override                     { return false; }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    /** The control-surface channel: the index of the meter's track in the edit, or -1. */
    int getControlSurfaceChannel() const noexcept        { return controlSurfaceChannel; }

    LevelMeasurer measurer;
    juce::CachedValue<bool> showMidi;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

private:
    /** "showMidi" as the audio thread reads it. */
    std::atomic<bool> showMidiForAudio { false };

    /** Reads the levels the surfaces are sent. */
    LevelMeasurer::Client surfaceLevels;
    int controlSurfaceChannel = -1;

    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (LevelMeterPlugin)
};

} // namespace quorvalen::engine
