#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/playback/graph/QuorvalenEngineNode.h"
#include "graph/Node.h"

namespace quorvalen::engine
{

/**
    Holds the clip chains of one track lane and plays only those whose time
    range overlaps the current block, so that thousands of clips cost only the
    clips near the play head. Chains are kept in 8-second buckets of edit time;
    each active chain is processed in one shared scratch buffer and summed
    into the output.

    A chain is a root node and its first inputs down to a node without inputs;
    the chain's nodes all write into the scratch buffer, so each of them must
    process in place (read a frame before writing it).
*/
class CombiningNode final : public graph::Node,
                            public QuorvalenEngineNode
{
public:
    CombiningNode (EditItemID trackID, ProcessState&);
    ~CombiningNode() override;

    /** Adds a chain playing over a time range (converted to beats with the state's tempo sequence). */
    void addInput (std::unique_ptr<graph::Node>, TimeRange);

    /** Adds a chain playing over a beat range; an empty or reversed range drops the node. */
    void addInput (std::unique_ptr<graph::Node>, BeatRange);

    std::vector<graph::Node*> getEmbeddedNodes() override;
    graph::NodeTraits getTraits() const override            { return traits; }
    bool inputsReady() override                             { return ready; }
    size_t getBufferBytes() override;

    /** Seconds covered by one bucket, and the margin kept around each chain's range. */
    static constexpr int secondsPerGroup = 8;
    static constexpr double marginSeconds = 6.0;
    static constexpr double endExtensionBeats = 8.0;

protected:
    void prepareToPlay (const graph::PlaybackInitialisationInfo&) override;
    void onBlockStart (graph::SampleRange) override;
    void process (graph::BlockContext&) override;

private:
    struct TimedNode
    {
        double start = 0.0, end = 0.0;      // beats; the end extended by endExtensionBeats
        std::unique_ptr<graph::Node> root;
        std::vector<graph::Node*> nodes;    // deepest first: processing order
    };

    const EditItemID trackID;
    std::vector<std::unique_ptr<TimedNode>> inputs;
    std::vector<std::vector<TimedNode*>> groups;
    bool ready = true;
    vrik::buffer::AllocatedBuffer scratch;
    graph::MidiMessageArray pendingNoteOffs;
    graph::NodeTraits traits;

    const core::tempo::Sequence& getSequence() const;
    const std::vector<TimedNode*>* getGroupForBlock() const;

    template <typename Fn>
    void forEachActiveInput (const std::vector<TimedNode*>&, Fn&&);
};

} // namespace quorvalen::engine
