#include "graph/nodes/SummingNode.h"

namespace quorvalen::graph
{

SummingNode::SummingNode (std::vector<std::unique_ptr<Node>> owned)
    : ownedInputs (std::move (owned))
{
    for (auto& n : ownedInputs)
        inputs.push_back (n.get());
}

SummingNode::SummingNode (std::vector<std::unique_ptr<Node>> owned, std::vector<Node*> notOwned)
    : SummingNode (std::move (owned))
{
    inputs.insert (inputs.begin(), notOwned.begin(), notOwned.end());
}

void SummingNode::addInput (std::unique_ptr<Node> n)
{
    inputs.push_back (n.get());
    ownedInputs.push_back (std::move (n));
    cachedTraits.reset();
}

NodeTraits SummingNode::getTraits() const
{
    if (cachedTraits)
        return *cachedTraits;

    NodeTraits t;
    size_t seed = 0;

    for (auto* input : inputs)
    {
        const auto it = input->getTraits();
        t.producesAudio = t.producesAudio || it.producesAudio;
        t.producesMidi = t.producesMidi || it.producesMidi;
        t.channelCount = std::max (t.channelCount, it.channelCount);
        t.latencySamples = std::max (t.latencySamples, it.latencySamples);

        if (seed != 0 || it.identityHash != 0)
            seed = combineHash (seed, it.identityHash);
    }

    t.identityHash = seed;
    cachedTraits = t;
    return t;
}

bool SummingNode::inputsReady()
{
    for (auto* input : inputs)
        if (! input->isProcessed())
            return false;

    return true;
}

RewriteResult SummingNode::rewrite (RewritePass& pass)
{
    if (flattenNestedSummingNodes())
        return RewriteResult::restartPass;

    if (pass.skipLatencyCompensation)
        return RewriteResult::unchanged;

    return compensateLatency() ? RewriteResult::changed : RewriteResult::unchanged;
}

bool SummingNode::flattenNestedSummingNodes()
{
    std::vector<SummingNode*> nested;

    for (auto& owned : ownedInputs)
        if (auto* s = dynamic_cast<SummingNode*> (owned.get()))
            nested.push_back (s);

    if (nested.empty())
        return false;

    for (auto* s : nested)
    {
        for (auto& n : s->ownedInputs)
            ownedInputs.push_back (std::move (n));

        inputs.insert (inputs.end(), s->inputs.begin(), s->inputs.end());
        s->ownedInputs.clear();
        s->inputs.clear();
    }

    auto isNested = [&] (const Node* n) { return std::find (nested.begin(), nested.end(), n) != nested.end(); };
    inputs.erase (std::remove_if (inputs.begin(), inputs.end(), isNested), inputs.end());
    ownedInputs.erase (std::remove_if (ownedInputs.begin(), ownedInputs.end(),
                                       [&] (const auto& n) { return isNested (n.get()); }),
                       ownedInputs.end());
    return true;
}

bool SummingNode::compensateLatency()
{
    const auto maxLatency = getTraits().latencySamples;
    std::vector<std::unique_ptr<Node>> latencyNodes;

    for (auto& input : inputs)
    {
        const auto latency = input->getTraits().latencySamples;

        if (latency >= maxLatency)
            continue;

        auto owned = std::find_if (ownedInputs.begin(), ownedInputs.end(),
                                   [&] (const auto& n) { return n.get() == input; });

        if (owned != ownedInputs.end())
            latencyNodes.push_back (std::make_unique<LatencyNode> (std::move (*owned), maxLatency - latency));
        else
            latencyNodes.push_back (std::make_unique<LatencyNode> (input, maxLatency - latency));

        input = nullptr;
    }

    if (latencyNodes.empty())
        return false;

    for (auto& n : latencyNodes)
    {
        inputs.push_back (n.get());
        ownedInputs.push_back (std::move (n));
    }

    inputs.erase (std::remove (inputs.begin(), inputs.end(), nullptr), inputs.end());
    ownedInputs.erase (std::remove (ownedInputs.begin(), ownedInputs.end(), nullptr), ownedInputs.end());
    cachedTraits.reset();
    return true;
}

void SummingNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    if (useDoublePrecision && inputs.size() < 2)
        useDoublePrecision = false;

