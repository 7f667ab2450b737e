#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace quorvalen::engine
{

class BufferedAudioReader;

/** A reader of a file that the audio file cache does not memory-map: the cache's reader
    owns one in place of a cached file. Every subclass reports the wrapped reader's
    properties and the format name "FallbackReader". */
class FallbackReader : public juce::AudioFormatReader
{
public:
    FallbackReader();
    ~FallbackReader() override;

    /** How long a read may wait for data that is not there yet. */
    virtual void setReadTimeout (int timeoutMs) = 0;

protected:
    /** Copies rate, bit depth, length, channel count, float flag and metadata. */
    void copyPropertiesFrom (const juce::AudioFormatReader&);
};

/** A stream reader behind JUCE's read-ahead buffer, which reads ahead on a shared
    time-slice thread. */
class BufferingAudioReaderWrapper : public FallbackReader
{
public:
    explicit BufferingAudioReaderWrapper (std::unique_ptr<juce::BufferingAudioReader>);
    ~BufferingAudioReaderWrapper() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    void setReadTimeout (int timeoutMs) override;

private:
    std::unique_ptr<juce::BufferingAudioReader> reader;
};

/** Decodes from a memory mapping of the whole file; owns both the mapping and the
    decoder (the decoder goes first). */
class MemoryMappedFileReader : public FallbackReader
{
public:
    MemoryMappedFileReader (std::unique_ptr<juce::MemoryMappedFile>, std::unique_ptr<juce::AudioFormatReader>);
    ~MemoryMappedFileReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    void setReadTimeout (int) override {}

private:
    std::unique_ptr<juce::MemoryMappedFile> mappedFile;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

/** A share of a decoded copy of a compressed file from the engine's buffered file
    pool, so that the cache reads the decoded samples instead of opening the file
    again. Reads never wait, so a time-out does nothing. */
class BufferedFileReaderWrapper : public FallbackReader
{
public:
    explicit BufferedFileReaderWrapper (std::shared_ptr<BufferedAudioReader>);
    ~BufferedFileReaderWrapper() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    void setReadTimeout (int) override {}

private:
    std::shared_ptr<BufferedAudioReader> reader;
};

} // namespace quorvalen::engine
