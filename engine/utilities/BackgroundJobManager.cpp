#include "engine/utilities/BackgroundJobManager.h"
#include "engine/utilities/ThreadPoolShutdown.h"

namespace quorvalen::engine
{

ThreadPoolJobWithProgress::ThreadPoolJobWithProgress (const juce::String& jobName)
    : juce::ThreadPoolJob (jobName)
{
}

ThreadPoolJobWithProgress::~ThreadPoolJobWithProgress()
{
    if (manager != nullptr)
        manager->removeJob (this);
}

BackgroundJobManager::BackgroundJobManager() = default;

BackgroundJobManager::~BackgroundJobManager()
{
    pool.removeAllJobs (true, 30000);
    letPoolThreadsExit (pool);
    listeners.clear();
    stopTimer();
    cancelPendingUpdate();

    const juce::ScopedLock sl (jobsLock);

    // Jobs still alive must no longer reach a manager that is gone.
    for (auto* info : jobs)
        if (info->job != nullptr && info->job->manager == this)
            info->job->manager = nullptr;

    jobs.clear();
}

void BackgroundJobManager::registerJob (ThreadPoolJobWithProgress& job)
{
    const juce::ScopedLock sl (jobsLock);

    lastJobID = (lastJobID + 1) & 0xffffff;

    auto* info = new JobInfo();
    info->job = &job;
    info->name = job.getJobName();
    info->progress = job.getCurrentProgress();
    info->jobID = lastJobID;
    info->canCancel = job.canBeCancelled();
    jobs.add (info);

    triggerAsyncUpdate();
    startTimerHz (25);
}

void BackgroundJobManager::addJob (ThreadPoolJobWithProgress* job, bool deleteWhenFinished)
{
    if (job == nullptr)
        return;

    job->manager = this;
    registerJob (*job);
    triggerAsyncUpdate();
    pool.addJob (job, deleteWhenFinished);
}

void BackgroundJobManager::addJob (ThreadPoolJobWithProgress& job)
{
    job.manager = this;
    registerJob (job);
}

void BackgroundJobManager::removeJob (ThreadPoolJobWithProgress* job)
{
    {
        const juce::ScopedLock sl (jobsLock);

        for (int i = jobs.size(); --i >= 0;)
            if (jobs.getUnchecked (i)->job == job)
                jobs.remove (i);
    }

    triggerAsyncUpdate();
}

int BackgroundJobManager::getNumJobs() const
{
    const juce::ScopedLock sl (jobsLock);
    return jobs.size();
}

juce::Array<BackgroundJobManager::JobInfo> BackgroundJobManager::getJobs() const
{
    const juce::ScopedLock sl (jobsLock);
    juce::Array<JobInfo> result;

    for (auto* info : jobs)
        result.add (*info);

    return result;
}

void BackgroundJobManager::addListener (Listener* l)     { listeners.add (l); }
void BackgroundJobManager::removeListener (Listener* l)  { listeners.remove (l); }

void BackgroundJobManager::timerCallback()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        if (app->isInitialising())
            return;

    float sum = 0.0f;
    int count = 0;

    {
        const juce::ScopedLock sl (jobsLock);

        for (int i = jobs.size(); --i >= 0;)
        {
            auto* info = jobs.getUnchecked (i);
            info->progress = info->job->getCurrentProgress();
            sum += info->progress;
            ++count;
        }
    }

    const float average = count > 0 ? sum / (float) count : 1.0f;

    // With no jobs left the manager is idle at once; while jobs run the value rises
    // smoothly and drops at once.
    if (count == 0)
        totalProgress = 1.0f;
    else if (totalProgress < average)
        totalProgress += (average - totalProgress) * 0.5f;
    else
        totalProgress = average;

    if (totalProgress >= 1.0f)
        stopTimer();
}

void BackgroundJobManager::handleAsyncUpdate()
{
    listeners.call ([] (Listener& l) { l.backgroundJobListChanged(); });
}

} // namespace quorvalen::engine
