#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace quorvalen::engine
{

/** One channel of a wave device: its index on the audio device and its JUCE channel
    type (1 left, 2 right; a mono device's channel is left). */
struct DeviceChannel
{
    int indexInDevice = 0;
    int channelType = juce::AudioChannelSet::left;

    bool operator== (const DeviceChannel& o) const noexcept
    {
        return indexInDevice == o.indexInDevice && channelType == o.channelType;
    }

    bool operator!= (const DeviceChannel& o) const noexcept   { return ! operator== (o); }
};

/** The description of one wave device: a mono channel or a stereo pair of the audio
    device, with its display name and whether it is enabled. */
struct WaveDeviceSpec
{
    juce::String name;
    std::vector<DeviceChannel> channels;
    bool enabled = false;

    bool operator== (const WaveDeviceSpec& o) const
    {
        return name == o.name && enabled == o.enabled && channels == o.channels;
    }

    bool operator!= (const WaveDeviceSpec& o) const   { return ! operator== (o); }

    /** The channel set made of the channels' types. */
    juce::AudioChannelSet getChannelSet() const;
};

/** The channel choices that turn an audio device's channels into wave devices. */
struct WaveChannelChoices
{
    juce::BigInteger inputEnabled, outputEnabled;

    /** Bit p: output channels 2p and 2p+1 are two mono devices instead of one stereo pair. */
    juce::BigInteger outputMonoPairs;

    /** Bit p: input channels 2p and 2p+1 form one stereo device instead of two mono ones. */
    juce::BigInteger inputStereoPairs;
};

/** Groups the named channels of one direction of an audio device into wave devices:
    outputs are stereo pairs unless marked mono, inputs are mono unless marked stereo.
    A device of exactly two channels calls them "Input 1"/"Input 2" (or "Output 1"/
    "Output 2"), whatever the driver names them. */
std::vector<WaveDeviceSpec> buildWaveDeviceDescriptions (juce::StringArray channelNames, bool isInput,
                                                         const WaveChannelChoices&);

/** The name of a stereo pair made of two channel names: "Built-in (Left)" and
    "Built-in (Right)" give "Built-in (Left + Right)", "Input 1" and "Input 2" give
    "Input 1 + 2", anything else "A + B". */
juce::String getStereoPairName (const juce::String& left, const juce::String& right);

/** "0 (L), 1 (R)": each channel's index and abbreviated type, for log lines. */
juce::String describeChannelList (const std::vector<DeviceChannel>&);

} // namespace quorvalen::engine
