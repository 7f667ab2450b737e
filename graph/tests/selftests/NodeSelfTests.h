#pragma once

#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SendReturnNodes.h"
#include "graph/nodes/SummingNode.h"
#include "graph/testing/GraphTestUtilities.h"
#include "graph/testing/TestNodes.h"

namespace quorvalen::graph
{

/**
    Renders small graphs of test and utility nodes through a player and checks
    the rendered audio and MIDI, for every test set-up.
*/
class NodeTests : public juce::UnitTest
{
public:
    NodeTests()
        : NodeTests ("Node", "quorvalen_graph", test_utilities::makeSingleThreadedPlayerFactory()) {}

    /** The same tests through another player (the multi-threaded one with a given pool). */
    NodeTests (const juce::String& name, const juce::String& category, test_utilities::PlayerFactory factory,
               std::function<bool (const test_utilities::TestSetup&)> setupFilter = {})
        : juce::UnitTest (name, category), playerFactory (std::move (factory)), filter (std::move (setupFilter)) {}

    void runTest() override
    {
        for (auto ts : test_utilities::getTestSetups (*this))
        {
            if (filter && ! filter (ts))
                continue;

            logMessage (test_utilities::getDescription (ts));
            runSinTests (ts);
            runSinCancellingTests (ts);
            runSinOctaveTests (ts);
            runSendReturnTests (ts);
            runLatencyTests (ts);
            runMidiTests (ts);
            runStereoTests (ts);
            runRebuildTests (ts);
            runCycleTests (ts);
        }
    }

private:
    test_utilities::PlayerFactory playerFactory;
    std::function<bool (const test_utilities::TestSetup&)> filter;

    using NodePtr = std::unique_ptr<Node>;

    template <typename... Nodes>
    static std::vector<NodePtr> list (Nodes&&... nodes)
    {
        std::vector<NodePtr> v;
        (v.push_back (std::forward<Nodes> (nodes)), ...);
        return v;
    }

    static NodePtr sin (float f, int channels = 1, size_t hash = 0)     { return std::make_unique<SinNode> (f, channels, hash); }
    static NodePtr fn (NodePtr n, std::function<float (float)> f)       { return std::make_unique<FunctionNode> (std::move (n), std::move (f)); }
    static NodePtr zero (NodePtr n)                                     { return fn (std::move (n), [] (float) { return 0.0f; }); }
    static NodePtr gain (NodePtr n, float g)                            { return makeGainNode (std::move (n), g); }
    template <typename... Nodes> static NodePtr basicSum (Nodes&&... n) { return std::make_unique<BasicSummingNode> (list (std::forward<Nodes> (n)...)); }
    template <typename... Nodes> static NodePtr sum (Nodes&&... n)      { return std::make_unique<SummingNode> (list (std::forward<Nodes> (n)...)); }
    static NodePtr lat (NodePtr n, int d)                               { return std::make_unique<LatencyNode> (std::move (n), d); }
    static NodePtr send (NodePtr n, int bus)                            { return std::make_unique<SendNode> (std::move (n), bus); }
    static NodePtr ret (NodePtr n, int bus)                             { return std::make_unique<ReturnNode> (std::move (n), bus); }
    static NodePtr map (NodePtr n, std::vector<ChannelRoute> routes)    { return makeChannelRemappingNode (std::move (n), routes, true); }

    std::shared_ptr<test_utilities::TestContext> render (NodePtr root, const test_utilities::TestSetup& ts, int channels)
    {
        return test_utilities::createBasicTestContext (std::move (root), ts, channels, playerFactory);
    }

    void expectChannel (const juce::AudioBuffer<float>& b, int channel, float magnitude, float rms)
    {
        const auto [m, r] = test_utilities::getMagnitudeAndRms (b, channel, 0, b.getNumSamples());
        expectWithinAbsoluteError (m, magnitude, 0.001f);
        expectWithinAbsoluteError (r, rms, 0.001f);
    }

    void expectChannelCount (Node& root, int expected)
    {
        expectEquals (root.getTraits().channelCount, expected);
    }

    //==============================================================================
    void runSinTests (test_utilities::TestSetup ts)
    {
        beginTest ("Sin");
        test_utilities::expectAudioBuffer (*this, render (sin (220), ts, 1)->buffer, 1.0f, 0.707f);
    }

    void runSinCancellingTests (test_utilities::TestSetup ts)
    {
        beginTest ("Sin cancelling");
        auto root = basicSum (sin (220), fn (sin (220), [] (float s) { return -s; }));
        test_utilities::expectAudioBuffer (*this, render (std::move (root), ts, 1)->buffer, 0.0f, 0.0f);
    }

    void runSinOctaveTests (test_utilities::TestSetup ts)
    {
        beginTest ("Sin octave");
        auto root = fn (basicSum (sin (220), sin (440)), [] (float s) { return s * 0.5f; });
        test_utilities::expectAudioBuffer (*this, render (std::move (root), ts, 1)->buffer, 0.885f, 0.5f);
    }

