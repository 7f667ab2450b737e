#include "engine/audio_files/AudioProxyGenerator.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

struct AudioProxyGenerator::GeneratorJob::JobList
{
    juce::CriticalSection lock;
    juce::Array<GeneratorJob*> jobs;
};

//==============================================================================
AudioProxyGenerator::GeneratorJob::GeneratorJob (const AudioFile& proxyFile)
    : ThreadPoolJobWithProgress ("proxy"), proxy (proxyFile)
{
}

AudioProxyGenerator::GeneratorJob::~GeneratorJob()
{
    if (jobList != nullptr)
    {
        const juce::ScopedLock sl (jobList->lock);
        jobList->jobs.removeAllInstancesOf (this);
    }

    // Lets the reader cache map the new proxy at once instead of after its retry delay.
    // A cancelled job skips this: the cache may be shutting down.
    if (manager != nullptr && ! shouldExit())
    {
        const juce::WeakReference<AudioFileManager> weakManager (manager);
        const auto file = proxy;

        try
        {
            callBlocking ([weakManager, file]
            {
                if (auto* m = weakManager.get())
                    m->cache.clearMappingFailure (file);
            });
        }
        catch (const std::runtime_error&) {}
    }
}

juce::ThreadPoolJob::JobStatus AudioProxyGenerator::GeneratorJob::runJob()
{
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    (void) proxy.deleteFile();

    const bool ok = render() && ! shouldExit();

    if (ok)
        manager->checkFileForChangesAsync (proxy);
    else
        (void) proxy.deleteFile();

    progress = 1.0f;

    {
        const juce::ScopedLock sl (jobList->lock);
        jobList->jobs.removeAllInstancesOf (this);
    }

    return jobHasFinished;
}

//==============================================================================
AudioProxyGenerator::AudioProxyGenerator (AudioFileManager& m)
    : manager (m), jobList (std::make_shared<GeneratorJob::JobList>())
{
}

AudioProxyGenerator::~AudioProxyGenerator()
{
    cancelAllJobs();
}

AudioProxyGenerator::GeneratorJob* AudioProxyGenerator::findJob (const AudioFile& file) const
{
    for (auto* j : jobList->jobs)
        if (j->proxy == file)
            return j;

    return nullptr;
}

void AudioProxyGenerator::beginJob (std::unique_ptr<GeneratorJob> job)
{
    // A proxy that is being rendered must not be judged (or deleted) by its half-written
    // file: a second job for it is discarded first.
    if (job == nullptr || isGenerating (job->proxy))
        return;

    if (job->proxy.getFile().existsAsFile())
    {
        if (! job->proxy.isNull() && job->proxy.getSampleRate() > 0.0)
            return;

        (void) job->proxy.deleteFile();
    }

    const juce::ScopedLock sl (jobList->lock);

    if (findJob (job->proxy) != nullptr)
        return;

    job->jobList = jobList;
    job->manager = &manager;

    auto* raw = job.release();
    jobList->jobs.add (raw);
    manager.engine.getBackgroundJobs().addJob (raw, true);
}

void AudioProxyGenerator::deleteProxy (const AudioFile& file)
{
    GeneratorJob* job = nullptr;

    {
        const juce::ScopedLock sl (jobList->lock);
        job = findJob (file);
    }

    if (job != nullptr)
        manager.engine.getBackgroundJobs().getPool().removeJob (job, true, 10000);

    (void) file.deleteFile();
}

bool AudioProxyGenerator::isGenerating (const AudioFile& file) const
{
    const juce::ScopedLock sl (jobList->lock);
    return findJob (file) != nullptr;
}

float AudioProxyGenerator::getProgress (const AudioFile& file) const
{
    const juce::ScopedLock sl (jobList->lock);

    if (auto* j = findJob (file))
        return j->progress.load();

    return 1.0f;
}

void AudioProxyGenerator::cancelAllJobs()
{
    juce::Array<GeneratorJob*> running;
    juce::Array<AudioFile> files;

    {
        const juce::ScopedLock sl (jobList->lock);
        running = jobList->jobs;

        for (auto* j : running)
            files.add (j->proxy);
    }

    auto& pool = manager.engine.getBackgroundJobs().getPool();

    for (auto* j : running)
        pool.removeJob (j, true, 10000);

    for (auto& f : files)
        (void) f.deleteFile();
}

} // namespace quorvalen::engine
