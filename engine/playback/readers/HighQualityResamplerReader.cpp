#include "engine/playback/readers/HighQualityResamplerReader.h"

#include <samplerate.h>

namespace quorvalen::engine
{

namespace
{
    int converterTypeForQuality (int quality) noexcept
    {
        switch (quality)
        {
            case 3:  return SRC_SINC_BEST_QUALITY;
            case 2:  return SRC_SINC_MEDIUM_QUALITY;
            default: return SRC_SINC_FASTEST;
        }
    }
}

HighQualityResamplerReader::HighQualityResamplerReader (std::unique_ptr<core::AudioReader> s, double outRate, int quality)
    : ResamplerReader (std::move (s)),
      numChannels (std::max (0, source->getNumChannels())),
      outputSampleRate (outRate),
      sourceSampleRate (source->getSampleRate()),
      ratio (sourceSampleRate / outputSampleRate),
      inputBuffer (std::max (1, numChannels), chunkSize),
      interleavedInput ((size_t) (numChannels * chunkSize), 0.0f),
      interleavedOutput ((size_t) (numChannels * chunkSize), 0.0f)
{
    inputBuffer.clear();

    if (numChannels > 0 && numChannels <= maxChannels)
    {
        int error = 0;
        converter = src_callback_new (&HighQualityResamplerReader::fillInput, converterTypeForQuality (quality),
                                      numChannels, &error, this);
    }
}

HighQualityResamplerReader::~HighQualityResamplerReader()
{
    if (converter != nullptr)
        src_delete (static_cast<SRC_STATE*> (converter));
}

void HighQualityResamplerReader::setPosition (std::int64_t p)
{
    if (std::abs (p - getPosition()) < 2)
        return;

    position = (double) p;
    source->setPosition (TimePosition::fromSeconds ((double) p / outputSampleRate));

    if (converter != nullptr)
        src_reset (static_cast<SRC_STATE*> (converter));
}

void HighQualityResamplerReader::setPosition (TimePosition t)
{
    setPosition (secondsToNearestSample (t.inSeconds(), outputSampleRate));
}

long HighQualityResamplerReader::fillInput (void* callbackData, float** data)
{
    return static_cast<HighQualityResamplerReader*> (callbackData)->readSourceChunk (data);
}

long HighQualityResamplerReader::readSourceChunk (float** data)
{
    endOfSource = ! source->readSamples (viewOf (inputBuffer, 0, chunkSize).getFirstChannels ((uint32_t) numChannels));

    if (endOfSource)
        inputBuffer.clear();

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* in = inputBuffer.getReadPointer (c);

        for (int i = 0; i < chunkSize; ++i)
            interleavedInput[(size_t) (i * numChannels + c)] = in[i];
    }

    *data = interleavedInput.data();
    return chunkSize;
}

bool HighQualityResamplerReader::readSamples (const vrik::buffer::BufferView& view)
{
    const auto n = (int) view.getNumFrames();
    const auto destChannels = (int) view.getNumChannels();
    const auto channelsToFill = std::min (destChannels, numChannels);

    for (int done = 0; done < n;)
    {
        const auto chunk = std::min (n - done, chunkSize);
        long produced = 0;

        if (converter != nullptr && chunk > 0)
            produced = src_callback_read (static_cast<SRC_STATE*> (converter), 1.0 / (speedRatio * ratio),
                                          chunk, interleavedOutput.data());

        if (produced != chunk || endOfSource)
        {
            vrik::buffer::clear (view.getFrameRange ((uint32_t) done, (uint32_t) (done + chunk)));
            return false;
        }

        for (int c = 0; c < channelsToFill; ++c)
        {
            auto* out = view.getChannel ((uint32_t) c) + done;

            for (int i = 0; i < chunk; ++i)
                out[i] = interleavedOutput[(size_t) (i * numChannels + c)];
        }

        // Channels the source does not have stay silent.
        for (int c = channelsToFill; c < destChannels; ++c)
            juce::FloatVectorOperations::clear (view.getChannel ((uint32_t) c) + done, chunk);

        position += chunk;
        done += chunk;
    }

    if (gains[0] != 1.0f || gains[1] != 1.0f)
    {
        if (destChannels > 0)
            juce::FloatVectorOperations::multiply (view.getChannel (0), gains[0], n);

        if (destChannels > 1)
            juce::FloatVectorOperations::multiply (view.getChannel (1), gains[1], n);
    }

    return true;
}

} // namespace quorvalen::engine
