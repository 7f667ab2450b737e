#pragma once

#include "graph/utilities/Buffer.h"
#include "graph/utilities/MidiMessageArray.h"

#include <juce_core/juce_core.h>

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvalen::graph
{

class Node;
struct NodeGraph;

/** A half-open range of sample positions, on the play head's reference timeline or the edit's timeline. */
using SampleRange = juce::Range<juce::int64>;

//==============================================================================
/** What a node reports about its output. */
struct NodeTraits
{
    bool producesAudio = false;
    bool producesMidi = false;
    int channelCount = 0;
    int latencySamples = 0;
    size_t identityHash = 0;   // 0 means the node has no identity
};

/** How the base class treats a node's output storage around its process call. */
struct BufferPolicy
{
    bool clearBeforeProcessing = true;  // zero the own storage and empty the MIDI before process
    bool allocateOwnBuffer = true;      // keep storage of its own, sized at set-up
};

/** A pooled output buffer: a view of exactly the requested size and the storage behind it. */
struct NodeBuffer
{
    vrik::buffer::BufferView audioView;
    vrik::buffer::AllocatedBuffer storage;
};

/** What every node sees when the graph is prepared. */
struct PlaybackInitialisationInfo
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    NodeGraph& graph;
    NodeGraph* previousGraph = nullptr;
    std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer;
    std::function<void (NodeBuffer&&)> returnBuffer;
    bool shareInputBuffers = false;
};

/** What a node's process call is given. */
struct BlockContext
{
    uint32_t numFrames = 0;
    SampleRange referenceRange;
    vrik::buffer::BufferView audio;
    MidiMessageArray& midi;
};

/** A processed node's output as its consumers read it. */
struct NodeOutput
{
    vrik::buffer::BufferView audio;
    MidiMessageArray& midi;
};

/** The context of one rewrite pass over a graph being prepared. */
struct RewritePass
{
    Node& rootNode;
    const std::vector<Node*>& nodesInOrder;
    std::unordered_map<size_t, std::any>& cache;
    bool skipLatencyCompensation = false;
};

enum class RewriteResult
{
    unchanged = 0,
    changed = 1,
    restartPass = 2
};

/** Orders in which listNodes gives the nodes of a graph. */
enum class ListingOrder
{
    nodeFirst = 0,
    inputsFirst = 1,
    nodeFirstReversed = 2,
    inputsFirstReversed = 3,
    levelByLevel = 4,
    levelByLevelReversed = 5
};

//==============================================================================
/**
    The unit of the processing graph.

    A node names its inputs, reports its traits, is prepared once per sample
    rate and block size and then produces one block of audio and MIDI at a time
    from its inputs' outputs. The base class runs the per-block protocol around
    the node's own process: choosing the output storage, clearing it, counting
    the uses of each output so that pooled buffers go back to the pool as soon
    as every consumer has read them.
*/
class Node
{
public:
    Node() = default;
    virtual ~Node() = default;

    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;

    //==============================================================================
    /** One step of rewriting while the graph is prepared; may change this node's own inputs only. */
    virtual RewriteResult rewrite (RewritePass&)            { return RewriteResult::unchanged; }

    /** The direct inputs, in the order the node combines them. */
    virtual std::vector<Node*> getInputs()                  { return {}; }

    /** Nodes run inside this node's own process (not inputs). */
    virtual std::vector<Node*> getEmbeddedNodes()           { return {}; }

    virtual NodeTraits getTraits() const = 0;

    /** True when every input has been processed in this block. */
    virtual bool inputsReady() = 0;

    /** Bytes of audio and MIDI storage the node holds. */
    virtual size_t getBufferBytes();

    //==============================================================================
    /** Prepares the node; called once per preparation, after the graph has been rewritten. */
    void setUpForPlayback (const PlaybackInitialisationInfo&);

    /** Starts a new block: counts the uses of the outputs and clears the processed flag. */
    void resetForBlock (SampleRange referenceRange);

    /** Processes one block; call only when inputsReady is true. */
    void runBlock (uint32_t numFrames, SampleRange referenceRange);

    /** Drops one use of the output; the last use gives a pooled buffer back. */
    void releaseOutput()
    {
        if (countsUses)
        {
            releaseCountedUse();
        }
        else if (borrowedView.has_value())
        {
            // Checked before writing: consumers on other threads call this on
            // their inputs, and an unconditional write would pull the input's
            // cache line over for nothing.
            borrowedView.reset();
        }
    }

    /** The processed output. Read only after this node has been processed in the block. */
    NodeOutput getOutput() noexcept;

    bool isProcessed() const noexcept           { return processedThisBlock.load (std::memory_order_acquire); }

    void setBufferPolicy (BufferPolicy p) noexcept      { bufferPolicy = p; }
    BufferPolicy getBufferPolicy() const noexcept       { return bufferPolicy; }

    void* getPlayerData() const noexcept        { return playerData; }
    void setPlayerData (void* d) noexcept       { playerData = d; }
    int getNumConsumers() const noexcept        { return numConsumers; }
    void setNumConsumers (int n) noexcept       { numConsumers = n; }

    /** Outstanding uses of the output in the current block. */
    int getOutputUses() const noexcept          { return outputUses.load(); }

    /** Adds one use of the output (a consumer that hands this node's buffer on). */
    void addOutputUse() noexcept
    {
        // Only the count matters: whoever adds a use already holds one (or is
        // the thread resetting the block), so no ordering is needed.
        if (countsUses)
            outputUses.fetch_add (1, std::memory_order_relaxed);
    }

    uint32_t getFramesProcessed() const noexcept    { return framesProcessed; }

protected:
    virtual void prepareToPlay (const PlaybackInitialisationInfo&) {}

