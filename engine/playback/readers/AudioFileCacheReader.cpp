#include "engine/playback/readers/AudioFileCacheReader.h"

namespace quorvalen::engine
{

AudioFileCacheReader::AudioFileCacheReader (AudioFileCache::Reader::Ptr r, int timeout,
                                            juce::AudioChannelSet dest, juce::AudioChannelSet toRead)
    : reader (std::move (r)), timeoutMs (timeout),
      destChannels (std::move (dest)), channelsToRead (std::move (toRead)),
      numChannels (destChannels.size())
{
    jassert (reader != nullptr);
}

void AudioFileCacheReader::setPosition (std::int64_t p)
{
    // The cache reader folds the position into its loop, when it has one.
    reader->setReadPosition (p);
}

void AudioFileCacheReader::setPosition (TimePosition t)
{
    setPosition (secondsToNearestSample (t.inSeconds(), getSampleRate()));
}

bool AudioFileCacheReader::readSamples (const vrik::buffer::BufferView& view)
{
    auto dest = wrapAsAudioBuffer (view);
    return reader->readSamples ((int) view.getNumFrames(), dest, destChannels, 0, channelsToRead, timeoutMs);
}

} // namespace quorvalen::engine
