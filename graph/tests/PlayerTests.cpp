#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SendReturnNodes.h"
#include "graph/nodes/SummingNode.h"
#include "graph/players/LockFreeMultiThreadedNodePlayer.h"
#include "graph/players/NodePlayer.h"
#include "graph/testing/TestNodes.h"
#include "graph/tests/support/AllocationCounter.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <future>
#include <thread>

using namespace quorvalen::graph;

namespace
{
    /** Writes a constant to every channel. */
    class ConstantSource final : public Node
    {
    public:
        explicit ConstantSource (float v, int channels = 1) : value (v), numChannels (channels) {}
        NodeTraits getTraits() const override   { return { true, false, numChannels, 0, 0 }; }
        bool inputsReady() override             { return true; }

    protected:
        void process (BlockContext& bc) override
        {
            for (uint32_t c = 0; c < bc.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (bc.audio.getChannel (c), value, (int) bc.numFrames);
        }

    private:
        float value;
        int numChannels;
    };

    /** Sets a flag when destroyed. */
    class WatchedNode final : public Node
    {
    public:
        explicit WatchedNode (std::atomic<int>& counter) : destroyed (counter) {}
        ~WatchedNode() override                 { ++destroyed; }
        NodeTraits getTraits() const override   { return { true, false, 1, 0, 0 }; }
        bool inputsReady() override             { return true; }

    protected:
        void process (BlockContext&) override {}

    private:
        std::atomic<int>& destroyed;
    };

    /** Blocks inside its preparation until released, standing in for a slow graph build. */
    class SlowToPrepareNode final : public Node
    {
    public:
        SlowToPrepareNode (std::promise<void>& started, std::shared_future<void> release)
            : preparationStarted (started), releasePreparation (std::move (release)) {}

        NodeTraits getTraits() const override   { return { true, false, 1, 0, 0 }; }
        bool inputsReady() override             { return true; }

    protected:
        void prepareToPlay (const PlaybackInitialisationInfo&) override
        {
            preparationStarted.set_value();
            releasePreparation.wait();
        }

        void process (BlockContext& bc) override
        {
            juce::FloatVectorOperations::fill (bc.audio.getChannel (0), 2.0f, (int) bc.numFrames);
        }

    private:
        std::promise<void>& preparationStarted;
        std::shared_future<void> releasePreparation;
    };

    /** A graph of many parallel branches with sums, latency, sends, returns and MIDI. */
    std::unique_ptr<Node> makeBusyGraph (const juce::MidiMessageSequence& sequence)
    {
        std::vector<std::unique_ptr<Node>> branches;

        for (int i = 0; i < 8; ++i)
            branches.push_back (makeGainNode (std::make_unique<SinNode> (110.0f * (float) (i + 1), 2), 0.1f));

        branches.push_back (std::make_unique<LatencyNode> (std::unique_ptr<Node> (std::make_unique<SinNode> (330.0f, 2)), 100));
        branches.push_back (std::make_unique<SendNode> (std::make_unique<SinNode> (440.0f, 2), 1, [] { return 0.5f; }));
        branches.push_back (std::make_unique<ReturnNode> (std::make_unique<SilentNode> (2), 1));
        branches.push_back (std::make_unique<MidiNode> (sequence));
        branches.push_back (makeChannelRemappingNode (std::make_unique<SinNode> (550.0f), { { 0, 1 } }, false));
        return std::make_unique<SummingNode> (std::move (branches));
    }

    juce::MidiMessageSequence makeDenseSequence()
    {
        juce::MidiMessageSequence s;

        for (int i = 0; i < 400; ++i)
        {
            s.addEvent (juce::MidiMessage::noteOn (1, 40 + i % 40, 1.0f), i * 0.01);
            s.addEvent (juce::MidiMessage::noteOff (1, 40 + i % 40), i * 0.01 + 0.005);
        }

        s.updateMatchedPairs();
        return s;
    }

    /** Renders blocks through any player and returns the mono mix of channel 0. */
    template <typename Player>
    std::vector<float> render (Player& player, int numBlocks, int blockSize, juce::int64 startSample = 0)
    {
        vrik::buffer::AllocatedBuffer buffer ({ 2, (uint32_t) blockSize });
        MidiMessageArray midi;
        std::vector<float> out;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            midi.clear();
            const auto start = startSample + (juce::int64) b * blockSize;
            player.process ({ (uint32_t) blockSize, { start, start + blockSize }, buffer.getView(), midi });
            out.insert (out.end(), buffer.getChannel (0), buffer.getChannel (0) + blockSize);
        }

        return out;
    }
}

