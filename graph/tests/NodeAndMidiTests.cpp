#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SendReturnNodes.h"
#include "graph/nodes/SummingNode.h"
#include "graph/players/AudioBufferPool.h"
#include "graph/players/NodePlayer.h"
#include "graph/testing/TestNodes.h"
#include "graph/utilities/PerformanceMeasurement.h"

#include <doctest/doctest.h>

using namespace quorvalen::graph;

namespace
{
    /** A source that writes a constant value and emits the given MIDI every block. */
    class ConstantNode final : public Node
    {
    public:
        ConstantNode (float v, int channels = 1, std::vector<juce::MidiMessage> messages = {})
            : value (v), numChannels (channels), midi (std::move (messages)) {}

        NodeTraits getTraits() const override   { return { true, ! midi.empty(), numChannels, 0, 0 }; }
        bool inputsReady() override             { return true; }

        int processCount = 0;
        bool midiWasEmptyAtProcess = true;
        float firstSampleAtProcess = 0;

    protected:
        void process (BlockContext& bc) override
        {
            ++processCount;
            midiWasEmptyAtProcess = bc.midi.isEmpty();
            firstSampleAtProcess = bc.audio.getNumChannels() > 0 ? bc.audio.getChannel (0)[0] : 0.0f;

            for (uint32_t c = 0; c < bc.audio.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (bc.audio.getChannel (c), value, (int) bc.numFrames);

            for (const auto& m : midi)
                bc.midi.addMidiMessage (m, 0);
        }

    private:
        float value;
        int numChannels;
        std::vector<juce::MidiMessage> midi;
    };

    /** A node with a fixed latency and an identity, for latency compensation. */
    class LatentNode final : public Node
    {
    public:
        LatentNode (int latency, size_t hash) : latencySamples (latency), identityHash (hash) {}
        NodeTraits getTraits() const override   { return { true, false, 1, latencySamples, identityHash }; }
        bool inputsReady() override             { return true; }

    protected:
        void process (BlockContext&) override {}

    private:
        int latencySamples;
        size_t identityHash;
    };

    /** Prepares a graph and runs blocks on the calling thread, for tests that inspect nodes. */
    struct PreparedTestGraph
    {
        explicit PreparedTestGraph (std::unique_ptr<Node> root, double sampleRate = 44100.0, int blockSize = 64,
                                    AudioBufferPool* pool = nullptr)
        {
            std::function<NodeBuffer (vrik::buffer::Size)> allocate;
            std::function<void (NodeBuffer&&)> giveBack;

            if (pool != nullptr)
            {
                allocate = [pool] (vrik::buffer::Size s) { NodeBuffer nb; nb.storage = pool->acquire (s); nb.audioView = { nb.storage.getView().channels, 0, s }; return nb; };
                giveBack = [pool] (NodeBuffer&& nb) { pool->release (std::move (nb.storage)); };
            }

            graph = graph_preparation::prepareGraph (std::move (root), nullptr, sampleRate, blockSize, allocate, giveBack, false, false);
        }

        void runBlock (uint32_t numFrames, SampleRange range)
        {
            for (auto* n : graph->nodesInPlayOrder)
                n->resetForBlock (range);

            for (auto* n : graph->nodesInPlayOrder)
                n->runBlock (numFrames, range);
        }

        std::unique_ptr<NodeGraph> graph;
    };

    juce::MidiMessage noteOnAt (int note, double t)     { auto m = juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); m.setTimeStamp (t); return m; }
    juce::MidiMessage noteOffAt (int note, double t)    { auto m = juce::MidiMessage::noteOff (1, note); m.setTimeStamp (t); return m; }
}

