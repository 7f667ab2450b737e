#pragma once

#include "core/EditTime.h"
#include "graph/utilities/Buffer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace quorvalen::core
{

/**
    One stage of a clip's chain of audio readers. Each stage pulls audio from the
    stage below it, does one job (read the file, loop, warp, stretch, resample,
    map edit time onto the clip) and hands blocks to the stage above.

    Positions are in samples at the stage's own rate, or in seconds on the stage's
    time line. readSamples() fills the view's frames (from its offset) with the
    next block and advances the position.

    Every stage is used from the one thread that processes its clip.
*/
class AudioReader
{
public:
    virtual ~AudioReader() = default;

    virtual int getNumChannels() = 0;
    virtual double getSampleRate() = 0;
    virtual std::int64_t getPosition() = 0;
    virtual void setPosition (std::int64_t samplePosition) = 0;
    virtual void setPosition (TimePosition) = 0;

    /** Forgets history kept across blocks, after a discontinuity. */
    virtual void reset() = 0;

    /** Fills the view with the next block; false when reading failed. */
    virtual bool readSamples (const vrik::buffer::BufferView&) = 0;
};

} // namespace quorvalen::core

namespace quorvalen::engine
{

/** Seconds to samples, rounding to the nearest integer with halves away from zero. */
inline std::int64_t secondsToNearestSample (double seconds, double sampleRate) noexcept
{
    const auto x = seconds * sampleRate;
    return static_cast<std::int64_t> (x >= 0.0 ? x + 0.5 : x - 0.5);
}

/** A sample count rounded the same way. */
inline std::int64_t nearestSample (double samples) noexcept
{
    return static_cast<std::int64_t> (samples >= 0.0 ? samples + 0.5 : samples - 0.5);
}

/** A juce::AudioBuffer that refers to a view's samples (from its offset) without
    copying. Up to 31 channels the buffer keeps its pointer list in fixed space. */
inline juce::AudioBuffer<float> wrapAsAudioBuffer (const vrik::buffer::BufferView& view) noexcept
{
    if (! view.hasStorage() || view.getNumChannels() == 0)
        return {};

    return juce::AudioBuffer<float> (view.channels, (int) view.getNumChannels(),
                                     (int) view.offset, (int) view.getNumFrames());
}

/** A view of the first numFrames frames of every channel of a buffer. */
inline vrik::buffer::BufferView viewOf (juce::AudioBuffer<float>& buffer, int startFrame, int numFrames) noexcept
{
    return { buffer.getArrayOfWritePointers(), (uint32_t) startFrame,
             { (uint32_t) buffer.getNumChannels(), (uint32_t) numFrames } };
}

//==============================================================================
/** A stage with one source below it. Every operation that a subclass does not
    override is forwarded to the source unchanged. */
class SingleInputAudioReader : public core::AudioReader
{
public:
    explicit SingleInputAudioReader (std::unique_ptr<core::AudioReader> s) : source (std::move (s)) {}

    int getNumChannels() override                       { return source->getNumChannels(); }
    double getSampleRate() override                     { return source->getSampleRate(); }
    std::int64_t getPosition() override                 { return source->getPosition(); }
    void setPosition (std::int64_t p) override          { source->setPosition (p); }
    void setPosition (TimePosition t) override          { source->setPosition (t); }
    void reset() override                               { source->reset(); }
    bool readSamples (const vrik::buffer::BufferView& v) override  { return source->readSamples (v); }

    std::unique_ptr<core::AudioReader> source;
};

/** A stage that changes speed and pitch without changing the sample rate. */
class TimeStretchReaderBase : public SingleInputAudioReader
{
public:
    using SingleInputAudioReader::SingleInputAudioReader;

    /** Source samples consumed per delivered sample (1 is normal speed). */
    virtual void setSpeedRatio (double) = 0;

    /** Pitch change in semitones. */
    virtual void setSemitones (double) = 0;
};

/** What the two stretch stages share: the fractional source position, speed and
    pitch. A positioning within 10 samples of the current position is ignored so
    that continuous playback keeps the engine's state; a larger one restarts the
    engine there. Unchanged speeds and pitches are not passed on. */
class PositionedStretchReader : public TimeStretchReaderBase
{
public:
    using TimeStretchReaderBase::TimeStretchReaderBase;

    static constexpr std::int64_t ignoredJump = 10;

    std::int64_t getPosition() override         { return nearestSample (position); }

    void setPosition (std::int64_t p) override
    {
        if (std::abs (p - getPosition()) <= ignoredJump)
            return;

        position = (double) p;
        source->setPosition (p);
        restartEngine();
    }

    void setPosition (TimePosition t) override  { setPosition (secondsToNearestSample (t.inSeconds(), source->getSampleRate())); }
    void reset() override                       {}

    void setSpeedRatio (double r) override
    {
        if (r != speedRatio)
        {
            speedRatio = r;
            sendParameters();
        }
    }

    void setSemitones (double s) override
    {
        if (s != semitones)
        {
            semitones = s;
            sendParameters();
        }
    }

    double getSpeedRatio() const noexcept       { return speedRatio; }
    double getSemitones() const noexcept        { return semitones; }

protected:
    double speedRatio = 1.0, semitones = 0.0;
    double position = 0.0;

    /** Empties the engine's buffers and hands it speed and pitch again. */
    virtual void restartEngine() = 0;

    /** Hands the engine 1 / speed ratio and the semitones. */
    virtual void sendParameters() = 0;
};

/** A stage that converts to the output rate and applies the left and right gains. */
class ResamplerReader : public SingleInputAudioReader
{
public:
    using SingleInputAudioReader::SingleInputAudioReader;

    /** Source samples consumed per delivered sample at the source rate (1 is normal speed). */
    virtual void setSpeedRatio (double) = 0;

    /** Gains for the delivered channels: even channels take the left, odd the right. */
    virtual void setGains (float left, float right) = 0;
};

} // namespace quorvalen::engine