    void runSendReturnTests (test_utilities::TestSetup ts)
    {
        beginTest ("Sin send/return");
        test_utilities::expectAudioBuffer (*this, render (basicSum (zero (send (sin (220), 1)), ret (zero (sin (440)), 1)), ts, 1)->buffer, 1.0f, 0.707f);

        beginTest ("Sin send/return different bus#");
        test_utilities::expectAudioBuffer (*this, render (basicSum (zero (send (sin (220), 1)), ret (zero (sin (440)), 2)), ts, 1)->buffer, 0.0f, 0.0f);

        beginTest ("Sin send/return non-blocking");
        auto root = basicSum (send (fn (sin (220), [] (float s) { return s * 0.25f; }), 1),
                              ret (fn (sin (440), [] (float s) { return s * 0.5f; }), 1));
        test_utilities::expectAudioBuffer (*this, render (std::move (root), ts, 1)->buffer, 0.885f, 0.5f);
    }

    void runLatencyTests (test_utilities::TestSetup ts)
    {
        const auto f = (float) (ts.sampleRate * 0.01);
        const auto P = juce::roundToInt (ts.sampleRate * 0.5 / f);

        beginTest ("Basic latency test cancelling sin");
        test_utilities::expectAudioBufferSplit (*this, render (basicSum (sin (f), lat (sin (f), P)), ts, 1)->buffer,
                                                P, 1.0f, 0.707f, 0.0f, 0.0f);

        beginTest ("Basic latency test doubling sin");
        test_utilities::expectAudioBufferSplit (*this, render (sum (gain (sin (f), 0.5f), lat (gain (sin (f), 0.5f), P)), ts, 1)->buffer,
                                                P, 0.0f, 0.0f, 1.0f, 0.707f);

        beginTest ("Send/return with latency");
        test_utilities::expectAudioBufferSplit (*this, render (sum (gain (send (gain (lat (sin (f), P), 0.5f), 1), 0.0f),
                                                                    ret (gain (sin (f), 0.5f), 1)), ts, 1)->buffer,
                                                P, 0.0f, 0.0f, 1.0f, 0.707f);

        beginTest ("Multiple send/return with latency");
        test_utilities::expectAudioBufferSplit (*this, render (sum (gain (send (gain (lat (sin (f), P), 0.5f), 1), 0.0f),
                                                                    gain (send (gain (lat (sin (f), 2 * P), 0.5f), 1), 0.0f),
                                                                    ret (gain (sin (f), 0.0f), 1)), ts, 1)->buffer,
                                                P, 0.0f, 0.0f, 1.0f, 0.707f);

        beginTest ("Send, send/return with two stage latency");
        test_utilities::expectAudioBufferSplit (*this, render (sum (gain (send (lat (send (gain (lat (sin (f), P), 0.5f), 1), P), 2), 0.0f),
                                                                    ret (std::make_unique<SilentNode> (1), 1),
                                                                    ret (std::make_unique<SilentNode> (1), 2)), ts, 1)->buffer,
                                                P, 0.0f, 0.0f, 1.0f, 0.707f);
    }

    void runMidiTests (test_utilities::TestSetup ts)
    {
        juce::MidiMessageSequence q;
        {
            auto random = ts.random;
            double t = 0.0;

            for (;;)
            {
                const auto note = 1 + random.nextInt (126);
                q.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), t);
                t += 0.1 + 0.5 * random.nextDouble();

                if (t >= 4.5)
                    break;

                q.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), t);
                t += 0.1 + 0.5 * random.nextDouble();

