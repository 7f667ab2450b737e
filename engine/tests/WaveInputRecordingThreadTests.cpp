#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/playback/devices/WaveInputRecordingThread.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct CapturingLogger : juce::Logger
    {
        CapturingLogger()   { juce::Logger::setCurrentLogger (this); }
        ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

        void logMessage (const juce::String& m) override
        {
            const juce::ScopedLock sl (lock);
            messages.add (m);
        }

        int count (const juce::String& text)
        {
            const juce::ScopedLock sl (lock);
            int n = 0;

            for (auto& m : messages)
                if (m == text)
                    ++n;

            return n;
        }

        juce::CriticalSection lock;
        juce::StringArray messages;
    };

    struct Fixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        WaveInputRecordingThread& thread = engine->getWaveInputRecordingThread();

        std::unique_ptr<AudioFileWriter> makeWriter (const juce::File& f)
        {
            return std::make_unique<AudioFileWriter> (AudioFile (*engine, f),
                                                      engine->getAudioFileFormatManager().getWavFormat(),
                                                      1, 44100.0, 32, juce::StringPairArray(), 0);
        }

        // What a recording context does on the audio thread for each block.
        void queueRamp (AudioFileWriter& w, int firstSample, int numSamples)
        {
            auto* b = thread.takeBlockToRecord();
            REQUIRE (b != nullptr);
            b->samples.setSize (1, numSamples, false, false, true);

            for (int i = 0; i < numSamples; ++i)
                b->samples.setSample (0, i, (float) ((firstSample + i) % 1000) / 1000.0f);

            b->writer = &w;
            thread.queueBlock (b);
        }
    };
}

TEST_CASE ("Recording writer thread: users start and stop it")
{
    Fixture f;
    CHECK_FALSE (f.thread.isThreadRunning());

    f.thread.addUser();
    CHECK (f.thread.isThreadRunning());
    f.thread.addUser();
    f.thread.removeUser();
    CHECK (f.thread.isThreadRunning());   // the second recording keeps it going
    f.thread.removeUser();
    CHECK_FALSE (f.thread.isThreadRunning());

    f.thread.addUser();   // the engine's destruction stops a running thread
}

TEST_CASE ("Recording writer thread: every queued block reaches the file in order")
{
    Fixture f;
    const auto file = f.temp.folder.getChildFile ("take.wav");
    auto writer = f.makeWriter (file);
    REQUIRE (writer->hasWriter());

    f.thread.addUser();
    const int total = 220500, blockSize = 512;

    for (int pos = 0; pos < total; pos += blockSize)
        f.queueRamp (*writer, pos, std::min (blockSize, total - pos));

    // Stopping with blocks still queued writes them all first.
    f.thread.removeUser();
    CHECK (f.thread.getQueue().getNumPending() == 0);
    writer.reset();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    REQUIRE (reader != nullptr);
    REQUIRE (reader->lengthInSamples == total);

    juce::AudioBuffer<float> read (1, total);
    reader->read (&read, 0, total, 0, true, false);

    int mismatches = 0;

    for (int i = 0; i < total; ++i)
        if (std::abs (read.getSample (0, i) - (float) (i % 1000) / 1000.0f) > 1.0e-6f)
            ++mismatches;

    CHECK (mismatches == 0);

    // Blocks are recycled rather than freed: the queue holds at least its 32.
    CHECK (f.thread.getQueue().getNumFree() == f.thread.getQueue().getNumBlocks());
    CHECK (f.thread.getQueue().getNumBlocks() >= 32);
}

TEST_CASE ("Recording writer thread: waiting for a writer and reporting failures")
{
    Fixture f;

    SUBCASE ("waiting for a writer returns once its blocks are written")
    {
        auto writer = f.makeWriter (f.temp.folder.getChildFile ("wait.wav"));
        f.thread.addUser();

        for (int i = 0; i < 200; ++i)
            f.queueRamp (*writer, i * 256, 256);

        f.thread.waitForWriterToFinish (*writer);
        CHECK_FALSE (f.thread.getQueue().isWriterPending (*writer));
        writer.reset();
        f.thread.removeUser();
    }

    SUBCASE ("a writer that always fails is reported once per run")
    {
        CapturingLogger logger;
        const juce::String failure ("*** ERROR: Audio recording failed to write to disk!");

        // A writer below a plain file cannot open its file: every append fails.
        const auto plainFile = f.temp.folder.getChildFile ("plain");
        REQUIRE (plainFile.replaceWithText ("x"));
        auto writer = f.makeWriter (plainFile.getChildFile ("none.wav"));
        REQUIRE_FALSE (writer->hasWriter());

        f.thread.addUser();

        for (int i = 0; i < 50; ++i)
            f.queueRamp (*writer, 0, 64);

        f.thread.waitForWriterToFinish (*writer);
        CHECK (logger.count (failure) == 1);
        CHECK (f.thread.hasReportedWriteFailure());

        f.thread.removeUser();
        CHECK_FALSE (f.thread.hasReportedWriteFailure());

        f.thread.addUser();   // a new run reports again
        f.queueRamp (*writer, 0, 64);
        f.thread.waitForWriterToFinish (*writer);
        f.thread.removeUser();
        CHECK (logger.count (failure) == 2);
    }
}