//==============================================================================
TEST_CASE ("lock-free player gives the single-threaded player's output with and without workers")
{
    const auto sequence = makeDenseSequence();

    NodePlayer reference (makeBusyGraph (sequence));
    reference.prepareToPlay (44100.0, 256);
    const auto expected = render (reference, 100, 256);

    for (size_t workers : { size_t (0), size_t (3) })
    {
        for (bool pool : { false, true })
        {
            CAPTURE (workers);
            CAPTURE (pool);
            LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::semHybridLightweight));
            player.setNumThreads (workers);
            player.setUseBufferPool (pool);
            player.setNode (makeBusyGraph (sequence), 44100.0, 256);
            const auto actual = render (player, 100, 256);
            CHECK (actual == expected);
        }
    }
}

TEST_CASE ("lock-free player adds into the destination and respects its channel count")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::cv));
    player.setNumThreads (2);
    player.setNode (std::make_unique<ConstantSource> (0.5f, 2), 44100.0, 64);

    for (uint32_t channels : { 1u, 3u })
    {
        vrik::buffer::AllocatedBuffer buffer ({ channels, 64 });

        for (uint32_t c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getChannel (c), 1.0f, 64);

        MidiMessageArray midi;
        CHECK (player.process ({ 64, { 0, 64 }, buffer.getView(), midi }) == -1);
        CHECK (buffer.getChannel (0)[63] == 1.5f);

        if (channels == 3)
            CHECK (buffer.getChannel (2)[0] == 1.0f);
    }
}

TEST_CASE ("lock-free player buffer pool sizes")
{
    struct Case { size_t numNodes; size_t expectedCapacity; size_t expectedBuffers; };
    const Case cases[] = { { 10, 16, 10 }, { 1, 1, 1 } };

    for (const auto& c : cases)
    {
        CAPTURE (c.numNodes);
        LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::cv));
        player.setNumThreads (3);
        player.setUseBufferPool (true);

        std::unique_ptr<Node> root;

        if (c.numNodes == 1)
        {
            root = std::make_unique<ConstantSource> (1.0f, 2);
        }
        else
        {
            std::vector<std::unique_ptr<Node>> inputs;

            for (size_t i = 0; i + 1 < c.numNodes; ++i)
                inputs.push_back (std::make_unique<ConstantSource> (1.0f, 2));

            root = std::make_unique<BasicSummingNode> (std::move (inputs));
        }

        player.setNode (std::move (root), 44100.0, 128);
        auto* pool = player.getPreparedBufferPool();
        REQUIRE (pool != nullptr);
        CHECK (pool->getCapacity() == c.expectedCapacity);
        CHECK (pool->countBuffers() == c.expectedBuffers);
        CHECK (pool->countAllocatedBytes() == c.expectedBuffers * vrik::buffer::getAllocationBytes<float> ({ 2, 128 }));
    }
}

TEST_CASE ("lock-free player: setNode twice before a block swaps in only the second graph")
{
    std::atomic<int> destroyed { 0 };
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::rt));
    player.setNumThreads (1);
    player.setNode (std::make_unique<WatchedNode> (destroyed), 44100.0, 64);
    player.setNode (std::make_unique<ConstantSource> (0.25f), 44100.0, 64);
    CHECK (destroyed.load() == 1);

    const auto out = render (player, 1, 64);
    CHECK (out[10] == 0.25f);
}

TEST_CASE ("lock-free player: prepareToPlay with unchanged settings keeps node state; new settings re-prepare")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::rt));
    player.setNumThreads (0);
    player.setNode (std::make_unique<SinNode> (1000.0f), 44100.0, 64);
    const auto first = render (player, 1, 64);
    player.prepareToPlay (44100.0, 64);
    const auto continued = render (player, 1, 64);
    CHECK (continued[0] != first[0]);       // the phase continued

    player.prepareToPlay (48000.0, 64);
    CHECK (player.getSampleRate() == 48000.0);
    const auto restarted = render (player, 1, 64);
    CHECK (restarted[0] == first[0]);       // prepared again from phase 0
}

TEST_CASE ("lock-free player: a block that meets a busy player clears the caller's buffers")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::rt));
    player.setNumThreads (2);
    player.setNode (std::make_unique<ConstantSource> (0.5f), 44100.0, 64);

    // Changing the thread count stops and restarts the workers while holding
    // the player's thread lock; blocks processed meanwhile are skipped.
    std::atomic<bool> done { false };
    std::thread control ([&]
    {
        for (int i = 0; i < 20; ++i)
            player.setNumThreads (2 + (size_t) (i % 2));

        done = true;
    });

    vrik::buffer::AllocatedBuffer buffer ({ 1, 64 });
    MidiMessageArray midi;
    int processed = 0, skipped = 0, other = 0;

    while (! done.load())
    {
        juce::FloatVectorOperations::fill (buffer.getChannel (0), 1.0f, 64);
        midi.addMidiMessage (juce::MidiMessage::noteOn (1, 60, 1.0f), 0);
        player.process ({ 64, { 0, 64 }, buffer.getView(), midi });

        const auto v = buffer.getChannel (0)[0];

        if (v == 1.5f)
            ++processed;
        else if (v == 0.0f && midi.isEmpty() && buffer.getChannel (0)[63] == 0.0f)
            ++skipped;
        else
            ++other;

        midi.clear();
    }

    control.join();
    CHECK (other == 0);
    CHECK (skipped > 0);
    CHECK (processed > 0);
}

