#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/model/clips/ClipProxyRenderer.h"
#include "engine/model/clips/ReverseRenderJob.h"
#include "engine/model/clips/WarpTimeRenderJob.h"
#include "engine/tests/support/AudioFileTestSupport.h"

#include <cmath>

using namespace quorvalen;
using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    constexpr double rate = 48000.0;

    double sine (double frequency, juce::int64 i)
    {
        return std::sin (juce::MathConstants<double>::twoPi * frequency * (double) i / rate);
    }

    AudioSegmentList::Segment makeSegment (double start, double length, juce::int64 startSample,
                                           juce::int64 lengthInSamples, float speedRatio = 1.0f)
    {
        AudioSegmentList::Segment s;
        s.start = start;
        s.length = length;
        s.startSample = startSample;
        s.lengthInSamples = lengthInSamples;
        s.speedRatio = speedRatio;
        return s;
    }

    std::unique_ptr<AudioSegmentList> makeList (std::initializer_list<AudioSegmentList::Segment> segments,
                                                double crossfadeLength = 0.0)
    {
        auto list = std::make_unique<AudioSegmentList>();

        for (auto& s : segments)
            list->segments.add (s);

        list->crossfadeLength = crossfadeLength;
        return list;
    }

    std::unique_ptr<ClipProxyRenderer> makeRenderer (std::unique_ptr<AudioSegmentList> list, double seconds, int mode = TimeStretcher::defaultMode)
    {
        return std::make_unique<ClipProxyRenderer> (std::move (list),
                                                    core::TimeRange (core::TimePosition(), core::TimePosition::fromSeconds (seconds)),
                                                    mode, TimeStretcher::ElastiqueProOptions());
    }

    struct RenderResult
    {
        bool ok = false;
        float progress = 0.0f;
        juce::AudioBuffer<float> audio;
    };

    struct ClipRenderFixture : public AudioFileFixture
    {
        /** A sine source of the given length and channel count at 48 kHz. */
        AudioFile makeSource (const juce::String& name, double seconds, int channels = 2, double frequency = 440.0)
        {
            auto f = file (name);
            REQUIRE (writeWav (f.getFile(), channels, (juce::int64) (seconds * rate), rate, 24,
                               [=] (int, juce::int64 i) { return (float) (0.5 * sine (frequency, i)); }));
            return f;
        }

        RenderResult render (ClipProxyRenderer& renderer, const AudioFile& source, int outputChannels,
                             juce::ThreadPoolJob* job = nullptr)
        {
            auto dest = file ("out_" + juce::String (++renders) + ".wav");
            std::atomic<float> progress { 0.0f };
            RenderResult r;

            {
                AudioFileWriter writer (dest, engine->getAudioFileFormatManager().getWavFormat(),
                                        outputChannels, rate, 32, {}, 0);
                REQUIRE (writer.hasWriter());
                r.ok = renderer.render (*engine, source, writer, job, progress);
            }

            r.progress = progress.load();
            r.audio = readDirectly (dest.getFile());
            return r;
        }

        int renders = 0;
    };

    float peak (const juce::AudioBuffer<float>& b, int channel, int start, int end)
    {
        return b.getMagnitude (channel, start, end - start);
    }

    struct StoppedJob : public juce::ThreadPoolJob
    {
        StoppedJob() : ThreadPoolJob ("stopped")   { signalJobShouldExit(); }
        JobStatus runJob() override                 { return jobHasFinished; }
    };

    struct FinishListener : public RenderManager::Job::Listener
    {
        void renderJobCompleted (RenderManager::Job&, bool ok) override    { result = ok ? 1 : 0; }
        int result = -1;
    };

    /** Runs a job to its end and answers its reported success. */
    bool runToCompletion (const RenderManager::Job::Ptr& job)
    {
        FinishListener listener;
        job->listeners.add (&listener);
        const bool finished = pumpUntil ([&] { return listener.result >= 0; }, 30000);
        job->listeners.remove (&listener);
        REQUIRE (finished);
        return listener.result == 1;
    }

    /** Files in the folder other than the ones named: left-over temporary files. */
    juce::StringArray strayFiles (const juce::File& folder, juce::StringArray expected)
    {
        juce::StringArray names;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (! expected.contains (f.getFileName()))
                names.add (f.getFileName());

        return names;
    }
}

