#include "engine/playback/readers/LagrangeResamplerReader.h"

#include "engine/utilities/AudioScratchBuffer.h"

namespace quorvalen::engine
{

LagrangeResamplerReader::LagrangeResamplerReader (std::unique_ptr<core::AudioReader> s, double outRate)
    : ResamplerReader (std::move (s)),
      outputSampleRate (outRate),
      sourceSampleRate (source->getSampleRate()),
      ratio (sourceSampleRate / outputSampleRate),
      interpolators ((size_t) std::max (0, source->getNumChannels()))
{
    for (auto& i : interpolators)
        i.reset();
}

std::int64_t LagrangeResamplerReader::getPosition()
{
    const auto sourceSeconds = (double) source->getPosition() / source->getSampleRate();
    return secondsToNearestSample (sourceSeconds - timeOffset, outputSampleRate);
}

void LagrangeResamplerReader::setPosition (std::int64_t p)
{
    source->setPosition (TimePosition::fromSeconds ((double) p / outputSampleRate + timeOffset));
}

void LagrangeResamplerReader::setPosition (TimePosition t)
{
    source->setPosition (TimePosition::fromSeconds (t.inSeconds() + timeOffset));
}

void LagrangeResamplerReader::reset()
{
    for (auto& i : interpolators)
        i.reset();

    needsPriming = true;
    timeOffset = 0.0;
}

bool LagrangeResamplerReader::readSamples (const vrik::buffer::BufferView& view)
{
    const auto n = (int) view.getNumFrames();
    const auto numChannels = (int) view.getNumChannels();
    auto k = (int) ((double) n * speedRatio * ratio + 0.5);

    if (! needsPriming)
        return readAndInterpolate (k, view);

    needsPriming = false;
    timeOffset = 2.0 / outputSampleRate;
    k += 2;
    const auto extra = (int) std::lround (2.0 / (speedRatio * ratio));

    // The interpolators fill their history over the first output frames; those are
    // produced into a scratch buffer and dropped.
    AudioScratchBuffer scratch (std::max (1, numChannels), extra + n);
    scratch.buffer.clear();

    const auto ok = readAndInterpolate (k, viewOf (scratch.buffer, 0, extra + n).getFirstChannels ((uint32_t) numChannels));

    if (ok)
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::copy (view.getChannel ((uint32_t) c), scratch.buffer.getReadPointer (c, extra), n);

    return ok;
}

bool LagrangeResamplerReader::readAndInterpolate (int numSourceFrames, const vrik::buffer::BufferView& dest)
{
    const auto numChannels = (int) dest.getNumChannels();
    const auto numOut = (int) dest.getNumFrames();

    AudioScratchBuffer scratch (std::max (1, numChannels), std::max (1, numSourceFrames));

    // Stages below may add into what they are given.
    scratch.buffer.clear();

    const auto ok = numSourceFrames <= 0
                      || source->readSamples (viewOf (scratch.buffer, 0, numSourceFrames).getFirstChannels ((uint32_t) numChannels));

    if (numOut <= 0)
        return ok;

    const auto speed = (double) numSourceFrames / (double) numOut;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = dest.getChannel ((uint32_t) c);

        if (c >= (int) interpolators.size())
        {
            juce::FloatVectorOperations::clear (out, numOut);
            continue;
        }

        interpolators[(size_t) c].processAdding (speed, scratch.buffer.getReadPointer (c), out, numOut,
                                                 std::max (0, numSourceFrames), 0, gains[c % 2]);
    }

    return ok;
}

} // namespace quorvalen::engine
