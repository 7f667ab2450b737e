#include "graph/Node.h"

#include <algorithm>

namespace quorvalen::graph
{

size_t Node::getBufferBytes()
{
    return ownBuffer.getAllocatedBytes() + size_t (midiOutput.size()) * 24u;
}

void Node::setUpForPlayback (const PlaybackInitialisationInfo& info)
{
    prepareToPlay (info);

    const auto traits = getTraits();
    outputSize = { (uint32_t) std::max (0, traits.channelCount), (uint32_t) std::max (0, info.blockSize) };

    countsUses = info.returnBuffer != nullptr;
    takesPooledBuffers = info.allocateBuffer != nullptr;

    if (takesPooledBuffers)
    {
        allocateBuffer = info.allocateBuffer;
        returnBuffer = info.returnBuffer;
    }
    else
    {
        allocateBuffer = {};
        returnBuffer = {};
        pooledView = {};

        if (bufferPolicy.allocateOwnBuffer)
            ownBuffer.resize (outputSize);
    }

    inputCache = getInputs();
}

void Node::resetForBlock (SampleRange referenceRange)
{
    if (! countsUses)
    {
        borrowedFrom = nullptr;
    }
    else if (outputUses.load (std::memory_order_relaxed) == 0)
    {
        // All resets of a block run on one thread before any node runs, and the
        // player publishes the block to other threads afterwards, so relaxed
        // increments are enough here.
        borrowedFrom = nullptr;
        outputUses.fetch_add (1, std::memory_order_relaxed);

        for (auto* input : inputCache)
            input->addOutputUse();
    }

    processedThisBlock.store (false, std::memory_order_relaxed);
    onBlockStart (referenceRange);
}

void Node::runBlock (uint32_t numFrames, SampleRange referenceRange)
{
    beforeProcess (numFrames, referenceRange);

    if (takesPooledBuffers)
    {
        auto nodeBuffer = allocateBuffer (outputSize);
        ownBuffer = std::move (nodeBuffer.storage);
        pooledView = nodeBuffer.audioView;
    }

    if (bufferPolicy.clearBeforeProcessing)
    {
        if (ownBuffer.getNumChannels() > 0 && ownBuffer.getNumFrames() > 0)
            ownBuffer.clear();

        midiOutput.clear();
    }

    // The view is built in a local and stored once: writing its fields one by
    // one into the member and reading it back as a whole stalls the store
    // forwarding, which was a large part of a trivial node's cost.
    vrik::buffer::BufferView view;

    if (takesPooledBuffers && pooledView.hasStorage() && pooledView.size == outputSize)
        view = pooledView;
    else if (bufferPolicy.allocateOwnBuffer)
        view = ownBuffer.getView();
    else if (borrowedView)
        view = { borrowedView->channels, borrowedView->offset, { outputSize.numChannels, borrowedView->size.numFrames } };
    else
        view = { nullptr, 0, outputSize };

    view.size.numFrames = numFrames;
    outputView = view;

    BlockContext context { numFrames, referenceRange, view, midiOutput };
    process (context);

    framesProcessed = numFrames;

    releaseOutput();

    // Without counting, resetForBlock added no uses to the inputs, so there
    // is nothing to release on them either.
    if (countsUses)
        for (auto* input : inputCache)
            input->releaseOutput();

    processedThisBlock.store (true, std::memory_order_release);
}

void Node::releaseCountedUse()
{
    if (outputUses.fetch_sub (1, std::memory_order_acq_rel) != 1)
        return;

    if (borrowedFrom != nullptr)
        borrowedFrom->releaseOutput();

    borrowedView.reset();

    if (returnBuffer)
    {
        NodeBuffer nodeBuffer { pooledView, std::move (ownBuffer) };
        pooledView = {};
        returnBuffer (std::move (nodeBuffer));
    }
}

NodeOutput Node::getOutput() noexcept
{
    return { outputView.withNumFrames (framesProcessed), midiOutput };
}

void Node::borrowInputBuffer (Node& input)
{
    const auto inputOutput = input.getOutput();

    if (borrowedFrom == nullptr)
    {
        input.addOutputUse();
        borrowedFrom = &input;
    }

    borrowedView = inputOutput.audio;
}

bool Node::canBorrowInputBuffer (const PlaybackInitialisationInfo& info, Node& input, int ownChannelCount)
{
    return info.shareInputBuffers
        && input.getNumConsumers() <= 1
        && input.getTraits().channelCount >= ownChannelCount;
}

void Node::useInputOutputAsOutput (Node& input)
{
    const auto inputOutput = input.getOutput();
    outputView = inputOutput.audio;

    if (borrowedFrom == nullptr)
    {
        input.addOutputUse();
        borrowedFrom = &input;
    }
}

//==============================================================================
namespace
{
    bool contains (const std::vector<Node*>& list, const Node* n)
    {
        return std::find (list.begin(), list.end(), n) != list.end();
    }

    void visitNodeFirst (Node& node, std::vector<Node*>& list)
    {
        for (auto* input : node.getInputs())
        {
            if (contains (list, input))
                continue;

            list.push_back (input);
            visitNodeFirst (*input, list);
        }
    }

    void visitInputsFirst (Node& node, std::vector<Node*>& list)
    {
        if (contains (list, &node))
            return;

        for (auto* input : node.getInputs())
            visitInputsFirst (*input, list);

        list.push_back (&node);
    }

    void levelStep (Node& node, std::vector<Node*>& list)
    {
        if (! contains (list, &node))
            list.push_back (&node);

        const auto inputs = node.getInputs();

        for (auto* input : inputs)
            if (! contains (list, input))
                list.push_back (input);

        for (auto* input : inputs)
            levelStep (*input, list);
    }

