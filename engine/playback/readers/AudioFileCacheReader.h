#pragma once

#include "engine/audio_files/AudioFileCache.h"
#include "engine/playback/readers/AudioReader.h"

namespace quorvalen::engine
{

/** The bottom of a reader chain: reads a file through the audio file cache.
    Positions are file samples; when the cache reader has a loop, positions count
    from the loop start and are folded into the loop. */
class AudioFileCacheReader : public core::AudioReader
{
public:
    /** timeoutMs is how long one read may wait for the cache: 5000 for offline
        renders, 0 in real time. */
    AudioFileCacheReader (AudioFileCache::Reader::Ptr, int timeoutMs,
                          juce::AudioChannelSet destChannels,
                          juce::AudioChannelSet channelsToRead);

    int getNumChannels() override                   { return numChannels; }
    double getSampleRate() override                 { return reader->getSampleRate(); }
    std::int64_t getPosition() override             { return reader->getReadPosition(); }
    void setPosition (std::int64_t) override;
    void setPosition (TimePosition) override;
    void reset() override                           {}
    bool readSamples (const vrik::buffer::BufferView&) override;

    AudioFileCache::Reader& getCacheReader() noexcept   { return *reader; }

    const AudioFileCache::Reader::Ptr reader;
    const int timeoutMs;
    const juce::AudioChannelSet destChannels, channelsToRead;
    const int numChannels;
};

} // namespace quorvalen::engine
