#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/audio_files/AudioFile.h"

namespace quorvalen::engine
{

/** Writes an audio file through one of the registry's formats, bracketed by the audio
    file manager: the file's cached readers and thumbnails let go of it before it is
    opened, and once it is closed the manager re-reads its info at once. An existing file
    is replaced. The file is flushed every 288000 samples so that a growing recording can
    be read back. */
class AudioFileWriter : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AudioFileWriter>;

    AudioFileWriter (const AudioFile&, juce::AudioFormat*, int numChannels, double sampleRate,
                     int bitsPerSample, const juce::StringPairArray& metadata, int qualityOptionIndex);

    /** Finishes the file (again, when finish was already called). */
    ~AudioFileWriter() override;

    bool hasWriter() const;

    /** The channel count of the open file; 0 when it is not open. */
    int getNumChannels() const;
    const AudioFile& getFile() const noexcept     { return file; }

    /** Writes the first min (numSamples, buffer length) samples of every channel. */
    bool appendBuffer (const juce::AudioBuffer<float>&, int numSamples);

    /** Copies a range of the reader. */
    bool appendBuffer (juce::AudioFormatReader&, juce::int64 startSample, juce::int64 numSamples);

    /** Writes samples in the format's own raw form (left-justified 32-bit integers, or
        floats for a floating-point writer), as a reader's readSamples delivers them. */
    bool appendRawSamples (const int* const* channels, int numSamples);

    /** Closes the file and lets the engine pick up its new contents. */
    void finish();

    static constexpr int samplesBetweenFlushes = 288000;

private:
    const AudioFile file;
    int flushCountdown = samplesBetweenFlushes;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::CriticalSection writerLock;

    JUCE_DECLARE_NON_COPYABLE (AudioFileWriter)
};

} // namespace quorvalen::engine
