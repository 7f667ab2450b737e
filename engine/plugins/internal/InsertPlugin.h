#pragma once

#include "engine/plugins/Plugin.h"

#include <atomic>

namespace quorvalen::engine
{

//==============================================================================
/**
    A hardware insert: the chain's signal at this point leaves through an output
    device (the send) and comes back through an input device (the return).

    The plug-in holds the device names, works out whether each names an audio or a
    MIDI device and reports the round trip's latency; the edit's graph moves the
    signal through insert nodes in its place.
*/
class InsertPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<InsertPlugin>;

    static inline const char* xmlTypeName = "insert";

    /** What kind of device a send or return name stands for. */
    enum DeviceType
    {
        noDevice = 0,
        audioDevice = 1,
        midiDevice = 2
    };

    explicit InsertPlugin (PluginCreationInfo);
    ~InsertPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return TRANS ("Insert Plugin"); }

    /** The user's name for the insert, or "Insert Plugin". */
    juce::String getName() const override;
    juce::String getPluginType() override               { return xmlTypeName; }
    juce::String getShortName (int) override            { return TRANS ("Insert"); }

    void initialise (const PluginInitialisationInfo&) override;
    void initialiseWithoutStopping (const PluginInitialisationInfo&) override;
    void deinitialise() override                        {}

    /** No audio work here: the graph's insert nodes carry the signal. */
    void applyToBuffer (const PluginRenderContext&) override {}

    void getChannelNames (juce::StringArray*, juce::StringArray*) override {}
    bool acceptsAudioInput() override                   { return true; }
    bool acceptsMidiInput() override                    { return true; }
    double getLatencyInSeconds() override               { return latencySeconds.load(); }
    bool allowedOnClips() override                      { return false; }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    //==============================================================================
    /** Works out the send and return device types from the device names, refreshes
        the property panels that show the plug-in and marks it changed. */
    void updateDeviceTypes();

    DeviceType getSendDeviceType() const noexcept       { return sendDeviceType; }
    DeviceType getReturnDeviceType() const noexcept     { return returnDeviceType; }
    int getLatencyNumSamples() const noexcept           { return latencySamples.load(); }

    /** The devices an insert can use, with display names (the alias where there is
        one) and which list positions are audio and which MIDI devices. */
    struct DeviceList
    {
        juce::StringArray names, displayNames;
        juce::BigInteger hasAudio, hasMidi;
    };

    /** The enabled input devices: audio inputs first, then MIDI inputs. */
    static DeviceList getPossibleInputDeviceNames (Engine&);

    /** The enabled output devices: audio outputs first, then the MIDI outputs that
        no control surface has taken. */
    static DeviceList getPossibleOutputDeviceNames (Engine&);

    juce::CachedValue<juce::String> name, outputDevice, inputDevice;
    juce::CachedValue<double> manualAdjustMs;

private:
    DeviceType sendDeviceType = noDevice, returnDeviceType = noDevice;
    std::atomic<int> latencySamples { 0 };
    std::atomic<double> latencySeconds { 0.0 };

    void updateLatency (double sampleRate);
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (InsertPlugin)
};

} // namespace quorvalen::engine