TEST_CASE ("ClipProxyRenderer: the range fixes the number of blocks written")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("src.wav", 2.0);

    // One second at 48 kHz: trunc (48000 / 1024) + 1 = 47 blocks.
    auto renderer = f.render (*makeRenderer (makeList ({ makeSegment (0.0, 1.0, 0, 48000) }), 1.0), source, 2);

    CHECK (renderer.ok);
    CHECK (renderer.audio.getNumSamples() == 47 * 1024);
    CHECK (renderer.progress == doctest::Approx (46.0 / 47.0));
    CHECK (peak (renderer.audio, 0, 4800, 47000) > 0.3f);
    CHECK (peak (renderer.audio, 0, 48000, 47 * 1024) == 0.0f);    // after the segment's end
}

TEST_CASE ("ClipProxyRenderer: segments are placed at their sample offsets and end at their ends")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("src.wav", 2.0);

    // Starts half-way into the first block and ends 100 samples into the fifth.
    const int firstSample = 512, lastSample = 4 * 1024 + 100;
    const auto segment = makeSegment (firstSample / rate, (lastSample - firstSample) / rate, 0, lastSample - firstSample);
    auto result = f.render (*makeRenderer (makeList ({ segment }), 0.2), source, 2);

    REQUIRE (result.ok);

    for (int c = 0; c < 2; ++c)
    {
        CAPTURE (c);
        CHECK (peak (result.audio, c, 0, firstSample) == 0.0f);
        CHECK (peak (result.audio, c, firstSample + 64, lastSample) > 0.1f);
        CHECK (peak (result.audio, c, lastSample, result.audio.getNumSamples()) == 0.0f);
    }

    // Some sound from the segment's very first block of output.
    CHECK (peak (result.audio, 0, firstSample, firstSample + 128) > 0.0f);
    CHECK (peak (result.audio, 0, lastSample - 64, lastSample) > 0.1f);
}

TEST_CASE ("ClipProxyRenderer: a mono source fills every channel of a stereo file")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("mono.wav", 1.0, 1);
    auto result = f.render (*makeRenderer (makeList ({ makeSegment (0.0, 0.5, 0, 24000) }), 0.5), source, 2);

    REQUIRE (result.ok);
    REQUIRE (result.audio.getNumChannels() == 2);
    CHECK (peak (result.audio, 0, 2000, 22000) > 0.3f);

    int differences = 0;

    for (int i = 0; i < result.audio.getNumSamples(); ++i)
        differences += result.audio.getSample (0, i) != result.audio.getSample (1, i) ? 1 : 0;

    CHECK (differences == 0);
}

TEST_CASE ("ClipProxyRenderer: the stretch ratio is source samples per output sample")
{
    ClipRenderFixture f;

    // Sound for the first half second of the source, silence after it.
    auto source = f.file ("half.wav");
    REQUIRE (writeWav (source.getFile(), 1, 48000, rate, 24, [] (int, juce::int64 i)
    {
        return i < 24000 ? (float) (0.5 * sine (440.0, i)) : 0.0f;
    }));

    // Half a second of output plays the whole second of source at ratio 2, so the
    // sound must stop half-way through the output.
    auto segment = makeSegment (0.0, 0.5, 0, 48000, 2.0f);
    segment.followedBySilence = true;
    auto result = f.render (*makeRenderer (makeList ({ segment }), 0.5), source, 1);

    REQUIRE (result.ok);
    CHECK (peak (result.audio, 0, 1000, 11000) > 0.3f);
    CHECK (peak (result.audio, 0, 14000, 23500) < 0.02f);
}

