#include "engine/timestretch/ReadAheadTimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvalen::engine
{

namespace
{
    // Equal within the smallest normal float absolutely, or within the float
    // epsilon relative to the larger magnitude; values that are not finite compare
    // exactly.
    bool floatsNearlyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto diff = std::abs (a - b);

        return diff <= std::numeric_limits<float>::min()
            || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    struct SharedThreadSlot
    {
        juce::SpinLock lock;
        std::weak_ptr<ReadAheadTimeStretcher::ProcessThread> thread;
    };

    SharedThreadSlot& getSharedThreadSlot()
    {
        static SharedThreadSlot slot;
        return slot;
    }

    std::shared_ptr<ReadAheadTimeStretcher::ProcessThread> attachToSharedThread()
    {
        auto& slot = getSharedThreadSlot();
        const juce::SpinLock::ScopedLockType sl (slot.lock);

        if (auto existing = slot.thread.lock())
            return existing;

        auto created = std::make_shared<ReadAheadTimeStretcher::ProcessThread>();
        slot.thread = created;
        return created;
    }
}

//==============================================================================
ReadAheadTimeStretcher::ProcessThread::ProcessThread()
{
    thread = std::thread ([this] { run(); });
}

ReadAheadTimeStretcher::ProcessThread::~ProcessThread()
{
    shouldExit = true;
    wakeEvent.signal();

    if (thread.joinable())
        thread.join();
}

void ReadAheadTimeStretcher::ProcessThread::add (ReadAheadTimeStretcher& s)
{
    listChanging = true;
    const std::lock_guard<std::mutex> lg (listLock);

    if (std::find (stretchers.begin(), stretchers.end(), &s) == stretchers.end())
        stretchers.push_back (&s);

    listChanging = false;
}

void ReadAheadTimeStretcher::ProcessThread::remove (ReadAheadTimeStretcher& s)
{
    listChanging = true;
    const std::lock_guard<std::mutex> lg (listLock);
    stretchers.erase (std::remove (stretchers.begin(), stretchers.end(), &s), stretchers.end());
    listChanging = false;
}

void ReadAheadTimeStretcher::ProcessThread::run()
{
    while (! shouldExit)
    {
        bool didWork = false, yieldToListChange = false;

        {
            std::unique_lock<std::mutex> lock (listLock);
            const auto thisPass = passCounter.load();

            for (auto* s : stretchers)
            {
                if (shouldExit)
                    return;

                if (listChanging)
                {
                    yieldToListChange = true;
                    break;
                }

                // Left alone until its first push after this pass began.
                if (s->passMark.load() > thisPass)
                    continue;

                // Input taken counts as progress too: the stretching engine gives no
                // output until it has filled its first analysis window.
                const auto inputBefore = s->inFifo.getNumReady();

                if (s->processNextBlock (false) > 0 || s->inFifo.getNumReady() < inputBefore)
                    didWork = true;
            }
        }

        ++passCounter;

        if (yieldToListChange || ! didWork)
            wakeEvent.wait (-1);
    }
}

//==============================================================================
ReadAheadTimeStretcher::ReadAheadTimeStretcher (int numBlocks)
    : numBlocksToReadAhead (std::max (1, numBlocks)),
      processThread (attachToSharedThread())
{
}

ReadAheadTimeStretcher::~ReadAheadTimeStretcher()
{
    processThread->remove (*this);

    // The last stretcher to let go ends the thread (and waits for it).
    processThread.reset();
}

bool ReadAheadTimeStretcher::isProcessThreadRunning()
{
    auto& slot = getSharedThreadSlot();
    const juce::SpinLock::ScopedLockType sl (slot.lock);
    return ! slot.thread.expired();
}

void ReadAheadTimeStretcher::initialise (double sourceSampleRate, int blockSize, int channels,
                                         TimeStretcher::Mode mode, TimeStretcher::ElastiqueProOptions options,
                                         bool realtime)
{
    samplesPerBlock = blockSize;
    numChannels = channels;
    timeStretcher.initialise (sourceSampleRate, blockSize, channels, mode, options, realtime);

    if (! timeStretcher.isInitialised())
        return;

    // Sized before the thread may see this stretcher; nothing is allocated per block.
    inFifo.setSize (numChannels, timeStretcher.getMaxFramesNeeded() + 1);
    outFifo.setSize (numChannels, samplesPerBlock * numBlocksToReadAhead);

    processThread->add (*this);
}

void ReadAheadTimeStretcher::setSpeedAndPitch (float newRatio, float newSemitones)
{
    const auto oldRatio = stretchRatio.exchange (newRatio);
    const auto oldSemitones = semitones.exchange (newSemitones);

    if (! floatsNearlyEqual (oldRatio, newRatio) || ! floatsNearlyEqual (oldSemitones, newSemitones))
        parametersPending = true;
}

void ReadAheadTimeStretcher::reset()
{
    {
        const std::lock_guard<std::mutex> lg (processMutex);
        inFifo.reset();
        outFifo.reset();
        parametersPending = true;
        timeStretcher.reset();

        if (parametersPending.exchange (false))
            timeStretcher.setSpeedAndPitch (stretchRatio.load(), semitones.load());
    }

    awaitingFirstPush = true;
}

int ReadAheadTimeStretcher::getFramesNeeded()
{
    const auto firstPush = awaitingFirstPush;
    int needed = 0;

    {
        const std::lock_guard<std::mutex> lg (processMutex);
        needed = timeStretcher.getFramesNeeded();
    }

    if (firstPush || ! timeStretcher.isInitialised())
        return needed;

    return std::min (std::max (needed, 2 * samplesPerBlock), inFifo.getFreeSpace());
}

void ReadAheadTimeStretcher::pushData (const float* const* channels, int numFrames)
{
    inFifo.write (channels, numFrames);
    passMark = processThread->getPassCount();
    processThread->wake();
    awaitingFirstPush = false;
}

bool ReadAheadTimeStretcher::needsMoreInput()
{
    const auto ready = inFifo.getNumReady();
    const std::lock_guard<std::mutex> lg (processMutex);
    return ready < timeStretcher.getFramesNeeded();
}

int ReadAheadTimeStretcher::popData (float* const* destChannels, int numFrames)
{
    if (outFifo.getNumReady() <= numFrames)
        processNextBlock (true);

    const auto num = std::min (numFrames, outFifo.getNumReady());

    if (num <= 0 || ! outFifo.read (destChannels, numChannels, num))
        return 0;

    return num;
}

int ReadAheadTimeStretcher::processNextBlock (bool block)
{
    if (! timeStretcher.isInitialised() || outFifo.getFreeSpace() < samplesPerBlock)
        return 0;

    std::unique_lock<std::mutex> lock (processMutex, std::defer_lock);

    if (block)
    {
        lock.lock();

        if (outFifo.getNumReady() >= samplesPerBlock)
            return samplesPerBlock;
    }
    else if (! lock.try_lock())
    {
        return 0;
    }

    if (inFifo.getNumReady() < timeStretcher.getFramesNeeded())
        return 0;

    if (parametersPending.exchange (false))
        timeStretcher.setSpeedAndPitch (stretchRatio.load(), semitones.load());

    // A new ratio can raise the frames needed above what is waiting: stretch what
    // there is rather than read frames that are not there.
    const auto needed = std::min (timeStretcher.getFramesNeeded(), inFifo.getNumReady());
    return timeStretcher.processData (inFifo, needed, outFifo);
}

} // namespace quorvalen::engine
