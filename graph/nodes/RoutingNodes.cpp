#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SummingNode.h"

#include <stdexcept>

namespace quorvalen::graph
{

namespace
{
    constexpr uint64_t forwardingTag = 0x927416533AADF3B3ull;
    constexpr uint64_t channelRemappingTag = 0x6368616E6E656Cull;   // "channel"
    constexpr uint64_t sinkTag = 0x95AB5E9DCDull;
    constexpr uint64_t connectedTag = 0x636F6E6E656374ull;          // "connect"

    /** Adds one source channel onto one output channel. */
    void addChannel (const vrik::buffer::BufferView& dest, uint32_t destChannel,
                     const vrik::buffer::BufferView& src, uint32_t srcChannel, uint32_t numFrames)
    {
        if (! dest.hasStorage() || ! src.hasStorage() || destChannel >= dest.getNumChannels())
            return;

        const auto frames = std::min ({ numFrames, dest.getNumFrames(), src.getNumFrames() });
        juce::FloatVectorOperations::add (dest.getChannel (destChannel), src.getChannel (srcChannel), (int) frames);
    }
}

//==============================================================================
ForwardingNode::ForwardingNode (Node* in, size_t hash)
    : input (in), extraHash (hash)
{
}

ForwardingNode::ForwardingNode (std::shared_ptr<Node> in)
    : ForwardingNode (in.get(), (size_t) (int64_t) juce::Random::getSystemRandom().nextInt())
{
    sharedInput = std::move (in);
}

NodeTraits ForwardingNode::getTraits() const
{
    auto t = input->getTraits();
    const auto h1 = combineHash (t.identityHash, extraHash);
    t.identityHash = h1 == 0 ? 0 : combineHash (h1, forwardingTag);
    return t;
}

void ForwardingNode::process (BlockContext& bc)
{
    const auto in = input->getOutput();
    vrik::buffer::copyIntersection (bc.audio, in.audio);
    bc.midi.clear();
    bc.midi.mergeFrom (in.midi);
}

//==============================================================================
ChannelRemappingNode::ChannelRemappingNode (std::unique_ptr<Node> in, std::vector<ChannelRoute> map, bool midi)
    : ownedInput (std::move (in)), channelMap (std::move (map)), passMidi (midi)
{
    for (const auto& route : channelMap)
        if (! route.isValid())
            throw std::invalid_argument ("channel route out of range");
}

std::unique_ptr<ChannelRemappingNode> makeChannelRemappingNode (std::unique_ptr<Node> input,
                                                                const std::vector<ChannelRoute>& channelMap,
                                                                bool passMidi)
{
    return std::make_unique<ChannelRemappingNode> (std::move (input), channelMap, passMidi);
}

NodeTraits ChannelRemappingNode::getTraits() const
{
    const auto in = ownedInput->getTraits();
    NodeTraits t;
    t.producesAudio = ! channelMap.empty();
    t.producesMidi = passMidi;
    t.latencySamples = in.latencySamples;

    for (const auto& route : channelMap)
        t.channelCount = std::max (t.channelCount, route.destChannel + 1);

    auto h = combineHash (in.identityHash, passMidi ? 1 : 0);

    for (const auto& route : channelMap)
    {
        h = combineHash (h, route.sourceChannel);
        h = combineHash (h, route.destChannel);
    }

    t.identityHash = h == 0 ? 0 : combineHash (h, channelRemappingTag);
    return t;
}

void ChannelRemappingNode::process (BlockContext& bc)
{
    const auto in = ownedInput->getOutput();

    if (passMidi)
        bc.midi.mergeFrom (in.midi);

    if (channelMap.empty() || in.audio.getNumFrames() == 0)
        return;

    for (const auto& route : channelMap)
        if ((uint32_t) route.sourceChannel < in.audio.getNumChannels())
            addChannel (bc.audio, (uint32_t) route.destChannel, in.audio, (uint32_t) route.sourceChannel, in.audio.getNumFrames());
}

//==============================================================================
SinkNode::SinkNode (std::unique_ptr<Node> in)
    : ownedInput (std::move (in))
{
}

NodeTraits SinkNode::getTraits() const
{
    auto t = ownedInput->getTraits();
    t.identityHash = combineHash (t.identityHash, sinkTag);
    return t;
}

//==============================================================================
SilentNode::SilentNode (int channels)
    : numChannels (std::max (0, channels))
{
    setBufferPolicy ({ false, false });
}

NodeTraits SilentNode::getTraits() const
{
    return { true, false, numChannels, 0, 0 };
}

void SilentNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    silentBuffer.resize ({ (uint32_t) numChannels, (uint32_t) std::max (0, info.blockSize) });
    silentBuffer.clear();
}

