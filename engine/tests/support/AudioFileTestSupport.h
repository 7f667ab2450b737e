#pragma once

#include "engine/audio_files/AudioFileManager.h"
#include "engine/tests/support/EngineTestSupport.h"

#include <cmath>

namespace quorvalen::engine::test
{

/** A headless engine and its audio file manager, in a temporary folder. */
struct AudioFileFixture
{
    AudioFileFixture()
        : engine (createHeadlessEngine (temp.folder.getChildFile ("engine"))),
          manager (&engine->getAudioFileManager())
    {
    }

    AudioFile file (const juce::String& name) const   { return AudioFile (*engine, temp.folder.getChildFile (name)); }

    ScopedTempFolder temp;
    std::unique_ptr<Engine> engine;
    AudioFileManager* manager;
};

/** Writes a WAV file directly through JUCE; sample (channel, frame) comes from the function. */
template <typename SampleFunction>
inline bool writeWav (const juce::File& f, int numChannels, juce::int64 numFrames, double sampleRate,
                      int bitsPerSample, SampleFunction&& sampleAt)
{
    (void) f.deleteFile();
    (void) f.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (f);

    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) numChannels,
                                                                          bitsPerSample, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    juce::AudioBuffer<float> block (numChannels, 4096);

    for (juce::int64 start = 0; start < numFrames; start += block.getNumSamples())
    {
        const auto n = (int) std::min ((juce::int64) block.getNumSamples(), numFrames - start);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, sampleAt (c, start + i));

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }

    return true;
}

/** A stereo sine of the given frequency, channel 1 at half the level of channel 0. */
inline bool writeSineWav (const juce::File& f, double seconds, double frequency = 220.0, double sampleRate = 44100.0, int bits = 16)
{
    return writeWav (f, 2, (juce::int64) (seconds * sampleRate), sampleRate, bits, [&] (int c, juce::int64 i)
    {
        return (float) ((c == 0 ? 0.8 : 0.4) * std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / sampleRate));
    });
}

/** Reads a whole file straight through its format's reader, as floats. */
inline juce::AudioBuffer<float> readDirectly (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    juce::AudioBuffer<float> result;

    if (reader != nullptr)
    {
        result.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    return result;
}

} // namespace quorvalen::engine::test
