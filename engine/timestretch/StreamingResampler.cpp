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

    // Eight running sums, so that the products can be formed side by side.
    float dotProduct (const float* a, const float* b, int n) noexcept
    {
        float acc[8] = {};
        int k = 0;

        for (; k + 8 <= n; k += 8)
            for (int j = 0; j < 8; ++j)
                acc[j] += a[k + j] * b[k + j];

        auto sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));

        for (; k < n; ++k)
            sum += a[k] * b[k];

        return sum;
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
    phaseRows.assign ((size_t) ((numPhases + 1) * 2 * maxHalfWidth), 0.0f);
    phaseRowGeneration.assign ((size_t) (numPhases + 1), 0);
    generation = 1;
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
    const auto newCutoff = cutoffForSpeed (speed);

    // A new cut-off makes every tabulated position stale; each is worked out again
    // when first needed.
    if (newCutoff != cutoff)
    {
        cutoff = newCutoff;
        halfWidth = halfWidthForCutoff (cutoff);
        ++generation;
    }
}

const float* StreamingResampler::getPhaseRow (int phase) noexcept
{
    auto* row = phaseRows.data() + (size_t) phase * (size_t) (2 * maxHalfWidth);

    if (phaseRowGeneration[(size_t) phase] == generation)
        return row;

    // The windowed sinc at the current cut-off, sampled at the taps around a position
    // phase / numPhases of the way from one frame to the next.
    const auto& table = getKernelTable();
    const auto tableLimit = (double) (zeroCrossings * tablePointsPerCrossing);
    const auto scale = cutoff * tablePointsPerCrossing;
    const auto frac = phase / (double) numPhases;
    const auto num = 2 * halfWidth;
    auto sum = 0.0;

    for (int k = 0; k < num; ++k)
    {
        const auto x = std::abs ((k - halfWidth + 1) - frac) * scale;
        auto w = 0.0;

        if (x < tableLimit)
        {
            const auto i = (int) x;
            w = table[(size_t) i] + (x - i) * (table[(size_t) i + 1] - table[(size_t) i]);
        }

        row[k] = (float) w;
        sum += w;
    }

    // Unity gain at DC whatever the position between frames.
    if (sum != 0.0)
        juce::FloatVectorOperations::multiply (row, (float) (1.0 / sum), num);

    phaseRowGeneration[(size_t) phase] = generation;
    return row;
}

int StreamingResampler::computeWeights (double frac) noexcept
{
    // Blend the two tabulated positions around frac.
    const auto phase = frac * numPhases;
    const auto index = std::min ((int) phase, numPhases - 1);
    const auto f = (float) (phase - index);
    const auto* a = getPhaseRow (index);
    const auto* b = getPhaseRow (index + 1);
    const auto num = 2 * halfWidth;

    for (int k = 0; k < num; ++k)
        weights[(size_t) k] = a[k] + f * (b[k] - a[k]);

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
                out[ch][produced] = dotProduct (history.getReadPointer (ch, first), weights.data(), num);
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
