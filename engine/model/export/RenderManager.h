#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

#include "engine/audio_files/AudioFile.h"
#include "engine/utilities/BackgroundJobManager.h"

namespace quorvalen::engine
{

class Engine;

/** The engine-wide registry of background render jobs.

    Every job is built around the one file it writes (its proxy) and is found by that
    file, so every client that needs the same file shares one job. Jobs run on the
    background-job manager's thread pool, tell their listeners on the message thread
    when they start and when they finish, and are deleted on the message thread once
    nobody refers to them any more. */
class RenderManager : private juce::AsyncUpdater
{
public:
    explicit RenderManager (Engine&);

    /** Deletes the jobs waiting for deletion. Jobs still listed are left alone: call
        cleanUp first. */
    ~RenderManager() override;

    class Job;
    using JobArray = juce::ReferenceCountedArray<Job>;

    /** Stops and forgets every job (message thread, during shut-down). Running jobs
        are interrupted and waited for up to 10 s each. */
    void cleanUp();

    /** The unfinished jobs that write the given file, in creation order, each with a
        reference taken. Any thread. */
    JobArray getRenderJobsWithoutCreating (const AudioFile&);

    /** The same look-up under the name the warp-time code uses. */
    JobArray findJobsForFile (const AudioFile& file)    { return getRenderJobsWithoutCreating (file); }

    /** The unfinished job that writes the given file, or, when there is none, the job
        that createJob makes. Both happen under the job-list lock, so two clients asking
        for the same file at once get the same job. A null file has no identity to
        share, so it always gets a new job. createJob may return null. */
    template <typename CreateJob>
    juce::ReferenceCountedObjectPtr<Job> getOrCreateJob (const AudioFile& proxy, CreateJob&& createJob)
    {
        const juce::ScopedLock sl (jobListLock);

        if (! proxy.isNull())
        {
            auto existing = getRenderJobsWithoutCreating (proxy);

            if (! existing.isEmpty())
                return existing.getFirst();
        }

        return createJob();
    }

    /** "render_" + the hash in signed decimal + ".wav" inside the folder. */
    static AudioFile getAudioFileForHash (Engine&, const juce::File& folder, juce::int64 hash);

    /** The same file, under the name the clips use. */
    static AudioFile getRenderFileForHash (Engine& e, const juce::File& folder, juce::int64 hash)
    {
        return getAudioFileForHash (e, folder, hash);
    }

    /** Moves a job from the running list to the finished list. */
    void markJobFinished (Job&);

    /** Queues a job whose last reference has gone for deletion on the message thread;
        on the message thread it is deleted at once. */
    void scheduleJobDeletion (Job&);

    /** Counts for tests and progress displays. */
    int getNumJobs() const;
    int getNumFinishedJobs() const;
    int getNumJobsAwaitingDeletion() const;

    Engine& engine;

private:
    juce::Array<Job*> jobs;             // guarded by jobListLock
    juce::Array<Job*> finishedJobs;     // guarded by deleteLock
    juce::OwnedArray<Job> jobsToDelete; // guarded by deleteLock
    juce::CriticalSection jobListLock, deleteLock;

    friend class Job;
    void addJob (Job&);

    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (RenderManager)
};

//==============================================================================
/** A background render that writes one file.

    A subclass supplies three steps: setUpRender (false means there is nothing to
    render), renderNextBlock (called once per run of the job until it answers true)
    and completeRender (true means the result is good). The base runs them on the
    background-job pool, deletes the proxy file when the render failed or was stopped,
    refreshes it in the audio file manager when it succeeded, and tells the listeners
    once, on the message thread, after the worker thread has left the job.

    Jobs are reference counted through Ptr. A job keeps a reference to itself until
    its finished message has been delivered; when the last outside reference goes
    before that, the job is stopped and reported as unsuccessful. A job is only ever
    deleted on the message thread. */
class RenderManager::Job : public ThreadPoolJobWithProgress,
                           private juce::MessageListener,
                           private juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Job>;

    /** Watches a job. Both notifications arrive on the message thread. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** The job was handed to the thread pool. */
        virtual void jobStarted (Job&) {}

        /** The job finished: completedOk is false when it failed or was stopped. */
        virtual void renderJobCompleted (Job&, bool completedOk) = 0;
    };

    ~Job() override;

    //==============================================================================
    /** The pool's entry point; see the class description. */
    JobStatus runJob() final;

    float getCurrentTaskProgress() const noexcept   { return progress.load(); }
    float getCurrentProgress() override             { return getCurrentTaskProgress(); }

    /** Stops the job and, unless it has already finished, reports it as unsuccessful
        (its proxy file is deleted). Any thread. */
    void cancelJob();

    /** Drops one reference. Never deletes the job directly (deletion is left to the
        render manager on the message thread), so it always answers false. */
    bool releaseReference() noexcept;

    /** The counted-pointer protocol of Ptr and juce::ReferenceCountedArray. */
    void incReferenceCount() noexcept                   { ++referenceCount; }
    bool decReferenceCountWithoutDeleting() noexcept    { return releaseReference(); }
    int getReferenceCount() const noexcept              { return referenceCount.load(); }

    /** True once the finished message has been posted. */
    bool hasFinished() const noexcept                   { return completionSent.load(); }

    Engine& engine;

    /** The file this job writes; a null file for jobs that write none. */
    const AudioFile proxy;

    /** 0 ... 1, written by the job. */
    std::atomic<float> progress { 0.0f };

    /** Clients add and remove themselves directly, on the message thread. */
    juce::ListenerList<Listener> listeners;

protected:
    /** Registers the job with the engine's render manager and posts its started
        message; the caller's pointer takes the first outside reference. */
    Job (Engine&, const AudioFile& proxy);

    /** Prepares the render; false means there is nothing to render. */
    virtual bool setUpRender() = 0;

    /** Renders one step; true means nothing is left to render. */
    virtual bool renderNextBlock() = 0;

    /** Finishes the render; true means the result is good. */
    virtual bool completeRender() = 0;

    /** Replaces the proxy with a finished temporary file, unless the job has been asked
        to stop or has already reported its finish: a stopped job must not leave a file
        that could pass for a finished render. False when the file was not moved. */
    bool moveIntoPlace (juce::TemporaryFile&);

private:
    enum UpdateType { started = 0, finishedOk = 1, finishedWithError = 2 };

    struct UpdateMessage : public juce::Message
    {
        explicit UpdateMessage (int t) : type (t) {}
        const int type;
    };

    RenderManager& manager;
    std::atomic<int> referenceCount { 0 };
    Ptr selfReference;                          // guarded by jobLock
    juce::CriticalSection messageLock, jobLock;
    juce::Array<int> pendingMessages;           // guarded by messageLock
    bool isInitialised = false;                 // worker thread only
    std::atomic<bool> completionSent { false }; // set under jobLock
    bool completedOk = false;                   // guarded by jobLock

    friend class RenderManager;

    void sendCompletionMessages (bool success);
    bool isInPool() const;
    void handleMessage (const juce::Message&) override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (Job)
};

} // namespace quorvalen::engine
