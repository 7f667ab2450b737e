#include "graph/players/LockFreeMultiThreadedNodePlayer.h"

#include <mutex>

namespace quorvalen::graph
{

LockFreeMultiThreadedNodePlayer::PreparedGraph::~PreparedGraph()
{
    reset();
}

void LockFreeMultiThreadedNodePlayer::PreparedGraph::reset()
{
    bufferPool.reset();
    readyQueue.reset();
    nodesWithoutInputs.clear();
    consumerLists.clear();
    scheduledNodes.clear();
    graph.reset();
}

//==============================================================================
namespace
{
    size_t getDefaultWorkerCount()
    {
        const auto n = std::thread::hardware_concurrency();
        return n == 0 ? 0 : n - 1;
    }

    size_t nextPowerOfTwo (size_t n)
    {
        size_t p = 1;

        while (p < n)
            p <<= 1;

        return p;
    }
}

LockFreeMultiThreadedNodePlayer::LockFreeMultiThreadedNodePlayer()
    : LockFreeMultiThreadedNodePlayer (getPoolCreatorFunction (ThreadPoolStrategy::rt))
{
}

LockFreeMultiThreadedNodePlayer::LockFreeMultiThreadedNodePlayer (ThreadPoolCreator creator, AudioWorkgroup workgroup)
    : workerCount (getDefaultWorkerCount()),
      audioWorkgroup (std::move (workgroup))
{
    if (! creator)
        throw std::bad_function_call();

    threadPool = creator (*this);
}

LockFreeMultiThreadedNodePlayer::~LockFreeMultiThreadedNodePlayer()
{
    clearThreads();
    pendingGraph.reset();
    currentGraph.reset();
}

void LockFreeMultiThreadedNodePlayer::destroyUnpublished (std::unique_ptr<PreparedGraph> graph)
{
    if (graph == nullptr)
        return;

    threadPool->waitForWorkersToLeave();
    graph.reset();
}

void LockFreeMultiThreadedNodePlayer::clearThreads()
{
    std::scoped_lock sl (threadsLock);
    threadPool->clearThreads();
}

void LockFreeMultiThreadedNodePlayer::createThreads()
{
    std::scoped_lock sl (threadsLock);
    threadPool->createThreads (workerCount.load(), audioWorkgroup);
}

void LockFreeMultiThreadedNodePlayer::setNumThreads (size_t count)
{
    if (count == workerCount.load())
        return;

    clearThreads();
    workerCount.store (count);
    createThreads();
}

void LockFreeMultiThreadedNodePlayer::setNode (std::unique_ptr<Node> root, double newSampleRate, int newBlockSize)
{
    if (root == nullptr)
    {
        clearPlayer();
        return;
    }

    buildPlaybackGraph (prepareToPlay (std::move (root), preparedNodeGraph, newSampleRate, newBlockSize,
                                       useBufferPool.load(), skipLatencyCompensation.load()));
}

std::unique_ptr<NodeGraph> LockFreeMultiThreadedNodePlayer::prepareToPlay (std::unique_ptr<Node> root, NodeGraph* previousGraph,
                                                                          double newSampleRate, int newBlockSize,
                                                                          bool usePool, bool skipLatency)
{
    createThreads();
    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    std::function<NodeBuffer (vrik::buffer::Size)> allocate;
    std::function<void (NodeBuffer&&)> giveBack;

    if (usePool)
    {
        // Both read the pool of the most recently built graph when they are called.
        allocate = [this] (vrik::buffer::Size size)
        {
            NodeBuffer nb;
            nb.storage = preparedBufferPool->acquire (size);
            nb.audioView = { nb.storage.getView().channels, 0, size };
            return nb;
        };

        giveBack = [this] (NodeBuffer&& nb)
        {
            preparedBufferPool->release (std::move (nb.storage));
        };
    }

    return graph_preparation::prepareGraph (std::move (root), previousGraph, newSampleRate, newBlockSize,
                                            std::move (allocate), std::move (giveBack),
                                            shareInputBuffers, skipLatency);
}

void LockFreeMultiThreadedNodePlayer::buildPlaybackGraph (std::unique_ptr<NodeGraph> graph)
{
    if (graph == nullptr)
    {
        clearPlayer();
        return;
    }

    auto& nodes = graph->nodesInPlayOrder;
    std::stable_partition (nodes.begin(), nodes.end(), [] (Node* n) { return n->inputsReady(); });

    preparedRoot = graph->rootNode.get();

    auto preparedPtr = std::make_unique<PreparedGraph>();
    auto& prepared = *preparedPtr;
    prepared.readyQueue = std::make_unique<MPMCQueue<Node*>> (nodes.size());

    // The records live in one array sized once, so the nodes' pointers to
    // them stay valid; the consumer lists share one array too.
    prepared.scheduledNodes = std::vector<ScheduledNode> (nodes.size());
    std::vector<std::vector<Node*>> inputsOfNode;
    inputsOfNode.reserve (nodes.size());
    std::vector<size_t> consumerCounts (nodes.size(), 0);

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        auto* node = nodes[i];
        auto& scheduled = prepared.scheduledNodes[i];
        inputsOfNode.push_back (node->getInputs());
        scheduled.node = node;
        scheduled.inputCount = inputsOfNode.back().size();
        node->setPlayerData (&scheduled);
        node->setNumConsumers (0);

        if (scheduled.inputCount == 0)
            prepared.nodesWithoutInputs.push_back (node);
    }

