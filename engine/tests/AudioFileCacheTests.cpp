#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/utilities/EngineSetting.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    // A WAV file whose frame n holds n / 32768 on channel 0 and -n / 32768 on channel 1
    // (16-bit exact), so that positions can be read back from the samples.
    AudioFile writeRampFile (AudioFileFixture& f, juce::int64 frames = 4000)
    {
        auto file = f.file ("ramp.wav");
        REQUIRE (writeWav (file.getFile(), 2, frames, 44100.0, 16, [] (int c, juce::int64 i)
        {
            return (float) ((c == 0 ? 1 : -1) * (double) (i % 32768) / 32768.0);
        }));
        return file;
    }

    float frameValue (juce::int64 n)    { return (float) ((double) n / 32768.0); }

    const auto stereo = juce::AudioChannelSet::stereo();
}

TEST_CASE ("AudioFileCache: a cached read equals a direct read sample for sample")
{
    AudioFileFixture f;

    struct Case { const char* name; int channels, bits; double seconds; int blockSize; };

    const Case cases[] = {
        { "10 s of 16-bit stereo", 2, 16, 10.0, 32768 },
        { "16-bit mono",           1, 16, 1.0,  1003 },
        { "24-bit stereo",         2, 24, 1.0,  1003 },
        { "32-bit float stereo",   2, 32, 1.0,  777 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        auto file = f.file (juce::String (c.name) + ".wav");
        const auto frames = (juce::int64) (c.seconds * 44100.0);

        REQUIRE (writeWav (file.getFile(), c.channels, frames, 44100.0, c.bits, [] (int ch, juce::int64 i)
        {
            return (float) ((ch == 0 ? 0.8 : 0.4) * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / 44100.0));
        }));

        auto reader = f.manager->cache.createReader (file);
        REQUIRE (reader != nullptr);
        CHECK (reader->getNumChannels() == c.channels);
        CHECK (reader->getSampleRate() == 44100.0);

        const auto expected = readDirectly (file.getFile());
        REQUIRE (expected.getNumSamples() == frames);

        juce::AudioBuffer<float> result (2, expected.getNumSamples());

        for (int start = 0; start < result.getNumSamples(); start += c.blockSize)
        {
            const int n = std::min (c.blockSize, result.getNumSamples() - start);
            CHECK (reader->readSamples (n, result, stereo, start, stereo, 5000));
        }

        CHECK (reader->getReadPosition() == frames);

        int mismatches = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < result.getNumSamples(); ++i)
                mismatches += result.getSample (ch, i) != expected.getSample (std::min (ch, c.channels - 1), i) ? 1 : 0;

        CHECK (mismatches == 0);

        // A second reader shares the entry.
        const auto entries = f.manager->cache.getNumCachedFiles();
        auto second = f.manager->cache.createReader (file);
        CHECK (f.manager->cache.getNumCachedFiles() == entries);
    }
}

