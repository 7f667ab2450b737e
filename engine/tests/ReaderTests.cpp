#include <doctest/doctest.h>

#include "engine/audio_files/BufferedAudioFileManager.h"
#include "engine/playback/readers/AudioFileCacheReader.h"
#include "engine/playback/readers/AudioReaderChain.h"
#include "engine/playback/readers/HighQualityResamplerReader.h"
#include "engine/playback/readers/LagrangeResamplerReader.h"
#include "engine/playback/readers/LoopReader.h"
#include "engine/playback/readers/ReadAheadTimeStretchReader.h"
#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/utilities/Engine.h"

#include <cmath>
#include <vector>

using namespace quorvalen;
using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A source whose sample n on every channel is n × scale, at a given rate, and
        that records what it is asked to do. */
    struct RampSource : public core::AudioReader
    {
        RampSource (int channels = 2, double rate = 44100.0, float s = 1.0f)
            : numChannels (channels), rate (rate), scale (s) {}

        int getNumChannels() override                   { return numChannels; }
        double getSampleRate() override                 { return rate; }
        std::int64_t getPosition() override             { return position; }
        void setPosition (std::int64_t p) override      { position = p; positions.push_back (p); }
        void setPosition (TimePosition t) override      { times.push_back (t.inSeconds()); setPosition (secondsToNearestSample (t.inSeconds(), rate)); }
        void reset() override                           { ++numResets; }

        bool readSamples (const vrik::buffer::BufferView& v) override
        {
            reads.push_back ((int) v.getNumFrames());

            for (uint32_t c = 0; c < v.getNumChannels(); ++c)
                for (uint32_t i = 0; i < v.getNumFrames(); ++i)
                    v.getChannel (c)[i] = constant.has_value() ? *constant : (float) (position + i) * scale;

            position += v.getNumFrames();
            return ! failReads;
        }

        int numChannels;
        double rate;
        float scale;
        std::optional<float> constant;
        std::int64_t position = 0;
        bool failReads = false;
        int numResets = 0;
        std::vector<std::int64_t> positions;
        std::vector<double> times;
        std::vector<int> reads;
    };

    template <typename Reader = core::AudioReader>
    std::vector<float> readChannel (Reader& r, int numFrames, int channels = 2, int channel = 0, bool* ok = nullptr)
    {
        vrik::buffer::AllocatedBuffer buffer ({ (uint32_t) channels, (uint32_t) numFrames });
        const auto result = r.readSamples (buffer.getView());

        if (ok != nullptr)
            *ok = result;

        return std::vector<float> (buffer.getChannel ((uint32_t) channel), buffer.getChannel ((uint32_t) channel) + numFrames);
    }

    bool nearlyEqual (const std::vector<double>& values, std::initializer_list<double> expected)
    {
        if (values.size() != expected.size())
            return false;

        return std::equal (values.begin(), values.end(), expected.begin(),
                           [] (double a, double b) { return std::abs (a - b) < 1.0e-9 * std::max (1.0, std::abs (b)); });
    }

    double sine (double frequency, double rate, double frame)
    {
        return std::sin (juce::MathConstants<double>::twoPi * frequency * frame / rate);
    }
}

//==============================================================================
TEST_CASE ("LoopReader: positions count from the loop start and fold into the loop")
{
    struct Case { std::int64_t position, expected; };

    for (auto c : { Case { 0, 100 }, Case { 250, 150 }, Case { -1, 199 }, Case { -100, 100 }, Case { -250, 150 }, Case { 99, 199 } })
    {
        CAPTURE (c.position);
        auto source = std::make_unique<RampSource>();
        auto* s = source.get();
        LoopReader loop (std::move (source), 100, 200);
        loop.setPosition (c.position);
        CHECK (s->position == c.expected);
        CHECK (loop.getPosition() == c.expected);
    }

    // Seconds are converted at the source's rate, halves away from zero.
    auto source = std::make_unique<RampSource> (2, 1000.0);
    auto* s = source.get();
    LoopReader loop (std::move (source), 100, 200);
    loop.setPosition (TimePosition::fromSeconds (0.0505));
    CHECK (s->position == 151);
    loop.setPosition (TimePosition::fromSeconds (-0.0015));
    CHECK (s->position == 198);
}

TEST_CASE ("LoopReader: a block across the loop end continues at the loop start")
{
    auto source = std::make_unique<RampSource>();
    auto* s = source.get();
    LoopReader loop (std::move (source), 100, 200);

    loop.setPosition (90);
    s->positions.clear();
    const auto samples = readChannel (loop, 20);

    for (int i = 0; i < 20; ++i)
        CHECK (samples[(size_t) i] == (float) (i < 10 ? 190 + i : 100 + i - 10));

    // The source is positioned once per piece.
    CHECK (s->positions == std::vector<std::int64_t> { 190, 100 });
    CHECK (s->reads == std::vector<int> { 10, 10 });

    // A block longer than the loop goes round several times.
    loop.setPosition (0);
    const auto longBlock = readChannel (loop, 250);

    for (int i = 0; i < 250; ++i)
        CHECK (longBlock[(size_t) i] == (float) (100 + i % 100));

    // A source left at the loop end starts the next block at the loop start.
    s->position = 200;
    CHECK (readChannel (loop, 3) == std::vector<float> { 100.0f, 101.0f, 102.0f });

    // A failed piece makes the block fail, and the rest is still read.
    s->failReads = true;
    s->reads.clear();
    loop.setPosition (95);
    bool ok = true;
    (void) readChannel (loop, 10, 2, 0, &ok);
    CHECK_FALSE (ok);
    CHECK (s->reads == std::vector<int> { 5, 5 });
}

TEST_CASE ("LoopReader: an empty loop reads straight through")
{
    auto source = std::make_unique<RampSource>();
    LoopReader loop (std::move (source), 300, 300);
    loop.setPosition (1000);
    CHECK (readChannel (loop, 3) == std::vector<float> { 1000.0f, 1001.0f, 1002.0f });
    CHECK (loop.getPosition() == 1003);
}

//==============================================================================
TEST_CASE ("AudioFileCacheReader: reads the file's samples at the positions it is given")
{
    AudioFileFixture f;
    auto file = f.file ("ramp.wav");
    REQUIRE (writeWav (file.getFile(), 2, 20000, 44100.0, 16, [] (int c, juce::int64 i)
    {
        return (float) ((c == 0 ? 1 : -1) * (double) i / 32768.0);
    }));

    auto cacheReader = f.manager->cache.createReader (file);
    REQUIRE (cacheReader != nullptr);
    AudioFileCacheReader reader (cacheReader, 5000, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());

    CHECK (reader.getNumChannels() == 2);
    CHECK (reader.getSampleRate() == 44100.0);

    reader.setPosition (1234);
    vrik::buffer::AllocatedBuffer buffer ({ 2, 100 });
    // Read into the middle of a view to check the offset is honoured.
    REQUIRE (reader.readSamples (buffer.getView().getFrameRange (10, 60)));
    CHECK (reader.getPosition() == 1234 + 50);

    for (int i = 0; i < 50; ++i)
    {
        CHECK (buffer.getChannel (0)[10 + i] == doctest::Approx ((1234 + i) / 32768.0));
        CHECK (buffer.getChannel (1)[10 + i] == doctest::Approx (-(1234 + i) / 32768.0));
    }

    CHECK (buffer.getChannel (0)[9] == 0.0f);
    CHECK (buffer.getChannel (0)[60] == 0.0f);

    // Seconds round to the nearest sample.
    reader.setPosition (TimePosition::fromSeconds (100.5 / 44100.0));
    CHECK (reader.getPosition() == 101);

    // With a loop in the cache reader, positions count from the loop start.
    cacheReader->setLoopRange ({ 1000, 1100 });
    reader.setPosition (150);
    CHECK (reader.getPosition() == 1050);
    reader.setPosition (-1);
    CHECK (reader.getPosition() == 1099);
}

