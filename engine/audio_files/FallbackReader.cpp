#include "engine/audio_files/FallbackReader.h"

#include "engine/audio_files/BufferedAudioFileManager.h"

namespace quorvalen::engine
{

FallbackReader::FallbackReader() : juce::AudioFormatReader (nullptr, "FallbackReader") {}
FallbackReader::~FallbackReader() = default;

void FallbackReader::copyPropertiesFrom (const juce::AudioFormatReader& source)
{
    sampleRate = source.sampleRate;
    bitsPerSample = source.bitsPerSample;
    lengthInSamples = source.lengthInSamples;
    numChannels = source.numChannels;
    usesFloatingPointData = source.usesFloatingPointData;
    metadataValues = source.metadataValues;
}

//==============================================================================
BufferingAudioReaderWrapper::BufferingAudioReaderWrapper (std::unique_ptr<juce::BufferingAudioReader> r)
    : reader (std::move (r))
{
    jassert (reader != nullptr);
    copyPropertiesFrom (*reader);
}

BufferingAudioReaderWrapper::~BufferingAudioReaderWrapper() = default;

bool BufferingAudioReaderWrapper::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                               juce::int64 startSampleInFile, int numSamples)
{
    return reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

void BufferingAudioReaderWrapper::setReadTimeout (int timeoutMs)
{
    reader->setReadTimeout (timeoutMs);
}

//==============================================================================
MemoryMappedFileReader::MemoryMappedFileReader (std::unique_ptr<juce::MemoryMappedFile> file,
                                                std::unique_ptr<juce::AudioFormatReader> r)
    : mappedFile (std::move (file)), reader (std::move (r))
{
    jassert (reader != nullptr);
    copyPropertiesFrom (*reader);
}

MemoryMappedFileReader::~MemoryMappedFileReader()
{
    // The decoder reads from the mapping, so it must go before the mapping is closed.
    reader.reset();
    mappedFile.reset();
}

bool MemoryMappedFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                          juce::int64 startSampleInFile, int numSamples)
{
    return reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

//==============================================================================
BufferedFileReaderWrapper::BufferedFileReaderWrapper (std::shared_ptr<BufferedAudioReader> r)
    : reader (std::move (r))
{
    jassert (reader != nullptr);
    copyPropertiesFrom (*reader);
}

BufferedFileReaderWrapper::~BufferedFileReaderWrapper() = default;

bool BufferedFileReaderWrapper::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                             juce::int64 startSampleInFile, int numSamples)
{
    return reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

} // namespace quorvalen::engine