//==============================================================================
TEST_CASE ("MidiMessageArray grows by half plus eight, keeps order and capacity")
{
    MidiMessageArray a;
    a.addMidiMessage (noteOnAt (60, 0.0), 1);
    CHECK (a.capacity() == 8);      // needed 1: (1 + 0) / 8 * 8 + 8

    for (int i = 1; i < 9; ++i)
        a.addMidiMessage (noteOnAt (60 + i, i * 0.001), 1);

    CHECK (a.capacity() == 16);     // needed 9: (9 + 4) / 8 * 8 + 8
    CHECK (a.size() == 9);

    a.isAllNotesOff = true;
    a.clear();
    CHECK (a.isEmpty());
    CHECK_FALSE (a.isAllNotesOff);
    CHECK (a.capacity() == 16);

    MidiMessageArray b, c;
    b.addMidiMessage (noteOnAt (1, 0.1), 7);
    b.addMidiMessage (noteOffAt (1, 0.2), 7);
    c.addMidiMessage (noteOnAt (2, 0.0), 3);
    c.isAllNotesOff = true;

    c.mergeFromWithOffset (b, 0.5);
    REQUIRE (c.size() == 3);
    CHECK (c.isAllNotesOff);
    CHECK (c[1].getTimeStamp() == doctest::Approx (0.6));
    CHECK (c[2].getTimeStamp() == doctest::Approx (0.7));
    CHECK (c[1].sourceID == 7);

    MidiMessageArray empty;
    const auto capacityBefore = c.capacity();
    c.mergeFrom (empty);
    CHECK (c.size() == 3);
    CHECK (c.capacity() == capacityBefore);

    b.swapWith (c);
    CHECK (b.size() == 3);
    CHECK (b.isAllNotesOff);
    CHECK (c.size() == 2);
    CHECK_FALSE (c.isAllNotesOff);
}

TEST_CASE ("MidiMessageArray sort puts note-offs first at equal times and keeps equal events in order")
{
    MidiMessageArray a;
    a.addMidiMessage (noteOnAt (60, 0.5), 1);
    a.addMidiMessage (noteOnAt (61, 0.1), 1);
    a.addMidiMessage (noteOffAt (62, 0.5), 2);
    a.addMidiMessage (juce::MidiMessage::noteOn (1, 63, (juce::uint8) 0).withTimeStamp (0.5), 2);   // velocity 0: a note-off
    a.addMidiMessage (juce::MidiMessage::controllerEvent (1, 7, 1).withTimeStamp (0.5), 3);
    a.addMidiMessage (juce::MidiMessage::controllerEvent (1, 7, 2).withTimeStamp (0.5), 3);
    a.sortByTimestamp();

    const int expectedNotes[] = { 61, 62, 63, 60, -1, -2 };

    for (int i = 0; i < a.size(); ++i)
    {
        const auto& m = a[i].message;
        CAPTURE (i);

        if (expectedNotes[i] > 0)
            CHECK (m.getNoteNumber() == expectedNotes[i]);
        else
            CHECK (m.getControllerValue() == -expectedNotes[i]);
    }
}

//==============================================================================
TEST_CASE ("node output uses: a pooled buffer goes back only after the node and every consumer ran")
{
    AudioBufferPool pool (4);
    pool.reserve (2, { 1, 64 });

    SUBCASE ("one node")
    {
        PreparedTestGraph g (std::make_unique<ConstantNode> (0.5f), 44100.0, 64, &pool);
        auto& node = *g.graph->rootNode;
        node.resetForBlock ({ 0, 64 });
        CHECK (node.getOutputUses() == 1);
        CHECK (pool.countBuffers() == 2);
        node.runBlock (64, { 0, 64 });
        CHECK (node.getOutputUses() == 0);
        CHECK (pool.countBuffers() == 2);
    }

    SUBCASE ("a node with two consumers")
    {
        auto shared = std::make_shared<ConstantNode> (0.5f);
        auto connected = std::make_unique<ConnectedNode>();
        connected->addAudioConnection (shared, { 0, 0 });
        auto forward = std::make_unique<ForwardingNode> (shared.get(), 1);
        auto* fw = forward.get();
        auto* cn = connected.get();
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::move (connected));
        inputs.push_back (std::move (forward));
        PreparedTestGraph g (std::make_unique<BasicSummingNode> (std::move (inputs)), 44100.0, 64, &pool);

        for (auto* n : g.graph->nodesInPlayOrder)
            n->resetForBlock ({ 0, 64 });

        // Each node takes one pooled buffer when it runs; the shared node's
        // buffer comes back only when its last consumer has run.
        CHECK (shared->getOutputUses() == 3);
        shared->runBlock (64, { 0, 64 });
        CHECK (shared->getOutputUses() == 2);
        CHECK (pool.countBuffers() == 1);
        cn->runBlock (64, { 0, 64 });
        CHECK (shared->getOutputUses() == 1);
        CHECK (pool.countBuffers() == 0);
        pool.release (vrik::buffer::AllocatedBuffer ({ 1, 64 }));
        fw->runBlock (64, { 0, 64 });
        CHECK (shared->getOutputUses() == 0);
        CHECK (pool.countBuffers() == 1);
    }
}

