#include "engine/audio_files/AudioFileUtils.h"

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (Engine& engine, const juce::File& file, juce::AudioFormat** formatUsed = nullptr)
    {
        return engine.getAudioFileFormatManager().createReaderFor (file, formatUsed);
    }

    // An output stream that replaces the file's contents.
    std::unique_ptr<juce::FileOutputStream> openForReplacing (const juce::File& file, int bufferSize)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, (size_t) bufferSize);

        if (stream->failedToOpen() || ! stream->setPosition (0) || stream->truncate().failed())
            return {};

        return stream;
    }

    juce::File getScratchFolder (Engine& engine)
    {
        auto folder = engine.getTemporaryFileManager().getTempDirectory();
        (void) folder.createDirectory();
        return folder;
    }

    juce::int64 nearestFrame (double seconds, double sampleRate)
    {
        return (juce::int64) std::round (seconds * sampleRate);   // halves away from zero
    }

    bool isChunkID (const juce::uint8* p, const char* id) noexcept
    {
        for (int i = 0; i < 4; ++i)
            if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (p[i] & 0x7f)) != juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) id[i]))
                return false;

        return true;
    }

    juce::uint32 readLittleEndian32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }
}

std::unique_ptr<juce::AudioFormatReader> AudioFileUtils::createReaderFor (Engine& engine, const juce::File& file)
{
    return openReader (engine, file);
}

AudioFileUtils::SampleRange AudioFileUtils::findNonSilentRange (Engine& engine, const juce::File& file, float maxZeroLevelDb)
{
    auto reader = openReader (engine, file);

    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0)
        return {};

    const double threshold = 2.0 * std::pow (10.0, (double) maxZeroLevelDb / 20.0);
    const bool isFloat = reader->usesFloatingPointData;
    const auto intThreshold = (juce::int64) (threshold * 2147483647.0) + 1;

    constexpr int blockSize = 32768;
    const int numChannels = (int) reader->numChannels;
    juce::HeapBlock<int> storage ((size_t) numChannels * blockSize);
    juce::HeapBlock<int*> channels ((size_t) numChannels);

    for (int c = 0; c < numChannels; ++c)
        channels[c] = storage + (size_t) c * blockSize;

    juce::int64 first = -1, last = -1;

    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += blockSize)
    {
        const auto n = (int) std::min ((juce::int64) blockSize, reader->lengthInSamples - pos);
        storage.clear ((size_t) numChannels * blockSize);
        reader->readSamples (channels, numChannels, 0, pos, n);

        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const bool loud = isFloat ? std::abs ((double) reinterpret_cast<const float*> (channels[c])[i]) > threshold
                                          : std::abs ((juce::int64) channels[c][i]) > intThreshold;

                if (loud)
                {
                    const auto frame = pos + i;

                    if (first < 0 || frame < first)
                        first = frame;

                    last = std::max (last, frame);
                }
            }
        }
    }

    if (first < 0)
        return {};

    return { first, last + 1 };
}

juce::int64 AudioFileUtils::copySection (Engine& engine, std::unique_ptr<juce::AudioFormatReader>& reader,
                                         const juce::File& sourceFile, const juce::File& destFile, SampleRange range)
{
    if (reader == nullptr)
        return -1;

    const auto start = range.getStart(), end = range.getEnd();

    if (start <= 0 && end >= reader->lengthInSamples && sourceFile.getFileExtension() == destFile.getFileExtension())
    {
        reader.reset();

        if (sourceFile == destFile)
            return end - start;

        return sourceFile.copyFileTo (destFile) ? end - start : -1;
    }

    juce::AudioFormat* destFormat = nullptr;

    for (auto* format : engine.getAudioFileFormatManager().getReadFormats())
    {
        if (format->canHandleFile (destFile))
        {
            destFormat = format;
            break;
        }
    }

    if (destFormat == nullptr)
        return -1;

    auto stream = openForReplacing (destFile, 32768);

    if (stream == nullptr)
        return -1;

    std::unique_ptr<juce::AudioFormatWriter> writer (destFormat->createWriterFor (stream.get(), reader->sampleRate, reader->numChannels,
                                                                                  (int) reader->bitsPerSample, reader->metadataValues, 0));
    if (writer == nullptr)
        return -1;

    stream.release();
    const bool ok = writer->writeFromAudioReader (*reader, start, end - start);
    writer.reset();
    return ok ? end - start : -1;
}

