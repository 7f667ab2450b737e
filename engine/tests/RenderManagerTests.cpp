#include <doctest/doctest.h>

#include "engine/model/export/RenderManager.h"
#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/utilities/HashBuilder.h"

#include <limits>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** What a scripted job did, kept outside the job so that it can be read after the
        job has been deleted. */
    struct JobRecord
    {
        std::atomic<int> setUpCalls { 0 }, blockCalls { 0 }, completeCalls { 0 };
        std::atomic<bool> destroyed { false }, destroyedOnMessageThread { false };
        std::atomic<bool> sawStopInRender { false };
        std::atomic<bool> inRender { false };
    };

    struct Script
    {
        int blocks = 3;
        bool setUpResult = true;
        bool completeResult = true;
        bool blockUntilStopped = false;           // renderNextBlock waits for a stop request
        juce::WaitableEvent* gate = nullptr;      // renderNextBlock waits for this, ignoring stops
    };

    /** A job that writes a few bytes into its proxy at set-up and then renders a number
        of blocks, each adding a line to the file. */
    struct ScriptedJob : public RenderManager::Job
    {
        ScriptedJob (Engine& e, const AudioFile& f, Script s, std::shared_ptr<JobRecord> r)
            : Job (e, f), script (s), record (std::move (r)) {}

        ~ScriptedJob() override
        {
            record->destroyedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            record->destroyed = true;
        }

        bool setUpRender() override
        {
            ++record->setUpCalls;
            (void) proxy.getFile().replaceWithText ("partial\n");
            return script.setUpResult;
        }

        bool renderNextBlock() override
        {
            const auto n = ++record->blockCalls;
            record->inRender = true;

            if (script.gate != nullptr)
                script.gate->wait (10000);

            if (script.blockUntilStopped)
            {
                for (int i = 0; i < 2000 && ! shouldExit(); ++i)
                    juce::Thread::sleep (5);

                record->sawStopInRender = shouldExit();
            }

            (void) proxy.getFile().appendText ("block\n");
            progress = (float) n / (float) script.blocks;
            record->inRender = false;
            return n >= script.blocks;
        }

        bool completeRender() override
        {
            ++record->completeCalls;
            return script.completeResult;
        }

        const Script script;
        std::shared_ptr<JobRecord> record;
    };

    struct RecordingListener : public RenderManager::Job::Listener
    {
        void jobStarted (RenderManager::Job&) override     { events.add ("started"); }

        void renderJobCompleted (RenderManager::Job&, bool ok) override
        {
            events.add (ok ? "finished ok" : "finished failed");
            finishedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        }

        bool hasFinished() const    { return events.contains ("finished ok") || events.contains ("finished failed"); }

        juce::StringArray events;
        bool finishedOnMessageThread = false;
    };

    struct RenderFixture : public AudioFileFixture
    {
        RenderManager& renders()    { return engine->getRenderManager(); }

        RenderManager::Job::Ptr request (const AudioFile& f, Script s, std::shared_ptr<JobRecord> r)
        {
            return renders().getOrCreateJob (f, [&] { return RenderManager::Job::Ptr (new ScriptedJob (*engine, f, s, r)); });
        }
    };
}

TEST_CASE ("RenderManager: a job runs set-up, its blocks and completion, tells its listeners and is deleted on the message thread")
{
    RenderFixture f;
    auto file = f.file ("render_1.wav");
    auto record = std::make_shared<JobRecord>();
    RecordingListener listener;

    auto job = f.request (file, {}, record);
    REQUIRE (job != nullptr);
    CHECK (job->getReferenceCount() == 2);     // its own reference and ours
    CHECK (job->getJobName() == "Render Job");
    CHECK (f.renders().getNumJobs() == 1);
    job->listeners.add (&listener);

    REQUIRE (pumpUntil ([&] { return listener.hasFinished(); }));

    CHECK (listener.events == juce::StringArray { "started", "finished ok" });
    CHECK (listener.finishedOnMessageThread);
    CHECK (record->setUpCalls == 1);
    CHECK (record->blockCalls == 3);
    CHECK (record->completeCalls == 1);
    CHECK (job->getCurrentTaskProgress() == doctest::Approx (1.0f));
    CHECK (job->hasFinished());
    CHECK (juce::StringArray::fromLines (file.getFile().loadFileAsString().trimEnd()) == juce::StringArray { "partial", "block", "block", "block" });

    // Finished jobs are no longer found; the finished message dropped the job's own
    // reference, so ours is the last.
    CHECK (f.renders().getRenderJobsWithoutCreating (file).isEmpty());
    CHECK (job->getReferenceCount() == 1);
    CHECK (! record->destroyed);

    job->listeners.remove (&listener);
    job = nullptr;

    CHECK (record->destroyed);
    CHECK (record->destroyedOnMessageThread);
    CHECK (f.renders().getNumFinishedJobs() == 0);
    CHECK (f.renders().getNumJobsAwaitingDeletion() == 0);
    CHECK (file.getFile().existsAsFile());
}