    /** Called once per block before any node of the block is processed. */
    virtual void onBlockStart (SampleRange /*referenceRange*/) {}

    virtual void process (BlockContext&) = 0;

    /** Called by runBlock before the output buffer is chosen. */
    virtual void beforeProcess (uint32_t /*numFrames*/, SampleRange /*referenceRange*/) {}

    /**
        Writes into an input's buffer instead of a buffer of its own: call from
        beforeProcess when borrowing was enabled in prepareToPlay.
    */
    void borrowInputBuffer (Node& input);

    /** In prepareToPlay: true when this node may write in place into the input's buffer. */
    static bool canBorrowInputBuffer (const PlaybackInitialisationInfo&, Node& input, int ownChannelCount);

    /** Makes the output refer to an input's output, holding a use of it until this output is released. */
    void useInputOutputAsOutput (Node& input);

    // The members the per-block calls touch come first, so that resetting and
    // running a node reads one or two cache lines of it.
    vrik::buffer::BufferView outputView;

private:
    std::atomic<bool> processedThisBlock { false };

    // Uses are counted only to know when a pooled buffer can go back; a graph
    // prepared without a pool skips the atomic counting altogether.
    bool countsUses = true;
    bool takesPooledBuffers = false;    // allocateBuffer is set
    BufferPolicy bufferPolicy;
    uint32_t framesProcessed = 0;
    vrik::buffer::Size outputSize;
    std::atomic<int> outputUses { 0 };

protected:
    Node* borrowedFrom = nullptr;

private:
    std::vector<Node*> inputCache;
    std::optional<vrik::buffer::BufferView> borrowedView;

protected:
    MidiMessageArray midiOutput;

private:
    void* playerData = nullptr;
    int numConsumers = -1;
    vrik::buffer::AllocatedBuffer ownBuffer;
    vrik::buffer::BufferView pooledView;
    std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer;
    std::function<void (NodeBuffer&&)> returnBuffer;

    void releaseCountedUse();
};

//==============================================================================
/** A prepared graph: the owned root, its nodes in play order and its nodes by identity hash. */
struct NodeGraph
{
    std::unique_ptr<Node> rootNode;
    std::vector<Node*> nodesInPlayOrder;
    std::vector<std::pair<Node*, size_t>> nodesByIdentity;

    /** The first node of the given type with this identity hash, or null. */
    template <typename NodeType>
    NodeType* findNodeWithIdentity (size_t hash) const
    {
        if (hash == 0)
            return nullptr;

        auto it = std::lower_bound (nodesByIdentity.begin(), nodesByIdentity.end(), hash,
                                    [] (const auto& entry, size_t h) { return entry.second < h; });

        for (; it != nodesByIdentity.end() && it->second == hash; ++it)
            if (auto* n = dynamic_cast<NodeType*> (it->first))
                return n;

        return nullptr;
    }
};

//==============================================================================
/** Every node reachable from the root through getInputs, each once, in the given order. */
std::vector<Node*> listNodes (Node& root, ListingOrder);

/** Calls the visitor once for every reachable node, node before inputs or inputs before node. */
void visitEachNodeOnce (Node& root, const std::function<void (Node&)>& visitor, bool nodeFirst);

/** Calls the visitor for every node each time it is reached, inputs first. */
void visitAllPaths (Node& root, const std::function<void (Node&)>& visitor);

/** True when `target` can be reached from `start` by following inputs (start itself included). */
bool isReachableFrom (Node& start, const Node& target);

/** The library's hash combination: seed ^ (value + 0x9E3779B9 + seed * 65537 + seed / 3). */
template <typename ValueType>
constexpr size_t combineHash (size_t seed, ValueType value) noexcept
{
    static_assert (std::is_integral_v<ValueType> || std::is_enum_v<ValueType>);
    const auto v = static_cast<uint64_t> (static_cast<int64_t> (value));
    const auto s = static_cast<uint64_t> (seed);
    return static_cast<size_t> (s ^ (v + 0x9E3779B9ull + s * 65537ull + s / 3ull));
}

/** samples / sampleRate. */
constexpr double sampleToSeconds (juce::int64 samples, double sampleRate) noexcept
{
    return static_cast<double> (samples) / sampleRate;
}

/** seconds * sampleRate + 0.5, truncated toward zero. */
constexpr juce::int64 secondsToSample (double seconds, double sampleRate) noexcept
{
    return static_cast<juce::int64> (seconds * sampleRate + 0.5);
}

/** True when no two of the nodes share an identity hash (zero hashes dropped first when asked). */
bool areIdentityHashesUnique (const std::vector<Node*>& nodes, bool ignoreZeroHashes);

//==============================================================================
/** Steps of preparing a graph, shared by every player. */
namespace graph_preparation
{
    /**
        Rewrites the graph until stable, lists it in play order, builds the
        identity list and counts the consumers. Null for a null root. The nodes
        are not set up.
    */
    std::unique_ptr<NodeGraph> createNodeGraph (std::unique_ptr<Node> root, bool skipLatencyCompensation);

    /** Sets up every node of the graph for playback, in play order. */
    void setUpNodes (NodeGraph&, NodeGraph* previousGraph, double sampleRate, int blockSize,
                     std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer,
                     std::function<void (NodeBuffer&&)> returnBuffer,
                     bool shareInputBuffers);

    /** Both of the above. */
    std::unique_ptr<NodeGraph> prepareGraph (std::unique_ptr<Node> root, NodeGraph* previousGraph,
                                             double sampleRate, int blockSize,
                                             std::function<NodeBuffer (vrik::buffer::Size)> allocateBuffer,
                                             std::function<void (NodeBuffer&&)> returnBuffer,
                                             bool shareInputBuffers, bool skipLatencyCompensation);
}

} // namespace quorvalen::graph
