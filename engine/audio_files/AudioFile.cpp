#include "engine/audio_files/AudioFile.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/FloatAudioFormat.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <chrono>
#include <filesystem>

namespace quorvalen::engine
{

namespace
{
    juce::Time getModificationTime (const juce::File& f)
    {
        return juce::Time (AudioFile::getModificationTimeMs (f));
    }

    bool isUncompressedFormat (juce::AudioFormat* format)
    {
        return dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
            || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr
            || dynamic_cast<FloatAudioFormat*> (format) != nullptr;
    }
}

//==============================================================================
AudioFileInfo::AudioFileInfo (Engine& e) : engine (&e), loopInfo (e) {}

AudioFileInfo AudioFileInfo::readFromFile (const AudioFile& file)
{
    auto& engine = file.getEngine();

    if (file.getHash() != 0)
    {
        juce::AudioFormat* format = nullptr;

        if (auto reader = engine.getAudioFileFormatManager().createReaderFor (file.getFile(), &format))
            return fromReader (file, *reader, format);
    }

    AudioFileInfo info (engine);
    info.hashCode = file.getHash();
    info.fileModificationTime = getModificationTime (file.getFile());
    info.loopInfo = LoopInfo (engine, file.getFile());
    return info;
}

AudioFileInfo AudioFileInfo::fromReader (const AudioFile& file, juce::AudioFormatReader& reader, juce::AudioFormat* format)
{
    AudioFileInfo info (file.getEngine());
    info.parsedOk = true;
    info.hashCode = file.getHash();
    info.format = format;
    info.sampleRate = reader.sampleRate;
    info.lengthInSamples = reader.lengthInSamples;
    info.numChannels = (int) reader.numChannels;
    info.bitsPerSample = (int) reader.bitsPerSample;
    info.isFloatingPoint = reader.usesFloatingPointData;
    info.needsDecodedProxy = ! isUncompressedFormat (format);
    info.fileModificationTime = getModificationTime (file.getFile());

    for (auto& key : reader.metadataValues.getAllKeys())
        info.metadata.set (key, reader.metadataValues[key]);

    info.loopInfo = LoopInfo (file.getEngine(), &reader, format, file.getFile());
    return info;
}

juce::String AudioFileInfo::getDescription() const
{
    if (! (sampleRate > 0.0))
        return {};

    juce::String s;
    s << juce::String (sampleRate * 0.001 + 0.0001, 1) << " kHz, ";

    if (bitsPerSample > 0)
        s << bitsPerSample << " bit ";

    s << (numChannels == 1 ? TRANS ("mono") : TRANS ("stereo")) << ", ";

    const auto seconds = (double) lengthInSamples / sampleRate;
    s << (seconds == 0.0 ? juce::String ("0") : juce::RelativeTime (seconds).getDescription());

    juce::StringArray extras;

    {
        const juce::ScopedLock sl (loopInfo.lock);

        const auto numBeats = loopInfo.getNumBeats();
        const auto roundedBeats = (int) std::nearbyint (numBeats);

        if (roundedBeats == 1)
            extras.add (TRANS ("1 beat"));
        else if (roundedBeats > 1)
            extras.add (TRANS ("123 beats").replace ("123", juce::String (roundedBeats)));

        if (loopInfo.isLoopable())
            extras.add (juce::String (numBeats / ((double) lengthInSamples / 60.0 / sampleRate), 1) + " bpm");

        if (loopInfo.getNumerator() != 0 && loopInfo.getDenominator() != 0)
            extras.add (juce::String (loopInfo.getNumerator()) + "/" + juce::String (loopInfo.getDenominator()));

        if (const auto root = loopInfo.getRootNote(); root != -1)
            extras.add (juce::MidiMessage::getMidiNoteName (root, true, true,
                                                            engine != nullptr ? engine->getEngineBehaviour().getMiddleCOctave() : 4));
    }

    if (! extras.isEmpty())
        s << "\n" << extras.joinIntoString (", ");

    return s;
}

//==============================================================================
AudioFile::AudioFile (Engine& e, const juce::File& f)
    : engine (&e), file (f), hash (hashPath (f.getFullPathName()))
{
}

juce::int64 AudioFile::getModificationTimeMs (const juce::File& f)
{
    std::error_code error;
    const auto time = std::filesystem::last_write_time (std::filesystem::path (f.getFullPathName().toStdString()), error);

    if (error)
        return 0;

    const auto systemTime = std::chrono::file_clock::to_sys (time);
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (systemTime.time_since_epoch()).count();
}

juce::int64 AudioFile::hashPath (const juce::String& path) noexcept
{
    juce::uint64 h = 0;

    for (auto t = path.getCharPointer(); ! t.isEmpty();)
        h = h * 101u + (juce::uint64) t.getAndAdvance();

    return (juce::int64) h;
}

AudioFileInfo AudioFile::getInfo() const
{
    QUORVALEN_CRASH_TRACER;
    jassert (engine != nullptr);

    if (isNull())
        return AudioFileInfo (*engine);

    if (auto* manager = AudioFileManager::findFor (*engine))
    {
        const juce::ScopedLock sl (manager->infoLock);
        return manager->getKnownFile (*this).info;
    }

    return AudioFileInfo::readFromFile (*this);
}

double AudioFile::getSampleRate() const                  { return getInfo().sampleRate; }
juce::int64 AudioFile::getLengthInSamples() const        { return getInfo().lengthInSamples; }
int AudioFile::getNumChannels() const                    { return getInfo().numChannels; }
int AudioFile::getBitsPerSample() const                  { return getInfo().bitsPerSample; }
bool AudioFile::isFloatingPoint() const                  { return getInfo().isFloatingPoint; }
juce::StringPairArray AudioFile::getMetadata() const     { return getInfo().metadata; }
juce::AudioFormat* AudioFile::getFormat() const          { return getInfo().format; }

core::TimeDuration AudioFile::getLength() const
{
    const auto info = getInfo();

    if (info.sampleRate > 0.0)
        return core::TimeDuration::fromSeconds ((double) info.lengthInSamples / info.sampleRate);

    return {};
}

bool AudioFile::removeFile (bool toTrash) const
{
    if (engine != nullptr)
    {
        if (auto* manager = AudioFileManager::findFor (*engine))
        {
            manager->checkFileForChangesAsync (*this);
            manager->releaseFile (*this);
        }
    }

    return toTrash ? file.moveToTrash() : file.deleteFile();
}

bool AudioFile::deleteFile() const
{
    QUORVALEN_CRASH_TRACER;
    return removeFile (false);
}

bool AudioFile::moveToTrash() const
{
    QUORVALEN_CRASH_TRACER;
    return removeFile (true);
}

bool AudioFile::deleteFiles (Engine& engine, const juce::Array<juce::File>& files)
{
    bool allDeleted = true;

    for (auto& f : files)
        allDeleted = AudioFile (engine, f).deleteFile() && allDeleted;

    return allDeleted;
}

} // namespace quorvalen::engine