TEST_CASE ("RenderManager: requests for the same file share one running job; a finished job is not reused")
{
    RenderFixture f;
    auto file = f.file ("render_2.wav");
    auto otherFile = f.file ("render_3.wav");
    auto record = std::make_shared<JobRecord>();
    juce::WaitableEvent gate { true };

    Script gated;
    gated.gate = &gate;

    auto first = f.request (file, gated, record);
    auto second = f.request (file, gated, std::make_shared<JobRecord>());
    auto other = f.request (otherFile, {}, std::make_shared<JobRecord>());

    CHECK (first.get() == second.get());
    CHECK (first.get() != other.get());
    CHECK (first->getReferenceCount() == 3);

    {
        auto found = f.renders().getRenderJobsWithoutCreating (file);
        REQUIRE (found.size() == 1);
        CHECK (found.getFirst().get() == first.get());
        CHECK (first->getReferenceCount() == 4);
    }

    CHECK (first->getReferenceCount() == 3);
    CHECK (f.renders().getRenderJobsWithoutCreating (f.file ("render_4.wav")).isEmpty());

    RecordingListener listener;
    first->listeners.add (&listener);
    gate.signal();
    REQUIRE (pumpUntil ([&] { return listener.hasFinished() && other->hasFinished(); }));
    CHECK (listener.events.contains ("finished ok"));
    first->listeners.remove (&listener);

    auto third = f.request (file, {}, std::make_shared<JobRecord>());
    CHECK (third.get() != first.get());

    // Jobs without a file have nothing to share.
    auto fileless1 = f.request ({}, {}, std::make_shared<JobRecord>());
    auto fileless2 = f.request ({}, {}, std::make_shared<JobRecord>());
    CHECK (fileless1.get() != fileless2.get());

    REQUIRE (pumpUntil ([&] { return third->hasFinished() && fileless1->hasFinished() && fileless2->hasFinished(); }));
}

TEST_CASE ("RenderManager: a failed or empty render deletes its proxy and reports failure")
{
    struct Case { const char* name; Script script; int expectedBlocks; bool expectedOk; };

    Script failing;
    failing.completeResult = false;

    Script nothingToRender;
    nothingToRender.setUpResult = false;

    const Case cases[] = {
        { "completion fails",             failing,         3, false },
        { "set-up finds nothing to do",   nothingToRender, 0, true },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        RenderFixture f;
        auto file = f.file ("render_5.wav");
        auto record = std::make_shared<JobRecord>();
        RecordingListener listener;

        auto job = f.request (file, c.script, record);
        job->listeners.add (&listener);
        REQUIRE (pumpUntil ([&] { return listener.hasFinished(); }));

        CHECK (record->setUpCalls == 1);
        CHECK (record->blockCalls == c.expectedBlocks);
        CHECK (record->completeCalls == 1);
        CHECK (listener.events.contains (c.expectedOk ? "finished ok" : "finished failed"));
        CHECK (file.getFile().existsAsFile() == c.expectedOk);
        job->listeners.remove (&listener);
    }
}

TEST_CASE ("RenderManager: an existing file at the proxy's place is deleted before set-up")
{
    RenderFixture f;
    auto file = f.file ("render_6.wav");
    REQUIRE (file.getFile().replaceWithText ("stale"));

    Script failing;
    failing.setUpResult = false;
    failing.completeResult = false;

    auto job = f.request (file, failing, std::make_shared<JobRecord>());
    REQUIRE (pumpUntil ([&] { return job->hasFinished(); }));
    CHECK (! file.getFile().exists());
}

