#include "graph/nodes/SendReturnNodes.h"
#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SummingNode.h"

#include <cmath>
#include <limits>

namespace quorvalen::graph
{

namespace
{
    constexpr uint64_t sendTag = 0x73656E644E6F6465ull;     // "sendNode"
    constexpr uint64_t returnTag = 0x72657475726Eull;       // "return"
    constexpr uint64_t gainTag = 0x6761696E4E6F6465ull;     // "gainNode"

    /** Key under which a rewrite pass caches the list of every send node of the graph. */
    constexpr size_t sendListCacheKey = 0xCAA63C61;
}

//==============================================================================
SendNode::SendNode (std::unique_ptr<Node> input, int bus, std::function<float()> gain, std::optional<size_t> hash)
    : ownedInput (std::move (input)), busID (bus), gainFunction (std::move (gain)), extraHash (hash)
{
    setBufferPolicy ({ false, false });
}

NodeTraits SendNode::getTraits() const
{
    auto t = ownedInput->getTraits();

    if (t.identityHash != 0)
    {
        t.identityHash = combineHash (combineHash (t.identityHash, busID), sendTag);

        if (extraHash)
            t.identityHash = combineHash (t.identityHash, *extraHash);
    }

    return t;
}

void SendNode::process (BlockContext& bc)
{
    useInputOutputAsOutput (*ownedInput);

    auto& inputMidi = ownedInput->getOutput().midi;

    if (ownedInput->getNumConsumers() == 1)
    {
        bc.midi.swapWith (inputMidi);
    }
    else
    {
        bc.midi.clear();
        bc.midi.mergeFrom (inputMidi);
    }
}

//==============================================================================
ReturnNode::ReturnNode (std::unique_ptr<Node> ownInput, int bus, std::optional<size_t> hash)
    : ownedInput (std::move (ownInput)), extraHash (hash), busID (bus)
{
    setBufferPolicy ({ false, true });
}

std::vector<Node*> ReturnNode::getInputs()
{
    if (ownedInput == nullptr)
        return {};

    return { ownedInput.get() };
}

NodeTraits ReturnNode::getTraits() const
{
    NodeTraits t;

    if (ownedInput != nullptr)
    {
        const auto in = ownedInput->getTraits();
        t.producesAudio = in.producesAudio;
        t.producesMidi = in.producesMidi;
        t.channelCount = std::max (0, in.channelCount);
        t.latencySamples = std::max (0, in.latencySamples);

        if (in.identityHash != 0)
        {
            const auto s = combineHash (size_t (0), in.identityHash);
            t.identityHash = s != 0 ? combineHash (s, returnTag) : 0;
        }
    }

    if (extraHash)
        t.identityHash = combineHash (t.identityHash, *extraHash);

    return t;
}

RewriteResult ReturnNode::rewrite (RewritePass& pass)
{
    if (hasRewritten)
        return RewriteResult::unchanged;

    gatherSends (pass);
    hasRewritten = true;
    return RewriteResult::changed;
}

void ReturnNode::gatherSends (RewritePass& pass)
{
    auto cached = pass.cache.find (sendListCacheKey);

    if (cached == pass.cache.end())
    {
        std::vector<SendNode*> allSends;

        for (auto* n : pass.nodesInOrder)
            if (auto* s = dynamic_cast<SendNode*> (n))
                allSends.push_back (s);

        cached = pass.cache.emplace (sendListCacheKey, std::move (allSends)).first;
    }

    const auto& allSends = std::any_cast<const std::vector<SendNode*>&> (cached->second);

    std::vector<SendNode*> sends;

    for (auto* s : allSends)
        if (s->getBusID() == busID && ! isReachableFrom (*s, *this))
            sends.push_back (s);

    if (sends.empty())
        return;

    const auto hash = getTraits().identityHash;
    std::vector<std::unique_ptr<Node>> owned;

    if (ownedInput != nullptr)
        owned.push_back (std::move (ownedInput));

    for (auto it = sends.rbegin(); it != sends.rend();)
    {
        auto* send = *it;

        if (send->getGainFunction())
        {
            owned.push_back (std::make_unique<GainNode> (send, send->getGainFunction(), hash));
            it = decltype (it) (sends.erase (std::next (it).base()));
        }
        else
        {
            ++it;
        }
    }

    if (owned.empty() && sends.size() == 1)
    {
        ownedInput = std::make_unique<ForwardingNode> (sends.front(), hash);
        return;
    }

    ownedInput = std::make_unique<SummingNode> (std::move (owned), std::vector<Node*> (sends.begin(), sends.end()));
}

void ReturnNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    borrowInput = false;

    if (ownedInput != nullptr && canBorrowInputBuffer (info, *ownedInput, getTraits().channelCount))
    {
        borrowInput = true;
        setBufferPolicy ({ false, false });
    }
}

void ReturnNode::beforeProcess (uint32_t, SampleRange)
{
    if (borrowInput)
        borrowInputBuffer (*ownedInput);
}

void ReturnNode::process (BlockContext& bc)
{
    bc.midi.clear();

    if (ownedInput != nullptr)
    {
        useInputOutputAsOutput (*ownedInput);
        bc.midi.mergeFrom (ownedInput->getOutput().midi);
        return;
    }

    vrik::buffer::clear (bc.audio);
}

//==============================================================================
GainNode::GainNode (Node* in, std::function<float()> gain, size_t hash)
    : input (in), gainFunction (std::move (gain)), extraHash (hash)
{
    if (! gainFunction)
        throw std::bad_function_call();

    lastGain = gainFunction();
}

GainNode::GainNode (std::unique_ptr<Node> in, std::function<float()> gain, size_t hash)
    : GainNode (in.get(), std::move (gain), hash)
{
    ownedInput = std::move (in);
}

NodeTraits GainNode::getTraits() const
{
    auto t = input->getTraits();
    auto h = t.identityHash;

    if (extraHash != 0)
        h = combineHash (h, extraHash);

    if (h != 0)
        h = combineHash (h, gainTag);

    t.identityHash = h;
    return t;
}

void GainNode::process (BlockContext& bc)
{
    const auto in = input->getOutput();
    vrik::buffer::copyIntersection (bc.audio, in.audio);
    bc.midi.mergeFrom (in.midi);

    const auto g = gainFunction();
    const auto p = lastGain;

    if (g == p)
    {
        if (g == 0.0f)
            vrik::buffer::clear (bc.audio);
        else if (g != 1.0f)
            vrik::buffer::applyGain (bc.audio, g);
    }
    else
    {
        auto a = g;
        constexpr auto maxFloat = std::numeric_limits<float>::max();
        const auto ag = std::abs (g), ap = std::abs (p);

        if (ag <= maxFloat && ap <= maxFloat)
        {
            const auto diff = std::abs (g - p);

            if (diff <= std::numeric_limits<float>::min()
                || diff <= std::numeric_limits<float>::epsilon() * std::max (ag, ap))
                a = p;
        }

        vrik::buffer::applyGain (bc.audio, a);
    }

    lastGain = g;
}

} // namespace quorvalen::graph