TEST_CASE ("own buffers are cleared before process and shorter blocks get views of their length")
{
    auto node = std::make_unique<ConstantNode> (0.25f, 2, std::vector { juce::MidiMessage::noteOn (1, 60, 1.0f) });
    auto* n = node.get();
    PreparedTestGraph g (std::move (node), 44100.0, 64);

    g.runBlock (64, { 0, 64 });
    g.runBlock (10, { 64, 74 });
    CHECK (n->firstSampleAtProcess == 0.0f);
    CHECK (n->midiWasEmptyAtProcess);
    CHECK (n->getFramesProcessed() == 10);
    CHECK (n->getOutput().audio.getNumFrames() == 10);
    CHECK (n->getOutput().midi.size() == 1);
}

TEST_CASE ("library conversions and hash combination")
{
    CHECK (combineHash (size_t (0), 0) == 0x9E3779B9u);
    CHECK (combineHash (size_t (1), -1) == (size_t) (1ull ^ (0xFFFFFFFFFFFFFFFFull + 0x9E3779B9ull + 65537ull)));

    const std::pair<double, juce::int64> table[] = { { 0.4, 0 }, { 0.5, 1 }, { -0.7, 0 }, { 44100.0, 44100 }, { 1.49, 1 } };

    for (const auto& [samples, expected] : table)
        CHECK (secondsToSample (samples / 44100.0, 44100.0) == expected);

    CHECK (sampleToSeconds (22050, 44100.0) == 0.5);
}

