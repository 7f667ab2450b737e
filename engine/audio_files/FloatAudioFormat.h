#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvalen::engine
{

/** The engine's own uncompressed format: a 512-byte little-endian header followed
    by interleaved 32-bit floats, so that audio the engine renders for itself is
    written and read back (or memory-mapped) at full precision.

    Header: "QF64", int32 data offset (512), int32 sample rate, int64 length in
    frames, int16 channels, int16 byte-order flag (0 = little-endian samples), zero
    padding up to the data offset. The older "QVLF" header, with a 32-bit length,
    is still read. Valid files have 32000 to 192000 Hz and 1 to 16 channels.

    Reads the ".qvlaudio" files it writes and the engine's ".freeze" files.
*/
class FloatAudioFormat  : public juce::AudioFormat
{
public:
    FloatAudioFormat();
    ~FloatAudioFormat() override;

    static constexpr const char* formatName = "Quorvalen audio file";
    static constexpr const char* fileExtension = ".qvlaudio";
    static constexpr const char* freezeFileExtension = ".freeze";
    static constexpr int headerSize = 512;

    bool canHandleFile (const juce::File&) override;
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override     { return true; }
    bool canDoMono() override       { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (const juce::File&) override;
    using juce::AudioFormat::createMemoryMappedReader;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadata,
                                              int qualityIndex) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate,
                                              const juce::AudioChannelSet& layout, int bitsPerSample,
                                              const juce::StringPairArray& metadata, int qualityIndex) override;
};

//==============================================================================
/** Reads a float audio file from a stream. A sample rate of 0 after construction
    means the header was not valid. */
class FloatAudioFormatReader  : public juce::AudioFormatReader
{
public:
    explicit FloatAudioFormatReader (juce::InputStream*);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    juce::int32 dataOffset = 0;
    bool isBigEndian = false;
};

//==============================================================================
/** Reads the mapped part of a float audio file straight from memory. */
class MemoryMappedFloatReader  : public juce::MemoryMappedAudioFormatReader
{
public:
    MemoryMappedFloatReader (const juce::File&, const FloatAudioFormatReader& parsed);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    void getSample (juce::int64 sampleIndex, float* result) const noexcept override;
    void readMaxLevels (juce::int64 startSample, juce::int64 numSamples,
                        juce::Range<float>* results, int numChannelsToRead) override;
    using juce::MemoryMappedAudioFormatReader::readMaxLevels;

    const bool isBigEndian;

private:
    float sampleAt (juce::int64 frame, int channel) const noexcept;
};

//==============================================================================
/** Writes a float audio file. The header is written first with length 0 and
    rewritten with the frames written so far on flush() and on destruction, so the
    file is valid at every moment. */
class FloatAudioFormatWriter  : public juce::AudioFormatWriter
{
public:
    FloatAudioFormatWriter (juce::OutputStream*, double sampleRate, unsigned int numChannels);
    ~FloatAudioFormatWriter() override;

    /** The channel pointers carry floats. */
    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override;

    /** Writes the header at the stream's current position. */
    void writeHeader();

    juce::int64 samplesWritten = 0;
};

} // namespace quorvalen::engine
