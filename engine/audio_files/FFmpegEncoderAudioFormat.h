#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace quorvalen::engine
{

/** Writes MP3 files through an external ffmpeg executable.

    The writer collects the audio in a temporary WAV file; when it is finished (by
    finishEncoding() or its destructor) it runs the encoder on that file as a child
    process with an argument list (never through a shell), and copies the encoded
    bytes into its output stream. The format is write-only.

    The executable is given at construction (the engine passes the one it ships or
    finds). A missing, failing or hanging encoder is a failure: it is logged, the
    output stream stays empty, and a destination file that the writer was writing
    through a juce::FileOutputStream is removed rather than left empty.
*/
class FFmpegEncoderAudioFormat  : public juce::AudioFormat
{
public:
    explicit FFmpegEncoderAudioFormat (const juce::File& encoderExecutable);
    ~FFmpegEncoderAudioFormat() override;

    /** True when the configured encoder exists as an executable file. */
    bool isAvailable() const;

    /** How long one run of the encoder may take before it is stopped. */
    void setEncoderTimeoutMs (int ms)                 { encoderTimeoutMs = ms; }

    bool canHandleFile (const juce::File&) override   { return false; }
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override                       { return true; }
    bool canDoMono() override                         { return true; }
    bool isCompressed() override                      { return true; }
    juce::StringArray getQualityOptions() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool) override   { return nullptr; }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadata,
                                              int qualityIndex) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate,
                                              const juce::AudioChannelSet& layout, int bitsPerSample,
                                              const juce::StringPairArray& metadata, int qualityIndex) override;

    //==============================================================================
    class Writer  : public juce::AudioFormatWriter
    {
    public:
        Writer (juce::OutputStream*, const juce::String& formatName, double sampleRate, unsigned int numChannels,
                unsigned int bitsPerSample, int vbrQuality, int cbrBitrate, const juce::File& encoderExecutable,
                const juce::StringPairArray& metadata, int timeoutMs);
        ~Writer() override;

        bool write (const int** samplesToWrite, int numSamples) override;

        /** Completes the WAV file and runs the encoder (a second time when the first
            run fails). Returns true when encoded data reached the output stream. Called
            by the destructor when nobody called it before. */
        bool finishEncoding();

        /** The arguments passed to the encoder, in order. */
        juce::StringArray createEncoderArguments (const juce::File& wavFile, const juce::File& outputFile) const;

        const int vbrQuality, cbrBitrate;

    private:
        bool encode();
        void addMetadataArgument (juce::StringArray& args, const juce::String& key, const juce::String& field) const;

        juce::TemporaryFile tempWav { ".wav" };
        std::unique_ptr<juce::AudioFormatWriter> wavWriter;
        const juce::File encoderExecutable;
        juce::StringPairArray metadata { true };
        const int timeoutMs;
        bool finished = false, succeeded = false;
    };

private:
    const juce::File encoderExecutable;
    int encoderTimeoutMs = 10 * 60 * 1000;
};

} // namespace quorvalen::engine