juce::int64 AudioFileUtils::copySection (Engine& engine, const juce::File& sourceFile, const juce::File& destFile,
                                         juce::Range<double> timeRange)
{
    if (! (timeRange.getStart() < timeRange.getEnd()))
        return -1;

    auto reader = openReader (engine, sourceFile);

    if (reader == nullptr)
        return -1;

    const auto start = nearestFrame (timeRange.getStart(), reader->sampleRate);
    auto end = nearestFrame (timeRange.getEnd(), reader->sampleRate);

    if (end < start)
        end = start;

    return copySection (engine, reader, sourceFile, destFile, { start, end });
}

AudioFileUtils::SampleRange AudioFileUtils::trimSilence (Engine& engine, const juce::File& sourceFile,
                                                        const juce::File& destFile, float maxZeroLevelDb)
{
    const auto range = findNonSilentRange (engine, sourceFile, maxZeroLevelDb);

    if (range.isEmpty())
        return range;

    auto reader = openReader (engine, sourceFile);

    if (reader == nullptr || copySection (engine, reader, sourceFile, destFile, range) < 0)
        return {};

    return range;
}

AudioFileUtils::SampleRange AudioFileUtils::trimSilence (Engine& engine, const juce::File& file, float maxZeroLevelDb)
{
    if (! file.hasWriteAccess())
        return {};

    juce::TemporaryFile temp (file);
    const auto range = trimSilence (engine, file, temp.getFile(), maxZeroLevelDb);

    if (! range.isEmpty() && temp.overwriteTargetFileWithTemporary())
        return range;

    return {};
}

bool AudioFileUtils::reverse (Engine& engine, const juce::File& sourceFile, const juce::File& destFile,
                              std::atomic<float>& progress, juce::ThreadPoolJob* job, bool canCreateWavIntermediate)
{
    QUORVALEN_CRASH_TRACER_NAMED ("reverse");

    juce::AudioFormat* format = nullptr;
    auto reader = openReader (engine, sourceFile, &format);

    if (reader == nullptr)
        return false;

    if (format != nullptr && format->isCompressed() && canCreateWavIntermediate)
    {
        juce::TemporaryFile tempWav (getScratchFolder (engine).getChildFile ("reverse.wav"));
        bool decoded = false;

        {
            auto stream = openForReplacing (tempWav.getFile(), 32768);

            if (stream == nullptr)
                return false;

            decoded = writeAsWav (engine, sourceFile, *stream, 0, {}, -1, {}, {});
        }

        reader.reset();
        return decoded && reverse (engine, tempWav.getFile(), destFile, progress, job, false);
    }

    auto metadata = reader->metadataValues;

    if (metadata.getValue ("MetaDataSource", "None") == "AIFF")
        metadata.clear();

    const int numChannels = (int) reader->numChannels;
    const int bits = reader->bitsPerSample <= 16 ? 16 : (int) reader->bitsPerSample;

    AudioFileWriter writer (AudioFile (engine, destFile), engine.getAudioFileFormatManager().getWavFormat(),
                            numChannels, reader->sampleRate, bits, metadata, 0);

    if (! writer.hasWriter())
        return false;

    constexpr int blockSize = 65536;
    juce::HeapBlock<int> storage ((size_t) std::max (1, numChannels) * blockSize);
    juce::HeapBlock<int*> channels ((size_t) std::max (1, numChannels));

    for (int c = 0; c < numChannels; ++c)
        channels[c] = storage + (size_t) c * blockSize;

    const auto length = reader->lengthInSamples;
    auto remaining = length;

    while (remaining > 0)
    {
        const auto n = (int) std::min ((juce::int64) blockSize, remaining);
        const auto start = remaining - n;
        reader->readSamples (channels, numChannels, 0, start, n);

        for (int c = 0; c < numChannels; ++c)
            std::reverse (channels[c], channels[c] + n);

        if (! writer.hasWriter() || ! writer.appendRawSamples (channels, n))
            return false;

        remaining = start;
        progress = juce::jlimit (0.0f, 1.0f, (float) ((double) (length - remaining) / (double) length));

        if (job != nullptr && job->shouldExit())
            return false;
    }

    return true;
}