//==============================================================================
TEST_CASE ("summing node: latency compensation, flattening and precision")
{
    SUBCASE ("inputs of latency 0, 10 and 0 are aligned, the delayed ones summed last")
    {
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::make_unique<LatentNode> (0, 11));
        inputs.push_back (std::make_unique<LatentNode> (10, 22));
        inputs.push_back (std::make_unique<LatentNode> (0, 33));
        auto* a = inputs[0].get(); auto* b = inputs[1].get(); auto* c = inputs[2].get();
        auto sum = std::make_unique<SummingNode> (std::move (inputs));
        auto* s = sum.get();
        PreparedTestGraph g (std::move (sum));

        const auto in = s->getInputs();
        REQUIRE (in.size() == 3);
        CHECK (in[0] == b);
        CHECK (in[1]->getInputs() == std::vector<Node*> { a });
        CHECK (in[2]->getInputs() == std::vector<Node*> { c });

        for (auto* n : in)
            CHECK (n->getTraits().latencySamples == 10);

        CHECK (s->getTraits().latencySamples == 10);
    }

    SUBCASE ("a nested summing node is flattened into its owner")
    {
        std::vector<std::unique_ptr<Node>> inner;
        inner.push_back (std::make_unique<ConstantNode> (0.1f));
        inner.push_back (std::make_unique<ConstantNode> (0.2f));
        std::vector<std::unique_ptr<Node>> outer;
        outer.push_back (std::make_unique<ConstantNode> (0.3f));
        outer.push_back (std::make_unique<SummingNode> (std::move (inner)));
        SummingNode sum (std::move (outer));

        auto nodes = listNodes (sum, ListingOrder::inputsFirst);
        std::unordered_map<size_t, std::any> cache;
        RewritePass pass { sum, nodes, cache, false };
        CHECK (sum.rewrite (pass) == RewriteResult::restartPass);
        CHECK (sum.getInputs().size() == 3);
        CHECK (sum.rewrite (pass) == RewriteResult::unchanged);
    }

    SUBCASE ("no inputs: silence, no channels, no identity")
    {
        SummingNode sum ({});
        const auto t = sum.getTraits();
        CHECK (t.channelCount == 0);
        CHECK (t.latencySamples == 0);
        CHECK (t.identityHash == 0);
    }

    SUBCASE ("double precision sums as single precision does and is dropped for one input")
    {
        for (int numInputs : { 1, 3 })
        {
            std::vector<std::unique_ptr<Node>> inputs;

            for (int i = 0; i < numInputs; ++i)
                inputs.push_back (std::make_unique<ConstantNode> (0.25f, 2));

            auto sum = std::make_unique<SummingNode> (std::move (inputs));
            sum->setDoublePrecision (true);
            auto* s = sum.get();
            PreparedTestGraph g (std::move (sum));
            CHECK (s->isUsingDoublePrecision() == (numInputs > 1));
            g.runBlock (32, { 0, 32 });
            const auto out = s->getOutput().audio;
            CHECK (out.getChannel (1)[31] == doctest::Approx (0.25 * numInputs));
        }
    }

    SUBCASE ("a note-off and a note-on at one time from two inputs: the note-off comes first")
    {
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::make_unique<ConstantNode> (0.0f, 1, std::vector { juce::MidiMessage::noteOn (1, 60, 1.0f), juce::MidiMessage::noteOff (1, 61) }));
        inputs.push_back (std::make_unique<ConstantNode> (0.0f, 1, std::vector { juce::MidiMessage::noteOn (1, 61, 1.0f), juce::MidiMessage::noteOff (1, 60) }));
        auto sum = std::make_unique<SummingNode> (std::move (inputs));
        auto* s = sum.get();
        PreparedTestGraph g (std::move (sum));
        g.runBlock (32, { 0, 32 });

        const auto& midi = s->getOutput().midi;
        REQUIRE (midi.size() == 4);
        CHECK (midi[0].message.isNoteOff());
        CHECK (midi[0].message.getNoteNumber() == 61);
        CHECK (midi[1].message.isNoteOff());
        CHECK (midi[1].message.getNoteNumber() == 60);
        CHECK (midi[2].message.getNoteNumber() == 60);
        CHECK (midi[3].message.getNoteNumber() == 61);
    }
}

TEST_CASE ("latency node delays audio and MIDI by its length")
{
    auto midiSource = std::make_unique<ConstantNode> (1.0f, 1, std::vector { juce::MidiMessage::noteOn (1, 60, 1.0f) });
    auto latency = std::make_unique<LatencyNode> (std::unique_ptr<Node> (std::move (midiSource)), 100);
    auto* l = latency.get();
    PreparedTestGraph g (std::move (latency), 1000.0, 64);

    // Block 0: frames 0-63 silent. Block 1: frames 64-99 silent, then the signal.
    g.runBlock (64, { 0, 64 });
    CHECK (l->getOutput().audio.getChannel (0)[63] == 0.0f);
    CHECK (l->getOutput().midi.isEmpty());

    g.runBlock (64, { 64, 128 });
    CHECK (l->getOutput().audio.getChannel (0)[35] == 0.0f);
    CHECK (l->getOutput().audio.getChannel (0)[36] == 1.0f);
    REQUIRE (l->getOutput().midi.size() == 1);
    CHECK (l->getOutput().midi[0].getTimeStamp() == doctest::Approx (0.036));
}

