#include <doctest/doctest.h>

#include "engine/audio_files/BufferedAudioFileManager.h"
#include "engine/tests/support/AudioFileTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    float rampValue (int channel, juce::int64 i)  { return (float) ((channel == 0 ? 1 : -1) * (double) (i % 32768) / 32768.0); }

    juce::File writeFlac (const juce::File& f, juce::int64 frames)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> block (2, 4096);

        for (juce::int64 start = 0; start < frames; start += 4096)
        {
            const auto n = (int) std::min ((juce::int64) 4096, frames - start);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, rampValue (c, start + i));

            REQUIRE (writer->writeFromAudioSampleBuffer (block, 0, n));
        }

        return f;
    }

    std::unique_ptr<juce::AudioFormatReader> openFlac (const juce::File& f)
    {
        juce::FlacAudioFormat format;
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (f), true));
    }
}

TEST_CASE ("BufferedAudioReader: reads only what has been decoded")
{
    ScopedTempFolder temp;
    const auto file = writeFlac (temp.folder.getChildFile ("long.flac"), 100000);

    // The thread is never started, so only the first chunk (decoded at construction) exists.
    const auto expected = readDirectly (file);
    auto rampValue = [&] (int c, juce::int64 i) { return expected.getSample (c, (int) i); };

    juce::TimeSliceThread idleThread ("idle");
    BufferedAudioReader reader (openFlac (file), idleThread);
    CHECK (reader.getNumSamplesDecoded() == BufferedAudioReader::chunkSize);
    CHECK (reader.usesFloatingPointData);
    CHECK (reader.lengthInSamples == 100000);

    juce::AudioBuffer<float> dest (2, 300);

    auto read = [&] (int offset, juce::int64 start, int num)
    {
        dest.clear();
        dest.setSample (0, 0, 9.0f);
        return reader.readSamples (reinterpret_cast<int* const*> (dest.getArrayOfWritePointers()), 2, offset, start, num);
    };

    SUBCASE ("a decoded range is copied exactly, from the offset on")
    {
        CHECK (read (100, 1000, 200));
        CHECK (dest.getSample (0, 0) == 9.0f);
        CHECK (dest.getSample (0, 100) == rampValue (0, 1000));
        CHECK (dest.getSample (1, 299) == rampValue (1, 1199));
    }

    SUBCASE ("a range ending one frame past the decoded part is silent and fails")
    {
        CHECK_FALSE (read (0, BufferedAudioReader::chunkSize - 99, 100));
        CHECK (dest.getMagnitude (0, 100) == 0.0f);
        CHECK (read (0, BufferedAudioReader::chunkSize - 100, 100));
    }

    SUBCASE ("decoding the rest by time slices, then reading past the end")
    {
        CHECK (reader.useTimeSlice() == -1);   // the last chunk
        CHECK (reader.isFullyDecoded());
        CHECK (read (0, 99900, 200));
        CHECK (dest.getSample (0, 99) == rampValue (0, 99999));
        CHECK (dest.getMagnitude (100, 100) == 0.0f);
    }
}

TEST_CASE ("BufferedAudioFileManager: shared readers and purging")
{
    AudioFileFixture f;
    BufferedAudioFileManager pool (*f.engine);
    const auto file = writeFlac (f.temp.folder.getChildFile ("a.flac"), 200000);

    const auto expected = readDirectly (file);
    auto first = pool.get (file);
    REQUIRE (first != nullptr);
    CHECK (pool.get (file) == first);
    CHECK (pool.isPurgeTimerRunning());

    REQUIRE (pumpUntil ([&] { return first->isFullyDecoded(); }));

    juce::AudioBuffer<float> dest (2, 10);
    CHECK (first->readSamples (reinterpret_cast<int* const*> (dest.getArrayOfWritePointers()), 2, 0, 150000, 10));
    CHECK (dest.getSample (0, 0) == expected.getSample (0, 150000));
    CHECK (dest.getSample (1, 9) == expected.getSample (1, 150009));

    pool.purge();
    CHECK (pool.getNumEntries() == 1);   // still used

    first.reset();
    pool.purge();
    CHECK (pool.getNumEntries() == 0);
    CHECK_FALSE (pool.isPurgeTimerRunning());

    // Files that no format decodes keep an empty entry, and the timer keeps running.
    auto text = f.temp.folder.getChildFile ("x.flac");
    REQUIRE (text.replaceWithText ("not audio"));
    CHECK (pool.get (text) == nullptr);
    CHECK (pool.get (text) == nullptr);
    pool.purge();
    CHECK (pool.getNumEntries() == 1);
    CHECK (pool.isPurgeTimerRunning());
}
