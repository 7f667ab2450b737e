#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/playback/graph/QuorvalenEngineNode.h"
#include "graph/Node.h"

#include <atomic>

namespace quorvalen::engine
{

/**
    Plays the node sub-graph of one clip at a position decided while playing:
    the clip launcher sets a beat offset, and the node plays the sub-graph
    shifted by it, restarts it at every boundary of the clip's loop, and
    silences the output outside the shifted clip range. The sub-graph runs
    with its own ProcessState; every offsettable node inside is told the beat
    and time offsets of each section it renders.

    The sub-graph's nodes must be built on the ProcessState that
    createNestedProcessState returns, which the node then owns.
*/
class DynamicOffsetNode final : public graph::Node,
                                public QuorvalenEngineNode,
                                public DynamicallyOffsettableNodeBase
{
public:
    /** A state for the sub-graph: the parent's play-head state and tempo sequence, its own cursor. */
    static std::unique_ptr<ProcessState> createNestedProcessState (ProcessState& parent);

    /**
        clipRange is the clip's range in beats (0 to the largest double for a
        launcher clip); a loop range whose end is not after its start means no
        loop. The outputs are the sub-graph's roots, whose outputs are summed.
    */
    DynamicOffsetNode (ProcessState& parent, std::unique_ptr<ProcessState> nested,
                       EditItemID clipID, BeatRange clipRange, BeatRange loopRange, BeatDuration clipOffset,
                       std::vector<std::unique_ptr<graph::Node>> outputs);

    std::vector<graph::Node*> getEmbeddedNodes() override   { return nestedNodes; }
    graph::NodeTraits getTraits() const override;
    bool inputsReady() override;

    void setDynamicBeatOffset (BeatDuration) override;

    ProcessState& getNestedProcessState() noexcept          { return *nestedState; }

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void onBlockStart (graph::SampleRange) override;
    void process (graph::BlockContext&) override;

private:
    std::unique_ptr<ProcessState> nestedState;
    const EditItemID clipID;
    const double clipStart, clipEnd, loopStart, loopEnd, clipOffset;
    std::atomic<double> dynamicBeatOffset { 0.0 };

    std::vector<std::unique_ptr<graph::Node>> outputNodes;
    std::vector<graph::Node*> nestedNodes, readinessNodes;
    std::vector<DynamicallyOffsettableNodeBase*> offsettableNodes;
    double sampleRate = 44100.0;

    void renderSection (graph::BlockContext& block, uint32_t firstFrame, uint32_t endFrame,
                        graph::SampleRange sectionRange, double startBeat, double origin);
    void silenceOutsideClip (graph::BlockContext&, double offset);
};

} // namespace quorvalen::engine
