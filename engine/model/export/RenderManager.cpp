#include "engine/model/export/RenderManager.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <stdexcept>

namespace quorvalen::engine
{

RenderManager::RenderManager (Engine& e) : engine (e) {}

RenderManager::~RenderManager()
{
    cancelPendingUpdate();

    const juce::ScopedLock sl (deleteLock);
    jobsToDelete.clear (true);
    finishedJobs.clear();

    const juce::ScopedLock sl2 (jobListLock);
    jobs.clear();
}

void RenderManager::addJob (Job& job)
{
    const juce::ScopedLock sl (jobListLock);
    jobs.addIfNotAlreadyThere (&job);
}

RenderManager::JobArray RenderManager::getRenderJobsWithoutCreating (const AudioFile& file)
{
    JobArray result;
    const juce::ScopedLock sl (jobListLock);

    // The hash narrows the search; the paths decide, so that two files whose path
    // hashes collide never share a job.
    for (auto* j : jobs)
        if (j->proxy == file)
            result.add (j);

    return result;
}

AudioFile RenderManager::getAudioFileForHash (Engine& e, const juce::File& folder, juce::int64 hash)
{
    return AudioFile (e, folder.getChildFile ("render_" + juce::String (hash) + ".wav"));
}

void RenderManager::markJobFinished (Job& job)
{
    {
        const juce::ScopedLock sl (jobListLock);
        jobs.removeAllInstancesOf (&job);
    }

    const juce::ScopedLock sl (deleteLock);
    finishedJobs.addIfNotAlreadyThere (&job);
}

void RenderManager::scheduleJobDeletion (Job& job)
{
    {
        const juce::ScopedLock sl (deleteLock);
        finishedJobs.removeAllInstancesOf (&job);
        jobsToDelete.add (&job);
        triggerAsyncUpdate();
    }

    if (juce::MessageManager::existsAndIsCurrentThread() && isUpdatePending())
        handleUpdateNowIfNeeded();
}

void RenderManager::handleAsyncUpdate()
{
    // Take the jobs out first: a job's destructor must not run under the lock that a
    // worker thread releasing another job needs.
    juce::OwnedArray<Job> toDelete;

    {
        const juce::ScopedLock sl (deleteLock);
        toDelete.swapWith (jobsToDelete);
    }

    for (int i = toDelete.size(); --i >= 0;)
        toDelete.remove (i, true);
}

void RenderManager::cleanUp()
{
    auto& pool = engine.getBackgroundJobs().getPool();

    juce::Array<Job*> running;

    {
        const juce::ScopedLock sl (jobListLock);
        running = jobs;
    }

    for (int i = running.size(); --i >= 0;)
        pool.removeJob (running.getUnchecked (i), true, 10000);

    juce::Array<Job*> finished;

    {
        const juce::ScopedLock sl (deleteLock);
        finished = finishedJobs;
    }

    for (int i = finished.size(); --i >= 0;)
    {
        auto* job = finished.getUnchecked (i);
        Job::Ptr self;

        {
            const juce::ScopedLock sl (job->jobLock);
            self = std::move (job->selfReference);
        }

        // Dropping self may delete the job at once (this is the message thread).
    }

    {
        const juce::ScopedLock sl (jobListLock);
        jobs.clear();
    }

    cancelPendingUpdate();
    handleAsyncUpdate();
}

int RenderManager::getNumJobs() const
{
    const juce::ScopedLock sl (jobListLock);
    return jobs.size();
}

int RenderManager::getNumFinishedJobs() const
{
    const juce::ScopedLock sl (deleteLock);
    return finishedJobs.size();
}

int RenderManager::getNumJobsAwaitingDeletion() const
{
    const juce::ScopedLock sl (deleteLock);
    return jobsToDelete.size();
}

//==============================================================================
RenderManager::Job::Job (Engine& e, const AudioFile& file)
    : ThreadPoolJobWithProgress ("Render Job"),
      engine (e),
      proxy (file),
      manager (e.getRenderManager())
{
    selfReference = this;
    manager.addJob (*this);
    postMessage (new UpdateMessage (started));
}

RenderManager::Job::~Job()
{
    stopTimer();

    // A thread that is just leaving cancelJob or releaseReference may still hold the
    // lock; wait for it before the lock goes away.
    const juce::ScopedLock sl (jobLock);
}

bool RenderManager::Job::isInPool() const
{
    // The pool's own list, read under its lock: a job counts as running from the
    // moment it is queued until the pool has completely let go of it.
    auto* self = const_cast<Job*> (this);
    return engine.getBackgroundJobs().getPool().contains (self);
}

juce::ThreadPoolJob::JobStatus RenderManager::Job::runJob()
{
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    try
    {
        bool done = true;

        if (! isInitialised && ! shouldExit())
        {
            if (! proxy.isNull())
                proxy.deleteFile();

            isInitialised = true;
            done = ! setUpRender();
        }
        else if (! shouldExit())
        {
            done = renderNextBlock();
        }

        // A job asked to stop between steps completes now rather than being dropped
        // by the pool without a word.
        if (! done && ! shouldExit())
            return jobNeedsRunningAgain;

        const bool ok = completeRender();

        if (ok && ! shouldExit() && proxy.getHash() != 0)
            callBlocking ([this]
            {
                if (engine.hasAudioFileManager())
                    engine.getAudioFileManager().refreshFile (proxy, true);
            });

        const juce::ScopedLock sl (jobLock);

        if (! completionSent)
            sendCompletionMessages (ok && ! shouldExit());
        else if (! completedOk && ! proxy.isNull())
            proxy.deleteFile();     // written to after the failure was reported
    }
    catch (const std::runtime_error&)
    {
        // A message-thread call given up because the job is stopping: the finished
        // message comes from cancelJob or releaseReference.
    }
    catch (...)
    {
        // Anything else is a failed render; report it rather than leave the job
        // hanging with its listeners waiting.
        const juce::ScopedLock sl (jobLock);

        if (! completionSent)
            sendCompletionMessages (false);
    }

    return jobHasFinished;
}

void RenderManager::Job::sendCompletionMessages (bool success)
{
    manager.markJobFinished (*this);
    completedOk = success;
    completionSent = true;

    if (success)
    {
        postMessage (new UpdateMessage (finishedOk));
    }
    else
    {
        if (! proxy.isNull())
            proxy.deleteFile();

        postMessage (new UpdateMessage (finishedWithError));
    }
}

bool RenderManager::Job::moveIntoPlace (juce::TemporaryFile& temp)
{
    const juce::ScopedLock sl (jobLock);

    if (shouldExit() || completionSent || proxy.isNull())
        return false;

    if (engine.hasAudioFileManager())
        engine.getAudioFileManager().releaseFile (proxy);

    return temp.overwriteTargetFileWithTemporary();
}

void RenderManager::Job::cancelJob()
{
    const juce::ScopedLock sl (jobLock);
    signalJobShouldExit();

    if (! completionSent)
        sendCompletionMessages (false);
}

bool RenderManager::Job::releaseReference() noexcept
{
    const auto previous = referenceCount.fetch_sub (1);
    jassert (previous > 0);

    if (previous == 2)
    {
        // Only the job's own reference is left: nobody wants the result any more.
        const juce::ScopedLock sl (jobLock);

        if (selfReference != nullptr)
        {
            signalJobShouldExit();

            if (! completionSent)
                sendCompletionMessages (false);
        }
    }

    if (previous == 1)
        manager.scheduleJobDeletion (*this);

    return false;
}

void RenderManager::Job::handleMessage (const juce::Message& message)
{
    auto* update = dynamic_cast<const UpdateMessage*> (&message);

    if (update == nullptr)
        return;

    if (update->type == started)
    {
        {
            // Handing a job to the pool clears its stop request, so a job that was
            // cancelled or abandoned before it started must not go there: it would
            // render in full. The lock keeps a cancel from slipping in between.
            const juce::ScopedLock sl (jobLock);

            if (! completionSent)
                engine.getBackgroundJobs().addJob (this, false);
        }

        listeners.call ([this] (Listener& l) { l.jobStarted (*this); });
        return;
    }

    if (isInPool())
    {
        const juce::ScopedLock sl (messageLock);
        pendingMessages.addIfNotAlreadyThere (update->type);
        startTimer (50);
        return;
    }

    const bool ok = update->type == finishedOk;
    listeners.call ([this, ok] (Listener& l) { l.renderJobCompleted (*this, ok); });

    Ptr self;

    {
        const juce::ScopedLock sl (jobLock);
        self = std::move (selfReference);
    }

    // Dropping self may delete this job: nothing may follow.
}

void RenderManager::Job::timerCallback()
{
    const juce::ScopedLock sl (messageLock);

    for (int i = pendingMessages.size(); --i >= 0;)
        postMessage (new UpdateMessage (pendingMessages.removeAndReturn (i)));

    stopTimer();
}

} // namespace quorvalen::engine
