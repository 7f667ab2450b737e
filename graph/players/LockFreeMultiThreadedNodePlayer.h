#pragma once

#include "graph/Node.h"
#include "graph/players/AudioBufferPool.h"
#include "graph/players/MPMCQueue.h"
#include "graph/utilities/SpinLock.h"

#include <thread>

namespace quorvalen::graph
{

/**
    The audio device's workgroup that worker threads join. Linux has no audio
    workgroups, so a handle is always empty there and joining does nothing;
    the type exists so that the player's interface is the same everywhere.
*/
class AudioWorkgroup
{
public:
    AudioWorkgroup() = default;
    explicit AudioWorkgroup (std::shared_ptr<void> platformHandle) : handle (std::move (platformHandle)) {}

    bool isValid() const noexcept       { return handle != nullptr; }
    int getMaxParallelThreadCount() const noexcept  { return 0; }

    /** Joins the calling thread; false when there is nothing to join. */
    bool join() const noexcept          { return false; }
    void leave() const noexcept         {}

private:
    std::shared_ptr<void> handle;
};

/** Ways idle worker threads wait and are woken. */
enum class ThreadPoolStrategy
{
    cv = 0,
    rt = 1,
    hybrid = 2,
    sem = 3,
    semLightweight = 4,
    semHybridLightweight = 5
};

/** The time-constraint request for a real-time thread. */
struct RealtimeThreadOptions
{
    int priority = 10;
    std::optional<double> computeMs, constraintMs, periodMs;
};

/**
    Asks the system to schedule the calling thread under a time constraint.
    Linux has no such policy: the request maps to SCHED_FIFO at a priority
    derived from the options, and returns false (silently) where the system
    does not permit real-time scheduling.
*/
bool setThreadRealtimePriority (const RealtimeThreadOptions&);

//==============================================================================
/**
    Plays one graph block by block on the audio thread together with a pool of
    worker threads. Nodes whose inputs are complete go through a lock-free
    ready queue, so independent branches run in parallel. A new graph is
    prepared on the message thread and swapped in at the start of a later
    block without ever blocking the audio thread; replaced graphs are destroyed
    on the message thread.
*/
class LockFreeMultiThreadedNodePlayer
{
public:
    /**
        The player's record of one node. The records of a graph sit in one
        array, each on its own cache line, so that threads counting down the
        pending inputs of neighbouring nodes do not contend for a line.
    */
    struct alignas (64) ScheduledNode
    {
        Node* node = nullptr;
        size_t inputCount = 0;

        /** The nodes that list this one among their inputs, in play order, one entry per listing. */
        ScheduledNode* const* consumers = nullptr;
        size_t numConsumers = 0;

        std::atomic<size_t> inputsPending { 0 };
    };

    /** Everything one prepared graph needs; destroyed pool first, graph last. */
    struct PreparedGraph
    {
        std::unique_ptr<NodeGraph> graph;

        /** One record per node of the play order, allocated once and never moved (nodes point into it). */
        std::vector<ScheduledNode> scheduledNodes;

        /** The consumer lists of all records, one after another. */
        std::vector<ScheduledNode*> consumerLists;

        /** The nodes without inputs, in play order: queued at the start of every block. */
        std::vector<Node*> nodesWithoutInputs;

        std::unique_ptr<MPMCQueue<Node*>> readyQueue;
        std::unique_ptr<AudioBufferPool> bufferPool;

        PreparedGraph() = default;
        PreparedGraph (PreparedGraph&&) = default;
        PreparedGraph& operator= (PreparedGraph&&) = default;
        ~PreparedGraph();

        void reset();
    };

    //==============================================================================
    /** The worker threads and how idle workers wait and are woken. */
    class ThreadPool
    {
    public:
        explicit ThreadPool (LockFreeMultiThreadedNodePlayer& p) : player (p) {}
        virtual ~ThreadPool() = default;

        virtual void createThreads (size_t count, AudioWorkgroup) = 0;
        virtual void clearThreads() = 0;
        virtual void signalOne() = 0;
        virtual void signal (int count) = 0;
        virtual void signalAll() = 0;
        virtual void backOff() = 0;

        /** The graph the audio thread processes this block; published before the workers are woken. */
        void setPreparedGraph (PreparedGraph* g) noexcept   { preparedGraph.exchange (g); }
        size_t getNumThreads() const noexcept               { return threads.size(); }

        /**
            Waits (message thread) until no worker is inside a call that may
            still use a graph that has just been unpublished, so that graph can
            be destroyed safely.
        */
        void waitForWorkersToLeave() const noexcept;

    protected:
        LockFreeMultiThreadedNodePlayer& player;

        // Read by every worker at every step: kept apart from the counter
        // below, which every worker changes.
        alignas (64) std::atomic<bool> exitRequested { false };
        std::atomic<PreparedGraph*> preparedGraph { nullptr };
        std::vector<std::thread> threads;
        AudioWorkgroup audioWorkgroup;
        alignas (64) std::atomic<int> workersInside { 0 };