TEST_CASE ("AudioFileCache: positions, loops and file ends")
{
    AudioFileFixture f;
    auto file = writeRampFile (f);
    auto reader = f.manager->cache.createReader (file);
    REQUIRE (reader != nullptr);

    juce::AudioBuffer<float> buffer (2, 512);

    auto readAt = [&] (int numSamples) { buffer.clear(); return reader->readSamples (numSamples, buffer, stereo, 0, stereo, -1); };

    SUBCASE ("a negative position reads leading silence")
    {
        reader->setReadPosition (-100);
        CHECK (readAt (256));
        CHECK (buffer.getSample (0, 99) == 0.0f);
        CHECK (buffer.getSample (0, 100) == frameValue (0));
        CHECK (buffer.getSample (0, 101) == frameValue (1));
        CHECK (buffer.getSample (1, 101) == -frameValue (1));
        CHECK (reader->getReadPosition() == 156);
    }

    SUBCASE ("a loop wraps inside a read")
    {
        reader->setLoopRange ({ 1000, 1100 });
        reader->setReadPosition (1090);
        CHECK (readAt (32));
        CHECK (buffer.getSample (0, 0) == frameValue (1090));
        CHECK (buffer.getSample (0, 9) == frameValue (1099));
        CHECK (buffer.getSample (0, 10) == frameValue (1000));
        CHECK (buffer.getSample (0, 31) == frameValue (1021));
        CHECK (reader->getReadPosition() == 1022);
    }

    SUBCASE ("positions are wrapped into the loop")
    {
        struct Case { juce::int64 pos, expected; };

        for (auto c : { Case { -5, 1095 }, Case { 1250, 1050 }, Case { 1000, 1000 } })
        {
            reader->setLoopRange ({ 1000, 1100 });
            reader->setReadPosition (c.pos);
            CHECK (reader->getReadPosition() == c.expected);
        }
    }

    SUBCASE ("a loop moved away from the read position still reads inside the loop")
    {
        reader->setReadPosition (3000);
        reader->setLoopRange ({ 1000, 1100 });
        CHECK (readAt (50));
        CHECK (buffer.getSample (0, 0) == frameValue (1000));
        CHECK (reader->getReadPosition() == 1050);
    }

    SUBCASE ("a loop of length 1 is silent and keeps the position")
    {
        reader->setLoopRange ({ 10, 11 });
        reader->setReadPosition (10);
        buffer.applyGain (0.0f);
        CHECK (readAt (64));
        CHECK (buffer.getMagnitude (0, 64) == 0.0f);
        CHECK (reader->getReadPosition() == 10);
    }

    SUBCASE ("reading past the end is silent and succeeds")
    {
        reader->setReadPosition (3900);
        CHECK (readAt (200));
        CHECK (buffer.getSample (0, 99) == frameValue (3999));
        CHECK (buffer.getMagnitude (100, 100) == 0.0f);
        CHECK (reader->getReadPosition() == 4100);
    }

    SUBCASE ("a destination without channels receives nothing and the position advances")
    {
        juce::AudioBuffer<float> none;
        CHECK (reader->readSamples (100, none, juce::AudioChannelSet::disabled(), 0, stereo, -1));
        CHECK (reader->getReadPosition() == 100);
    }
}

