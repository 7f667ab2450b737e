#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvalen::engine
{

/** The engine's one registry of audio file formats: which formats read, which write,
    which can be memory-mapped, and the registry's own instance of each built-in format.
    Every JUCE format manager owns separate instances of its formats. */
class AudioFileFormatManager
{
public:
    AudioFileFormatManager();
    ~AudioFileFormatManager();

    juce::AudioFormatManager& getReadFormatManager() noexcept           { return readFormatManager; }
    juce::AudioFormatManager& getWriteFormatManager() noexcept          { return writeFormatManager; }
    juce::AudioFormatManager& getMemoryMappedFormatManager() noexcept   { return memoryMappedFormatManager; }

    const juce::Array<juce::AudioFormat*>& getAllFormats() const noexcept    { return allFormats; }
    const juce::Array<juce::AudioFormat*>& getReadFormats() const noexcept   { return readFormats; }
    const juce::Array<juce::AudioFormat*>& getWriteFormats() const noexcept  { return writeFormats; }

    juce::AudioFormat* getWavFormat() const noexcept         { return wavFormat.get(); }
    juce::AudioFormat* getAiffFormat() const noexcept        { return aiffFormat.get(); }
    juce::AudioFormat* getFloatFormat() const noexcept       { return floatFormat.get(); }
    juce::AudioFormat* getCoreAudioFormat() const noexcept   { return coreAudioFormat.get(); }
    juce::AudioFormat* getMP3Format() const noexcept         { return mp3Format.get(); }
    juce::AudioFormat* getOggFormat() const noexcept         { return oggFormat.get(); }
    juce::AudioFormat* getFlacFormat() const noexcept        { return flacFormat.get(); }
    juce::AudioFormat* getMP3EncoderFormat() const noexcept  { return mp3EncoderFormat.get(); }
    juce::AudioFormat* getRexFormat() const noexcept         { return rexFormat.get(); }

    /** Adds a format made by the factory (called once per place it is registered; it
        must return a new instance each time). It never becomes a manager's default. */
    void addFormat (std::function<juce::AudioFormat*()> factory, bool addToWriteManager, bool addToMemoryMappedManager);

    /** Opens a file with the read manager's formats in registration order: the first
        format that accepts the file's name and gives a reader wins. The format that
        made the reader is passed back through formatUsed (the read manager's instance). */
    std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File&, juce::AudioFormat** formatUsed = nullptr);

    /** Adds the write-only MP3 format that runs the external encoder, once; it stays
        absent (getMP3EncoderFormat() null) when the encoder cannot be run. */
    void createMP3Format (const juce::File& encoderExecutable = getDefaultEncoderExecutable());

    /** The encoder the application ships beside its executable: ../Resources/ffmpeg. */
    static juce::File getDefaultEncoderExecutable();

    /** The media file extensions the engine can import, ";"-separated, without dots. */
    static juce::String getImportableFileExtensions();

private:
    juce::AudioFormatManager readFormatManager, writeFormatManager, memoryMappedFormatManager;
    juce::Array<juce::AudioFormat*> readFormats, allFormats, writeFormats;
    juce::OwnedArray<juce::AudioFormat> additionalFormats;

    std::unique_ptr<juce::AudioFormat> wavFormat, aiffFormat, floatFormat, coreAudioFormat,
                                       mp3Format, oggFormat, flacFormat, mp3EncoderFormat, rexFormat;

    JUCE_DECLARE_NON_COPYABLE (AudioFileFormatManager)
};

} // namespace quorvalen::engine