    auto recordOf = [] (Node* n) { return static_cast<ScheduledNode*> (n->getPlayerData()); };
    auto indexOf = [&] (Node* n) { return (size_t) (recordOf (n) - prepared.scheduledNodes.data()); };
    size_t totalConsumers = 0;

    for (auto& inputs : inputsOfNode)
    {
        for (auto* input : inputs)
        {
            ++consumerCounts[indexOf (input)];
            input->setNumConsumers (input->getNumConsumers() + 1);
        }

        totalConsumers += inputs.size();
    }

    // Each record's list starts where the previous one's ends; consumers are
    // appended in play order, one entry per listing.
    prepared.consumerLists.assign (totalConsumers, nullptr);
    size_t offset = 0;

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        prepared.scheduledNodes[i].consumers = prepared.consumerLists.data() + offset;
        offset += consumerCounts[i];
    }

    for (size_t i = 0; i < nodes.size(); ++i)
    {
        for (auto* input : inputsOfNode[i])
        {
            auto& inputRecord = *recordOf (input);
            prepared.consumerLists[(size_t) (inputRecord.consumers - prepared.consumerLists.data()) + inputRecord.numConsumers++]
                = &prepared.scheduledNodes[i];
        }
    }

    if (useBufferPool.load())
    {
        int maxChannels = 0;

        for (auto* node : nodes)
            maxChannels = std::max (maxChannels, node->getTraits().channelCount);

        // One buffer per node: a wide sum keeps every input's buffer alive until
        // it runs, so fewer buffers would make some blocks allocate on the audio
        // thread. (At least two are made; the pool keeps what fits.)
        prepared.bufferPool = std::make_unique<AudioBufferPool> (nextPowerOfTwo (nodes.size()));
        const auto numBuffers = std::max<size_t> (2, nodes.size());
        prepared.bufferPool->reserve (numBuffers, { (uint32_t) maxChannels, (uint32_t) blockSize });
    }

    prepared.graph = std::move (graph);
    preparedNodeGraph = prepared.graph.get();
    preparedBufferPool = prepared.bufferPool.get();

    std::unique_ptr<PreparedGraph> replaced;

    {
        std::scoped_lock sl (pendingLock);
        replaced = std::move (pendingGraph);
        pendingGraph = std::move (preparedPtr);
        pendingGraphPointer.exchange (pendingGraph.get());
    }

    // Whatever was waiting (a graph never taken, or one the audio thread has
    // already replaced) is destroyed here, outside the lock, on this thread.
    destroyUnpublished (std::move (replaced));
}

void LockFreeMultiThreadedNodePlayer::prepareToPlay (double newSampleRate, int newBlockSize)
{
    if (newSampleRate == sampleRate && newBlockSize == blockSize)
        return;

    std::unique_ptr<NodeGraph> taken;

    {
        std::scoped_lock sl (inUseLock, pendingLock);

        if (pendingGraphPointer.exchange (nullptr) != nullptr)
            std::swap (currentGraph, pendingGraph);

        if (currentGraph != nullptr)
            taken = std::move (currentGraph->graph);
    }

    clearPlayer();

    sampleRate = newSampleRate;
    blockSize = newBlockSize;

    if (taken == nullptr)
        return;

    auto root = std::move (taken->rootNode);
    taken.reset();
    buildPlaybackGraph (prepareToPlay (std::move (root), nullptr, newSampleRate, newBlockSize,
                                       useBufferPool.load(), skipLatencyCompensation.load()));
}

void LockFreeMultiThreadedNodePlayer::clearPlayer()
{
    clearThreads();

    preparedRoot = nullptr;
    preparedNodeGraph = nullptr;
    preparedBufferPool = nullptr;

    std::unique_ptr<PreparedGraph> oldPending, oldCurrent;

    {
        std::scoped_lock sl (inUseLock, pendingLock);
        oldPending = std::move (pendingGraph);
        oldCurrent = std::move (currentGraph);
        pendingGraphPointer.store (nullptr);
        threadPool->setPreparedGraph (nullptr);
    }

    oldPending.reset();
    oldCurrent.reset();
    createThreads();
}

