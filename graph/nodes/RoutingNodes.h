#pragma once

#include "graph/Node.h"

namespace quorvalen::graph
{

/** The largest channel number a route may name (channels 0 to 63). */
inline constexpr int maxRouteChannel = 63;

/** Copies one input channel into one output channel. */
struct ChannelRoute
{
    int sourceChannel = 0;
    int destChannel = 0;

    bool isValid() const noexcept
    {
        return sourceChannel >= 0 && sourceChannel <= maxRouteChannel
            && destChannel >= 0 && destChannel <= maxRouteChannel;
    }

    bool operator== (const ChannelRoute&) const noexcept = default;
};

//==============================================================================
/** Copies another node's output, so that a node owned elsewhere can appear once more in a graph. */
class ForwardingNode final : public Node
{
public:
    ForwardingNode (Node* input, size_t extraHash);

    /** Shares the input; the identity takes a newly drawn random value, so it changes in every build. */
    explicit ForwardingNode (std::shared_ptr<Node> input);

    std::vector<Node*> getInputs() override     { return { input }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return input->isProcessed(); }

protected:
    void process (BlockContext&) override;

private:
    Node* input = nullptr;
    std::shared_ptr<Node> sharedInput;
    size_t extraHash = 0;
};

//==============================================================================
/** Builds its output channels from chosen input channels. */
class ChannelRemappingNode final : public Node
{
public:
    ChannelRemappingNode (std::unique_ptr<Node> input, std::vector<ChannelRoute> channelMap, bool passMidi);

    std::vector<Node*> getInputs() override     { return { ownedInput.get() }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return ownedInput->isProcessed(); }

protected:
    void process (BlockContext&) override;

private:
    std::unique_ptr<Node> ownedInput;
    std::vector<ChannelRoute> channelMap;
    bool passMidi = false;
};

/**
    Creates a channel-remapping node. A route naming a channel outside 0 to 63
    is refused: std::invalid_argument is thrown while the graph is built, so no
    graph ever indexes past its channels.
*/
std::unique_ptr<ChannelRemappingNode> makeChannelRemappingNode (std::unique_ptr<Node> input,
                                                                const std::vector<ChannelRoute>& channelMap,
                                                                bool passMidi);

//==============================================================================
/** Keeps a node processed every block while discarding its output. */
class SinkNode final : public Node
{
public:
    explicit SinkNode (std::unique_ptr<Node> input);

    std::vector<Node*> getInputs() override     { return { ownedInput.get() }; }
    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return ownedInput->isProcessed(); }

protected:
    void process (BlockContext&) override {}

private:
    std::unique_ptr<Node> ownedInput;
};

//==============================================================================
/** Silence on a number of channels from one buffer zeroed at preparation. */
class SilentNode final : public Node
{
public:
    explicit SilentNode (int numChannels);

    NodeTraits getTraits() const override;
    bool inputsReady() override                 { return true; }

protected:
    void prepareToPlay (const PlaybackInitialisationInfo&) override;
    void process (BlockContext&) override;

private:
    int numChannels = 0;
    vrik::buffer::AllocatedBuffer silentBuffer;
};

//==============================================================================
/**
    Gathers shared source nodes through explicit channel routes and MIDI
    connections. Connections that would close a cycle are refused, and the
    latencies of the sources are aligned while the graph is rewritten.
*/
class ConnectedNode final : public Node
{
public:
    explicit ConnectedNode (size_t ownID = 0);

    /** False when the route already exists, would close a cycle or names a channel outside 0 to 63. */
    bool addAudioConnection (std::shared_ptr<Node> source, ChannelRoute);

    /** Ignored when it would close a cycle. */
    void addMidiConnection (std::shared_ptr<Node> source);

    std::vector<Node*> getInputs() override;
    NodeTraits getTraits() const override;
    bool inputsReady() override;
    RewriteResult rewrite (RewritePass&) override;

protected:
    void process (BlockContext&) override;

private:
    struct Connection
    {
        std::shared_ptr<Node> source;
        bool carriesMidi = false;
        std::vector<ChannelRoute> routes;
    };

    size_t ownID = 0;
    std::vector<Connection> connections;

    bool wouldCreateCycle (Node& source);
    Connection* findConnection (const Node* source);
    bool insertLatencyNodes();
};

} // namespace quorvalen::graph