bool AudioFileUtils::writeAsWav (Engine& engine, const juce::File& sourceFile, juce::OutputStream& destStream,
                                 int qualityOptionIndex, const juce::StringPairArray& metadata, juce::int64 blockSize,
                                 const std::function<bool()>& shouldContinue, const std::function<void (float)>& onProgress)
{
    auto reader = openReader (engine, sourceFile);

    if (reader == nullptr)
        return false;

    juce::TemporaryFile temp (getScratchFolder (engine).getChildFile ("decode"));

    {
        auto stream = openForReplacing (temp.getFile(), 32768);

        if (stream == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader->sampleRate, reader->numChannels,
                                                                              (int) reader->bitsPerSample, metadata, qualityOptionIndex));
        if (writer == nullptr)
            return false;

        stream.release();
        const auto length = reader->lengthInSamples;

        if (blockSize < 0)
        {
            if (! writer->writeFromAudioReader (*reader, 0, length))
                return false;
        }
        else
        {
            if (length <= 0 || blockSize == 0)
                return false;

            for (juce::int64 done = 0; done < length;)
            {
                const auto n = std::min (length - done, blockSize);

                if (shouldContinue && ! shouldContinue())
                    return false;

                if (! writer->writeFromAudioReader (*reader, done, n))
                    return false;

                done += n;

                if (onProgress)
                    onProgress ((float) ((double) done / (double) length));
            }
        }
    }

    juce::FileInputStream in (temp.getFile());

    if (in.openedOk())
        destStream.writeFromInputStream (in, -1);

    return true;
}

void AudioFileUtils::addBwavTimeReference (juce::StringPairArray& metadata, juce::int64 timeReference)
{
    const auto bwav = juce::WavAudioFormat::createBWAVMetadata ({}, "quorvalen", {}, juce::Time::getCurrentTime(), timeReference, {});

    for (auto& key : bwav.getAllKeys())
        metadata.set (key, bwav[key]);
}

void AudioFileUtils::setBwavTimeReference (const juce::File& file, juce::int64 timeReference)
{
    {
        juce::WavAudioFormat wav;

        if (! wav.canHandleFile (file))
            return;

        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

        if (reader == nullptr)
            return;
    }

    // Walk the RIFF chunks, each size checked against the file, to find the bext chunk;
    // the time reference is patched only when it lies inside that chunk.
    const auto fileSize = file.getSize();
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return;

    juce::uint8 header[12];

    if (in.read (header, 12) != 12 || ! (isChunkID (header, "RIFF") || isChunkID (header, "RF64")) || ! isChunkID (header + 8, "WAVE"))
        return;

    constexpr juce::int64 timeReferenceOffset = 338;
    juce::int64 bextDataStart = -1;

    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        juce::uint8 chunkHeader[8];

        if (! in.setPosition (pos) || in.read (chunkHeader, 8) != 8)
            break;

        const auto chunkSize = (juce::int64) readLittleEndian32 (chunkHeader + 4);
        const auto dataStart = pos + 8;

        if (isChunkID (chunkHeader, "bext")
             && chunkSize >= timeReferenceOffset + 8 && dataStart + chunkSize <= fileSize)
            bextDataStart = dataStart;

        pos = dataStart + chunkSize + (chunkSize & 1);
    }

    if (bextDataStart < 0)
        return;

    juce::FileOutputStream out (file, 16384);

    if (out.failedToOpen() || ! out.setPosition (bextDataStart + timeReferenceOffset))
        return;

    out.writeInt ((int) (juce::uint32) (timeReference & 0xffffffff));
    out.writeInt ((int) (juce::uint32) ((juce::uint64) timeReference >> 32));
}

} // namespace quorvalen::engine
