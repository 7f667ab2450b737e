#pragma once

#include <atomic>
#include <memory>

#include "engine/audio_files/AudioFile.h"
#include "engine/utilities/BackgroundJobManager.h"

namespace quorvalen::engine
{

class AudioFileManager;

/** Runs the renders of proxy files (decoded copies, rendered clips, comps) as
    background jobs: at most one job per proxy file, no render of a proxy that already
    reads, no partial file left behind by a failed, cancelled or interrupted job. */
class AudioProxyGenerator
{
public:
    explicit AudioProxyGenerator (AudioFileManager&);

    /** Stops any jobs still running and removes their partial files. */
    ~AudioProxyGenerator();

    /** The base of every proxy job. A concrete job writes the proxy file in render(),
        updating progress as it goes. */
    class GeneratorJob : public ThreadPoolJobWithProgress
    {
    public:
        explicit GeneratorJob (const AudioFile& proxyFile);
        ~GeneratorJob() override;

        JobStatus runJob() override;
        float getCurrentProgress() override     { return progress.load(); }

        const AudioFile proxy;
        std::atomic<float> progress { 0.0f };

    protected:
        /** Writes the proxy file; returns whether it succeeded. Should return soon
            after shouldExit() becomes true. */
        virtual bool render() = 0;

    private:
        friend class AudioProxyGenerator;
        struct JobList;
        std::shared_ptr<JobList> jobList;
        AudioFileManager* manager = nullptr;
    };

    /** Starts the job, or deletes it when its proxy already reads or a job for the same
        proxy is running. Message thread. */
    void beginJob (std::unique_ptr<GeneratorJob>);

    /** Cancels a running job for the proxy (waiting up to 10 s) and deletes the file. */
    void deleteProxy (const AudioFile&);

    bool isGenerating (const AudioFile&) const;

    /** The running job's progress, or 1 when there is none. */
    float getProgress (const AudioFile&) const;

    /** Interrupts every running job, waits for them, and deletes their files. */
    void cancelAllJobs();

private:
    AudioFileManager& manager;

    // Shared with the jobs, so that a job finishing on a worker thread can take itself
    // off the list even while the generator is being destroyed.
    std::shared_ptr<GeneratorJob::JobList> jobList;

    GeneratorJob* findJob (const AudioFile&) const;

    JUCE_DECLARE_NON_COPYABLE (AudioProxyGenerator)
};

} // namespace quorvalen::engine
