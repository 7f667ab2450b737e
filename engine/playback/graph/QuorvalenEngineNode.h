#pragma once

#include "core/EditTime.h"
#include "graph/front/ProcessState.h"

namespace quorvalen::engine
{

/**
    Mix-in for engine nodes that need the graph's timing: it holds the
    ProcessState that the graph's driver updates before every block. Nodes read
    it during process (edit time and beat ranges, sample rate, play head).
*/
class QuorvalenEngineNode
{
public:
    explicit QuorvalenEngineNode (ProcessState& state) noexcept : processState (state) {}
    virtual ~QuorvalenEngineNode() = default;

    ProcessState& getProcessState() const noexcept      { return processState; }

private:
    ProcessState& processState;
};

//==============================================================================
/**
    Mix-in for nodes whose timing can be moved while playing. The node that owns
    an offsettable node calls these on the audio thread before the node's block;
    each kind overrides the offset it understands and ignores the other.
*/
class DynamicallyOffsettableNodeBase
{
public:
    DynamicallyOffsettableNodeBase() = default;
    virtual ~DynamicallyOffsettableNodeBase() = default;

    virtual void setDynamicBeatOffset (BeatDuration)    {}
    virtual void setDynamicTimeOffset (TimeDuration)    {}
};

//==============================================================================
/**
    The identity of a node that wraps another: a non-zero id becomes
    id XOR (id * 65537 + id / 3 + kindConstant), in wrapping 64-bit arithmetic;
    0 (no identity) stays 0. Each wrapping node kind has its own constant.
*/
constexpr size_t deriveWrappedNodeID (size_t id, uint64_t kindConstant) noexcept
{
    if (id == 0)
        return 0;

    const auto h = (uint64_t) id;
    return (size_t) (h ^ (h * 65537ull + h / 3ull + kindConstant));
}

} // namespace quorvalen::engine
