#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <atomic>

namespace quorvalen::engine
{

class AudioFileWriter;
class Engine;

/**
    The engine's one writer of recorded audio. Recording contexts copy blocks on the
    audio thread into the queue; this thread appends them to their takes' writers, in
    order. It runs only while at least one recording context uses it, warns once when
    it falls behind and reports a failed write once per run.
*/
class WaveInputRecordingThread : public juce::Thread,
                                 private juce::Timer
{
public:
    explicit WaveInputRecordingThread (Engine&);
    ~WaveInputRecordingThread() override;

    /** A recording context starts using the thread; the first one starts it. Never
        called on the audio thread. */
    void addUser();

    /** A recording context stops using the thread; the last one stops it, after every
        queued block has been written. */
    void removeUser();

    int getNumUsers() const noexcept                    { return numUsers; }

    /** Waits while blocks for this writer are queued or being written; the caller
        destroys the writer only after this returns. Message thread. */
    void waitForWriterToFinish (AudioFileWriter&);

    /** Lets the thread write what is queued, stops it and clears the warning flags. */
    void flushAndStop();

    //==============================================================================
    /** The queue of blocks between the audio thread and the writer thread. Blocks
        are recycled; the queue only grows, by one block when none is free. */
    class BlockQueue
    {
    public:
        struct Block
        {
            std::atomic<AudioFileWriter*> writer { nullptr };
            Block* next = nullptr;
            juce::AudioBuffer<float> samples { 2, 2 };
        };

        explicit BlockQueue (int numInitialBlocks);
        ~BlockQueue();

        /** A block for a producer: the most recently returned one, or a new one when
            none is free. */
        Block* takeFreeBlock();

        /** Appends a filled block to the pending list. */
        void pushPending (Block*);

        /** The oldest pending block, unlinked, or null. When given, inUse takes the
            block's writer while the list is still locked, so that a waiter never sees
            the block in neither place. */
        Block* popPending (std::atomic<AudioFileWriter*>* inUse = nullptr);

        /** Puts a block back at the head of the free list, clearing its writer. */
        void returnFree (Block*);

        /** True when a pending block is for this writer. */
        bool isWriterPending (const AudioFileWriter&) const;

        /** Moves every pending block to the free list, unwritten. */
        void recyclePending();

        int getNumPending() const noexcept              { return numPending.load(); }
        int getNumFree() const;
        int getNumBlocks() const noexcept               { return numBlocks.load(); }

    private:
        juce::CriticalSection freeListLock, pendingLock;
        Block* pendingHead = nullptr;
        Block* pendingTail = nullptr;
        Block* freeList = nullptr;
        std::atomic<int> numPending { 0 }, numBlocks { 0 };

        JUCE_DECLARE_NON_COPYABLE (BlockQueue)
    };

    /** A free block to fill, or null once the thread has been told to exit. Audio
        thread. */
    BlockQueue::Block* takeBlockToRecord();

    /** Queues a filled block (samples, writer set) and wakes the thread. */
    void queueBlock (BlockQueue::Block*);

    BlockQueue& getQueue() noexcept                     { return queue; }

    bool hasWarnedOfOverflow() const noexcept           { return warnedOfOverflow.load(); }
    bool hasReportedWriteFailure() const noexcept       { return reportedWriteFailure.load(); }

    static constexpr int overflowBlockCount = 500;

    Engine& engine;

private:
    int numUsers = 0;
    std::atomic<bool> warnedOfOverflow { false }, reportedWriteFailure { false };
    std::atomic<AudioFileWriter*> writerBeingWritten { nullptr };
    BlockQueue queue { 32 };

    void run() override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (WaveInputRecordingThread)
};

} // namespace quorvalen::engine