//==============================================================================
TEST_CASE ("LagrangeResamplerReader: source frames per block and the priming after a reset")
{
    auto source = std::make_unique<RampSource> (2, 44100.0);
    auto* s = source.get();
    LagrangeResamplerReader resampler (std::move (source), 48000.0);
    CHECK (resampler.getSampleRate() == 48000.0);

    vrik::buffer::AllocatedBuffer buffer ({ 2, 512 });
    REQUIRE (resampler.readSamples (buffer.getView()));
    REQUIRE (resampler.readSamples (buffer.getView()));
    CHECK (s->reads == std::vector<int> { 472, 470 });

    // After priming the positions are shifted by two output samples.
    CHECK (resampler.getTimeOffset() == doctest::Approx (2.0 / 48000.0));
    const auto expected = secondsToNearestSample ((double) s->position / 44100.0 - 2.0 / 48000.0, 48000.0);
    CHECK (resampler.getPosition() == expected);

    resampler.setPosition (48000);
    CHECK (s->times.back() == doctest::Approx (1.0 + 2.0 / 48000.0));

    resampler.reset();
    CHECK (resampler.getTimeOffset() == 0.0);
    s->reads.clear();
    REQUIRE (resampler.readSamples (buffer.getView()));
    CHECK (s->reads == std::vector<int> { 472 });
}

TEST_CASE ("LagrangeResamplerReader: gains, missing channels and a constant signal")
{
    struct Case { int interpolators, destChannels; std::vector<float> expected; };

    const Case cases[] = {
        { 2, 3, { 0.5f, 0.25f, 0.0f } },                 // no interpolator for the third channel
        { 4, 4, { 0.5f, 0.25f, 0.5f, 0.25f } },          // even channels left, odd right
        { 1, 2, { 0.5f, 0.0f } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.interpolators);
        auto source = std::make_unique<RampSource> (c.interpolators, 44100.0);
        source->constant = 0.5f;
        LagrangeResamplerReader resampler (std::move (source), 48000.0);
        resampler.setGains (1.0f, 0.5f);

        vrik::buffer::AllocatedBuffer buffer ({ (uint32_t) c.destChannels, 256 });

        for (int block = 0; block < 3; ++block)
        {
            // The stage adds into its destination: it is handed a cleared one.
            buffer.clear();
            REQUIRE (resampler.readSamples (buffer.getView()));

            // The first frames after priming still interpolate over the empty history.
            for (int ch = 0; ch < c.destChannels; ++ch)
                for (int i = block == 0 ? 3 : 0; i < 256; ++i)
                    REQUIRE (buffer.getChannel ((uint32_t) ch)[i] == doctest::Approx (c.expected[(size_t) ch]).epsilon (1.0e-5));
        }
    }
}

TEST_CASE ("LagrangeResamplerReader: a ramp keeps its slope across blocks and speeds")
{
    for (auto speed : { 1.0, 0.5, 2.0, 1.25 })
    {
        CAPTURE (speed);
        LagrangeResamplerReader resampler (std::make_unique<RampSource> (1, 44100.0), 44100.0);
        resampler.setSpeedRatio (speed);
        std::vector<float> all;

        for (int block = 0; block < 4; ++block)
        {
            vrik::buffer::AllocatedBuffer buffer ({ 1, 128 });
            REQUIRE (resampler.readSamples (buffer.getView()));
            all.insert (all.end(), buffer.getChannel (0), buffer.getChannel (0) + 128);
        }

        // A straight line stays a straight line at the speed asked for. Each block
        // reads a whole number of source frames while the interpolators keep their
        // fractional phase, so the frames next to a block edge may be off by
        // a couple of source frames; at speed 1 nothing is.
        for (size_t block = 1; block < 4; ++block)
        {
            CAPTURE (block);
            const auto tolerance = speed == 1.0 ? 1.0e-3 : 2.0;

            for (size_t i = block * 128 + 1; i < (block + 1) * 128; ++i)
            {
                REQUIRE (all[i] > all[i - 1]);
                REQUIRE (std::abs ((all[i] - all[block * 128]) - speed * (double) (i - block * 128)) <= tolerance);
            }

            if (block > 1)
                CHECK (std::abs ((all[block * 128] - all[(block - 1) * 128]) - 128 * speed) <= tolerance);
        }
    }
}

//==============================================================================
TEST_CASE ("HighQualityResamplerReader: converts a sine to the output rate")
{
    for (int quality : { 1, 2, 3 })
    {
        CAPTURE (quality);
        constexpr double inRate = 44100.0, outRate = 48000.0, frequency = 441.0;

        struct SineSource : public RampSource
        {
            using RampSource::RampSource;

            bool readSamples (const vrik::buffer::BufferView& v) override
            {
                for (uint32_t c = 0; c < v.getNumChannels(); ++c)
                    for (uint32_t i = 0; i < v.getNumFrames(); ++i)
                        v.getChannel (c)[i] = (float) sine (frequency, inRate, (double) (position + i));

                position += v.getNumFrames();
                return true;
            }
        };

        HighQualityResamplerReader resampler (std::make_unique<SineSource> (2, inRate), outRate, quality);
        REQUIRE (resampler.hasConverter());
        CHECK (resampler.getSampleRate() == outRate);

        vrik::buffer::AllocatedBuffer buffer ({ 2, 600 });
        std::vector<float> out;

        for (int block = 0; block < 8; ++block)
        {
            REQUIRE (resampler.readSamples (buffer.getView()));
            out.insert (out.end(), buffer.getChannel (0), buffer.getChannel (0) + 600);
        }

        CHECK (resampler.getPosition() == 4800);

        // The converter has a delay: find it, then the output must follow the sine.
        double bestError = 1.0e9;
        int bestDelay = 0;

        for (int delay = 0; delay < 200; ++delay)
        {
            double error = 0.0;

            for (size_t i = 1000; i < 4000; ++i)
                error = std::max (error, std::abs ((double) out[i] - sine (frequency, outRate, (double) i - delay)));

            if (error < bestError)
            {
                bestError = error;
                bestDelay = delay;
            }
        }

        CAPTURE (bestDelay);
        CHECK (bestError < 0.02);
    }
}