        /** Processes one ready node (and the chain it makes ready); false when none was free. */
        bool processNextNode();

        /** True when the worker should stop idling and look for work again. */
        bool shouldStopIdling() const noexcept;

        /** Starts count threads running the loop and gives each real-time scheduling. */
        void startThreads (size_t count, AudioWorkgroup, std::function<void()> workerLoop);

        /** Asks every thread to stop, wakes them with signalAll and joins them. */
        void stopThreads();

        /**
            The loop every worker runs: process ready nodes; when there are none
            and nothing is queued, idle as the pool prescribes. The idle
            function gets the count of idle steps since the last work.
        */
        void runWorkerLoop (const std::function<void (int& idleCounter)>& idle);

        /** For backOff: true when the block is done, the pool stops or nodes are queued (no pause needed). */
        bool shouldNotPause() const noexcept;
    };

    using ThreadPoolCreator = std::function<std::unique_ptr<ThreadPool> (LockFreeMultiThreadedNodePlayer&)>;

    /** Uses ThreadPoolRT and one worker fewer than the hardware's threads. */
    LockFreeMultiThreadedNodePlayer();

    /** Throws std::bad_function_call for an empty creator. */
    LockFreeMultiThreadedNodePlayer (ThreadPoolCreator, AudioWorkgroup = {});

    ~LockFreeMultiThreadedNodePlayer();

    void setNumThreads (size_t);
    size_t getNumThreads() const noexcept       { return workerCount.load(); }

    /** Prepares the new root (taking over state from the current graph) and publishes it to the audio thread. */
    void setNode (std::unique_ptr<Node> root, double sampleRate, int blockSize);

    /** Re-prepares the current root when the sample rate or block size changed. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Prepares a graph for this player: threads created, graph rewritten, listed and set up. */
    std::unique_ptr<NodeGraph> prepareToPlay (std::unique_ptr<Node> root, NodeGraph* previousGraph,
                                              double sampleRate, int blockSize,
                                              bool useBufferPool, bool skipLatencyCompensation);

    /** Publishes a prepared graph to the audio thread; null clears the player. */
    void buildPlaybackGraph (std::unique_ptr<NodeGraph>);

    /** Audio thread: processes one block, adding the root's output to the context. Always returns -1. */
    int process (const BlockContext&);

    /** Any player thread: processes one ready node and the chain it makes ready. */
    bool processNextFreeNode (PreparedGraph&);

    Node* getRootNode() const noexcept          { return preparedRoot; }
    double getSampleRate() const noexcept       { return sampleRate; }
    int getBlockSize() const noexcept           { return blockSize; }
    int getQueuedCount() const noexcept         { return queuedCount.load (std::memory_order_acquire); }

    bool setUseBufferPool (bool b) noexcept             { return useBufferPool.exchange (b); }
    bool setSkipLatencyCompensation (bool b) noexcept   { return skipLatencyCompensation.exchange (b); }
    void setShareInputBuffers (bool b) noexcept         { shareInputBuffers = b; }

    /** The pool of the most recently built graph (message-thread view). */
    AudioBufferPool* getPreparedBufferPool() const noexcept   { return preparedBufferPool; }

private:
    std::atomic<size_t> workerCount;
    SampleRange blockReferenceRange;
    uint32_t blockNumFrames = 0;
    std::atomic<bool> useBufferPool { false };
    std::atomic<bool> skipLatencyCompensation { false };
    SpinLock threadsLock;
    std::unique_ptr<ThreadPool> threadPool;
    AudioWorkgroup audioWorkgroup;

    std::unique_ptr<PreparedGraph> currentGraph, pendingGraph;
    std::atomic<PreparedGraph*> pendingGraphPointer { nullptr };
    SpinLock pendingLock, inUseLock;

    Node* preparedRoot = nullptr;
    NodeGraph* preparedNodeGraph = nullptr;
    AudioBufferPool* preparedBufferPool = nullptr;

    // Changed at every push and pop and polled by idle workers: on a line of
    // its own, away from the block values every worker reads per node.
    alignas (64) std::atomic<int> queuedCount { 0 };
    alignas (64) double sampleRate = 44100.0;
    int blockSize = 512;
    bool shareInputBuffers = false;

    void createThreads();
    void clearThreads();
    void clearPlayer();
    void runBlock (PreparedGraph&, const BlockContext&);
    void destroyUnpublished (std::unique_ptr<PreparedGraph>);
};

//==============================================================================
/** A factory of the pool for a strategy (values below 0 count as 0, above 5 as 5). */
LockFreeMultiThreadedNodePlayer::ThreadPoolCreator getPoolCreatorFunction (ThreadPoolStrategy);
LockFreeMultiThreadedNodePlayer::ThreadPoolCreator getPoolCreatorFunction (int strategy);

/** The name of a strategy's pool class, for logs and benchmarks. */
const char* getThreadPoolName (ThreadPoolStrategy);

} // namespace quorvalen::graph