//==============================================================================
int LockFreeMultiThreadedNodePlayer::process (const BlockContext& context)
{
    ScopedTryLock threadsTry (threadsLock);

    auto clearDestination = [&]
    {
        vrik::buffer::clear (context.audio);
        context.midi.clear();
    };

    if (! threadsTry.isLocked())
    {
        clearDestination();
        return -1;
    }

    ScopedTryLock inUseTry (inUseLock);

    if (! inUseTry.isLocked())
    {
        clearDestination();
        return -1;
    }

    {
        ScopedTryLock pendingTry (pendingLock);

        if (pendingTry.isLocked() && pendingGraphPointer.exchange (nullptr) != nullptr)
        {
            std::swap (currentGraph, pendingGraph);
            threadPool->setPreparedGraph (currentGraph.get());
        }

        // The pending lock is held for the whole block when it was taken, so
        // the message thread never replaces pendingGraph under a running block.
        if (currentGraph == nullptr || currentGraph->graph == nullptr || currentGraph->graph->rootNode == nullptr)
            return -1;

        runBlock (*currentGraph, context);
    }

    return -1;
}

void LockFreeMultiThreadedNodePlayer::runBlock (PreparedGraph& prepared, const BlockContext& context)
{
    auto& graph = *prepared.graph;
    auto& root = *graph.rootNode;

    blockNumFrames = context.numFrames;
    blockReferenceRange = context.referenceRange;

    for (auto* node : graph.nodesInPlayOrder)
        node->resetForBlock (blockReferenceRange);

    root.addOutputUse();

    if (workerCount.load() == 0 || graph.nodesInPlayOrder.size() == 1)
    {
        for (auto* node : graph.nodesInPlayOrder)
            node->runBlock (blockNumFrames, blockReferenceRange);
    }
    else
    {
        Node* stale = nullptr;

        while (prepared.readyQueue->tryPop (stale))
        {
        }

        // Plain stores suffice: the nodes reach other threads only through the
        // queue pushes below, which publish everything written before them.
        queuedCount.store (0, std::memory_order_relaxed);

        for (auto& scheduled : prepared.scheduledNodes)
            scheduled.inputsPending.store (scheduled.inputCount, std::memory_order_relaxed);

        for (auto* node : prepared.nodesWithoutInputs)
            prepared.readyQueue->tryPush (node);

        const auto numQueued = (int) prepared.nodesWithoutInputs.size();
        queuedCount.fetch_add (numQueued, std::memory_order_release);
        threadPool->setPreparedGraph (&prepared);

        if (numQueued > 1)
            threadPool->signal (numQueued);

        while (! root.isProcessed())
            if (! processNextFreeNode (prepared))
                threadPool->backOff();
    }

    const auto output = root.getOutput();
    const auto numChannels = std::min (context.audio.getNumChannels(), output.audio.getNumChannels());
    const auto numFrames = std::min (context.audio.getNumFrames(), output.audio.getNumFrames());

    if (context.audio.hasStorage() && output.audio.hasStorage())
        for (uint32_t c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::add (context.audio.getChannel (c), output.audio.getChannel (c), (int) numFrames);

    context.midi.mergeFrom (output.midi);
    root.releaseOutput();
}

bool LockFreeMultiThreadedNodePlayer::processNextFreeNode (PreparedGraph& prepared)
{
    // The count is only a cheap test for an empty queue; the pop decides.
    if (queuedCount.load (std::memory_order_acquire) <= 0)
        return false;

    Node* node = nullptr;

    if (! prepared.readyQueue->tryPop (node))
        return false;

    queuedCount.fetch_sub (1, std::memory_order_relaxed);

    for (;;)
    {
        node->runBlock (blockNumFrames, blockReferenceRange);

        const auto& scheduled = *static_cast<const ScheduledNode*> (node->getPlayerData());
        Node* next = nullptr;

        for (size_t i = 0; i < scheduled.numConsumers; ++i)
        {
            auto& consumer = *scheduled.consumers[i];

            // The thread that takes the count to 0 runs the consumer, so it
            // must see the work of every other input's thread.
            if (consumer.inputsPending.fetch_sub (1, std::memory_order_acq_rel) != 1)
                continue;

            if (next == nullptr)
            {
                next = consumer.node;
            }
            else
            {
                prepared.readyQueue->tryPush (consumer.node);
                queuedCount.fetch_add (1, std::memory_order_release);
            }
        }

        if (next == nullptr)
            return true;

        node = next;
    }
}

} // namespace quorvalen::graph