//==============================================================================
TEST_CASE ("send and return: gains, bus numbers and MIDI hand-over")
{
    SUBCASE ("sends with gains 0.5 and 0.25 sum at the return; another bus does not reach it")
    {
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::make_unique<SendNode> (std::make_unique<ConstantNode> (1.0f), 1, [] { return 0.5f; }));
        inputs.push_back (std::make_unique<SendNode> (std::make_unique<ConstantNode> (1.0f), 1, [] { return 0.25f; }));
        inputs.push_back (std::make_unique<SendNode> (std::make_unique<ConstantNode> (1.0f), 2));
        auto ret = std::make_unique<ReturnNode> (nullptr, 1);
        auto* r = ret.get();
        inputs.push_back (std::move (ret));
        PreparedTestGraph g (std::make_unique<BasicSummingNode> (std::move (inputs)));
        g.runBlock (16, { 0, 16 });
        CHECK (r->getOutput().audio.getChannel (0)[15] == doctest::Approx (0.75f));
    }

    SUBCASE ("one send without gain and no own input becomes a forwarding node")
    {
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::make_unique<SendNode> (std::make_unique<ConstantNode> (0.5f), 3));
        auto ret = std::make_unique<ReturnNode> (nullptr, 3);
        auto* r = ret.get();
        inputs.push_back (std::move (ret));
        PreparedTestGraph g (std::make_unique<BasicSummingNode> (std::move (inputs)));
        REQUIRE (r->getInputs().size() == 1);
        CHECK (dynamic_cast<ForwardingNode*> (r->getInputs().front()) != nullptr);
    }

    SUBCASE ("a send with one consumer takes its input's MIDI by exchange, with two it copies")
    {
        const std::vector midi { juce::MidiMessage::noteOn (1, 60, 1.0f) };

        auto source = std::make_unique<ConstantNode> (0.0f, 1, midi);
        auto* src = source.get();
        auto send = std::make_unique<SendNode> (std::move (source), 1);
        auto* s = send.get();
        PreparedTestGraph g (std::move (send));
        g.runBlock (16, { 0, 16 });
        CHECK (s->getOutput().midi.size() == 1);
        CHECK (src->getOutput().midi.isEmpty());

        auto shared = std::make_shared<ConstantNode> (0.0f, 1, midi);
        auto connected = std::make_unique<ConnectedNode>();
        connected->addMidiConnection (shared);
        auto send2 = std::make_unique<SendNode> (std::make_unique<ForwardingNode> (shared.get(), 5), 1);
        std::vector<std::unique_ptr<Node>> inputs;
        inputs.push_back (std::move (connected));
        inputs.push_back (std::move (send2));
        PreparedTestGraph g2 (std::make_unique<BasicSummingNode> (std::move (inputs)));
        g2.runBlock (16, { 0, 16 });
        CHECK (shared->getOutput().midi.size() == 1);
    }

    SUBCASE ("gain node: 1.0 leaves audio identical, a change to 0 zeroes, a change within tolerance keeps the old gain")
    {
        float gain = 1.0f;
        auto node = std::make_unique<GainNode> (std::make_unique<ConstantNode> (0.3f), [&gain] { return gain; }, 0);
        auto* n = node.get();
        PreparedTestGraph g (std::move (node));

        g.runBlock (8, { 0, 8 });
        CHECK (n->getOutput().audio.getChannel (0)[0] == 0.3f);

        gain = 0.5f;
        g.runBlock (8, { 8, 16 });
        CHECK (n->getOutput().audio.getChannel (0)[0] == doctest::Approx (0.15f));

        gain = std::nextafter (0.5f, 1.0f);
        g.runBlock (8, { 16, 24 });
        CHECK (n->getOutput().audio.getChannel (0)[0] == 0.3f * 0.5f);

        gain = 0.0f;
        g.runBlock (8, { 24, 32 });
        CHECK (n->getOutput().audio.getChannel (0)[0] == 0.0f);
    }

    CHECK_THROWS_AS (GainNode (std::make_unique<ConstantNode> (0.3f), std::function<float()>(), 0), std::bad_function_call);
}