                if (t >= 4.5)
                    break;
            }

            q.updateMatchedPairs();
        }

        auto delayed = q;
        delayed.addTimeToMessages (0.01);

        auto midi = [&q] { return std::make_unique<MidiNode> (q); };

        auto check = [this] (const std::shared_ptr<test_utilities::TestContext>& context, const juce::MidiMessageSequence& expected)
        {
            expectGreaterThan (expected.getNumEvents(), 0);
            test_utilities::expectMidiBuffer (*this, context->midi, expected);
        };

        beginTest ("Basic MIDI");
        check (render (midi(), ts, 1), q);

        beginTest ("Delayed MIDI");
        check (render (lat (midi(), 441), ts, 1), delayed);

        beginTest ("Compensated MIDI");
        check (render (sum (lat (sin (220), 441), midi()), ts, 1), delayed);

        beginTest ("Send/return MIDI");
        check (render (sum (zero (send (midi(), 1)), ret (sin (220), 1)), ts, 1), q);

        beginTest ("Send/return MIDI passthrough");
        check (render (sum (send (midi(), 1), zero (ret (sin (220), 1))), ts, 1), q);
    }

    void runStereoTests (test_utilities::TestSetup ts)
    {
        beginTest ("Stereo sin");
        expectChannel (render (sin (220, 2), ts, 2)->buffer, 0, 1.0f, 0.707f);

        beginTest ("Stereo sin");
        {
            auto root = sum (sin (220), map (sin (220), { { 0, 1 } }));
            expectChannelCount (*root, 2);
            const auto context = render (std::move (root), ts, 2);
            expectChannel (context->buffer, 0, 1.0f, 0.707f);
            expectChannel (context->buffer, 1, 1.0f, 0.707f);
        }

        beginTest ("Stereo sin summed to mono");
        {
            auto root = map (gain (sin (220, 2), 0.5f), { { 0, 0 }, { 1, 0 } });
            expectChannelCount (*root, 1);
            expectChannel (render (std::move (root), ts, 1)->buffer, 0, 1.0f, 0.707f);
        }

        beginTest ("Twin mono sin summed to mono cancelling");
        {
            auto root = map (sum (sin (220), map (fn (sin (220), [] (float s) { return -s; }), { { 0, 1 } })), { { 0, 0 }, { 1, 0 } });
            expectChannelCount (*root, 1);
            expectChannel (render (std::move (root), ts, 1)->buffer, 0, 0.0f, 0.0f);
        }

        beginTest ("Mono sin duplicated to 6 channel");
        {
            auto root = map (sin (220), { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 0, 3 }, { 0, 4 }, { 0, 5 } });
            expectChannelCount (*root, 6);
            expectChannel (render (std::move (root), ts, 6)->buffer, 0, 1.0f, 0.707f);
        }
    }

    void runRebuildTests (test_utilities::TestSetup ts)
    {
        const auto total = (int) std::floor (5.0 * ts.sampleRate);
        const auto half = total / 2;
        const auto L = (int) std::floor (0.5 * ts.sampleRate);

        beginTest ("Sin rebuild");
        {
            test_utilities::TestProcess process (playerFactory (sin (220)), ts, 1);
            process.process (half);
            auto context = process.getTestContext();
            test_utilities::expectAudioBuffer (*this, context->buffer, 1.0f, 0.707f);
            expectEquals (context->buffer.getNumSamples(), half);

            auto& player = process.getPlayer();
            player.setNode (sin (220), player.getSampleRate(), player.getBlockSize());
            process.process (total - half);
            context = process.getTestContext();
            expectEquals (context->buffer.getNumSamples(), total);
            test_utilities::expectAudioBuffer (*this, context->buffer, 1.0f, 0.707f);
        }

        auto makeGraph = [L] { return lat (sin (220, 1, 1234), L); };

        // Renders the first half of a latency graph and checks its silent lead-in.
        auto renderFirstHalf = [&] (test_utilities::TestProcess& process)
        {
            process.process (half);
            auto context = process.getTestContext();
            test_utilities::expectAudioBufferSplit (*this, context->buffer, L, 0.0f, 0.0f, 1.0f, 0.707f);
            expectEquals (context->buffer.getNumSamples(), half);
        };

        beginTest ("Sin with latency rebuild, non-replacing");
        {
            auto root = makeGraph();
            const auto hash = root->getTraits().identityHash;
            test_utilities::TestProcess process (playerFactory (std::move (root)), ts, 1);
            renderFirstHalf (process);

            auto newRoot = makeGraph();
            expectEquals ((juce::uint64) newRoot->getTraits().identityHash, (juce::uint64) hash);
            process.setPlayer (playerFactory (std::move (newRoot)));
            process.getPlayer().prepareToPlay (ts.sampleRate, ts.blockSize);

            process.process (total - half);
            const auto context = process.getTestContext();
            expectEquals (context->buffer.getNumSamples(), total);
            test_utilities::expectAudioBuffer (*this, context->buffer, half, half + L, 0.0f, 0.0f);
            test_utilities::expectAudioBuffer (*this, context->buffer, half + L, total, 1.0f, 0.707f);
        }

        beginTest ("Sin with latency rebuild, replacing");
        {
            auto root = makeGraph();
            const auto hash = root->getTraits().identityHash;
            test_utilities::TestProcess process (playerFactory (std::move (root)), ts, 1);
            renderFirstHalf (process);

            auto newRoot = makeGraph();
            const auto nodes = listNodes (*newRoot, ListingOrder::inputsFirst);
            const bool unique = areIdentityHashesUnique (nodes, false);
            expect (unique, "nodeIDs are not unique");

            if (! unique)
                for (auto* n : nodes)
                    logMessage (juce::String (typeid (*n).name()) + " - " + juce::String ((juce::uint64) n->getTraits().identityHash));

            expectEquals ((juce::uint64) newRoot->getTraits().identityHash, (juce::uint64) hash);

            auto& player = process.getPlayer();
            player.setNode (std::move (newRoot), player.getSampleRate(), player.getBlockSize());
            process.process (total - half);
            const auto context = process.getTestContext();
            expectEquals (context->buffer.getNumSamples(), total);
            test_utilities::expectAudioBufferSplit (*this, context->buffer, L, 0.0f, 0.0f, 1.0f, 0.707f);
        }
    }

    void runCycleTests (test_utilities::TestSetup ts)
    {
        beginTest ("Cycles");
        auto root = sum (send (ret (gain (sin (220), 0.333f), 2), 1),
                         send (ret (gain (sin (220), 0.333f), 1), 2));
        expectChannelCount (*root, 1);
        test_utilities::expectAudioBuffer (*this, render (std::move (root), ts, 1)->buffer, 1.0f, 0.707f);
    }
};

} // namespace quorvalen::graph