TEST_CASE ("ClipProxyRenderer: crossfades rise and fall along the convex curve")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("src.wav", 2.0, 2, 220.0);

    const double crossfade = 0.012;
    const int X = (int) std::round (crossfade * rate);     // 576 samples
    const juce::int64 lengthSamples = 30000;

    auto renderWith = [&] (bool fadeIn, bool fadeOut)
    {
        auto s = makeSegment (0.0, lengthSamples / rate, 0, lengthSamples);
        s.fadeIn = fadeIn;
        s.fadeOut = fadeOut;
        auto r = f.render (*makeRenderer (makeList ({ s }, crossfade), 1.0), source, 2);
        REQUIRE (r.ok);
        return r.audio;
    };

    const auto plain = renderWith (false, false);
    const auto faded = renderWith (true, true);

    // Where the unfaded signal is large enough to divide by, the faded one must be
    // it times the expected gain; outside the fades the two are identical.
    auto expectedGain = [&] (int i) -> double
    {
        if (i < X)
            return std::sin (juce::MathConstants<double>::halfPi * (double) i / X);

        const auto fadeStart = lengthSamples - X;

        if (i >= fadeStart)
            return std::sin (juce::MathConstants<double>::halfPi * (1.0 - (double) (i - fadeStart) / (X + 2)));

        return 1.0;
    };

    int checked = 0, wrong = 0;

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < (int) lengthSamples; ++i)
        {
            const auto p = plain.getSample (c, i);

            if (std::abs (p) < 0.05f)
                continue;

            ++checked;
            const auto expected = p * expectedGain (i);

            if (std::abs (faded.getSample (c, i) - expected) > 1.0e-4)
                ++wrong;
        }
    }

    CHECK (checked > 40000);
    CHECK (wrong == 0);

    // The first sample is silent and the last output sample is nearly so.
    CHECK (faded.getSample (0, 0) == 0.0f);
    CHECK (std::abs (faded.getSample (0, (int) lengthSamples - 1)) < 0.01f);
}

TEST_CASE ("ClipProxyRenderer: renders that cannot run report failure and write nothing")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("src.wav", 1.0);
    auto text = f.file ("notaudio.wav");
    REQUIRE (text.getFile().replaceWithText ("not audio"));

    StoppedJob stopped;

    struct Case { const char* name; std::unique_ptr<AudioSegmentList> list; AudioFile source; juce::ThreadPoolJob* job; };

    Case cases[] = {
        { "no segments",              makeList ({}),                                       source,      nullptr },
        { "no list",                  nullptr,                                             source,      nullptr },
        { "no source",                makeList ({ makeSegment (0.0, 0.5, 0, 24000) }),     AudioFile(), nullptr },
        { "source without a rate",    makeList ({ makeSegment (0.0, 0.5, 0, 24000) }),     text,        nullptr },
        { "stopped before the start", makeList ({ makeSegment (0.0, 0.5, 0, 24000) }),     source,      &stopped },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        auto renderer = makeRenderer (std::move (c.list), 0.5);
        auto result = f.render (*renderer, c.source, 2, c.job);
        CHECK (! result.ok);
        CHECK (result.audio.getNumSamples() == 0);
    }
}

TEST_CASE ("ClipProxyRenderer: modes that cannot stretch a segment list render with the default mode")
{
    ClipRenderFixture f;
    auto source = f.makeSource ("src.wav", 1.0);

    for (auto mode : { (int) TimeStretcher::disabled, (int) TimeStretcher::melodyne })
    {
        CAPTURE (mode);
        auto renderer = makeRenderer (makeList ({ makeSegment (0.0, 0.5, 0, 24000) }), 0.5, mode);
        CHECK (renderer->stretchMode == TimeStretcher::defaultMode);

        auto result = f.render (*renderer, source, 2);
        CHECK (result.ok);
        CHECK (peak (result.audio, 0, 2000, 22000) > 0.3f);
    }
}

//==============================================================================
TEST_CASE ("ReverseRenderJob: a reversed copy is moved into place; a failure leaves no file")
{
    ClipRenderFixture f;
    const auto folder = f.temp.folder.getChildFile ("edit");

    auto source = f.file ("ramp.wav");
    REQUIRE (writeWav (source.getFile(), 2, 10000, rate, 16, [] (int c, juce::int64 i)
    {
        return (float) ((c == 0 ? 1 : -1) * (double) i / 32768.0);
    }));

    SUBCASE ("success")
    {
        auto dest = RenderManager::getRenderFileForHash (*f.engine, folder, 77);
        auto job = f.engine->getRenderManager().getOrCreateJob (dest, [&]
        {
            return RenderManager::Job::Ptr (new ReverseRenderJob (*f.engine, dest, source.getFile()));
        });

        CHECK (runToCompletion (job));

        const auto forward = readDirectly (source.getFile());
        const auto reversed = readDirectly (dest.getFile());
        REQUIRE (reversed.getNumSamples() == 10000);
        REQUIRE (reversed.getNumChannels() == 2);

        int mismatches = 0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 10000; ++i)
                mismatches += reversed.getSample (c, i) != forward.getSample (c, 9999 - i) ? 1 : 0;

        CHECK (mismatches == 0);
        CHECK (job->getCurrentTaskProgress() == doctest::Approx (1.0f));
        CHECK (strayFiles (folder, { "render_77.wav" }).isEmpty());
    }

    SUBCASE ("an unreadable source fails without putting forward audio in place")
    {
        auto text = f.file ("broken.wav");
        REQUIRE (text.getFile().replaceWithText ("not audio"));

        auto dest = RenderManager::getRenderFileForHash (*f.engine, folder, 78);
        REQUIRE (folder.createDirectory());
        REQUIRE (dest.getFile().replaceWithText ("stale render"));

        RenderManager::Job::Ptr job (new ReverseRenderJob (*f.engine, dest, text.getFile()));

        CHECK (! runToCompletion (job));
        CHECK (! dest.getFile().exists());
        CHECK (strayFiles (folder, {}).isEmpty());
    }
}