TEST_CASE ("lock-free player: the audio thread keeps playing while a new graph is being prepared")
{
    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::semHybridLightweight));
    player.setNumThreads (2);
    player.setNode (std::make_unique<ConstantSource> (0.5f), 44100.0, 64);

    std::promise<void> started, release;
    auto releaseFuture = release.get_future().share();

    auto preparation = std::async (std::launch::async, [&]
    {
        player.setNode (std::make_unique<SlowToPrepareNode> (started, releaseFuture), 44100.0, 64);
    });

    started.get_future().wait();

    // The message thread is stuck inside preparation: every block still plays the old graph.
    for (int i = 0; i < 50; ++i)
        CHECK (render (player, 1, 64)[0] == 0.5f);

    release.set_value();
    preparation.wait();
    CHECK (render (player, 1, 64)[0] == 2.0f);
}

TEST_CASE ("players allocate nothing per block once prepared and warmed up")
{
    const auto sequence = makeDenseSequence();
    constexpr int blockSize = 128;

    auto countAllocations = [] (auto& player)
    {
        vrik::buffer::AllocatedBuffer buffer ({ 2, blockSize });
        MidiMessageArray midi;
        midi.reserve (256);

        auto runBlocks = [&] (juce::int64 first, int count)
        {
            for (int b = 0; b < count; ++b)
            {
                midi.clear();
                const auto start = (first + b) * blockSize;
                player.process ({ blockSize, { start, start + blockSize }, buffer.getView(), midi });
            }
        };

        runBlocks (0, 400);     // warm up: MIDI arrays reach their working size

        quorvalen::graph::testing::ScopedAllocationCounter counter;
        runBlocks (400, 1000);
        return counter.getCount();
    };

    SUBCASE ("single-threaded player")
    {
        NodePlayer player (makeBusyGraph (sequence));
        player.prepareToPlay (44100.0, blockSize);
        CHECK (countAllocations (player) == 0);
    }

    for (auto strategy : { ThreadPoolStrategy::cv, ThreadPoolStrategy::rt, ThreadPoolStrategy::semHybridLightweight })
    {
        for (bool pool : { false, true })
        {
            CAPTURE (getThreadPoolName (strategy));
            CAPTURE (pool);
            LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (strategy));
            player.setNumThreads (3);
            player.setUseBufferPool (pool);
            player.setNode (makeBusyGraph (sequence), 44100.0, blockSize);
            CHECK (countAllocations (player) == 0);
        }
    }
}

TEST_CASE ("lock-free player: replacing a graph with an identical one keeps the delay line")
{
    static constexpr int blockSize = 64, delay = 200;

    /** A constant source with an identity (or none), so latency nodes over it can take over state. */
    class Source final : public Node
    {
    public:
        explicit Source (size_t h) : hash (h) {}
        NodeTraits getTraits() const override   { return { true, false, 1, 0, hash }; }
        bool inputsReady() override             { return true; }
    protected:
        void process (BlockContext& bc) override { juce::FloatVectorOperations::fill (bc.audio.getChannel (0), 1.0f, (int) bc.numFrames); }
    private:
        size_t hash;
    };

    auto makeGraph = [] (size_t hash) { return std::make_unique<LatencyNode> (std::unique_ptr<Node> (std::make_unique<Source> (hash)), delay); };

    for (size_t hash : { size_t (1234), size_t (0) })
    {
        CAPTURE (hash);
        LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::rt));
        player.setNumThreads (2);
        player.setNode (makeGraph (hash), 44100.0, blockSize);
        const auto before = render (player, 10, blockSize);
        CHECK (before[delay - 1] == 0.0f);
        CHECK (before[delay] == 1.0f);

        player.setNode (makeGraph (hash), 44100.0, blockSize);
        const auto after = render (player, 10, blockSize, 10 * blockSize);

        if (hash != 0)
        {
            // The same identity takes over the delay line: no second gap.
            CHECK (std::all_of (after.begin(), after.end(), [] (float s) { return s == 1.0f; }));
        }
        else
        {
            // No identity: the new delay line starts with its own silence.
            CHECK (after[delay - 1] == 0.0f);
            CHECK (after[delay] == 1.0f);
        }
    }
}