    void visitOnce (Node& node, std::vector<Node*>& visited, const std::function<void (Node&)>& visitor, bool nodeFirst)
    {
        if (contains (visited, &node))
            return;

        if (nodeFirst)
        {
            visited.push_back (&node);
            visitor (node);
        }

        for (auto* input : node.getInputs())
            visitOnce (*input, visited, visitor, nodeFirst);

        if (! nodeFirst)
        {
            visited.push_back (&node);
            visitor (node);
        }
    }
}

std::vector<Node*> listNodes (Node& root, ListingOrder order)
{
    std::vector<Node*> list;

    switch (order)
    {
        case ListingOrder::nodeFirst:
        case ListingOrder::nodeFirstReversed:
            list.push_back (&root);
            visitNodeFirst (root, list);
            break;

        case ListingOrder::inputsFirst:
        case ListingOrder::inputsFirstReversed:
            visitInputsFirst (root, list);
            break;

        case ListingOrder::levelByLevel:
        case ListingOrder::levelByLevelReversed:
        {
            list.push_back (&root);
            const auto inputs = root.getInputs();

            for (auto* input : inputs)
                if (! contains (list, input))
                    list.push_back (input);

            for (auto* input : inputs)
                levelStep (*input, list);

            break;
        }
    }

    if (order == ListingOrder::nodeFirstReversed
        || order == ListingOrder::inputsFirstReversed
        || order == ListingOrder::levelByLevelReversed)
        std::reverse (list.begin(), list.end());

    return list;
}

void visitEachNodeOnce (Node& root, const std::function<void (Node&)>& visitor, bool nodeFirst)
{
    std::vector<Node*> visited;
    visitOnce (root, visited, visitor, nodeFirst);
}

void visitAllPaths (Node& root, const std::function<void (Node&)>& visitor)
{
    for (auto* input : root.getInputs())
        visitAllPaths (*input, visitor);

    visitor (root);
}

bool isReachableFrom (Node& start, const Node& target)
{
    bool found = false;
    visitEachNodeOnce (start, [&] (Node& n) { if (&n == &target) found = true; }, true);
    return found;
}

bool areIdentityHashesUnique (const std::vector<Node*>& nodes, bool ignoreZeroHashes)
{
    std::vector<size_t> hashes;

    for (auto* n : nodes)
    {
        const auto h = n->getTraits().identityHash;

        if (h != 0 || ! ignoreZeroHashes)
            hashes.push_back (h);
    }

    std::sort (hashes.begin(), hashes.end());
    return std::adjacent_find (hashes.begin(), hashes.end()) == hashes.end();
}

//==============================================================================
namespace graph_preparation
{
    namespace
    {
        void addWithEmbedded (Node& node, std::vector<std::pair<Node*, size_t>>& list)
        {
            list.emplace_back (&node, node.getTraits().identityHash);

            for (auto* embedded : node.getEmbeddedNodes())
                addWithEmbedded (*embedded, list);
        }
    }

    std::unique_ptr<NodeGraph> createNodeGraph (std::unique_ptr<Node> root, bool skipLatencyCompensation)
    {
        if (root == nullptr)
            return {};

        std::vector<Node*> nodes;

        for (;;)
        {
            nodes = listNodes (*root, ListingOrder::inputsFirst);
            std::unordered_map<size_t, std::any> cache;
            cache.max_load_factor (1.0f);
            RewritePass pass { *root, nodes, cache, skipLatencyCompensation };
            bool changed = false;

            for (auto* node : nodes)
            {
                const auto result = node->rewrite (pass);

                if (result == RewriteResult::changed)
                    changed = true;

                if (result == RewriteResult::restartPass)
                {
                    changed = true;
                    break;
                }
            }

            if (! changed)
                break;
        }

        auto graph = std::make_unique<NodeGraph>();

        for (auto* node : nodes)
            addWithEmbedded (*node, graph->nodesByIdentity);

        std::stable_sort (graph->nodesByIdentity.begin(), graph->nodesByIdentity.end(),
                          [] (const auto& a, const auto& b) { return a.second < b.second; });
        graph->nodesByIdentity.erase (std::unique (graph->nodesByIdentity.begin(), graph->nodesByIdentity.end()),
                                      graph->nodesByIdentity.end());

        for (auto* node : nodes)
            node->setNumConsumers (0);

        for (auto* node : nodes)
            for (auto* input : node->getInputs())
                input->setNumConsumers (input->getNumConsumers() + 1);

        graph->rootNode = std::move (root);
        graph->nodesInPlayOrder = std::move (nodes);
        return graph;
    }

    void setUpNodes (NodeGraph& graph, NodeGraph* previousGraph, double sampleRate, int blockSize,
                     std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer,
                     std::function<void (NodeBuffer&&)> returnBuffer,
                     bool shareInputBuffers)
    {
        const PlaybackInitialisationInfo info { sampleRate, blockSize, graph, previousGraph,
                                                std::move (allocateBuffer), std::move (returnBuffer),
                                                shareInputBuffers };

        for (auto* node : graph.nodesInPlayOrder)
            node->setUpForPlayback (info);
    }

    std::unique_ptr<NodeGraph> prepareGraph (std::unique_ptr<Node> root, NodeGraph* previousGraph,
                                             double sampleRate, int blockSize,
                                             std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer,
                                             std::function<void (NodeBuffer&&)> returnBuffer,
                                             bool shareInputBuffers, bool skipLatencyCompensation)
    {
        auto graph = createNodeGraph (std::move (root), skipLatencyCompensation);

        if (graph != nullptr)
            setUpNodes (*graph, previousGraph, sampleRate, blockSize,
                        std::move (allocateBuffer), std::move (returnBuffer), shareInputBuffers);

        return graph;
    }
}

} // namespace quorvalen::graph
