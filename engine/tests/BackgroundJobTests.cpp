#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/BackgroundJobManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    // A job whose progress the test sets; it runs until told to finish or stop.
    struct ControlledJob : public ThreadPoolJobWithProgress
    {
        explicit ControlledJob (const juce::String& name = "job", bool cancellable = false)
            : ThreadPoolJobWithProgress (name), cancellable (cancellable) {}

        JobStatus runJob() override
        {
            while (! finish && ! shouldExit())
                juce::Thread::sleep (1);

            return jobHasFinished;
        }

        float getCurrentProgress() override   { return progress; }
        bool canBeCancelled() override        { return cancellable; }

        std::atomic<float> progress { 0.0f };
        std::atomic<bool> finish { false };
        const bool cancellable;
    };

    struct CountingListener : public BackgroundJobManager::Listener
    {
        void backgroundJobListChanged() override { ++calls; }
        int calls = 0;
    };
}

TEST_CASE ("BackgroundJobManager: an idle manager reports full progress and no timer")
{
    BackgroundJobManager manager;
    CHECK (manager.getTotalProgress() == 1.0f);
    CHECK (manager.getNumJobs() == 0);
    CHECK_FALSE (manager.isUpdatingProgress());
    CHECK (manager.getPool().getNumThreads() == 8);
}

TEST_CASE ("BackgroundJobManager: registration records the job and tells listeners")
{
    BackgroundJobManager manager;
    CountingListener listener;
    manager.addListener (&listener);

    ControlledJob job ("Rendering", true);
    job.progress = 0.25f;
    manager.addJob (&job, false);

    const auto jobs = manager.getJobs();
    REQUIRE (jobs.size() == 1);
    CHECK (jobs[0].job == &job);
    CHECK (jobs[0].name == "Rendering");
    CHECK (jobs[0].progress == 0.25f);
    CHECK (jobs[0].jobID == 1);
    CHECK (jobs[0].canCancel);
    CHECK (job.getManager() == &manager);
    CHECK (manager.isUpdatingProgress());

    CHECK (pumpUntil ([&] { return listener.calls > 0; }));

    job.finish = true;
    manager.getPool().removeJob (&job, true, 5000);
    manager.removeListener (&listener);
}

TEST_CASE ("BackgroundJobManager: total progress rises smoothly and drops at once")
{
    BackgroundJobManager manager;
    ControlledJob job;
    manager.addJob (&job, false);

    manager.timerCallback();
    CHECK (manager.getTotalProgress() == 0.0f);

    job.progress = 0.5f;
    const float expected[] = { 0.25f, 0.375f, 0.4375f };

    for (auto e : expected)
    {
        manager.timerCallback();
        CHECK (manager.getTotalProgress() == doctest::Approx (e));
    }

    job.progress = 0.1f;
    manager.timerCallback();
    CHECK (manager.getTotalProgress() == doctest::Approx (0.1f));

    job.finish = true;
    manager.getPool().removeJob (&job, true, 5000);
}

TEST_CASE ("BackgroundJobManager: the average covers every job, and an empty list ends the updates")
{
    BackgroundJobManager manager;
    auto a = std::make_unique<ControlledJob>();
    auto b = std::make_unique<ControlledJob>();
    a->progress = 0.2f;
    b->progress = 0.6f;
    manager.addJob (a.get(), false);
    manager.addJob (b.get(), false);

    manager.timerCallback();
    CHECK (manager.getTotalProgress() == doctest::Approx (0.4f));

    for (auto* j : { a.get(), b.get() })
    {
        j->finish = true;
        manager.getPool().removeJob (j, true, 5000);
    }

    a.reset();
    b.reset();
    CHECK (manager.getNumJobs() == 0);

    manager.timerCallback();
    CHECK (manager.getTotalProgress() == 1.0f);
    CHECK_FALSE (manager.isUpdatingProgress());
}

TEST_CASE ("BackgroundJobManager: job IDs are 24-bit and wrap to 0")
{
    BackgroundJobManager manager;
    ControlledJob job;

    manager.addJob (job);
    CHECK (manager.getJobs().getLast().jobID == 1);
    manager.removeJob (&job);

    // Registration only (no pool), removing each entry again so the list stays small.
    for (int i = 2; i <= 0xffffff; ++i)
    {
        manager.addJob (job);
        manager.removeJob (&job);
    }

    manager.addJob (job);
    CHECK (manager.getJobs().getLast().jobID == 0);   // the 16777216th job
    manager.removeJob (&job);
}

TEST_CASE ("BackgroundJobManager: a job added twice is removed completely, and a job never added touches nothing")
{
    BackgroundJobManager manager;

    {
        auto job = std::make_unique<ControlledJob>();
        job->finish = true;
        manager.addJob (job.get(), false);
        manager.getPool().waitForJobToFinish (job.get(), 5000);
        manager.addJob (job.get(), false);
        manager.getPool().waitForJobToFinish (job.get(), 5000);
        manager.getPool().removeJob (job.get(), false, 5000);

        CHECK (manager.getNumJobs() == 2);
        CHECK (manager.getJobs()[1].jobID == 2);
    }

    CHECK (manager.getNumJobs() == 0);

    {
        ControlledJob loose;
        CHECK (loose.getManager() == nullptr);
    }

    CHECK (manager.getNumJobs() == 0);
}

TEST_CASE ("BackgroundJobManager: the pool deletes owned jobs, which unregister themselves")
{
    BackgroundJobManager manager;
    auto* job = new ControlledJob();
    job->finish = true;
    manager.addJob (job, true);

    CHECK (pumpUntil ([&] { return manager.getNumJobs() == 0; }));
}
