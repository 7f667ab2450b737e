#pragma once

#include "engine/playback/AudioFifo.h"
#include "engine/timestretch/TimeStretcher.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvalen::engine
{

/** A TimeStretcher between two FIFOs that stretches ahead of need on one
    background thread shared by every read-ahead stretcher alive.

    The audio thread pushes source frames and pops stretched frames; while the
    shared thread keeps up it only copies. When the output runs short, popData()
    stretches the missing block on the caller's thread.

    Calling order: construct, initialise() and check isInitialised() on the building
    thread; setSpeedAndPitch() whenever speed or pitch change; then on the audio
    thread push getFramesNeeded() frames, pop into the destination, and while frames
    are missing push more whenever needsMoreInput() says so. After a jump: reset(),
    then setSpeedAndPitch() again. A popData() of 0 means no output is available.
*/
class ReadAheadTimeStretcher
{
public:
    class ProcessThread;

    explicit ReadAheadTimeStretcher (int numBlocksToReadAhead);
    ~ReadAheadTimeStretcher();

    void initialise (double sourceSampleRate, int samplesPerBlock, int numChannels,
                     TimeStretcher::Mode, TimeStretcher::ElastiqueProOptions, bool realtime);

    bool isInitialised() const noexcept          { return timeStretcher.isInitialised(); }

    void setSpeedAndPitch (float stretchRatio, float semitones);
    void reset();

    int getFramesNeeded();
    void pushData (const float* const* channels, int numFrames);
    bool needsMoreInput();
    int popData (float* const* destChannels, int numFrames);

    /** Stretches one block from the input FIFO into the output FIFO if possible.
        With block true waits for the processing lock, otherwise only tries it. */
    int processNextBlock (bool block);

    /** Frames waiting in the two FIFOs (for monitoring). */
    int getNumInputFramesReady() const noexcept   { return inFifo.getNumReady(); }
    int getNumOutputFramesReady() const noexcept  { return outFifo.getNumReady(); }

    /** True while a ratio or pitch change waits for the next block. */
    bool areParametersPending() const noexcept    { return parametersPending.load(); }

    /** The thread that serves this stretcher. */
    const std::shared_ptr<ProcessThread>& getProcessThread() const noexcept   { return processThread; }

    /** True while some read-ahead stretcher keeps the shared thread alive. */
    static bool isProcessThreadRunning();

private:
    friend class ProcessThread;

    AudioFifo inFifo { 1, 32 }, outFifo { 1, 32 };
    TimeStretcher timeStretcher;
    const int numBlocksToReadAhead;
    int numChannels = 0, samplesPerBlock = 0;
    std::mutex processMutex;
    std::atomic<std::uint64_t> passMark { ~std::uint64_t() };
    std::atomic<float> stretchRatio { 1.0f }, semitones { 0.0f };
    std::atomic<bool> parametersPending { false };
    bool awaitingFirstPush = true;
    std::shared_ptr<ProcessThread> processThread;

    JUCE_DECLARE_NON_COPYABLE (ReadAheadTimeStretcher)
};

//==============================================================================
/** The one thread that stretches ahead for every ReadAheadTimeStretcher. It passes
    over its stretchers back to back while any makes progress, one block each per
    pass, and sleeps until the next push once none does. */
class ReadAheadTimeStretcher::ProcessThread
{
public:
    ProcessThread();
    ~ProcessThread();

    void add (ReadAheadTimeStretcher&);
    void remove (ReadAheadTimeStretcher&);

    std::uint64_t getPassCount() const noexcept   { return passCounter.load(); }
    void wake()                                   { wakeEvent.signal(); }

private:
    void run();

    std::vector<ReadAheadTimeStretcher*> stretchers;
    std::mutex listLock;
    juce::WaitableEvent wakeEvent;
    std::atomic<bool> shouldExit { false }, listChanging { false };
    std::atomic<std::uint64_t> passCounter { 0 };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ProcessThread)
};

} // namespace quorvalen::engine
