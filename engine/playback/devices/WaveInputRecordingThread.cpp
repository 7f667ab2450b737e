#include "engine/playback/devices/WaveInputRecordingThread.h"

#include "engine/audio_files/AudioFileWriter.h"

namespace quorvalen::engine
{

//==============================================================================
WaveInputRecordingThread::BlockQueue::BlockQueue (int numInitialBlocks)
{
    for (int i = 0; i < numInitialBlocks; ++i)
    {
        auto* b = new Block();
        b->next = freeList;
        freeList = b;
        ++numBlocks;
    }
}

WaveInputRecordingThread::BlockQueue::~BlockQueue()
{
    recyclePending();

    while (freeList != nullptr)
    {
        std::unique_ptr<Block> b (freeList);
        freeList = b->next;
    }
}

WaveInputRecordingThread::BlockQueue::Block* WaveInputRecordingThread::BlockQueue::takeFreeBlock()
{
    {
        const juce::ScopedLock sl (freeListLock);

        if (auto* b = freeList)
        {
            freeList = b->next;
            b->next = nullptr;
            return b;
        }
    }

    // The queue grows only when every block is in use.
    ++numBlocks;
    return new Block();
}

void WaveInputRecordingThread::BlockQueue::pushPending (Block* b)
{
    const juce::ScopedLock sl (pendingLock);
    b->next = nullptr;

    if (pendingTail != nullptr)
        pendingTail->next = b;
    else
        pendingHead = b;

    pendingTail = b;
    ++numPending;
}

WaveInputRecordingThread::BlockQueue::Block* WaveInputRecordingThread::BlockQueue::popPending (std::atomic<AudioFileWriter*>* inUse)
{
    const juce::ScopedLock sl (pendingLock);
    auto* b = pendingHead;

    if (inUse != nullptr)
        *inUse = b != nullptr ? b->writer.load() : nullptr;

    if (b != nullptr)
    {
        pendingHead = b->next;

        if (pendingHead == nullptr)
            pendingTail = nullptr;

        b->next = nullptr;
        --numPending;
    }

    return b;
}

void WaveInputRecordingThread::BlockQueue::returnFree (Block* b)
{
    const juce::ScopedLock sl (freeListLock);
    b->writer = nullptr;
    b->next = freeList;
    freeList = b;
}

bool WaveInputRecordingThread::BlockQueue::isWriterPending (const AudioFileWriter& w) const
{
    const juce::ScopedLock sl (pendingLock);

    for (auto* b = pendingHead; b != nullptr; b = b->next)
        if (b->writer.load() == &w)
            return true;

    return false;
}

void WaveInputRecordingThread::BlockQueue::recyclePending()
{
    while (auto* b = popPending())
        returnFree (b);
}

int WaveInputRecordingThread::BlockQueue::getNumFree() const
{
    const juce::ScopedLock sl (freeListLock);
    int n = 0;

    for (auto* b = freeList; b != nullptr; b = b->next)
        ++n;

    return n;
}

//==============================================================================
WaveInputRecordingThread::WaveInputRecordingThread (Engine& e)
    : juce::Thread ("WaveInputRecordingThread"), engine (e)
{
}

WaveInputRecordingThread::~WaveInputRecordingThread()
{
    flushAndStop();
    stopTimer();
}

void WaveInputRecordingThread::addUser()
{
    if (numUsers++ == 0)
    {
        flushAndStop();
        juce::Thread::sleep (2);
        startThread();
    }
}

void WaveInputRecordingThread::removeUser()
{
    jassert (numUsers > 0);

    if (numUsers-- == 1)
        flushAndStop();
}

WaveInputRecordingThread::BlockQueue::Block* WaveInputRecordingThread::takeBlockToRecord()
{
    if (threadShouldExit())
        return nullptr;

    return queue.takeFreeBlock();
}

void WaveInputRecordingThread::queueBlock (BlockQueue::Block* b)
{
    if (b == nullptr)
        return;

    if (threadShouldExit())
    {
        queue.returnFree (b);
        return;
    }

    queue.pushPending (b);
    notify();
}

void WaveInputRecordingThread::waitForWriterToFinish (AudioFileWriter& w)
{
    while (isThreadRunning() && (queue.isWriterPending (w) || writerBeingWritten.load() == &w))
        juce::Thread::sleep (2);
}

void WaveInputRecordingThread::flushAndStop()
{
    signalThreadShouldExit();
    notify();
    stopThread (30000);

    // Whatever a thread ended by force left behind is recycled unwritten.
    queue.recyclePending();
    warnedOfOverflow = false;
    reportedWriteFailure = false;
}

void WaveInputRecordingThread::run()
{
    const juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        if (queue.getNumPending() > overflowBlockCount && ! warnedOfOverflow.exchange (true))
            juce::Logger::writeToLog ("*** ERROR: " + juce::String ("Audio recording can't keep up!"));

        if (auto* b = queue.popPending (&writerBeingWritten))
        {
            auto* writer = b->writer.load();

            const bool ok = writer != nullptr && writer->appendBuffer (b->samples, b->samples.getNumSamples());

            if (! ok && ! reportedWriteFailure.exchange (true))
            {
                juce::Logger::writeToLog ("*** ERROR: " + juce::String ("Audio recording failed to write to disk!"));
                startTimer (1);
            }

            queue.returnFree (b);
            writerBeingWritten = nullptr;
            continue;
        }

        // The exit request is looked at only once the queue is empty, so everything
        // queued before it is written.
        if (threadShouldExit())
            return;

        wait (401);
    }
}

void WaveInputRecordingThread::timerCallback()
{
    stopTimer();
    // Stopping every transport of the engine after a failed write belongs here once
    // the engine's transports exist; the failure has been logged already.
}

} // namespace quorvalen::engine