TEST_CASE ("HighQualityResamplerReader: gains, positioning and refused conversions")
{
    SUBCASE ("gains (0.5, 1) halve channel 0 only")
    {
        auto source = std::make_unique<RampSource> (2, 44100.0);
        source->constant = 0.5f;
        HighQualityResamplerReader resampler (std::move (source), 44100.0, 1);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 1024 });
        REQUIRE (resampler.readSamples (buffer.getView()));
        const auto unityLevel = buffer.getChannel (1)[900];
        CHECK (unityLevel == doctest::Approx (0.5).epsilon (0.01));

        resampler.setGains (0.5f, 1.0f);
        REQUIRE (resampler.readSamples (buffer.getView()));
        CHECK (buffer.getChannel (0)[500] == doctest::Approx (unityLevel * 0.5f).epsilon (0.01));
        CHECK (buffer.getChannel (1)[500] == doctest::Approx (unityLevel).epsilon (0.01));
    }

    SUBCASE ("a move of under 2 samples is ignored, 2 or more repositions the source")
    {
        auto source = std::make_unique<RampSource> (2, 44100.0);
        auto* s = source.get();
        HighQualityResamplerReader resampler (std::move (source), 88200.0, 1);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 300 });
        REQUIRE (resampler.readSamples (buffer.getView()));
        REQUIRE (resampler.getPosition() == 300);

        s->times.clear();
        resampler.setPosition (301);
        resampler.setPosition (299);
        CHECK (s->times.empty());
        CHECK (resampler.getPosition() == 300);

        resampler.setPosition (302);
        REQUIRE (s->times.size() == 1);
        CHECK (s->times[0] == doctest::Approx (302.0 / 88200.0));
        CHECK (resampler.getPosition() == 302);

        resampler.setPosition (TimePosition::fromSeconds (1.0));
        CHECK (resampler.getPosition() == 88200);
    }

    SUBCASE ("a 600-frame block pulls the source in 256-frame chunks")
    {
        auto source = std::make_unique<RampSource> (2, 44100.0);
        auto* s = source.get();
        HighQualityResamplerReader resampler (std::move (source), 44100.0, 1);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 600 });
        REQUIRE (resampler.readSamples (buffer.getView()));

        for (auto r : s->reads)
            CHECK (r == 256);
    }

    SUBCASE ("129 channels have no converter; every read fails with its first chunk cleared")
    {
        HighQualityResamplerReader resampler (std::make_unique<RampSource> (129, 44100.0), 44100.0, 1);
        CHECK_FALSE (resampler.hasConverter());

        vrik::buffer::AllocatedBuffer buffer ({ 2, 600 });
        for (int i = 0; i < 600; ++i)
            buffer.getChannel (0)[i] = buffer.getChannel (1)[i] = 7.0f;

        CHECK_FALSE (resampler.readSamples (buffer.getView()));
        CHECK (buffer.getChannel (0)[0] == 0.0f);
        CHECK (buffer.getChannel (1)[255] == 0.0f);
        CHECK (buffer.getChannel (0)[256] == 7.0f);
    }

    SUBCASE ("a speed beyond the converter's range fails with the chunk cleared")
    {
        HighQualityResamplerReader resampler (std::make_unique<RampSource> (2, 44100.0), 44100.0, 3);
        resampler.setSpeedRatio (300.0);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 100 });
        buffer.getChannel (0)[50] = 3.0f;
        CHECK_FALSE (resampler.readSamples (buffer.getView()));
        CHECK (buffer.getChannel (0)[50] == 0.0f);
    }

    SUBCASE ("a failing source fails the read")
    {
        auto source = std::make_unique<RampSource> (2, 44100.0);
        source->failReads = true;
        HighQualityResamplerReader resampler (std::move (source), 44100.0, 1);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 100 });
        CHECK_FALSE (resampler.readSamples (buffer.getView()));
    }
}

//==============================================================================
namespace
{
    /** A sine source at 44.1 kHz, frame n on every channel. */
    struct SineSource : public RampSource
    {
        explicit SineSource (double f = 441.0) : RampSource (2, 44100.0), frequency (f) {}

        bool readSamples (const vrik::buffer::BufferView& v) override
        {
            reads.push_back ((int) v.getNumFrames());

            for (uint32_t c = 0; c < v.getNumChannels(); ++c)
                for (uint32_t i = 0; i < v.getNumFrames(); ++i)
                    v.getChannel (c)[i] = (float) (0.5 * sine (frequency, rate, (double) (position + i)));

            position += v.getNumFrames();
            return ! failReads;
        }

        double frequency;
    };

    double rms (const std::vector<float>& v, size_t from)
    {
        double sum = 0.0;

        for (size_t i = from; i < v.size(); ++i)
            sum += (double) v[i] * v[i];

        return std::sqrt (sum / (double) (v.size() - from));
    }

    /** Zero crossings from below, per second, of a signal at 44.1 kHz. */
    double crossingRate (const std::vector<float>& v, size_t from)
    {
        int n = 0;

        for (size_t i = from + 1; i < v.size(); ++i)
            if (v[i - 1] < 0.0f && v[i] >= 0.0f)
                ++n;

        return n * 44100.0 / (double) (v.size() - from);
    }

    template <typename Reader>
    std::vector<float> readBlocks (Reader& r, int numBlocks, int blockSize, bool& allOk)
    {
        std::vector<float> out;
        allOk = true;

        for (int b = 0; b < numBlocks; ++b)
        {
            vrik::buffer::AllocatedBuffer buffer ({ 2, (uint32_t) blockSize });
            allOk = r.readSamples (buffer.getView()) && allOk;
            out.insert (out.end(), buffer.getChannel (0), buffer.getChannel (0) + blockSize);
        }

        return out;
    }
}

TEST_CASE ("TimeStretchReader: stretches a sine without changing its pitch, and shifts pitch on request")
{
    struct Case { double speed, semitones, expectedRate; };

    for (auto c : { Case { 1.0, 0.0, 441.0 }, Case { 2.0, 0.0, 441.0 }, Case { 0.5, 0.0, 441.0 }, Case { 1.0, 12.0, 882.0 } })
    {
        CAPTURE (c.speed);
        CAPTURE (c.semitones);
        auto source = std::make_unique<SineSource>();
        auto* s = source.get();
        TimeStretchReader reader (std::move (source), TimeStretcher::elastiquePro, {});
        REQUIRE (reader.hasStretcher());

        reader.setSpeedRatio (c.speed);
        reader.setSemitones (c.semitones);

        bool ok = false;
        const auto out = readBlocks (reader, 40, 512, ok);
        CHECK (ok);

        // The position moves by the source frames consumed per delivered frame.
        CHECK (reader.getPosition() == (std::int64_t) (40 * 512 * c.speed + 0.5));
        CHECK (s->position >= (std::int64_t) (40 * 512 * c.speed * 0.9));

        CHECK (rms (out, 8192) == doctest::Approx (0.5 / std::sqrt (2.0)).epsilon (0.15));
        CHECK (crossingRate (out, 8192) == doctest::Approx (c.expectedRate).epsilon (0.05));
    }
}

