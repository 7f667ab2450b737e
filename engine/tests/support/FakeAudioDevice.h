#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace quorvalen::engine::test
{

/** What a fake audio device offers; the device type reads it each time it makes a device. */
struct FakeDeviceConfig
{
    juce::StringArray inputNames { "In A", "In B" };
    juce::StringArray outputNames { "Out 1", "Out 2", "Out 3", "Out 4" };
    double sampleRate = 48000.0;
    int bufferSize = 256;
    int outputLatency = 0;

    /** The sizes the device offers; just bufferSize when empty. */
    juce::Array<int> availableBufferSizes;
};

/** An audio device that runs no thread: starting it tells the callback that it is about
    to start, and a test drives blocks itself. */
class FakeAudioIODevice : public juce::AudioIODevice
{
public:
    FakeAudioIODevice (const juce::String& typeName, const FakeDeviceConfig& c)
        : juce::AudioIODevice ("Fake Device", typeName), config (c) {}

    ~FakeAudioIODevice() override   { close(); }

    juce::StringArray getOutputChannelNames() override      { return config.outputNames; }
    juce::StringArray getInputChannelNames() override       { return config.inputNames; }
    juce::Array<double> getAvailableSampleRates() override  { return { config.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override
    {
        return config.availableBufferSizes.isEmpty() ? juce::Array<int> { config.bufferSize } : config.availableBufferSizes;
    }
    int getDefaultBufferSize() override                     { return config.bufferSize; }

    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int bufferSize) override
    {
        if (getAvailableBufferSizes().contains (bufferSize))
            config.bufferSize = bufferSize;

        activeIns = ins;
        activeIns.setRange (config.inputNames.size(), juce::jmax (0, activeIns.getHighestBit() + 1), false);
        activeOuts = outs;
        activeOuts.setRange (config.outputNames.size(), juce::jmax (0, activeOuts.getHighestBit() + 1), false);
        opened = true;
        return {};
    }

    void close() override                       { stop(); opened = false; }
    bool isOpen() override                      { return opened; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr && callback == nullptr)
        {
            callback = cb;
            callback->audioDeviceAboutToStart (this);
        }
    }

    void stop() override
    {
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }

    bool isPlaying() override                               { return callback != nullptr; }
    juce::String getLastError() override                    { return {}; }
    int getCurrentBufferSizeSamples() override              { return config.bufferSize; }
    double getCurrentSampleRate() override                  { return config.sampleRate; }
    int getCurrentBitDepth() override                       { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override  { return activeIns; }
    int getOutputLatencyInSamples() override                { return config.outputLatency; }
    int getInputLatencyInSamples() override                 { return 0; }

private:
    FakeDeviceConfig config;
    juce::BigInteger activeIns, activeOuts;
    juce::AudioIODeviceCallback* callback = nullptr;
    bool opened = false;
};

/** A device type with one fake device. */
class FakeAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioIODeviceType (FakeDeviceConfig& c, const juce::String& name = "Fake")
        : juce::AudioIODeviceType (name), config (c) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override      { return { "Fake Device" }; }
    int getDefaultDeviceIndex (bool) const override             { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override  { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override           { return false; }

    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new FakeAudioIODevice (getTypeName(), config);
    }

private:
    FakeDeviceConfig& config;
};

} // namespace quorvalen::engine::test
