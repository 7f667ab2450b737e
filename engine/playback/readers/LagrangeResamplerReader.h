#pragma once

#include "engine/playback/readers/AudioReader.h"

#include <vector>

namespace quorvalen::engine
{

/**
    The cheap resampling stage: 4th-order Lagrange interpolation per channel from
    the source rate to the output rate, at the speed ratio it is given.

    It adds into the destination (callers hand it a cleared one), except for the
    first block after a reset, which primes the interpolators with two extra source
    frames, drops the output they produce and overwrites the destination. From then
    on every position handed to the source is shifted by those two frames.
*/
class LagrangeResamplerReader : public ResamplerReader
{
public:
    LagrangeResamplerReader (std::unique_ptr<core::AudioReader> source, double outputSampleRate);

    void setSpeedRatio (double r) override              { speedRatio = r; }
    void setGains (float l, float r) override           { gains[0] = l; gains[1] = r; }

    double getSampleRate() override                     { return outputSampleRate; }
    std::int64_t getPosition() override;
    void setPosition (std::int64_t) override;
    void setPosition (TimePosition) override;
    void reset() override;
    bool readSamples (const vrik::buffer::BufferView&) override;

    double getTimeOffset() const noexcept               { return timeOffset; }
    int getNumInterpolators() const noexcept            { return (int) interpolators.size(); }

    const double outputSampleRate;
    const double sourceSampleRate;
    const double ratio;

private:
    double speedRatio = 1.0;
    std::vector<juce::LagrangeInterpolator> interpolators;
    float gains[2] { 1.0f, 1.0f };
    double timeOffset = 0.0;
    bool needsPriming = true;

    bool readAndInterpolate (int numSourceFrames, const vrik::buffer::BufferView& dest);
};

} // namespace quorvalen::engine