TEST_CASE ("RenderManager: releasing the last outside reference of a running job stops it and reports failure")
{
    RenderFixture f;
    auto file = f.file ("render_7.wav");
    auto record = std::make_shared<JobRecord>();
    RecordingListener listener;

    Script endless;
    endless.blocks = 1000000;
    endless.blockUntilStopped = true;

    auto job = f.request (file, endless, record);
    auto* raw = job.get();
    raw->listeners.add (&listener);

    REQUIRE (pumpUntil ([&] { return record->inRender.load(); }));
    CHECK (file.getFile().existsAsFile());

    job = nullptr;      // the job's own reference is all that is left

    CHECK (raw->hasFinished());
    CHECK (! file.getFile().exists());
    REQUIRE (pumpUntil ([&] { return record->destroyed.load(); }));

    CHECK (record->sawStopInRender);
    CHECK (record->destroyedOnMessageThread);
    CHECK (listener.events == juce::StringArray { "started", "finished failed" });

    // The worker saw the stop after the proxy had been deleted; it must not have
    // recreated a file that looks like a render.
    CHECK (! file.getFile().exists());
}

TEST_CASE ("RenderManager: a job cancelled before it ever ran reports failure once and never sets up")
{
    RenderFixture f;
    auto file = f.file ("render_8.wav");
    auto record = std::make_shared<JobRecord>();
    RecordingListener listener;

    auto job = f.request (file, {}, record);
    job->listeners.add (&listener);
    job->cancelJob();                       // before the started message was delivered
    job->cancelJob();                       // a second cancel sends nothing more

    CHECK (job->hasFinished());
    CHECK (f.renders().getRenderJobsWithoutCreating (file).isEmpty());

    REQUIRE (pumpUntil ([&] { return listener.hasFinished(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    CHECK (listener.events == juce::StringArray { "started", "finished failed" });
    CHECK (record->setUpCalls == 0);
    CHECK (record->blockCalls == 0);
    CHECK (! file.getFile().exists());

    job->listeners.remove (&listener);
    job = nullptr;
    CHECK (record->destroyed);
}

TEST_CASE ("RenderManager: a finished message is held back until the worker thread has left the job")
{
    RenderFixture f;
    auto file = f.file ("render_9.wav");
    auto record = std::make_shared<JobRecord>();
    RecordingListener listener;
    juce::WaitableEvent gate { true };

    Script gated;
    gated.gate = &gate;

    auto job = f.request (file, gated, record);
    job->listeners.add (&listener);
    REQUIRE (pumpUntil ([&] { return record->inRender.load(); }));

    // The cancel posts the finished message while renderNextBlock is still blocked.
    job->cancelJob();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    CHECK (listener.events == juce::StringArray { "started" });
    CHECK (record->inRender);

    gate.signal();
    REQUIRE (pumpUntil ([&] { return listener.hasFinished(); }));
    CHECK (! record->inRender);
    CHECK (listener.events == juce::StringArray { "started", "finished failed" });
    CHECK (record->completeCalls == 1);
    CHECK (! file.getFile().exists());

    job->listeners.remove (&listener);
}

TEST_CASE ("RenderManager: clean-up interrupts running jobs and deletes the finished ones")
{
    RenderFixture f;
    auto record = std::make_shared<JobRecord>();
    auto finishedRecord = std::make_shared<JobRecord>();

    Script endless;
    endless.blocks = 1000000;
    endless.blockUntilStopped = true;

    auto running = f.request (f.file ("render_10.wav"), endless, record);
    REQUIRE (pumpUntil ([&] { return record->inRender.load(); }));

    // A job whose only client let go before it started is finished, but holds its own
    // reference until its finished message is delivered; clean-up must drop it.
    f.request (f.file ("render_11.wav"), {}, finishedRecord);
    CHECK (f.renders().getNumJobs() == 1);
    CHECK (f.renders().getNumFinishedJobs() == 1);

    f.renders().cleanUp();

    CHECK (record->sawStopInRender);
    CHECK (f.renders().getNumJobs() == 0);
    CHECK (finishedRecord->destroyed);
    CHECK (! record->destroyed);

    running = nullptr;
    CHECK (record->destroyed);
    CHECK (! f.file ("render_10.wav").getFile().exists());
}

TEST_CASE ("RenderManager: render files are named from the signed hash")
{
    RenderFixture f;
    const auto folder = f.temp.folder.getChildFile ("edit");

    struct Case { juce::int64 hash; const char* name; };

    const Case cases[] = {
        { -42, "render_-42.wav" },
        { 0, "render_0.wav" },
        { 1234567890123LL, "render_1234567890123.wav" },
        { std::numeric_limits<juce::int64>::min(), "render_-9223372036854775808.wav" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        const auto file = RenderManager::getAudioFileForHash (*f.engine, folder, c.hash);
        CHECK (file.getFile() == folder.getChildFile (c.name));
        CHECK (RenderManager::getRenderFileForHash (*f.engine, folder, c.hash) == file);
    }
}

TEST_CASE ("HashBuilder: the hash depends on the order, names and values of its fields")
{
    auto hashOf = [] (auto&& addFields)
    {
        HashBuilder h;
        addFields (h);
        return h.get();
    };

    const auto base = hashOf ([] (HashBuilder& h) { h.add ("speed", 1.5).add ("pitch", 2).add ("reverse", true).add ("file", "a.wav"); });

    CHECK (base == hashOf ([] (HashBuilder& h) { h.add ("speed", 1.5).add ("pitch", 2).add ("reverse", true).add ("file", "a.wav"); }));

    struct Case { const char* name; juce::int64 hash; };

    const Case differing[] = {
        { "swapped fields",    hashOf ([] (HashBuilder& h) { h.add ("pitch", 2).add ("speed", 1.5).add ("reverse", true).add ("file", "a.wav"); }) },
        { "another value",     hashOf ([] (HashBuilder& h) { h.add ("speed", 1.25).add ("pitch", 2).add ("reverse", true).add ("file", "a.wav"); }) },
        { "another name",      hashOf ([] (HashBuilder& h) { h.add ("tempo", 1.5).add ("pitch", 2).add ("reverse", true).add ("file", "a.wav"); }) },
        { "a field missing",   hashOf ([] (HashBuilder& h) { h.add ("speed", 1.5).add ("pitch", 2).add ("file", "a.wav"); }) },
        { "int for double",    hashOf ([] (HashBuilder& h) { h.add ("speed", (juce::int64) 1).add ("pitch", 2).add ("reverse", true).add ("file", "a.wav"); }) },
    };

    for (auto& c : differing)
    {
        CAPTURE (c.name);
        CHECK (c.hash != base);
    }

    // Equal values under different names, and text split at another place.
    CHECK (hashOf ([] (HashBuilder& h) { h.add ("a", 1).add ("b", 1); }) != hashOf ([] (HashBuilder& h) { h.add ("b", 1).add ("a", 1).add ("c", 0); }));
    CHECK (hashOf ([] (HashBuilder& h) { h.add ("a", 0).add ("b", 1); }) != hashOf ([] (HashBuilder& h) { h.add ("a", 1).add ("b", 0); }));
    CHECK (hashOf ([] (HashBuilder& h) { h.add ("x", "ab").add ("y", "c"); }) != hashOf ([] (HashBuilder& h) { h.add ("x", "a").add ("y", "bc"); }));
    CHECK (hashOf ([] (HashBuilder& h) { h.add ("d", 0.0); }) == hashOf ([] (HashBuilder& h) { h.add ("d", -0.0); }));
}

TEST_CASE ("RenderManager: an engine shuts down cleanly while an abandoned job is still running")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder.getChildFile ("engine"));
    const AudioFile file (*engine, temp.folder.getChildFile ("render_12.wav"));
    auto record = std::make_shared<JobRecord>();

    Script slowToStop;
    slowToStop.blocks = 1000000;
    slowToStop.blockUntilStopped = true;

    {
        RenderManager::Job::Ptr job (new ScriptedJob (*engine, file, slowToStop, record));
        REQUIRE (pumpUntil ([&] { return record->inRender.load(); }));
    }

    // Only the job's own reference is left and its worker is still inside runJob.
    CHECK (! record->destroyed);
    engine.reset();

    CHECK (record->destroyed);
    CHECK (record->destroyedOnMessageThread);
    CHECK (! file.getFile().exists());
}
