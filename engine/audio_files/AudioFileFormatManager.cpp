#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/FFmpegEncoderAudioFormat.h"
#include "engine/audio_files/FloatAudioFormat.h"
#include "engine/audio_files/RexAudioFormat.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

AudioFileFormatManager::AudioFileFormatManager()
{
    QUORVALEN_CRASH_TRACER_NAMED ("AudioFileFormatManager");

    auto keep = [this] (std::unique_ptr<juce::AudioFormat>& slot, juce::AudioFormat* format, bool writable)
    {
        slot.reset (format);
        allFormats.add (format);

        if (writable)
            writeFormats.add (format);
    };

    // The registry's own instances, in lookup order. The system codec format exists
    // only on macOS and stays empty here.
    keep (wavFormat, new juce::WavAudioFormat(), true);
    keep (aiffFormat, new juce::AiffAudioFormat(), true);
    keep (floatFormat, new FloatAudioFormat(), false);
    keep (oggFormat, new juce::OggVorbisAudioFormat(), true);
    keep (flacFormat, new juce::FlacAudioFormat(), true);
    keep (rexFormat, new RexAudioFormat(), false);
    keep (mp3Format, new juce::MP3AudioFormat(), false);

    readFormats = allFormats;

    readFormatManager.registerFormat (new juce::WavAudioFormat(), true);
    readFormatManager.registerFormat (new juce::AiffAudioFormat(), false);
    readFormatManager.registerFormat (new FloatAudioFormat(), false);
    readFormatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    readFormatManager.registerFormat (new juce::FlacAudioFormat(), false);
    readFormatManager.registerFormat (new RexAudioFormat(), false);
    readFormatManager.registerFormat (new juce::MP3AudioFormat(), false);

    writeFormatManager.registerFormat (new juce::WavAudioFormat(), true);
    writeFormatManager.registerFormat (new juce::AiffAudioFormat(), false);
    writeFormatManager.registerFormat (new FloatAudioFormat(), false);
    writeFormatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    writeFormatManager.registerFormat (new juce::FlacAudioFormat(), false);

    memoryMappedFormatManager.registerFormat (new juce::WavAudioFormat(), true);
    memoryMappedFormatManager.registerFormat (new juce::AiffAudioFormat(), false);
    memoryMappedFormatManager.registerFormat (new FloatAudioFormat(), false);
}

AudioFileFormatManager::~AudioFileFormatManager()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~AudioFileFormatManager");

    rexFormat.reset();
    mp3EncoderFormat.reset();
    flacFormat.reset();
    oggFormat.reset();
    mp3Format.reset();
    coreAudioFormat.reset();
    floatFormat.reset();
    aiffFormat.reset();
    wavFormat.reset();

    for (int i = additionalFormats.size(); --i >= 0;)
        additionalFormats.remove (i);

    readFormats.clear();
    allFormats.clear();
    writeFormats.clear();
}

std::unique_ptr<juce::AudioFormatReader> AudioFileFormatManager::createReaderFor (const juce::File& file, juce::AudioFormat** formatUsed)
{
    for (auto* format : readFormatManager)
    {
        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (stream->failedToOpen())
            continue;

        if (auto* reader = format->createReaderFor (stream.release(), true))
        {
            if (formatUsed != nullptr)
                *formatUsed = format;

            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }

    return {};
}

juce::File AudioFileFormatManager::getDefaultEncoderExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("../Resources/ffmpeg");
}

void AudioFileFormatManager::createMP3Format (const juce::File& encoderExecutable)
{
    if (mp3EncoderFormat != nullptr)
        return;

    auto forWriteManager = std::make_unique<FFmpegEncoderAudioFormat> (encoderExecutable);

    if (! forWriteManager->isAvailable())
        return;

    juce::Logger::writeToLog ("LAME: using exe: "
                              + juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                    .getSiblingFile ("../Resources/lame").getFullPathName());

    mp3EncoderFormat = std::make_unique<FFmpegEncoderAudioFormat> (encoderExecutable);
    writeFormats.add (forWriteManager.get());
    writeFormatManager.registerFormat (forWriteManager.release(), false);
}

void AudioFileFormatManager::addFormat (std::function<juce::AudioFormat*()> factory,
                                        bool addToWriteManager, bool addToMemoryMappedManager)
{
    if (! factory)
        throw std::bad_function_call();

    if (auto* own = factory())
    {
        additionalFormats.add (own);
        allFormats.add (own);
        readFormats.add (own);
    }

    if (auto* f = factory())
        readFormatManager.registerFormat (f, false);

    if (addToWriteManager)
        if (auto* f = factory())
            writeFormatManager.registerFormat (f, false);

    if (addToMemoryMappedManager)
        if (auto* f = factory())
            memoryMappedFormatManager.registerFormat (f, false);
}

juce::String AudioFileFormatManager::getImportableFileExtensions()
{
    return "wav;aiff;aif;ogg;mp3;mid;midi;flac;au;voc;caf;w64;rx2;rcy;rex;m4a;cdaf";
}

} // namespace quorvalen::engine
