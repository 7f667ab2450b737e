#include "engine/audio_files/AudioFileWriter.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

AudioFileWriter::AudioFileWriter (const AudioFile& f, juce::AudioFormat* format, int numChannels, double sampleRate,
                                  int bitsPerSample, const juce::StringPairArray& metadata, int qualityOptionIndex)
    : file (f)
{
    QUORVALEN_CRASH_TRACER_NAMED ("AudioFileWriter");

    if (format == nullptr || file.isNull())
        return;

    if (auto* manager = AudioFileManager::findFor (file.getEngine()))
        manager->releaseFile (file);

    const auto& target = file.getFile();

    if (! target.getParentDirectory().createDirectory())
        return;

    const juce::ScopedLock sl (writerLock);

    auto stream = std::make_unique<juce::FileOutputStream> (target, 32768);

    if (stream->failedToOpen())
        return;

    // Writing replaces the file: whatever was there before is cut off, so that the
    // result is one well-formed file rather than a new file appended to the old one.
    if (! stream->setPosition (0) || stream->truncate().failed())
        return;

    if (auto* w = format->createWriterFor (stream.get(), sampleRate, (unsigned int) juce::jmax (0, numChannels),
                                           bitsPerSample, metadata, qualityOptionIndex))
    {
        stream.release();
        writer.reset (w);
    }
}

AudioFileWriter::~AudioFileWriter()
{
    finish();
}

bool AudioFileWriter::hasWriter() const
{
    const juce::ScopedLock sl (writerLock);
    return writer != nullptr;
}

int AudioFileWriter::getNumChannels() const
{
    const juce::ScopedLock sl (writerLock);
    return writer != nullptr ? (int) writer->getNumChannels() : 0;
}

bool AudioFileWriter::appendBuffer (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const juce::ScopedLock sl (writerLock);

    if (writer == nullptr)
        return false;

    const int n = juce::jmax (0, juce::jmin (buffer.getNumSamples(), numSamples));

    if (! writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), n))
        return false;

    const auto before = flushCountdown;
    flushCountdown -= n;

    if (n >= before)
    {
        flushCountdown = samplesBetweenFlushes;
        writer->flush();
    }

    return true;
}

bool AudioFileWriter::appendBuffer (juce::AudioFormatReader& reader, juce::int64 startSample, juce::int64 numSamples)
{
    const juce::ScopedLock sl (writerLock);
    return writer != nullptr && writer->writeFromAudioReader (reader, startSample, numSamples);
}

bool AudioFileWriter::appendRawSamples (const int* const* channels, int numSamples)
{
    const juce::ScopedLock sl (writerLock);
    return writer != nullptr && writer->write (const_cast<const int**> (channels), numSamples);
}

void AudioFileWriter::finish()
{
    {
        const juce::ScopedLock sl (writerLock);
        writer.reset();
    }

    if (file.isNull())
        return;

    if (auto* manager = AudioFileManager::findFor (file.getEngine()))
    {
        manager->releaseFile (file);
        manager->checkFileForChanges (file);
    }
}

} // namespace quorvalen::engine
