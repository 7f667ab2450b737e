#pragma once

#include "graph/Node.h"
#include "graph/PlayHead.h"
#include "graph/utilities/SpinLock.h"

namespace quorvalen::graph
{

/**
    Plays a graph one block at a time entirely on the calling thread: the
    reference player against which the multi-threaded player is checked.
*/
class NodePlayer
{
public:
    NodePlayer() = default;

    /** Keeps the root until prepareToPlay; with a play-head state, blocks that wrap at the loop end are processed in two parts. */
    explicit NodePlayer (std::unique_ptr<Node> root, PlayHeadState* playHeadState = nullptr);

    ~NodePlayer();

    /** Re-prepares the current root when the sample rate or block size changed. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Prepares a new root, taking over state from the current graph, and swaps it in. A null root clears. */
    void setNode (std::unique_ptr<Node> root, double sampleRate, int blockSize);

    /** Processes one block, adding the root's output to the context; returns the number of misses. */
    int process (const BlockContext&);

    Node* getRootNode() const noexcept;
    double getSampleRate() const noexcept   { return sampleRate; }
    int getBlockSize() const noexcept       { return blockSize; }

private:
    std::unique_ptr<Node> rootToPrepare;
    std::unique_ptr<NodeGraph> prepared;
    PlayHeadState* playHeadState = nullptr;
    double sampleRate = 0.0;
    int blockSize = 0;
    SpinLock lock;

    int processNodesInOrder (NodeGraph&, const BlockContext&, double midiOffsetSeconds);
};

} // namespace quorvalen::graph
