#include "engine/timestretch/StreamingResampler.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    // The filter reaches this many zero crossings of the sinc to each side.
    constexpr int zeroCrossings = 12;
    constexpr int tablePointsPerCrossing = 512;
    constexpr double kaiserBeta = 8.0;

    // Where the pass band ends, as a fraction of the lower of the two Nyquist
    // frequencies; the rest is the transition band.
    constexpr double passBand = 0.95;

    // The windowed sinc from 0 to zeroCrossings, one extra point for interpolation.
    const std::vector<float>& getKernelTable()
    {
        static const std::vector<float> table = []
        {
            constexpr int size = zeroCrossings * tablePointsPerCrossing + 2;
            std::vector<float> t ((size_t) size, 0.0f);
            const auto norm = std::cyl_bessel_i (0.0, kaiserBeta);

            for (int i = 0; i < size - 1; ++i)
            {
                const auto x = i / (double) tablePointsPerCrossing;
                const auto r = x / zeroCrossings;
                const auto window = r < 1.0 ? std::cyl_bessel_i (0.0, kaiserBeta * std::sqrt (1.0 - r * r)) / norm : 0.0;
                const auto sinc = i == 0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
                t[(size_t) i] = (float) (sinc * window);
            }

            return t;
        }();

        return table;
    }

    double cutoffForSpeed (double speed) noexcept
    {
        return passBand * std::min (1.0, 1.0 / speed);
    }

    int halfWidthForCutoff (double cutoff) noexcept
    {
        return (int) std::ceil (zeroCrossings / cutoff) + 1;
    }
}

void StreamingResampler::prepare (int channels, int maxInputFramesPerCall, double newMinSpeed, double newMaxSpeed)
{
    getKernelTable();

    numChannels = std::max (1, channels);
    maxInputPerCall = std::max (1, maxInputFramesPerCall);
    minSpeed = std::max (1.0e-3, std::min (newMinSpeed, 1.0));
    maxSpeed = std::max (1.0, newMaxSpeed);
    maxHalfWidth = halfWidthForCutoff (cutoffForSpeed (maxSpeed));

    // Kept history before the read position, the look-ahead after it, one call's input.
    capacity = maxInputPerCall + 2 * maxHalfWidth + (int) std::ceil (maxSpeed) + 8;
    maxOutputPerCall = (int) std::ceil ((maxInputPerCall + maxHalfWidth + 2) / minSpeed) + 2;

    history.setSize (numChannels, capacity);
    weights.assign ((size_t) (2 * maxHalfWidth), 0.0f);
    speed = 1.0;
    cutoff = cutoffForSpeed (speed);
    halfWidth = halfWidthForCutoff (cutoff);
    reset();
}

void StreamingResampler::reset() noexcept
{
    // Silence before the stream, so that the first output frame can sit on the first
    // input frame.
    history.clear();
    numStored = maxHalfWidth;
    readPos = maxHalfWidth;
}

void StreamingResampler::setSpeed (double newSpeed) noexcept
{
    if (! std::isfinite (newSpeed))
        return;

    speed = juce::jlimit (minSpeed, maxSpeed, newSpeed);
    cutoff = cutoffForSpeed (speed);
    halfWidth = halfWidthForCutoff (cutoff);
}

int StreamingResampler::computeWeights (double frac) noexcept
{
    const auto& table = getKernelTable();
    const auto tableLimit = (double) (zeroCrossings * tablePointsPerCrossing);
    const auto scale = cutoff * tablePointsPerCrossing;
    const auto num = 2 * halfWidth;
    auto sum = 0.0f;

    for (int k = 0; k < num; ++k)
    {
        const auto x = std::abs ((k - halfWidth + 1) - frac) * scale;
        auto w = 0.0f;

        if (x < tableLimit)
        {
            const auto i = (int) x;
            const auto f = (float) (x - i);
            w = table[(size_t) i] + f * (table[(size_t) i + 1] - table[(size_t) i]);
        }

        weights[(size_t) k] = w;
        sum += w;
    }

    // Unity gain at DC whatever the position between frames.
    if (sum != 0.0f)
        juce::FloatVectorOperations::multiply (weights.data(), 1.0f / sum, num);

    return num;
}

int StreamingResampler::process (const float* const* in, int numInputFrames, float* const* out) noexcept
{
    if (numChannels == 0)
        return 0;

    jassert (numInputFrames <= maxInputPerCall);
    numInputFrames = juce::jlimit (0, std::min (maxInputPerCall, capacity - numStored), numInputFrames);

    for (int ch = 0; ch < numChannels; ++ch)
        history.copyFrom (ch, numStored, in[ch], numInputFrames);

    numStored += numInputFrames;

    int produced = 0;

    while (produced < maxOutputPerCall)
    {
        const auto base = (int) readPos;

        if (base + halfWidth >= numStored)
            break;

        const auto frac = readPos - base;

        if (frac == 0.0 && speed == 1.0)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][produced] = history.getSample (ch, base);
        }
        else
        {
            const auto num = computeWeights (frac);
            const auto first = base - halfWidth + 1;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* src = history.getReadPointer (ch, first);
                auto sum = 0.0f;

                for (int k = 0; k < num; ++k)
                    sum += src[k] * weights[(size_t) k];

                out[ch][produced] = sum;
            }
        }

        ++produced;
        readPos += speed;
    }

    discardConsumedInput();
    return produced;
}

void StreamingResampler::discardConsumedInput() noexcept
{
    // Keep the widest filter's reach behind the read position.
    const auto drop = std::min (numStored, (int) readPos - maxHalfWidth);

    if (drop <= 0)
        return;

    const auto remaining = numStored - drop;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = history.getWritePointer (ch);
        std::memmove (data, data + drop, (size_t) remaining * sizeof (float));
    }

    numStored = remaining;
    readPos -= drop;
}

} // namespace quorvalen::engine
