#pragma once

#include "engine/playback/readers/AudioReader.h"

#include <vector>

namespace quorvalen::engine
{

/**
    The high-quality resampling stage: libsamplerate's sinc converters in callback
    mode, in chunks of 256 frames. Quality 3 is the best converter, 2 the medium
    one and any other value the fastest.

    The converter keeps its history across blocks; a positioning by 2 output
    samples or more moves the source and resets it.
*/
class HighQualityResamplerReader : public ResamplerReader
{
public:
    static constexpr int chunkSize = 256;
    static constexpr int maxChannels = 128;

    HighQualityResamplerReader (std::unique_ptr<core::AudioReader> source, double outputSampleRate, int quality);
    ~HighQualityResamplerReader() override;

    void setSpeedRatio (double r) override              { speedRatio = r; }
    void setGains (float l, float r) override           { gains[0] = l; gains[1] = r; }

    double getSampleRate() override                     { return outputSampleRate; }
    std::int64_t getPosition() override                 { return nearestSample (position); }
    void setPosition (std::int64_t) override;
    void setPosition (TimePosition) override;
    void reset() override                               {}
    bool readSamples (const vrik::buffer::BufferView&) override;

    bool hasConverter() const noexcept                  { return converter != nullptr; }

    const int numChannels;
    const double outputSampleRate;
    const double sourceSampleRate;
    const double ratio;

private:
    void* converter = nullptr;   // SRC_STATE
    juce::AudioBuffer<float> inputBuffer;
    std::vector<float> interleavedInput, interleavedOutput;
    double speedRatio = 1.0;
    double position = 0.0;
    float gains[2] { 1.0f, 1.0f };
    bool endOfSource = false;

    static long fillInput (void* callbackData, float** data);
    long readSourceChunk (float** data);
};

} // namespace quorvalen::engine
