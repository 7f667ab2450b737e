#include "engine/audio_files/BufferedAudioFileManager.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/FallbackReader.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

BufferedAudioReader::BufferedAudioReader (std::unique_ptr<juce::AudioFormatReader> sourceReader, juce::TimeSliceThread& t)
    : juce::AudioFormatReader (nullptr, "BufferedAudioReader"),
      source (std::move (sourceReader)), thread (t),
      totalLength (std::max ((juce::int64) 0, source->lengthInSamples))
{
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    usesFloatingPointData = true;
    metadataValues = source->metadataValues;

    channels.resize ((size_t) numChannels);

    for (auto& c : channels)
        c.calloc ((size_t) totalLength + 4);

    decodeNextChunk();
}

BufferedAudioReader::~BufferedAudioReader()
{
    thread.removeTimeSliceClient (this);
    source.reset();
}

bool BufferedAudioReader::readNextChunk (juce::int64 start, juce::int64 end)
{
    constexpr int maxStackChannels = 31;
    float* stackPointers[maxStackChannels];
    juce::HeapBlock<float*> heapPointers;
    float** pointers = stackPointers;

    if (numChannels > (unsigned int) maxStackChannels)
    {
        heapPointers.malloc (numChannels);
        pointers = heapPointers.get();
    }

    for (size_t c = 0; c < channels.size(); ++c)
        pointers[c] = channels[c].get() + start;

    return source->read (pointers, (int) numChannels, start, (int) (end - start));
}

void BufferedAudioReader::decodeNextChunk()
{
    const auto done = samplesDecoded.load (std::memory_order_relaxed);
    const auto end = std::min (done + chunkSize, totalLength);

    if (end > done && ! readNextChunk (done, end))
        return;

    samplesDecoded.store (end, std::memory_order_release);

    if (end >= totalLength)
        source.reset();
}

int BufferedAudioReader::useTimeSlice()
{
    if (source == nullptr)
        return -1;

    decodeNextChunk();
    return source == nullptr ? -1 : 0;
}

bool BufferedAudioReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                       juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    if (numSamples <= 0)
        return true;

    const int n = std::min (numDestChannels, (int) numChannels);

    if (getNumSamplesDecoded() < startSampleInFile + numSamples)
    {
        for (int i = 0; i < n; ++i)
            if (destChannels[i] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[i]) + startOffsetInDestBuffer, numSamples);

        return false;
    }

    for (int i = 0; i < n; ++i)
        if (destChannels[i] != nullptr)
            juce::FloatVectorOperations::copy (reinterpret_cast<float*> (destChannels[i]) + startOffsetInDestBuffer,
                                               channels[(size_t) i].get() + startSampleInFile, numSamples);

    return true;
}

//==============================================================================
BufferedAudioFileManager::BufferedAudioFileManager (Engine& e)
    : engine (e)
{
    purgeTimer.callback = [this] { purge(); };
}

BufferedAudioFileManager::~BufferedAudioFileManager()
{
    purgeTimer.stopTimer();

    {
        const std::lock_guard<std::mutex> sl (readersLock);
        readers.clear();
    }

    decodeThread.stopThread (15000);
}

std::unique_ptr<juce::AudioFormatReader> BufferedAudioFileManager::createDecoder (const juce::File& file)
{
    const auto size = file.getFullPathName().isNotEmpty() ? std::max ((juce::int64) 0, file.getSize()) : (juce::int64) 0;
    auto mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::Range<juce::int64> (0, size), juce::MemoryMappedFile::readOnly);

    if (mapping->getData() == nullptr)
        return {};

    auto& registry = engine.getAudioFileFormatManager();
    std::unique_ptr<juce::AudioFormatReader> decoder;
    auto* stream = new juce::MemoryInputStream (mapping->getData(), mapping->getSize(), false);

    for (auto* format : registry.getReadFormats())
    {
        if (! format->canHandleFile (file))
            continue;

        decoder.reset (format->createReaderFor (stream, false));
        break;
    }

    if (decoder == nullptr)
    {
        for (auto* format : registry.getReadFormatManager())
        {
            stream->setPosition (0);
            decoder.reset (format->createReaderFor (stream, false));

            if (decoder != nullptr)
                break;
        }
    }

    if (decoder == nullptr)
    {
        delete stream;
        return {};
    }

    // The decoder owns the stream now; the stream reads the mapping, which the reader keeps.
    return std::make_unique<MemoryMappedFileReader> (std::move (mapping), std::move (decoder));
}

std::shared_ptr<BufferedAudioReader> BufferedAudioFileManager::get (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (readersLock);
    auto& entry = readers[file];

    if (entry == nullptr)
    {
        if (auto decoder = createDecoder (file))
        {
            entry = std::make_shared<BufferedAudioReader> (std::move (decoder), decodeThread);

            if (! entry->isFullyDecoded())
                decodeThread.addTimeSliceClient (entry.get(), 0);

            if (! decodeThread.isThreadRunning())
                decodeThread.startThread (juce::Thread::Priority::normal);
        }
    }

    if (! purgeTimer.isTimerRunning())
        purgeTimer.startTimer (purgeIntervalMs);

    return entry;
}

void BufferedAudioFileManager::purge()
{
    const std::lock_guard<std::mutex> sl (readersLock);

    for (auto it = readers.begin(); it != readers.end();)
    {
        if (it->second != nullptr && it->second.use_count() == 1)
            it = readers.erase (it);
        else
            ++it;
    }

    if (readers.empty())
        purgeTimer.stopTimer();
}

int BufferedAudioFileManager::getNumEntries() const
{
    const std::lock_guard<std::mutex> sl (readersLock);
    return (int) readers.size();
}

} // namespace quorvalen::engine
