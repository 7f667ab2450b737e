#pragma once

#include "engine/playback/devices/OutputDevice.h"
#include "engine/playback/devices/WaveDeviceDescription.h"

namespace quorvalen::engine
{

class Edit;
class EditPlaybackContext;

//==============================================================================
/** An output channel or stereo pair of the audio device. The device manager makes
    one per mono channel or pair each time the audio device changes; its enabled
    state lives in the device manager's channel choices, while its own two flags are
    kept in the "waveout" settings under its name. */
class WaveOutputDevice : public OutputDevice
{
public:
    static constexpr const char* typeName = "Wave Audio Output";

    WaveOutputDevice (Engine&, const WaveDeviceSpec&);
    ~WaveOutputDevice() override;

    /** Switches the device's channels on or off in the device manager's enabled
        output channels, which rebuilds the device list when a bit changed. */
    void setEnabled (bool) override;

    /** The audio device is opened by the device manager: nothing to do here. */
    juce::String openDevice() override   { return {}; }
    void closeDevice() override          {}

    const std::vector<DeviceChannel>& getChannels() const noexcept   { return deviceChannels; }
    const juce::AudioChannelSet& getChannelSet() const noexcept      { return channelSet; }
    bool isStereoPair() const noexcept                               { return deviceChannels.size() == 2; }

    /** The index of the left (or only) channel, and of the right one (-1 for mono). */
    int getLeftChannel() const noexcept     { return deviceChannels.empty() ? -1 : deviceChannels[0].indexInDevice; }
    int getRightChannel() const noexcept    { return deviceChannels.size() > 1 ? deviceChannels[1].indexInDevice : -1; }

    /** Stored flags, shown and edited on the device's property panel; playback does
        not act on them. */
    bool isDitheringEnabled() const noexcept     { return dithering; }
    bool isReversed() const noexcept             { return reversed; }
    void setDitheringEnabled (bool);
    void setReversed (bool);

    /** Re-reads the two flags from the settings ("false" when nothing is stored). */
    void loadSettings();
    void saveSettings();

private:
    const std::vector<DeviceChannel> deviceChannels;
    const juce::AudioChannelSet channelSet;
    bool dithering = false, reversed = false;

    JUCE_DECLARE_NON_COPYABLE (WaveOutputDevice)
};

//==============================================================================
/** A wave output's per-playback-context part: its two-channel buffer, sized by the
    context before playback. */
class WaveOutputDeviceInstance : public OutputDeviceInstance
{
public:
    WaveOutputDeviceInstance (WaveOutputDevice&, EditPlaybackContext&, Edit&);
    ~WaveOutputDeviceInstance() override;

    WaveOutputDevice& device;
    EditPlaybackContext& context;
    Edit& edit;

    juce::AudioBuffer<float> buffer { 2, 0 };
};

} // namespace quorvalen::engine
