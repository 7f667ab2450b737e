#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quorvalen::engine
{

/** A band-limited resampler for a stream of multi-channel audio whose speed may
    change between calls.

    The speed is the number of input frames consumed per output frame: above 1 the
    stream is shortened and its pitch raised, below 1 lengthened and lowered. Each
    output frame is a Kaiser-windowed sinc interpolation of the input around its
    position; when shortening, the filter's cut-off follows the speed so that content
    above the new Nyquist frequency is removed instead of folding back. At speed 1
    on whole-frame positions the input is passed through unchanged.

    The first output frame lies on the first input frame (the stream is primed with
    silence before it), so the resampler adds no delay; it only looks ahead by the
    filter's half-width, and those frames come out once more input (or silence at
    the end of the stream) follows.

    Everything is sized in prepare(); process() allocates nothing.
*/
class StreamingResampler
{
public:
    StreamingResampler() = default;

    /** Sizes the resampler for up to maxInputFramesPerCall input frames per call and
        speeds from minSpeed to maxSpeed, and resets it. */
    void prepare (int numChannels, int maxInputFramesPerCall, double minSpeed, double maxSpeed);

    /** Forgets all input and starts a new stream. */
    void reset() noexcept;

    /** Sets the speed for the frames produced from now on, clamped to the range given
        to prepare(). */
    void setSpeed (double newSpeed) noexcept;
    double getSpeed() const noexcept                    { return speed; }

    /** The most output frames one process() call can write; the caller's output
        blocks must have room for that many. */
    int getMaxOutputFramesPerCall() const noexcept     { return maxOutputPerCall; }

    /** Appends numInputFrames frames (at most the prepared maximum) and writes every
        output frame that the input now allows to out. Returns the frames written. */
    int process (const float* const* in, int numInputFrames, float* const* out) noexcept;

private:
    int computeWeights (double frac) noexcept;
    const float* getPhaseRow (int phase) noexcept;
    void discardConsumedInput() noexcept;

    int numChannels = 0, capacity = 0, maxInputPerCall = 0, maxOutputPerCall = 0, maxHalfWidth = 0;
    double minSpeed = 1.0, maxSpeed = 1.0, speed = 1.0, cutoff = 1.0;
    int halfWidth = 0;

    juce::AudioBuffer<float> history;
    int numStored = 0;      // frames held in history
    double readPos = 0.0;   // position of the next output frame in history

    std::vector<float> weights;

    // Filter weights for numPhases + 1 evenly spaced positions between two frames,
    // worked out on first use after each change of cut-off.
    static constexpr int numPhases = 512;
    std::vector<float> phaseRows;
    std::vector<std::uint32_t> phaseRowGeneration;
    std::uint32_t generation = 1;
};

} // namespace quorvalen::engine