    if (useDoublePrecision)
        doubleBuffer.resize ({ (uint32_t) std::max (0, getTraits().channelCount), (uint32_t) info.blockSize });
}

void SummingNode::mergeInputMidi (BlockContext& bc)
{
    int numSources = bc.midi.isEmpty() ? 0 : 1;

    for (auto* input : inputs)
    {
        const auto& inputMidi = input->getOutput().midi;

        if (! inputMidi.isEmpty())
            ++numSources;

        bc.midi.mergeFrom (inputMidi);
    }

    if (numSources > 1)
        bc.midi.sortByTimestamp();
}

void SummingNode::process (BlockContext& bc)
{
    if (! useDoublePrecision)
    {
        for (auto* input : inputs)
        {
            const auto out = input->getOutput();
            vrik::buffer::addIntersection (bc.audio, out.audio);
        }

        mergeInputMidi (bc);
        return;
    }

    const auto numChannels = std::min (doubleBuffer.getNumChannels(), bc.audio.getNumChannels());
    const auto numFrames = std::min (doubleBuffer.getNumFrames(), bc.numFrames);

    for (uint32_t c = 0; c < doubleBuffer.getNumChannels(); ++c)
        std::fill_n (doubleBuffer.getChannel (c), numFrames, 0.0);

    for (auto* input : inputs)
    {
        const auto out = input->getOutput();
        const auto channels = std::min (numChannels, out.audio.getNumChannels());
        const auto frames = std::min (numFrames, out.audio.getNumFrames());

        for (uint32_t c = 0; c < channels; ++c)
        {
            auto* dest = doubleBuffer.getChannel (c);
            const auto* src = out.audio.getChannel (c);

            for (uint32_t i = 0; i < frames; ++i)
                dest[i] += (double) src[i];
        }
    }

    for (uint32_t c = 0; c < numChannels; ++c)
    {
        auto* dest = bc.audio.getChannel (c);
        const auto* src = doubleBuffer.getChannel (c);

        for (uint32_t i = 0; i < numFrames; ++i)
            dest[i] += (float) src[i];
    }

    mergeInputMidi (bc);
}

//==============================================================================
LatencyProcessor::LatencyProcessor (int delay)
    : delaySamples (std::max (0, delay))
{
}

void LatencyProcessor::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = newSampleRate;
    delaySeconds = delaySamples / sampleRate;
    readPos = 0;
    writePos = 0;
    capacity = std::max (1, blockSize) + delaySamples + 1;
    fifoBuffer.resize ({ (uint32_t) std::max (0, numChannels), (uint32_t) capacity });
    writeSilence ((uint32_t) delaySamples);
}

int LatencyProcessor::getFreeSpace() const noexcept
{
    const int r = readPos.load(), w = writePos.load();
    return r - w - 1 + (w >= r ? capacity : 0);
}

int LatencyProcessor::getNumReady() const noexcept
{
    const int r = readPos.load(), w = writePos.load();
    return w - r + (w < r ? capacity : 0);
}

template <typename Writer>
bool LatencyProcessor::write (uint32_t numFrames, Writer&& writer)
{
    if (numFrames == 0)
        return true;

    if (getFreeSpace() < (int) numFrames)
        return false;

    const int start = writePos.load();
    const int first = std::min ((int) numFrames, capacity - start);
    writer (start, 0, first);

    if (first < (int) numFrames)
        writer (0, first, (int) numFrames - first);

    writePos = (start + (int) numFrames) % capacity;
    return true;
}

bool LatencyProcessor::writeAudio (const vrik::buffer::BufferView& src)
{
    const auto channels = std::min (src.getNumChannels(), fifoBuffer.getNumChannels());

    return write (src.getNumFrames(), [&] (int fifoStart, int srcStart, int num)
    {
        if (! src.hasStorage())
            return;

        for (uint32_t c = 0; c < channels; ++c)
            std::copy_n (src.getChannel (c) + srcStart, num, fifoBuffer.getChannel (c) + fifoStart);
    });
}

bool LatencyProcessor::writeSilence (uint32_t numFrames)
{
    return write (numFrames, [&] (int fifoStart, int, int num)
    {
        for (uint32_t c = 0; c < fifoBuffer.getNumChannels(); ++c)
            std::fill_n (fifoBuffer.getChannel (c) + fifoStart, num, 0.0f);
    });
}