TEST_CASE ("WarpTimeRenderJob: a finished render is moved into place")
{
    ClipRenderFixture f;
    const auto folder = f.temp.folder.getChildFile ("edit");
    auto source = f.makeSource ("src.wav", 1.0);
    auto dest = RenderManager::getRenderFileForHash (*f.engine, folder, -5);

    auto renderer = makeRenderer (makeList ({ makeSegment (0.0, 0.5, 0, 24000), makeSegment (0.5, 0.5, 24000, 24000) }), 1.0,
                                  TimeStretcher::disabled);
    RenderManager::Job::Ptr job (new WarpTimeRenderJob (*f.engine, dest, source, std::move (renderer)));

    CHECK (runToCompletion (job));

    const auto info = dest.getInfo();
    CHECK (info.sampleRate == rate);
    CHECK (info.numChannels == 2);
    CHECK (info.bitsPerSample == 24);
    CHECK (info.lengthInSamples == 47 * 1024);
    CHECK (strayFiles (folder, { "render_-5.wav" }).isEmpty());
}

TEST_CASE ("WarpTimeRenderJob: a failed render leaves no destination file and reports failure")
{
    ClipRenderFixture f;
    const auto folder = f.temp.folder.getChildFile ("edit");
    auto source = f.makeSource ("src.wav", 1.0);
    auto text = f.file ("broken.wav");
    REQUIRE (text.getFile().replaceWithText ("not audio"));

    struct Case { const char* name; AudioFile source; bool withSegments; bool withRenderer; };

    const Case cases[] = {
        { "no segments",          source, false, true },
        { "unreadable source",    text,   true,  true },
        { "no renderer",          source, true,  false },
    };

    juce::int64 hash = 100;

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        auto dest = RenderManager::getRenderFileForHash (*f.engine, folder, ++hash);

        std::unique_ptr<ClipProxyRenderer> renderer;

        if (c.withRenderer)
            renderer = makeRenderer (c.withSegments ? makeList ({ makeSegment (0.0, 0.5, 0, 24000) }) : makeList ({}), 0.5);

        RenderManager::Job::Ptr job (new WarpTimeRenderJob (*f.engine, dest, c.source, std::move (renderer)));

        CHECK (! runToCompletion (job));
        CHECK (! dest.getFile().exists());
    }

    CHECK (strayFiles (folder, {}).isEmpty());
}

TEST_CASE ("WarpTimeRenderJob: a render stopped part-way leaves no destination file")
{
    ClipRenderFixture f;
    const auto folder = f.temp.folder.getChildFile ("edit");
    auto source = f.makeSource ("src.wav", 1.0);
    auto dest = RenderManager::getRenderFileForHash (*f.engine, folder, 9);

    // Ten minutes of output: far more than can finish before the cancel.
    auto renderer = makeRenderer (makeList ({ makeSegment (0.0, 600.0, 0, 48000) }), 600.0);
    RenderManager::Job::Ptr job (new WarpTimeRenderJob (*f.engine, dest, source, std::move (renderer)));

    FinishListener listener;
    job->listeners.add (&listener);

    REQUIRE (pumpUntil ([&] { return job->getCurrentTaskProgress() > 0.0f; }, 30000));
    job->cancelJob();

    REQUIRE (pumpUntil ([&] { return listener.result >= 0; }, 30000));
    job->listeners.remove (&listener);

    CHECK (listener.result == 0);
    CHECK (! dest.getFile().exists());
    CHECK (strayFiles (folder, {}).isEmpty());
}