TEST_CASE ("TimeStretchReader: small jumps keep the engine running, larger ones reset it")
{
    auto source = std::make_unique<SineSource>();
    auto* s = source.get();
    TimeStretchReader reader (std::move (source), TimeStretcher::elastiquePro, {});
    bool ok = false;
    (void) readBlocks (reader, 4, 256, ok);
    REQUIRE (reader.getPosition() == 1024);

    const auto sourcePosition = s->position;
    reader.setPosition (1034);
    reader.setPosition (TimePosition::fromSeconds (1014.0 / 44100.0));
    CHECK (reader.getNumJumps() == 0);
    CHECK (s->position == sourcePosition);
    CHECK (reader.getPosition() == 1024);

    reader.setPosition (1035);
    CHECK (reader.getNumJumps() == 1);
    CHECK (s->position == 1035);
    CHECK (reader.getPosition() == 1035);

    // An unchanged speed or pitch is not sent again.
    const auto updates = reader.getNumParameterUpdates();
    reader.setSpeedRatio (1.5);
    reader.setSpeedRatio (1.5);
    reader.setSemitones (0.0);
    CHECK (reader.getNumParameterUpdates() == updates + 1);

    // A failing source fails the read without advancing.
    s->failReads = true;
    const auto before = reader.getPosition();
    reader.setPosition (5000);
    vrik::buffer::AllocatedBuffer buffer ({ 2, 512 });
    CHECK_FALSE (reader.readSamples (buffer.getView()));
    CHECK (reader.getPosition() == 5000);
    (void) before;
}

TEST_CASE ("TimeStretchReader: a block larger than its FIFOs is read in pieces")
{
    auto source = std::make_unique<SineSource>();
    TimeStretchReader reader (std::move (source), TimeStretcher::elastiquePro, {});
    reader.setSpeedRatio (1.25);

    bool ok = false;
    const auto out = readBlocks (reader, 2, 20000, ok);
    CHECK (ok);
    CHECK (reader.getPosition() == 50000);
    CHECK (rms (out, 8192) == doctest::Approx (0.5 / std::sqrt (2.0)).epsilon (0.15));
    CHECK (crossingRate (out, 8192) == doctest::Approx (441.0).epsilon (0.05));
}

TEST_CASE ("TimeStretchReader: a mode without an engine plays the source through")
{
    auto source = std::make_unique<RampSource> (2, 44100.0);
    TimeStretchReader reader (std::move (source), TimeStretcher::melodyne, {});
    CHECK_FALSE (reader.hasStretcher());
    reader.setPosition (100);
    CHECK (readChannel (reader, 3) == std::vector<float> { 100.0f, 101.0f, 102.0f });
    CHECK (reader.getPosition() == 103);
}

TEST_CASE ("ReadAheadTimeStretchReader: chunk size and stretched output")
{
    {
        ReadAheadTimeStretchReader big (std::make_unique<SineSource>(), TimeStretcher::elastiquePro, {}, 4096);
        CHECK (big.blockSize == 1024);
    }

    for (auto speed : { 1.0, 1.5 })
    {
        CAPTURE (speed);
        ReadAheadTimeStretchReader reader (std::make_unique<SineSource>(), TimeStretcher::elastiquePro, {}, 512);
        REQUIRE (reader.hasStretcher());
        CHECK (reader.blockSize == 512);
        reader.setSpeedRatio (speed);

        bool ok = false;
        const auto out = readBlocks (reader, 60, 512, ok);
        CHECK (ok);
        CHECK (reader.getPosition() == (std::int64_t) (60 * 512 * speed + 0.5));
        CHECK (rms (out, 10000) == doctest::Approx (0.5 / std::sqrt (2.0)).epsilon (0.15));
        CHECK (crossingRate (out, 10000) == doctest::Approx (441.0).epsilon (0.05));
    }

    // A jump of more than 10 samples moves the source.
    auto source = std::make_unique<SineSource>();
    auto* s = source.get();
    ReadAheadTimeStretchReader reader (std::move (source), TimeStretcher::elastiquePro, {}, 256);
    reader.setPosition (10);
    CHECK (s->position == 0);
    reader.setPosition (11);
    CHECK (s->position == 11);
    CHECK (reader.getPosition() == 11);
}

//==============================================================================
TEST_CASE ("WarpReader: maps warped time onto the source and plays each block at its segment's speed")
{
    SUBCASE ("no markers: speed 1 and positions passed straight through")
    {
        auto source = std::make_unique<RampSource> (2, 44100.0);
        auto* s = source.get();
        auto stretch = std::make_unique<TimeStretchReader> (std::move (source), TimeStretcher::melodyne, TimeStretcher::ElastiqueProOptions {});
        auto* st = stretch.get();
        WarpReader warp (std::move (stretch), {});

        warp.setPosition (5000);
        CHECK (s->position == 5000);
        CHECK (readChannel (warp, 3) == std::vector<float> { 5000.0f, 5001.0f, 5002.0f });
        CHECK (st->getSpeedRatio() == 1.0);
        CHECK (warp.getPosition() == 5003);
    }

    SUBCASE ("markers (0, 0) and (2, 4)")
    {
        struct Case { double warpedSeconds, expectedSpeed, expectedSourceSeconds; };

        for (auto c : { Case { 1.0, 0.5, 0.5 }, Case { 5.0, 1.0, 3.0 }, Case { 0.0, 1.0, 0.0 }, Case { 4.0, 0.5, 2.0 }, Case { -1.0, 1.0, -1.0 } })
        {
            CAPTURE (c.warpedSeconds);
            auto source = std::make_unique<RampSource> (2, 44100.0);
            auto stretch = std::make_unique<TimeStretchReader> (std::move (source), TimeStretcher::elastiquePro, TimeStretcher::ElastiqueProOptions {});
            auto* st = stretch.get();
            WarpReader warp (std::move (stretch), { { 0.0, 0.0 }, { 2.0, 4.0 } });

            CHECK (warp.warpedToSourceTime (c.warpedSeconds) == doctest::Approx (c.expectedSourceSeconds));
            warp.setPosition (TimePosition::fromSeconds (c.warpedSeconds));
            CHECK (warp.getPosition() == secondsToNearestSample (c.warpedSeconds, 44100.0));

            // The stretch stage only moves for jumps of more than 10 samples.
            if (std::abs (c.expectedSourceSeconds) * 44100.0 > 10.0)
                CHECK (st->getPosition() == secondsToNearestSample (c.expectedSourceSeconds, 44100.0));

            vrik::buffer::AllocatedBuffer buffer ({ 2, 256 });
            (void) warp.readSamples (buffer.getView());
            CHECK (st->getSpeedRatio() == doctest::Approx (c.expectedSpeed));
        }
    }
}

//==============================================================================
namespace
{
    /** A stretch stage that only records what it is told. */
    struct RecordingStretch : public TimeStretchReaderBase
    {
        RecordingStretch() : TimeStretchReaderBase (std::make_unique<RampSource>()) {}

        void setSpeedRatio (double r) override  { speeds.push_back (r); }
        void setSemitones (double s) override   { semitones.push_back (s); }

        std::vector<double> speeds, semitones;
    };

    struct RecordingResampler : public ResamplerReader
    {
        explicit RecordingResampler (std::unique_ptr<core::AudioReader> s) : ResamplerReader (std::move (s)) {}

        void setSpeedRatio (double r) override  { speeds.push_back (r); }
        void setGains (float, float) override   {}

        std::vector<double> speeds;
    };
}