TEST_CASE ("lock-free player with one node runs it serially, and the empty creator is refused")
{
    CHECK_THROWS_AS (LockFreeMultiThreadedNodePlayer (LockFreeMultiThreadedNodePlayer::ThreadPoolCreator()), std::bad_function_call);

    LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::sem));
    player.setNumThreads (4);
    player.setNode (std::make_unique<ConstantSource> (0.75f), 44100.0, 32);
    CHECK (render (player, 3, 32)[95] == 0.75f);
    CHECK (player.getRootNode() != nullptr);

    player.setNode (nullptr, 44100.0, 32);
    CHECK (player.getRootNode() == nullptr);
    CHECK (render (player, 1, 32)[0] == 0.0f);
}

//==============================================================================
namespace
{
    /** Adds 1 to the sum of its inputs (a node listed twice counts twice) and counts its runs. */
    class CountingMixNode final : public Node
    {
    public:
        explicit CountingMixNode (std::vector<Node*> in) : inputs (std::move (in)) {}

        std::vector<Node*> getInputs() override     { return inputs; }
        NodeTraits getTraits() const override       { return { true, false, 1, 0, 0 }; }

        bool inputsReady() override
        {
            return std::all_of (inputs.begin(), inputs.end(), [] (Node* n) { return n->isProcessed(); });
        }

        std::atomic<int> runs { 0 };

    protected:
        void process (BlockContext& bc) override
        {
            ++runs;
            auto* out = bc.audio.getChannel (0);
            juce::FloatVectorOperations::fill (out, 1.0f, (int) bc.numFrames);

            for (auto* input : inputs)
                juce::FloatVectorOperations::add (out, input->getOutput().audio.getChannel (0), (int) bc.numFrames);
        }

    private:
        std::vector<Node*> inputs;
    };

    /** The root: owns every node of the graph and mixes the ones it lists. */
    class OwningRootNode final : public Node
    {
    public:
        OwningRootNode (std::vector<std::unique_ptr<CountingMixNode>> all, std::vector<Node*> in)
            : owned (std::move (all)), mix (std::move (in)) {}

        std::vector<Node*> getInputs() override     { return mix.getInputs(); }
        NodeTraits getTraits() const override       { return { true, false, 1, 0, 0 }; }
        bool inputsReady() override                 { return mix.inputsReady(); }

        std::vector<std::unique_ptr<CountingMixNode>> owned;

    protected:
        void process (BlockContext& bc) override
        {
            juce::FloatVectorOperations::clear (bc.audio.getChannel (0), (int) bc.numFrames);

            for (auto* input : mix.getInputs())
                juce::FloatVectorOperations::add (bc.audio.getChannel (0), input->getOutput().audio.getChannel (0), (int) bc.numFrames);
        }

    private:
        CountingMixNode mix;
    };

    /**
        Shared inputs and repeated listings: a source read by three nodes, a
        node that lists the same input twice, a diamond, and a chain, so that
        consumers become ready on different threads and some through the queue.
        Every node's value is known: 1 plus the sum of what it lists.
    */
    std::unique_ptr<OwningRootNode> makeSharedInputGraph()
    {
        std::vector<std::unique_ptr<CountingMixNode>> all;
        auto add = [&] (std::vector<Node*> in) { all.push_back (std::make_unique<CountingMixNode> (std::move (in))); return all.back().get(); };

        auto* a = add ({});                 // 1
        auto* b = add ({});                 // 1
        auto* twice = add ({ a, a });       // 3
        auto* left = add ({ a });           // 2
        auto* right = add ({ a, b });       // 3
        auto* diamond = add ({ left, right, twice });   // 9
        auto* c1 = add ({ diamond });       // 10
        auto* c2 = add ({ c1 });            // 11

        return std::make_unique<OwningRootNode> (std::move (all), std::vector<Node*> { c2, twice, b, b });   // 11 + 3 + 1 + 1
    }
}

TEST_CASE ("lock-free player runs every node once per block when inputs are shared or listed twice")
{
    constexpr int numBlocks = 200;

    for (size_t workers : { size_t (0), size_t (1), size_t (4) })
    {
        for (bool pool : { false, true })
        {
            CAPTURE (workers);
            CAPTURE (pool);
            auto root = makeSharedInputGraph();
            auto* rootPtr = root.get();

            LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (ThreadPoolStrategy::semHybridLightweight));
            player.setNumThreads (workers);
            player.setUseBufferPool (pool);
            player.setNode (std::move (root), 44100.0, 64);

            const auto out = render (player, numBlocks, 64);
            CHECK (std::all_of (out.begin(), out.end(), [] (float v) { return v == 16.0f; }));

            for (auto& node : rootPtr->owned)
                CHECK (node->runs.load() == numBlocks);
        }
    }
}