bool LatencyProcessor::readAudio (const vrik::buffer::BufferView& dest)
{
    const int numFrames = (int) dest.getNumFrames();

    if (numFrames == 0 || getNumReady() < numFrames)
        return false;

    const int start = readPos.load();
    const int first = std::min (numFrames, capacity - start);
    const auto channels = std::min (dest.getNumChannels(), fifoBuffer.getNumChannels());

    if (dest.hasStorage())
    {
        for (uint32_t c = 0; c < channels; ++c)
        {
            std::copy_n (fifoBuffer.getChannel (c) + start, first, dest.getChannel (c));

            if (first < numFrames)
                std::copy_n (fifoBuffer.getChannel (c), numFrames - first, dest.getChannel (c) + first);
        }
    }

    readPos = (start + numFrames) % capacity;
    return true;
}

void LatencyProcessor::writeMidi (const MidiMessageArray& midi)
{
    pendingMidi.mergeFromWithOffset (midi, delaySeconds);
}

void LatencyProcessor::readMidi (MidiMessageArray& destination, juce::int64 blockLengthSamples)
{
    const double blockSeconds = blockLengthSamples / sampleRate;

    // Due events leave in time order; pendingMidi stays in arrival order.
    int numDue = 0;

    for (int i = 0; i < pendingMidi.size(); ++i)
    {
        if (pendingMidi[i].getTimeStamp() <= blockSeconds)
        {
            destination.addMidiMessage (pendingMidi[i].message, pendingMidi[i].sourceID);
            ++numDue;
        }
    }

    if (numDue > 0)
    {
        int keep = 0;

        for (int i = 0; i < pendingMidi.size(); ++i)
            if (pendingMidi[i].getTimeStamp() > blockSeconds)
            {
                if (keep != i)
                    pendingMidi[keep] = std::move (pendingMidi[i]);

                ++keep;
            }

        while (pendingMidi.size() > keep)
            pendingMidi.remove (pendingMidi.size() - 1);
    }

    for (auto& e : pendingMidi)
        e.message.addToTimeStamp (-blockSeconds);
}

bool LatencyProcessor::hasSameSettings (const LatencyProcessor& other) const noexcept
{
    return delaySamples == other.delaySamples
        && sampleRate == other.sampleRate
        && fifoBuffer.getNumChannels() == other.fifoBuffer.getNumChannels();
}

//==============================================================================
LatencyNode::LatencyNode (Node* in, int delay)
    : input (in), processor (std::make_shared<LatencyProcessor> (delay)), delaySamples (delay)
{
    setBufferPolicy ({ false, true });
}

LatencyNode::LatencyNode (std::unique_ptr<Node> in, int delay)
    : LatencyNode (in.get(), delay)
{
    ownedInput = std::move (in);
}

LatencyNode::LatencyNode (std::shared_ptr<Node> in, int delay)
    : LatencyNode (in.get(), delay)
{
    sharedInput = std::move (in);
}

NodeTraits LatencyNode::getTraits() const
{
    auto t = input->getTraits();
    t.latencySamples += delaySamples;

    if (t.identityHash != 0)
        t.identityHash = combineHash (t.identityHash, 0x95AB5E9DCCull);

    return t;
}

void LatencyNode::prepareToPlay (const PlaybackInitialisationInfo& info)
{
    processor->prepare (info.sampleRate, info.blockSize, input->getTraits().channelCount);

    if (info.previousGraph == nullptr)
        return;

    const auto hash = getTraits().identityHash;

    if (hash == 0)
        return;

    if (auto* previous = info.previousGraph->findNodeWithIdentity<LatencyNode> (hash))
        if (previous->processor->hasSameSettings (*processor))
            processor = previous->processor;
}

void LatencyNode::process (BlockContext& bc)
{
    const auto in = input->getOutput();

    if (processor->getNumChannels() > 0)
        processor->writeAudio (in.audio);

    processor->writeMidi (in.midi);
    bc.midi.clear();

    if (processor->getNumChannels() > 0)
        processor->readAudio (bc.audio);

    processor->readMidi (bc.midi, bc.referenceRange.getLength());
}

} // namespace quorvalen::graph