//==============================================================================
TEST_CASE ("routing nodes refuse channels outside 0 to 63 and report their traits")
{
    SUBCASE ("channel remapping")
    {
        const std::vector<ChannelRoute> bad[] = { { { 0, 64 } }, { { -1, 0 } }, { { 64, 0 } }, { { 0, 0 }, { 0, -5 } } };

        for (const auto& map : bad)
            CHECK_THROWS_AS (makeChannelRemappingNode (std::make_unique<SinNode> (220.0f), map, false), std::invalid_argument);

        auto ok = makeChannelRemappingNode (std::make_unique<SinNode> (220.0f), { { 0, 63 } }, false);
        CHECK (ok->getTraits().channelCount == 64);

        auto empty = makeChannelRemappingNode (std::make_unique<SinNode> (220.0f), {}, false);
        CHECK_FALSE (empty->getTraits().producesAudio);
        CHECK (empty->getTraits().channelCount == 0);
    }

    SUBCASE ("connected node")
    {
        ConnectedNode connected;
        auto sine = std::make_shared<SinNode> (220.0f);
        CHECK_FALSE (connected.addAudioConnection (sine, { 0, 64 }));
        CHECK_FALSE (connected.addAudioConnection (sine, { -1, 0 }));
        CHECK (connected.addAudioConnection (sine, { 0, 0 }));
        CHECK_FALSE (connected.addAudioConnection (sine, { 0, 0 }));

        ConnectedNode midiOnly;
        midiOnly.addMidiConnection (std::make_shared<SinNode> (220.0f));
        CHECK (midiOnly.getTraits().channelCount == 0);
        CHECK (midiOnly.getTraits().producesMidi);
    }

    SUBCASE ("silent, sink and forwarding nodes")
    {
        SilentNode silent (2);
        const auto t = silent.getTraits();
        CHECK (t.producesAudio);
        CHECK (t.channelCount == 2);
        CHECK (t.identityHash == 0);

        auto sine = std::make_shared<SinNode> (220.0f, 1, 5);
        ForwardingNode a (sine), b (sine);
        CHECK (a.getTraits().identityHash != b.getTraits().identityHash);

        auto source = std::make_unique<ConstantNode> (1.0f);
        auto* src = source.get();
        auto sink = std::make_unique<SinkNode> (std::move (source));
        auto* sk = sink.get();
        PreparedTestGraph g (std::move (sink));
        g.runBlock (16, { 0, 16 });
        g.runBlock (16, { 16, 32 });
        CHECK (src->processCount == 2);
        CHECK (sk->getOutput().audio.getChannel (0)[3] == 0.0f);
    }
}

//==============================================================================
TEST_CASE ("performance measurement statistics and report")
{
    PerformanceMeasurement pm ("label", 3, false);

    for (int i = 0; i < 2; ++i)
    {
        pm.start();
        CHECK_FALSE (pm.stop());
    }

    const auto s = pm.getStatistics();
    CHECK (s.numRuns == 2);
    CHECK (s.minSeconds <= s.meanSeconds);
    CHECK (s.meanSeconds <= s.maxSeconds);
    CHECK (s.totalSeconds == doctest::Approx (s.meanSeconds * 2));

    pm.start();
    CHECK (pm.stop());
    CHECK (pm.getStatistics().numRuns == 0);

    PerformanceMeasurement::Statistics fixed;
    fixed.numRuns = 2;
    fixed.meanSeconds = 0.005;
    fixed.minSeconds = 0.004;
    fixed.maxSeconds = 0.02;
    fixed.totalSeconds = 0.01;
    fixed.minCycles = 1;
    fixed.maxCycles = 3;
    fixed.totalCycles = 4;
    fixed.meanCycles = 2;
    CHECK (fixed.toString ("x") == "Performance count for \"x\" over 2 run(s)\n"
                                   "\t Seconds: Mean = 5000 us, min = 4000 us, max = 20 ms, SD = 0 us, total = 10 ms\n"
                                   "\t Cycles: Mean = 2.000000, min = 1, max = 3, SD = 0.000000, total = 4\n");
}