void SilentNode::process (BlockContext& bc)
{
    bc.midi.clear();
    const auto& v = silentBuffer.getView();
    outputView = { v.channels, v.offset, { v.size.numChannels, bc.numFrames } };
}

//==============================================================================
ConnectedNode::ConnectedNode (size_t id)
    : ownID (id)
{
}

bool ConnectedNode::wouldCreateCycle (Node& source)
{
    return isReachableFrom (source, *this);
}

ConnectedNode::Connection* ConnectedNode::findConnection (const Node* source)
{
    for (auto& c : connections)
        if (c.source.get() == source)
            return &c;

    return nullptr;
}

bool ConnectedNode::addAudioConnection (std::shared_ptr<Node> source, ChannelRoute route)
{
    if (source == nullptr || ! route.isValid() || wouldCreateCycle (*source))
        return false;

    if (auto* existing = findConnection (source.get()))
    {
        if (std::find (existing->routes.begin(), existing->routes.end(), route) != existing->routes.end())
            return false;

        existing->routes.push_back (route);
        return true;
    }

    connections.push_back ({ std::move (source), false, { route } });
    return true;
}

void ConnectedNode::addMidiConnection (std::shared_ptr<Node> source)
{
    if (source == nullptr || wouldCreateCycle (*source))
        return;

    if (auto* existing = findConnection (source.get()))
        existing->carriesMidi = true;
    else
        connections.push_back ({ std::move (source), true, {} });
}

std::vector<Node*> ConnectedNode::getInputs()
{
    std::vector<Node*> inputs;

    for (auto& c : connections)
        inputs.push_back (c.source.get());

    return inputs;
}

NodeTraits ConnectedNode::getTraits() const
{
    NodeTraits t;
    size_t seed = ownID != 0 ? combineHash (ownID, connectedTag) : 0;

    for (const auto& c : connections)
    {
        const auto st = c.source->getTraits();
        t.producesAudio = t.producesAudio || ! c.routes.empty();
        t.producesMidi = t.producesMidi || c.carriesMidi;
        t.latencySamples = std::max (t.latencySamples, st.latencySamples);

        seed = combineHash (seed, st.identityHash);
        seed = combineHash (seed, c.carriesMidi ? 1 : 0);

        for (const auto& route : c.routes)
        {
            t.channelCount = std::max (t.channelCount, route.destChannel + 1);
            seed = combineHash (seed, route.sourceChannel);
            seed = combineHash (seed, route.destChannel);
        }
    }

    t.identityHash = seed;
    return t;
}

bool ConnectedNode::inputsReady()
{
    for (auto& c : connections)
        if (! c.source->isProcessed())
            return false;

    return true;
}

RewriteResult ConnectedNode::rewrite (RewritePass& pass)
{
    if (pass.skipLatencyCompensation)
        return RewriteResult::unchanged;

    return insertLatencyNodes() ? RewriteResult::changed : RewriteResult::unchanged;
}

bool ConnectedNode::insertLatencyNodes()
{
    const auto maxLatency = getTraits().latencySamples;
    bool inserted = false;

    for (auto& c : connections)
    {
        const auto latency = c.source->getTraits().latencySamples;

        if (latency != maxLatency)
        {
            c.source = std::make_shared<LatencyNode> (c.source, maxLatency - latency);
            inserted = true;
        }
    }

    return inserted;
}

void ConnectedNode::process (BlockContext& bc)
{
    for (auto& c : connections)
    {
        const auto in = c.source->getOutput();

        if (c.carriesMidi)
            bc.midi.mergeFrom (in.midi);

        if (in.audio.getNumFrames() == 0)
            continue;

        for (const auto& route : c.routes)
            if (route.sourceChannel >= 0 && route.destChannel >= 0
                && (uint32_t) route.sourceChannel < in.audio.getNumChannels())
                addChannel (bc.audio, (uint32_t) route.destChannel, in.audio, (uint32_t) route.sourceChannel, in.audio.getNumFrames());
    }
}

} // namespace quorvalen::graph
