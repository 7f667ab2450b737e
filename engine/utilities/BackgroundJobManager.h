#pragma once

#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

class BackgroundJobManager;

/** A thread-pool job that reports its progress and whether it may be cancelled. */
class ThreadPoolJobWithProgress : public juce::ThreadPoolJob
{
public:
    explicit ThreadPoolJobWithProgress (const juce::String& jobName);

    /** Takes the job out of its manager's list, if it was ever added to one. */
    ~ThreadPoolJobWithProgress() override;

    /** Progress from 0 to 1; called on the message thread while the job runs. */
    virtual float getCurrentProgress() = 0;
    virtual bool canBeCancelled() { return false; }

    BackgroundJobManager* getManager() const noexcept { return manager; }

private:
    friend class BackgroundJobManager;
    BackgroundJobManager* manager = nullptr;
};

/** Runs long operations on its own pool of 8 worker threads, keeps the list of running
    jobs with their progress, and computes one smoothed overall progress value. */
class BackgroundJobManager : private juce::AsyncUpdater,
                             private juce::Timer
{
public:
    BackgroundJobManager();
    ~BackgroundJobManager() override;

    struct JobInfo
    {
        ThreadPoolJobWithProgress* job = nullptr;
        juce::String name;
        float progress = 0.0f;
        int jobID = 0;
        bool canCancel = false;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void backgroundJobListChanged() = 0;
    };

    /** Registers the job and hands it to the pool; with deleteWhenFinished the pool
        owns and deletes it. Callable from any thread. */
    void addJob (ThreadPoolJobWithProgress* job, bool deleteWhenFinished);

    /** Removes every entry of the job. Called by the job's destructor, from any thread. */
    void removeJob (ThreadPoolJobWithProgress* job);

    float getTotalProgress() const noexcept     { return totalProgress; }
    int getNumJobs() const;
    juce::Array<JobInfo> getJobs() const;
    juce::ThreadPool& getPool() noexcept        { return pool; }

    void addListener (Listener*);
    void removeListener (Listener*);

    /** True while the progress timer runs. */
    bool isUpdatingProgress() const             { return isTimerRunning(); }

    /** One progress tick: refreshes every job's progress and moves the smoothed total
        towards the average (rising by half the gap per tick, dropping at once). Runs
        every 40 ms on the message thread while any progress is below 1. */
    void timerCallback() override;

    /** Tells the listeners that the list changed (message thread). */
    void handleAsyncUpdate() override;

private:
    juce::OwnedArray<JobInfo> jobs;
    juce::CriticalSection jobsLock;
    juce::ThreadPool pool { 8 };
    juce::ListenerList<Listener> listeners;
    float totalProgress = 1.0f;
    int lastJobID = 0;

    void registerJob (ThreadPoolJobWithProgress&);

    JUCE_DECLARE_NON_COPYABLE (BackgroundJobManager)
};

} // namespace quorvalen::engine
