#include <doctest/doctest.h>

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/tests/support/AudioFileTestSupport.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    // Writes a proxy through the audio file writer. It can fail on purpose, or wait
    // (partly written) until it is released or asked to stop.
    struct TestProxyJob : public AudioProxyGenerator::GeneratorJob
    {
        TestProxyJob (const AudioFile& f, std::atomic<int>& runs, bool succeed, juce::WaitableEvent* hold = nullptr)
            : GeneratorJob (f), runCount (runs), shouldSucceed (succeed), holdUntil (hold) {}

        bool render() override
        {
            ++runCount;
            AudioFileWriter writer (proxy, proxy.getEngine().getAudioFileFormatManager().getWavFormat(), 1, 44100.0, 16, {}, 0);
            juce::AudioBuffer<float> block (1, 100);
            block.clear();

            if (! writer.appendBuffer (block, 100))
                return false;

            progress = 0.5f;
            started.signal();

            if (holdUntil != nullptr)
                while (! shouldExit() && ! holdUntil->wait (5)) {}

            return shouldSucceed && writer.appendBuffer (block, 100);
        }

        std::atomic<int>& runCount;
        const bool shouldSucceed;
        juce::WaitableEvent* holdUntil;
        juce::WaitableEvent started;
    };
}

TEST_CASE ("AudioProxyGenerator: one job per proxy, and no file from a failed or cancelled job")
{
    AudioFileFixture f;
    auto& generator = f.manager->proxyGenerator;
    auto proxy = f.file ("proxy.wav");
    std::atomic<int> runs { 0 };

    SUBCASE ("starting the same proxy twice runs one job")
    {
        juce::WaitableEvent release;
        auto first = std::make_unique<TestProxyJob> (proxy, runs, true, &release);
        auto* firstJob = first.get();
        generator.beginJob (std::move (first));
        generator.beginJob (std::make_unique<TestProxyJob> (proxy, runs, true));

        REQUIRE (firstJob->started.wait (5000));
        CHECK (generator.isGenerating (proxy));
        CHECK (generator.getProgress (proxy) == 0.5f);

        release.signal();
        REQUIRE (pumpUntil ([&] { return ! generator.isGenerating (proxy); }));
        CHECK (runs == 1);
        CHECK (generator.getProgress (proxy) == 1.0f);
        REQUIRE (pumpUntil ([&] { return proxy.getLengthInSamples() == 200; }));

        // It now exists and reads, so another job is not run.
        generator.beginJob (std::make_unique<TestProxyJob> (proxy, runs, true));
        CHECK_FALSE (generator.isGenerating (proxy));
        CHECK (runs == 1);
    }

    SUBCASE ("a failed job leaves no file")
    {
        generator.beginJob (std::make_unique<TestProxyJob> (proxy, runs, false));
        REQUIRE (pumpUntil ([&] { return runs == 1 && ! generator.isGenerating (proxy); }));
        CHECK_FALSE (proxy.getFile().exists());
    }

    SUBCASE ("a file that does not read is rendered again")
    {
        REQUIRE (proxy.getFile().replaceWithText ("not audio"));
        generator.beginJob (std::make_unique<TestProxyJob> (proxy, runs, true));
        REQUIRE (pumpUntil ([&] { return runs == 1 && ! generator.isGenerating (proxy); }));
        CHECK (proxy.getFile().getSize() > 100);
    }

    SUBCASE ("deleting a proxy interrupts its job and removes the file")
    {
        juce::WaitableEvent never;
        auto job = std::make_unique<TestProxyJob> (proxy, runs, true, &never);
        auto* raw = job.get();
        generator.beginJob (std::move (job));
        REQUIRE (raw->started.wait (5000));

        generator.deleteProxy (proxy);
        CHECK_FALSE (generator.isGenerating (proxy));
        CHECK_FALSE (proxy.getFile().exists());
    }

    SUBCASE ("shutting down stops running jobs and removes their partial files")
    {
        juce::WaitableEvent never;
        auto job = std::make_unique<TestProxyJob> (proxy, runs, true, &never);
        auto* raw = job.get();
        generator.beginJob (std::move (job));
        REQUIRE (raw->started.wait (5000));
        REQUIRE (proxy.getFile().exists());

        f.engine.reset();     // destroys its audio file manager
        CHECK_FALSE (proxy.getFile().exists());
    }
}
