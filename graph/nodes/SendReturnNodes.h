#pragma once

#include "graph/Node.h"

namespace quorvalen::graph
{

/**
    Passes its input through unchanged and marks the input's signal as going
    to a numbered bus. Return nodes of the same bus gather every send of their
    bus while the graph is rewritten.
*/
class SendNode : public Node
{
public:
    SendNode (std::unique_ptr<Node> input, int busID,
              std::function<float()> gainFunction = {},
              std::optional<size_t> extraHash = {});

    int getBusID() const noexcept                               { return busID; }
    const std::function<float()>& getGainFunction() const       { return gainFunction; }

    std::vector<Node*> getInputs() override     { return { ownedInput.get() }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return ownedInput->isProcessed(); }

protected:
    void process (BlockContext&) override;

private:
    std::unique_ptr<Node> ownedInput;
    int busID = 0;
    std::function<float()> gainFunction;
    std::optional<size_t> extraHash;
};

//==============================================================================
/** Sums its own input with every send of its bus, gathered while the graph is rewritten. */
class ReturnNode final : public Node
{
public:
    ReturnNode (std::unique_ptr<Node> ownInput, int busID, std::optional<size_t> extraHash = {});

    int getBusID() const noexcept               { return busID; }

    std::vector<Node*> getInputs() override;
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return ownedInput == nullptr || ownedInput->isProcessed(); }
    RewriteResult rewrite (RewritePass&) override;

protected:
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void beforeProcess (uint32_t, SampleRange) override;
    void process (BlockContext&) override;

private:
    std::unique_ptr<Node> ownedInput;
    std::optional<size_t> extraHash;
    int busID = 0;
    bool hasRewritten = false;
    bool borrowInput = false;

    void gatherSends (RewritePass&);
};

//==============================================================================
/** Applies a gain, evaluated once per block, to its input. */
class GainNode final : public Node
{
public:
    /** Throws std::bad_function_call for an empty gain function. */
    GainNode (Node* input, std::function<float()> gainFunction, size_t extraHash);
    GainNode (std::unique_ptr<Node> input, std::function<float()> gainFunction, size_t extraHash);

    std::vector<Node*> getInputs() override     { return { input }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return input->isProcessed(); }

protected:
    void process (BlockContext&) override;

private:
    std::unique_ptr<Node> ownedInput;
    Node* input = nullptr;
    std::function<float()> gainFunction;
    float lastGain = 1.0f;
    size_t extraHash = 0;
};

} // namespace quorvalen::graph