TEST_CASE ("AudioFileCache: channel mapping")
{
    AudioFileFixture f;
    auto file = writeRampFile (f);
    auto reader = f.manager->cache.createReader (file);
    REQUIRE (reader != nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto left = juce::AudioChannelSet::canonicalChannelSet (1);
    juce::AudioChannelSet rightOnly;
    rightOnly.addChannel (juce::AudioChannelSet::right);
    juce::AudioChannelSet leftOnly;
    leftOnly.addChannel (juce::AudioChannelSet::left);

    struct Case { const char* name; int destChannels; juce::AudioChannelSet source; float expected0, expected1; };

    const float v = frameValue (500);

    const Case cases[] = {
        { "mono from right",       1, rightOnly, -v, 0 },
        { "mono from left",        1, leftOnly,   v, 0 },
        { "mono from centre",      1, left,       v, 0 },
        { "stereo from stereo",    2, stereo,     v, -v },
        { "stereo from left only", 2, leftOnly,   v, v },
        { "stereo from right only",2, rightOnly, -v, -v },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        juce::AudioBuffer<float> buffer (c.destChannels, 16);
        buffer.clear();
        reader->setReadPosition (500);
        CHECK (reader->readSamples (1, buffer, c.destChannels == 1 ? mono : stereo, 3, c.source, -1));
        CHECK (buffer.getSample (0, 3) == c.expected0);

        if (c.destChannels > 1)
            CHECK (buffer.getSample (1, 3) == c.expected1);

        CHECK (buffer.getSample (0, 2) == 0.0f);   // nothing before the offset
    }
}

TEST_CASE ("AudioFileCache: unmapped reads, misses and the cache size setting")
{
    AudioFileFixture f;
    auto& cache = f.manager->cache;

    SUBCASE ("a read that cannot wait is a miss outside loops only")
    {
        auto file = writeRampFile (f);
        cache.stopThreads();   // nothing maps the file
        auto reader = cache.createReader (file);
        juce::AudioBuffer<float> buffer (2, 64);

        cache.cacheMissed = false;
        CHECK_FALSE (reader->readSamples (64, buffer, stereo, 0, stereo, 0));
        CHECK (buffer.getMagnitude (0, 64) == 0.0f);
        CHECK (cache.cacheMissed);
        CHECK (reader->getReadPosition() == 64);

        cache.cacheMissed = false;
        reader->setLoopRange ({ 0, 1000 });
        CHECK_FALSE (reader->readSamples (64, buffer, stereo, 0, stereo, 0));
        CHECK_FALSE (cache.cacheMissed);

        // A synchronous read maps it.
        CHECK (reader->readSamples (64, buffer, stereo, 0, stereo, -1));
        CHECK (cache.isSampleMapped (file, 10));
        f.manager->releaseFile (file);
        CHECK_FALSE (cache.isSampleMapped (file, 10));
    }

    SUBCASE ("the size is clamped and stored")
    {
        CHECK (cache.getCacheSizeSamples() == AudioFileCache::defaultCacheSizeSamples);

        struct Case { juce::int64 requested, stored; };

        for (auto c : { Case { 40000, 48000 }, Case { 3000000, 2880000 }, Case { -5, 48000 }, Case { 100000, 100000 } })
        {
            cache.setCacheSizeSamples (c.requested);
            CHECK (cache.getCacheSizeSamples() == c.stored);
            CHECK ((juce::int64) f.engine->getPropertyStorage().getProperty (EngineSetting::cacheSizeSamples) == c.stored);
            CHECK (cache.areThreadsRunning());
        }
    }

    SUBCASE ("unreadable files give no reader")
    {
        auto text = f.file ("notes.txt");
        REQUIRE (text.getFile().replaceWithText ("hello"));
        CHECK (cache.createReader (text) == nullptr);
        CHECK (cache.createReader (f.file ("missing.flac")) == nullptr);
    }

    SUBCASE ("entries nobody reads are purged")
    {
        auto file = writeRampFile (f);
        cache.createReader (file);
        CHECK (cache.getNumCachedFiles() == 1);
        CHECK (pumpUntil ([&] { return cache.getNumCachedFiles() == 0; }, 8000));
    }
}

TEST_CASE ("AudioFileCache: files that cannot be memory-mapped read through a fallback reader")
{
    AudioFileFixture f;
    auto flac = f.file ("tone.flac");

    {
        auto stream = std::make_unique<juce::FileOutputStream> (flac.getFile());
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.release(), 44100.0, 2, 16, {}, 0));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> block (2, 1000);

        for (int i = 0; i < 1000; ++i)
        {
            block.setSample (0, i, frameValue (i));
            block.setSample (1, i, -frameValue (i));
        }

        REQUIRE (writer->writeFromAudioSampleBuffer (block, 0, 1000));
    }

    auto reader = f.manager->cache.createReader (flac);
    REQUIRE (reader != nullptr);
    CHECK (reader->isFallback());
    CHECK (reader->getSampleRate() == 44100.0);

    juce::AudioBuffer<float> buffer (2, 100);
    reader->setReadPosition (200);
    CHECK (reader->readSamples (100, buffer, stereo, 0, stereo, 5000));
    CHECK (buffer.getSample (0, 0) == frameValue (200));
    CHECK (buffer.getSample (1, 99) == -frameValue (299));
}

TEST_CASE ("AudioFileCache: readers outliving the cache are invalidated")
{
    AudioFileFixture f;
    auto file = writeRampFile (f);
    auto reader = f.manager->cache.createReader (file);
    REQUIRE (reader != nullptr);

    f.engine.reset();     // destroys its audio file manager and cache

    CHECK_FALSE (reader->isValid());
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.applyGain (0.0f);
    buffer.setSample (0, 0, 1.0f);
    CHECK_FALSE (reader->readSamples (64, buffer, stereo, 0, stereo, 0));
    CHECK (buffer.getMagnitude (0, 64) == 0.0f);
    CHECK (reader->getNumChannels() == 0);
}

TEST_CASE ("AudioFileCache: the audio-thread read path does not allocate")
{
    AudioFileFixture f;
    auto file = writeRampFile (f, 100000);
    auto reader = f.manager->cache.createReader (file);
    juce::AudioBuffer<float> buffer (2, 512);

    // Map the file and let the lock bookkeeping settle.
    REQUIRE (reader->readSamples (512, buffer, stereo, 0, stereo, -1));
    reader->setLoopRange ({ 1000, 60000 });

    const auto before = allocationCount().load();

    {
        ScopedAllocationCounting counting;

        for (int i = 0; i < 500; ++i)
        {
            (void) reader->readSamples (512, buffer, stereo, 0, stereo, 0);
            (void) reader->readSamples (512, buffer, juce::AudioChannelSet::mono(), 0, stereo, 0);
        }
    }

    CHECK (allocationCount().load() == before);
}