TEST_CASE ("PitchAdjustReader: fixed semitones, and following the edit's key folded to the nearest octave")
{
    struct Case { int currentPitch; double expected; };

    for (auto c : { Case { 67, -5 }, Case { 66, 6 }, Case { 54, -6 }, Case { 53, 5 }, Case { 72, 0 }, Case { 60, 0 }, Case { 78, 6 }, Case { 42, -6 }, Case { 61, 1 } })
    {
        CAPTURE (c.currentPitch);
        auto stretch = std::make_unique<RecordingStretch>();
        auto* st = stretch.get();
        PitchAdjustReader pitch (std::move (stretch), *st, PitchAdjustReader::FollowKey {}, 60);
        pitch.setCurrentPitch (c.currentPitch);
        (void) readChannel (pitch, 8);
        REQUIRE (st->semitones.size() == 1);
        CHECK (st->semitones[0] == c.expected);
    }

    auto stretch = std::make_unique<RecordingStretch>();
    auto* st = stretch.get();
    PitchAdjustReader fixed (std::move (stretch), *st, -3.5f);
    fixed.setCurrentPitch (70);
    (void) readChannel (fixed, 8);
    CHECK (st->semitones == std::vector<double> { -3.5 });

    // The root is the key in force at time 0 of the source's tempo sequence.
    const core::tempo::Sequence source ({}, {}, { { BeatPosition(), 64, 0 }, { BeatPosition::fromBeats (8.0), 67, 0 } },
                                        core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
    CHECK (PitchAdjustReader::getRootPitch (source) == 64);
}

//==============================================================================
TEST_CASE ("TimeRangeReader: positions the chain, hands it the speed and resets it after a jump")
{
    SUBCASE ("an empty range clears the view without touching the chain")
    {
        auto source = std::make_unique<RampSource>();
        auto* s = source.get();
        TimeRangeReader reader (std::move (source), nullptr, nullptr);
        vrik::buffer::AllocatedBuffer buffer ({ 2, 64 });
        buffer.getChannel (1)[10] = 1.0f;
        CHECK (reader.read (buffer.getView(), 1.0, 1.0, true, 0.1, 1.0));
        CHECK (buffer.getChannel (1)[10] == 0.0f);
        CHECK (s->reads.empty());
        CHECK (s->times.empty());

        // A block with no edit length is silence too, not a division by zero.
        buffer.getChannel (1)[10] = 1.0f;
        CHECK (reader.read (buffer.getView(), 1.0, 2.0, true, 0.0, 1.0));
        CHECK (buffer.getChannel (1)[10] == 0.0f);
        CHECK (s->reads.empty());
    }

    SUBCASE ("speed goes to the stretch stage when there is one, else to the resampler")
    {
        auto source = std::make_unique<RampSource>();
        auto* s = source.get();
        auto resampler = std::make_unique<RecordingResampler> (std::move (source));
        auto* rs = resampler.get();
        TimeRangeReader reader (std::move (resampler), rs, nullptr);

        vrik::buffer::AllocatedBuffer buffer ({ 2, 441 });
        CHECK (reader.read (buffer.getView(), 2.0, 2.03, true, 0.01, 0.5));
        CHECK (nearlyEqual (rs->speeds, { 1.5 }));
        CHECK (s->times == std::vector<double> { 2.0 });
        CHECK (s->numResets == 0);
        CHECK (buffer.getChannel (0)[0] == (float) secondsToNearestSample (2.0, 44100.0));

        CHECK (reader.read (buffer.getView(), 5.0, 5.01, false, 0.01, 1.0));
        CHECK (s->numResets == 1);

        auto stretch = std::make_unique<RecordingStretch>();
        auto* st = stretch.get();
        TimeRangeReader stretched (std::move (stretch), nullptr, st);
        CHECK (stretched.read (buffer.getView(), 0.0, 0.02, true, 0.01, 1.0));
        CHECK (nearlyEqual (st->speeds, { 2.0 }));
    }
}

namespace
{
    /** A TimeRangeReader over a 1-second-per-sample source at 1000 Hz, so that the
        samples read tell the source times. */
    struct BeatChainFixture
    {
        BeatChainFixture (double loopStart, double loopEnd, double offset, double clipStart, double clipEnd)
        {
            auto source = std::make_unique<RampSource> (1, 1000.0);
            ramp = source.get();
            auto resampler = std::make_unique<RecordingResampler> (std::move (source));
            resampler_ = resampler.get();
            auto timeRange = std::make_unique<TimeRangeReader> (std::move (resampler), resampler_, nullptr);

            // 120 bpm: half a second per beat.
            auto tempo = std::make_shared<const core::tempo::Sequence> (std::vector<core::tempo::TempoChange> {},
                                                                        std::vector<core::tempo::TimeSigChange> {},
                                                                        std::vector<core::tempo::KeyChange> {},
                                                                        core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
            dynamicOffset = std::make_shared<BeatDuration>();
            auto beatRange = std::make_unique<BeatRangeReader> (std::move (timeRange), loopStart, loopEnd,
                                                                BeatDuration::fromBeats (offset), dynamicOffset, tempo);
            reader = std::make_unique<EditToClipBeatReader> (std::move (beatRange), clipStart, clipEnd);
        }

        RampSource* ramp = nullptr;
        RecordingResampler* resampler_ = nullptr;
        std::shared_ptr<BeatDuration> dynamicOffset;
        std::unique_ptr<EditToClipBeatReader> reader;
    };
}

TEST_CASE ("EditToClipBeatReader: maps edit beats to source beats and silences what lies outside the clip")
{
    SUBCASE ("a block that starts before the clip")
    {
        BeatChainFixture f (0.0, 0.0, 3.0, 4.0, 12.0);
        vrik::buffer::AllocatedBuffer buffer ({ 1, 512 });
        CHECK (f.reader->read (buffer.getView(), 2.0, 6.0, true, 2.0, 1.0));

        // Source beats [1, 5): [offset − 2, offset + 2), the first half silenced.
        CHECK (nearlyEqual (f.ramp->times, { 0.5 }));

        for (int i = 0; i < 256; ++i)
            REQUIRE (buffer.getChannel (0)[i] == 0.0f);

        CHECK (buffer.getChannel (0)[256] != 0.0f);
        CHECK (buffer.getChannel (0)[511] != 0.0f);
    }

    SUBCASE ("a block past the clip end is silenced at its end")
    {
        BeatChainFixture f (0.0, 0.0, 0.0, 0.0, 4.0);
        vrik::buffer::AllocatedBuffer buffer ({ 1, 400 });
        CHECK (f.reader->read (buffer.getView(), 3.0, 5.0, true, 1.0, 1.0));
        CHECK (buffer.getChannel (0)[199] != 0.0f);

        for (int i = 200; i < 400; ++i)
            REQUIRE (buffer.getChannel (0)[i] == 0.0f);
    }

    SUBCASE ("a block that wraps round the loop end is read in two parts")
    {
        BeatChainFixture f (0.0, 4.0, 0.0, 0.0, 100.0);
        vrik::buffer::AllocatedBuffer buffer ({ 1, 512 });
        CHECK (f.reader->read (buffer.getView(), 3.5, 4.5, true, 0.5, 1.0));

        CHECK (nearlyEqual (f.ramp->times, { 1.75, 0.0 }));
        CHECK (f.ramp->reads == std::vector<int> { 256, 256 });

        // Only the second part is not contiguous.
        CHECK (f.ramp->numResets == 1);

        // Both parts play at the clip's speed (a quarter second in a quarter second).
        CHECK (nearlyEqual (f.resampler_->speeds, { 1.0, 1.0 }));
    }

    SUBCASE ("raising the dynamic offset moves the source beats back")
    {
        BeatChainFixture f (0.0, 0.0, 0.0, 0.0, 100.0);
        vrik::buffer::AllocatedBuffer buffer ({ 1, 64 });
        CHECK (f.reader->read (buffer.getView(), 10.0, 11.0, true, 0.5, 1.0));
        *f.dynamicOffset = BeatDuration::fromBeats (1.0);
        CHECK (f.reader->read (buffer.getView(), 10.0, 11.0, true, 0.5, 1.0));
        CHECK (nearlyEqual (f.ramp->times, { 5.0, 4.5 }));
    }
}

TEST_CASE ("EditToClipTimeReader: clip start, offset and speed, and silence outside the clip")
{
    auto make = [] (RampSource*& ramp, RecordingResampler*& rs)
    {
        auto source = std::make_unique<RampSource> (1, 1000.0);
        ramp = source.get();
        auto resampler = std::make_unique<RecordingResampler> (std::move (source));
        rs = resampler.get();
        auto timeRange = std::make_unique<TimeRangeReader> (std::move (resampler), rs, nullptr);
        return std::make_unique<EditToClipTimeReader> (std::move (timeRange), 10.0, 20.0, 2.0, 1.5);
    };

    RampSource* ramp = nullptr;
    RecordingResampler* rs = nullptr;
    auto reader = make (ramp, rs);
    vrik::buffer::AllocatedBuffer buffer ({ 1, 300 });

    CHECK (reader->read (buffer.getView(), 11.0, 12.0, true, 1.0, 1.0));
    CHECK (nearlyEqual (ramp->times, { 4.5 }));
    CHECK (nearlyEqual (rs->speeds, { 1.5 }));
    CHECK (buffer.getChannel (0)[0] == 4500.0f);

    CHECK (reader->read (buffer.getView(), 9.0, 10.5, true, 1.5, 1.0));

    for (int i = 0; i < 200; ++i)
        REQUIRE (buffer.getChannel (0)[i] == 0.0f);

    CHECK (buffer.getChannel (0)[200] != 0.0f);

    CHECK (reader->read (buffer.getView(), 19.0, 22.0, true, 3.0, 1.0));
    CHECK (buffer.getChannel (0)[99] != 0.0f);

    for (int i = 100; i < 300; ++i)
        REQUIRE (buffer.getChannel (0)[i] == 0.0f);
}

TEST_CASE ("SpeedFadeDescription: maps edit time through the speed ramps")
{
    SpeedFadeDescription d;
    d.inStart = 0.0;  d.inEnd = 2.0;
    d.outStart = 8.0; d.outEnd = 10.0;

    struct Case { int shape; double t, expected; };

    const Case cases[] = {
        { 1, 0.0, 1.0 }, { 1, 1.0, 1.25 }, { 1, 2.0, 2.0 },
        { 1, 8.0, 8.0 }, { 1, 9.0, 8.75 }, { 1, 10.0, 9.0 },
        { 1, 5.0, 5.0 }, { 1, -1.0, -1.0 }, { 1, 11.0, 11.0 },
        // Every shape ends the fade-in in step and starts the fade-out in step.
        { 2, 2.0, 2.0 }, { 3, 2.0, 2.0 }, { 4, 2.0, 2.0 },
        { 2, 8.0, 8.0 }, { 3, 8.0, 8.0 }, { 4, 8.0, 8.0 },
        { 4, 0.0, 1.0 }, { 4, 10.0, 9.0 },
        { 2, 0.0, 2.0 - 4.0 / juce::MathConstants<double>::pi },
        { 3, 10.0, 8.0 + 2.0 * (1.0 - 2.0 / juce::MathConstants<double>::pi) },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.shape);
        CAPTURE (c.t);
        d.inShape = d.outShape = c.shape;
        CHECK (d.mapTime (c.t) == doctest::Approx (c.expected));
    }

    // Where both ranges hold the time, the fade-in wins.
    SpeedFadeDescription overlap;
    overlap.inStart = 0.0;  overlap.inEnd = 2.0;
    overlap.outStart = 1.0; overlap.outEnd = 3.0;
    CHECK (overlap.mapTime (1.0) == doctest::Approx (1.25));
}

//==============================================================================
namespace
{
    /** A headless engine with a 2-second stereo ramp file (frame n holds n / 32768 on
        channel 0 and its negation on channel 1) and a 441 Hz sine file. */
    struct ChainFixture : public AudioFileFixture
    {
        ChainFixture()
        {
            REQUIRE (writeWav (ramp.getFile(), 2, 88200, 44100.0, 16, [] (int c, juce::int64 i)
            {
                return (float) ((c == 0 ? 1 : -1) * (double) i / 32768.0);
            }));

            REQUIRE (writeWav (sineFile.getFile(), 2, 88200, 44100.0, 16, [] (int, juce::int64 i)
            {
                return (float) (0.5 * sine (441.0, 44100.0, (double) i));
            }));
        }

        AudioReaderChainParams paramsFor (const AudioFile& f) const
        {
            AudioReaderChainParams p;
            p.file = f;
            p.isOfflineRender = true;
            p.destChannels = p.channelsToRead = juce::AudioChannelSet::stereo();
            p.outputSampleRate = 44100.0;
            p.blockSize = 512;
            p.clipStart = 0.0;
            p.clipEnd = 100.0;
            return p;
        }

        /** Reads contiguous blocks of edit time from a start, channel 0. */
        static std::vector<float> play (const AudioReaderChain& chain, double start, int numBlocks, int blockSize = 512)
        {
            std::vector<float> out;
            auto& top = *chain.speedFadeReader->editReader;
            const auto blockSeconds = blockSize / 44100.0;

            for (int b = 0; b < numBlocks; ++b)
            {
                vrik::buffer::AllocatedBuffer buffer ({ 2, (uint32_t) blockSize });
                const auto t0 = start + b * blockSeconds;

                if (top.timeReader != nullptr)
                    CHECK (top.timeReader->read (buffer.getView(), t0, t0 + blockSeconds, b > 0, blockSeconds, 1.0));
                else
                    CHECK (top.beatReader->read (buffer.getView(), t0 * 2.0, (t0 + blockSeconds) * 2.0, b > 0, blockSeconds, 1.0));

                out.insert (out.end(), buffer.getChannel (0), buffer.getChannel (0) + blockSize);
            }

            return out;
        }

        AudioFile ramp { file ("ramp.wav") }, sineFile { file ("sine.wav") };
    };

    /** The ramp frame an output sample holds. */
    double rampFrame (float sample)     { return (double) sample * 32768.0; }

    /** The stages of a chain from the top down. */
    std::vector<juce::String> stagesOf (const AudioReaderChain& chain)
    {
        std::vector<juce::String> names;
        auto& top = *chain.speedFadeReader->editReader;
        core::AudioReader* r = nullptr;

        if (top.beatReader != nullptr)
        {
            names.push_back ("EditToClipBeat");
            names.push_back ("BeatRange");
            r = &top.beatReader->beatRangeReader.timeRangeReader;
        }
        else
        {
            names.push_back ("EditToClipTime");
            r = &top.timeReader->timeRangeReader;
        }

        while (r != nullptr)
        {
            if (dynamic_cast<TimeRangeReader*> (r) != nullptr)                  names.push_back ("TimeRange");
            else if (dynamic_cast<PitchAdjustReader*> (r) != nullptr)           names.push_back ("PitchAdjust");
            else if (dynamic_cast<ReadAheadTimeStretchReader*> (r) != nullptr)  names.push_back ("ReadAheadStretch");
            else if (dynamic_cast<TimeStretchReader*> (r) != nullptr)           names.push_back ("Stretch");
            else if (dynamic_cast<LagrangeResamplerReader*> (r) != nullptr)     names.push_back ("Lagrange");
            else if (dynamic_cast<HighQualityResamplerReader*> (r) != nullptr)  names.push_back ("Sinc");
            else if (dynamic_cast<LoopReader*> (r) != nullptr)                  names.push_back ("Loop");
            else if (dynamic_cast<WarpReader*> (r) != nullptr)                  names.push_back ("Warp");
            else if (dynamic_cast<AudioFileCacheReader*> (r) != nullptr)        names.push_back ("Cache");

            auto* single = dynamic_cast<SingleInputAudioReader*> (r);
            r = single != nullptr ? single->source.get() : nullptr;
        }

        return names;
    }

    AudioFileCacheReader* bottomOf (const AudioReaderChain& chain)
    {
        auto& top = *chain.speedFadeReader->editReader;
        core::AudioReader* r = top.beatReader != nullptr ? (core::AudioReader*) &top.beatReader->beatRangeReader.timeRangeReader
                                                         : (core::AudioReader*) &top.timeReader->timeRangeReader;

        while (auto* single = dynamic_cast<SingleInputAudioReader*> (r))
            r = single->source.get();

        return dynamic_cast<AudioFileCacheReader*> (r);
    }
}

TEST_CASE ("buildAudioReaderChain: stacks the stages the clip needs")
{
    ChainFixture f;
    using S = std::vector<juce::String>;

    struct Case
    {
        const char* name;
        std::function<void (AudioReaderChainParams&)> set;
        S expected;
    };

    const Case cases[] = {
        { "plain", [] (auto&) {}, S { "EditToClipTime", "TimeRange", "Lagrange", "Cache" } },
        { "sinc", [] (auto& p) { p.resamplingQuality = 2; }, S { "EditToClipTime", "TimeRange", "Sinc", "Cache" } },
        { "stretched", [] (auto& p) { p.stretchMode = TimeStretcher::elastiquePro; },
          S { "EditToClipTime", "TimeRange", "Stretch", "Lagrange", "Cache" } },
        { "read-ahead with a pitch change", [] (auto& p) { p.stretchMode = TimeStretcher::elastiquePro; p.readAhead = true; p.pitchChange = 2.0f; },
          S { "EditToClipTime", "TimeRange", "PitchAdjust", "ReadAheadStretch", "Lagrange", "Cache" } },
        { "auto-pitch", [] (auto& p) { p.stretchMode = TimeStretcher::elastiquePro; p.autoPitch = true; },
          S { "EditToClipBeat", "BeatRange", "TimeRange", "PitchAdjust", "Stretch", "Lagrange", "Cache" } },
        { "auto-pitch without a mode gets one", [] (auto& p) { p.autoPitch = true; },
          S { "EditToClipBeat", "BeatRange", "TimeRange", "PitchAdjust", "Stretch", "Lagrange", "Cache" } },
        { "beat-based", [] (auto& p) { p.isBeatBased = true; }, S { "EditToClipBeat", "BeatRange", "TimeRange", "Lagrange", "Cache" } },
        { "warped and looped", [] (auto& p) { p.isWarped = true; p.loopStart = 0.1; p.loopEnd = 0.5; p.stretchMode = TimeStretcher::elastiquePro; },
          S { "EditToClipTime", "TimeRange", "Stretch", "Lagrange", "Loop", "Warp", "Stretch", "Cache" } },
        { "warped, loop end before start", [] (auto& p) { p.isWarped = true; p.loopStart = 0.5; p.loopEnd = 0.1; },
          S { "EditToClipTime", "TimeRange", "Lagrange", "Warp", "Stretch", "Cache" } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        auto p = f.paramsFor (f.ramp);
        c.set (p);
        AudioReaderChain chain;
        REQUIRE (buildAudioReaderChain (chain, p));
        CHECK (stagesOf (chain) == c.expected);
        CHECK (chain.resampler != nullptr);
        CHECK ((chain.pitchAdjuster != nullptr) == (p.autoPitch || p.pitchChange != 0.0f));
        CHECK (chain.speedFadeReader->interpolators.size() == 2);
    }

    // Read-ahead chunks are at most 1024 frames, and the fixed pitch is the clip's.
    auto p = f.paramsFor (f.ramp);
    p.stretchMode = TimeStretcher::elastiquePro;
    p.readAhead = true;
    p.blockSize = 4096;
    p.pitchChange = -3.0f;
    AudioReaderChain chain;
    REQUIRE (buildAudioReaderChain (chain, p));
    CHECK (chain.pitchAdjuster->getSemitonesToApply() == -3.0);
    auto* stretch = dynamic_cast<ReadAheadTimeStretchReader*> (chain.pitchAdjuster->source.get());
    REQUIRE (stretch != nullptr);
    CHECK (stretch->blockSize == 1024);

    // Following mode takes its root from the source's key at time 0.
    p = f.paramsFor (f.ramp);
    p.stretchMode = TimeStretcher::elastiquePro;
    p.autoPitch = true;
    p.sourceTempo = std::make_shared<const core::tempo::Sequence> (std::vector<core::tempo::TempoChange> {},
                                                                   std::vector<core::tempo::TimeSigChange> {},
                                                                   std::vector<core::tempo::KeyChange> { { BeatPosition(), 62, 0 } },
                                                                   core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
    AudioReaderChain following;
    REQUIRE (buildAudioReaderChain (following, p));
    CHECK (following.pitchAdjuster->rootPitch == 62);
    CHECK (following.pitchAdjuster->followPitch);
}

TEST_CASE ("buildAudioReaderChain: built once, and refused for files it cannot read")
{
    ChainFixture f;
    auto p = f.paramsFor (f.ramp);
    AudioReaderChain chain;
    REQUIRE (buildAudioReaderChain (chain, p));
    const auto* first = chain.speedFadeReader.get();
    REQUIRE (buildAudioReaderChain (chain, p));
    CHECK (chain.speedFadeReader.get() == first);

    CHECK (bottomOf (chain)->timeoutMs == 5000);
    p.isOfflineRender = false;
    AudioReaderChain realTime;
    REQUIRE (buildAudioReaderChain (realTime, p));
    CHECK (bottomOf (realTime)->timeoutMs == 0);

    // Speed fades and a position on the edit's tempo sequence travel with the chain.
    const core::tempo::Sequence editTempo ({}, {}, {}, core::tempo::LengthOfOneBeat::dependsOnTimeSignature);
    p.editTempo = &editTempo;
    p.speedFades.inStart = 1.0;
    p.speedFades.inEnd = 3.0;
    AudioReaderChain faded;
    REQUIRE (buildAudioReaderChain (faded, p));
    CHECK (faded.speedFadeReader->tempoPosition.has_value());
    CHECK (faded.speedFadeReader->mapTime (1.0) == doctest::Approx (2.0));
    CHECK_FALSE (chain.speedFadeReader->tempoPosition.has_value());

    AudioReaderChain missing;
    CHECK_FALSE (buildAudioReaderChain (missing, f.paramsFor (f.file ("nothing-here.wav"))));
    CHECK_FALSE (missing.isBuilt());

    auto junk = f.file ("junk.wav");
    REQUIRE (junk.getFile().replaceWithText ("not audio at all"));
    AudioReaderChain unreadable;
    CHECK_FALSE (buildAudioReaderChain (unreadable, f.paramsFor (junk)));
}

TEST_CASE ("buildAudioReaderChain: a plain clip plays its file's samples from its offset")
{
    ChainFixture f;
    auto p = f.paramsFor (f.ramp);
    p.clipStart = 1.0;
    p.clipEnd = 3.0;
    p.offset = 0.5;
    AudioReaderChain chain;
    REQUIRE (buildAudioReaderChain (chain, p));

    const auto out = ChainFixture::play (chain, 1.0, 8);

    // Edit second 1 is source second 0.5 (frame 22050). The priming after the first
    // jump settles within a few frames; from then on every frame follows the file.
    const auto shift = rampFrame (out[16]) - (22050 + 16);
    CHECK (std::abs (shift) <= 2.0);

    for (size_t i = 8; i < out.size(); ++i)
        REQUIRE (rampFrame (out[i]) == doctest::Approx (22050.0 + (double) i + shift).epsilon (1.0e-6));

    // Before the clip starts the block is silent.
    const auto before = ChainFixture::play (chain, 1.0 - 256 / 44100.0, 1);
    CHECK (before[100] == 0.0f);
    CHECK (before[300] != 0.0f);
}

TEST_CASE ("buildAudioReaderChain: a clip that is not warped loops inside the cache reader")
{
    ChainFixture f;
    auto p = f.paramsFor (f.ramp);
    p.loopStart = 0.1;
    p.loopEnd = 0.2;
    AudioReaderChain chain;
    REQUIRE (buildAudioReaderChain (chain, p));

    // Source second 0.3 counts from the loop start: 0.3 s folds onto the loop start.
    const auto out = ChainFixture::play (chain, 0.3, 1);
    CHECK (std::abs (rampFrame (out[16]) - (4410 + 16)) <= 2.0);

    // Across the loop end the file plays on from the loop start.
    const auto looped = ChainFixture::play (chain, 0.09, 2);
    bool wrapped = false;

    for (size_t i = 1; i < looped.size(); ++i)
        wrapped = wrapped || (rampFrame (looped[i - 1]) > 8800.0 && rampFrame (looped[i]) < 4500.0);

    CHECK (wrapped);
}

TEST_CASE ("buildAudioReaderChain: speed moves pitch without a stretch stage and keeps it with one")
{
    ChainFixture f;

    for (auto mode : { TimeStretcher::disabled, TimeStretcher::elastiquePro })
    {
        CAPTURE ((int) mode);
        auto p = f.paramsFor (f.sineFile);
        p.stretchMode = mode;
        p.speedRatio = 1.5;
        AudioReaderChain chain;
        REQUIRE (buildAudioReaderChain (chain, p));

        const auto out = ChainFixture::play (chain, 0.0, 40);
        const auto expectedRate = mode == TimeStretcher::disabled ? 661.5 : 441.0;
        CHECK (crossingRate (out, 8192) == doctest::Approx (expectedRate).epsilon (0.05));
        CHECK (rms (out, 8192) == doctest::Approx (0.5 / std::sqrt (2.0)).epsilon (0.15));
    }
}

TEST_CASE ("buildAudioReaderChain: compressed files are read from the shared decoded copy")
{
    ChainFixture f;
    auto flac = f.file ("ramp.flac");

    {
        (void) flac.getFile().deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (flac.getFile());
        REQUIRE_FALSE (stream->failedToOpen());
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        REQUIRE (writer != nullptr);
        stream.release();
        juce::AudioBuffer<float> data (2, 44100);

        for (int i = 0; i < 44100; ++i)
        {
            data.setSample (0, i, (float) ((double) i / 32768.0 - 0.5));
            data.setSample (1, i, 0.25f);
        }

        REQUIRE (writer->writeFromAudioSampleBuffer (data, 0, 44100));
    }

    auto decoded = f.engine->getBufferedAudioFileManager().get (flac.getFile());
    REQUIRE (decoded != nullptr);
    REQUIRE (pumpUntil ([&] { return decoded->isFullyDecoded(); }));

    AudioReaderChain chain;
    REQUIRE (buildAudioReaderChain (chain, f.paramsFor (flac)));
    CHECK (bottomOf (chain)->getCacheReader().isFallback());

    AudioReaderChain wav;
    REQUIRE (buildAudioReaderChain (wav, f.paramsFor (f.ramp)));
    CHECK_FALSE (bottomOf (wav)->getCacheReader().isFallback());

    const auto out = ChainFixture::play (chain, 0.5, 2);
    const auto shift = (double) out[16] * 32768.0 + 16384.0 - (22050 + 16);
    CHECK (std::abs (shift) <= 2.0);
    CHECK ((double) out[600] * 32768.0 + 16384.0 == doctest::Approx (22050.0 + 600.0 + shift).epsilon (1.0e-5));
}

TEST_CASE ("Reading a built chain allocates nothing once it runs")
{
    ChainFixture f;

    for (int quality : { 0, 3 })
    {
        CAPTURE (quality);
        auto p = f.paramsFor (f.ramp);
        p.resamplingQuality = quality;
        p.outputSampleRate = 48000.0;
        p.stretchMode = TimeStretcher::elastiquePro;
        p.speedRatio = 1.25;
        p.loopStart = 0.2;
        p.loopEnd = 1.2;
        AudioReaderChain chain;
        REQUIRE (buildAudioReaderChain (chain, p));

        vrik::buffer::AllocatedBuffer buffer ({ 2, 512 });
        auto& top = *chain.speedFadeReader->editReader->timeReader;
        const auto blockSeconds = 512 / 48000.0;
        bool allOk = true;

        auto playBlocks = [&] (int from, int to)
        {
            for (int b = from; b < to; ++b)
            {
                buffer.clear();
                allOk = top.read (buffer.getView(), b * blockSeconds, (b + 1) * blockSeconds, b > 0, blockSeconds, 1.0) && allOk;
            }
        };

        playBlocks (0, 20);
        const auto before = allocationCount().load();

        {
            ScopedAllocationCounting counting;
            playBlocks (20, 60);
        }

        CHECK (allocationCount().load() == before);
        CHECK (allOk);
        CHECK (buffer.getChannel (0)[100] != 0.0f);
    }
}
