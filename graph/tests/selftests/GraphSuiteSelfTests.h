#pragma once

#include "graph/nodes/RoutingNodes.h"
#include "graph/nodes/SendReturnNodes.h"
#include "graph/nodes/SummingNode.h"
#include "graph/players/AudioBufferPool.h"
#include "graph/players/Semaphore.h"
#include "graph/testing/GraphTestUtilities.h"
#include "graph/testing/TestNodes.h"
#include "graph/utilities/RpAllocator.h"

#include <iostream>
#include <thread>

namespace quorvalen::graph
{

class NodeVistingTests : public juce::UnitTest
{
public:
    NodeVistingTests() : juce::UnitTest ("NodeVisting", "quorvalen_graph") {}

    void runTest() override
    {
        auto d = std::make_unique<SinNode> (1.0f);
        auto g = std::make_unique<SinNode> (3.0f);
        auto f = std::make_unique<ReturnNode> (std::make_unique<SinNode> (2.0f), 1);
        auto c = std::make_unique<SinkNode> (std::move (g));
        auto e = std::make_unique<SendNode> (std::make_unique<SinNode> (4.0f), 1);
        Node* D = d.get(); Node* F = f.get(); Node* C = c.get(); Node* E = e.get();
        Node* G = C->getInputs().front();

        std::vector<std::unique_ptr<Node>> bInputs;
        bInputs.push_back (std::move (d));
        bInputs.push_back (std::move (f));
        auto b = std::make_unique<BasicSummingNode> (std::move (bInputs));
        Node* B = b.get();

        std::vector<std::unique_ptr<Node>> aInputs;
        aInputs.push_back (std::move (b));
        aInputs.push_back (std::move (c));
        aInputs.push_back (std::move (e));
        auto a = std::make_unique<BasicSummingNode> (std::move (aInputs));
        Node* A = a.get();

        auto graph = graph_preparation::createNodeGraph (std::move (a), false);
        named = { A, B, C, D, E, F, G };

        const PlaybackInitialisationInfo info { 44100.0, 512, *graph };

        for (auto* n : named)
            n->setUpForPlayback (info);

        beginTest ("Basic visting");
        {
            expectEquals ((int) named.size(), 7);
            std::vector<Node*> visited;
            visitAllPaths (*A, recorder (visited));
            checkOrder ({ D, E, F, B, G, C, E, A }, visited);
        }

        beginTest ("Visit nodes once");
        {
            std::vector<Node*> visited;
            visitEachNodeOnce (*A, recorder (visited), false);
            checkOrder ({ D, E, F, B, G, C, A }, visited);
            checkOrder (visited, namedOnly (listNodes (*A, ListingOrder::inputsFirst)));
        }

        beginTest ("Vist nodes with ordering");
        {
            const std::pair<ListingOrder, std::vector<Node*>> table[] = {
                { ListingOrder::nodeFirst,              { A, B, D, F, E, C, G } },
                { ListingOrder::nodeFirstReversed,      { G, C, E, F, D, B, A } },
                { ListingOrder::inputsFirst,            { D, E, F, B, G, C, A } },
                { ListingOrder::inputsFirstReversed,    { A, C, G, B, F, E, D } },
                { ListingOrder::levelByLevel,           { A, B, C, E, D, F, G } },
                { ListingOrder::levelByLevelReversed,   { G, F, D, E, C, B, A } },
            };

            for (const auto& [order, expected] : table)
                checkOrder (expected, namedOnly (listNodes (*A, order)));
        }

        named.clear();
    }

private:
    std::vector<Node*> named;

    juce::String label (const Node* n) const
    {
        for (size_t i = 0; i < named.size(); ++i)
            if (named[i] == n)
                return juce::String::charToString ((juce::juce_wchar) ('A' + i));

        return "-";
    }

    std::function<void (Node&)> recorder (std::vector<Node*>& visited)
    {
        return [this, &visited] (Node& n)
        {
            if (std::find (named.begin(), named.end(), &n) == named.end())
                return;

            std::cout << label (&n) << "\n";
            visited.push_back (&n);
        };
    }

    std::vector<Node*> namedOnly (std::vector<Node*> nodes) const
    {
        nodes.erase (std::remove_if (nodes.begin(), nodes.end(),
                                     [this] (Node* n) { return std::find (named.begin(), named.end(), n) == named.end(); }),
                     nodes.end());
        return nodes;
    }

    void checkOrder (const std::vector<Node*>& expected, const std::vector<Node*>& actual)
    {
        if (expected == actual)
        {
            expect (true);
            return;
        }

        expect (false, "Node order not equal");
        std::cout << "Expected:\tActual:\n";

        for (size_t i = 0; i < actual.size(); ++i)
            std::cout << (i < expected.size() ? label (expected[i]) : juce::String ("-")) << "\t\t\t" << label (actual[i]) << "\n";
    }
};

//==============================================================================
class SampleConversionTests : public juce::UnitTest
{
public:
    SampleConversionTests() : juce::UnitTest ("SampleConversion", "quorvalen_graph") {}

    void runTest() override
    {
        constexpr double sampleRate = 44100.0;

        beginTest ("Sample to time and back");
        for (juce::int64 s = 0; s < 88200; ++s)
        {
            const auto t = sampleToSeconds (s, sampleRate);
            const auto s2 = secondsToSample (t, sampleRate);

            if (s2 != s)
                expect (false, juce::String ("Sample to time and back not equal s1=S1, t=TIME, s2=S2")
                                   .replace ("S1", juce::String (s)).replace ("TIME", juce::String (t)).replace ("S2", juce::String (s2)));
        }

        beginTest ("Time to samples and back");
        for (double t = 0.0; t < 2.0; t += 2.2675736961229203e-05)
        {
            const auto s = secondsToSample (t, sampleRate);
            const auto t2 = sampleToSeconds (s, sampleRate);

            if (std::abs (t - t2) > 1.0 / sampleRate)
                expect (false, juce::String ("Time to sample and back not equal t1=TIME1, s=S1 t=TIME2")
                                   .replace ("TIME1", juce::String (t)).replace ("S1", juce::String (s)).replace ("TIME2", juce::String (t2)));
        }
    }
};

//==============================================================================
class ConnectedNodeTests : public juce::UnitTest
{
public:
    ConnectedNodeTests()
        : ConnectedNodeTests ("ConnectedNode", "quorvalen_graph", test_utilities::makeSingleThreadedPlayerFactory()) {}

    ConnectedNodeTests (const juce::String& name, const juce::String& category, test_utilities::PlayerFactory factory)
        : juce::UnitTest (name, category), playerFactory (std::move (factory)) {}

    void runTest() override
    {
        for (auto ts : test_utilities::getTestSetups (*this))
        {
            beginTest ("Two sin waves");
            {
                auto connected = std::make_unique<ConnectedNode>();
                connected->addAudioConnection (std::make_shared<SinNode> (220.0f, 1), { 0, 0 });
                connected->addAudioConnection (std::make_shared<SinNode> (220.0f, 2), { 0, 0 });
                test_utilities::expectAudioBuffer (*this, render (makeGainNode (std::move (connected), 0.5f), ts)->buffer, 1.0f, 0.707f);
            }

            beginTest ("Two sin waves, one with latency");
            {
                const auto f = (float) (ts.sampleRate * 0.01);
                const auto L = juce::roundToInt (ts.sampleRate * 0.5 / f);
                auto connected = std::make_unique<ConnectedNode>();
                connected->addAudioConnection (std::make_shared<SinNode> (f, 1), { 0, 0 });
                connected->addAudioConnection (std::make_shared<LatencyNode> (std::static_pointer_cast<Node> (std::make_shared<SinNode> (f, 1)), L), { 0, 0 });
                test_utilities::expectAudioBufferSplit (*this, render (makeGainNode (std::move (connected), 0.5f), ts)->buffer,
                                                        L, 0.0f, 0.0f, 1.0f, 0.707f);
            }

            beginTest ("Cycle");
            {
                auto sine = std::make_shared<SinNode> (220.0f, 1);
                auto x = std::make_shared<ConnectedNode>();
                auto y = std::make_shared<ConnectedNode>();
                expect (x->addAudioConnection (sine, { 0, 0 }));
                expect (y->addAudioConnection (x, { 0, 0 }));
                expect (! x->addAudioConnection (y, { 0, 0 }));
                test_utilities::expectAudioBuffer (*this, render (std::make_unique<ForwardingNode> (std::static_pointer_cast<Node> (y)), ts)->buffer, 1.0f, 0.707f);
            }
        }
    }

private:
    test_utilities::PlayerFactory playerFactory;

    std::shared_ptr<test_utilities::TestContext> render (std::unique_ptr<Node> root, const test_utilities::TestSetup& ts)
    {
        return test_utilities::createBasicTestContext (std::move (root), ts, 1, playerFactory);
    }
};

//==============================================================================
class AudioBufferPoolTests : public juce::UnitTest
{
public:
    AudioBufferPoolTests() : juce::UnitTest ("AudioBufferPool", "quorvalen_graph") {}

    void runTest() override
    {
        beginTest ("Allocation");
        const vrik::buffer::Size size { 2, 128 };

        for (int i = 0; i < 2; ++i)
        {
            AudioBufferPool pool (1);
            expectEquals ((int) pool.countBuffers(), 0);
            pool.release (vrik::buffer::AllocatedBuffer (size));
            expectEquals ((int) pool.countBuffers(), 1);
            expectEquals ((int) pool.countAllocatedBytes(), 1040);
        }

        AudioBufferPool pool (2);
        pool.reserve (1, size);
        pool.release (vrik::buffer::AllocatedBuffer (size));
        auto acquired = pool.acquire (size);
        expectGreaterOrEqual ((int) acquired.getNumFrames(), 128);
        expectGreaterOrEqual ((int) acquired.getNumChannels(), 2);
        expectEquals ((int) pool.countAllocatedBytes(), 1040);
        expectEquals ((int) pool.countBuffers(), 1);
        pool.release (std::move (acquired));
        expectEquals ((int) pool.countBuffers(), 2);
    }
};

//==============================================================================
class SemaphoreTests : public juce::UnitTest
{
public:
    SemaphoreTests() : juce::UnitTest ("Semaphore", "quorvalen_graph") {}

    void runTest() override
    {
        runTestsFor<Semaphore> ("Semaphore");
        runTestsFor<LightweightSemaphore> ("LightweightSemaphore");
    }

private:
    template <typename SemaphoreType>
    void runTestsFor (const juce::String& typeName)
    {
        beginTest (typeName + " basic tests");
        {
            SemaphoreType one (1);
            expect (one.wait());
        }
        {
            SemaphoreType two (2);
            two.wait();
            expect (two.timedWait (100));
        }
        {
            SemaphoreType two (2);
            expect (two.wait());
            expect (two.wait());
            expect (! two.tryWait());
            expect (! two.timedWait (100));
        }

        beginTest (typeName + " wakeup tests");
        {
            SemaphoreType semaphore (0);
            std::atomic<int> started { 0 }, woken { 0 };
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            juce::CriticalSection logLock;

            for (int i = 0; i < 10; ++i)
            {
                threads.emplace_back ([&]
                {
                    ++started;
                    semaphore.wait();
                    const auto us = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count() / 1000;

                    {
                        const juce::ScopedLock sl (logLock);
                        logMessage (juce::String (us) + "us");
                    }

                    ++woken;
                });
            }

            while (started.load() < 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            semaphore.signal (10);

            for (auto& t : threads)
                t.join();

            expectEquals (woken.load(), 10);
        }
    }
};

//==============================================================================
/**
    Allocation across threads. The system allocator stands in for the
    general-purpose allocator these sub-tests were written for.
*/
class AllocationTests : public juce::UnitTest
{
public:
    AllocationTests() : juce::UnitTest ("Allocation", "quorvalen_graph") {}

    void runTest() override
    {
        beginTest ("rpmalloc single thread");
        for (int i = 0; i < 2; ++i)
        {
            auto* block = static_cast<float*> (std::malloc (1024));
            expect (block != nullptr);
            std::fill_n (block, 256, 0.7f);
            std::free (block);
        }

        beginTest ("rpmalloc multi thread");
        {
            int* blockA = nullptr;
            int* blockB = nullptr;

            std::thread a ([&]
            {
                blockA = static_cast<int*> (std::malloc (1024));
                expect (blockA != nullptr);
                std::fill_n (blockA, 256, 42);
                expectEquals (blockA[0], 42);
                expectEquals (blockA[255], 42);
            });

            std::thread b ([&]
            {
                a.join();
                blockB = static_cast<int*> (std::malloc (1024));
                expect (blockB != nullptr);
                std::fill_n (blockB, 256, 42);
                expectEquals (blockB[0], 42);
                expectEquals (blockB[255], 42);
                expectEquals (blockA[0], 42);
                expectEquals (blockA[255], 42);
                std::free (blockA);
            });

            b.join();
            expectEquals (blockB[0], 42);
            expectEquals (blockB[255], 42);
            std::free (blockB);
        }

        using IntVector = std::vector<int, rpallocator<int>>;

        beginTest ("rpallocator");
        {
            IntVector v (1024, 42);
            expectEquals (v.front(), 42);
            expectEquals (v.back(), 42);
            v.push_back (43);
            expectEquals (v.front(), 42);
            expectEquals (v.back(), 43);
        }

        beginTest ("rpallocator cross-thread");
        {
            IntVector v (1024, 1);

            std::thread c ([&]
            {
                expectEquals (v.front(), 1);
                expectEquals (v.back(), 1);
                IntVector own (1024, 2);
                expectEquals (own.front(), 2);
                expectEquals (own.back(), 2);
                v.push_back (43);
                expectEquals (v.front(), 1);
                expectEquals (v.back(), 43);
            });

            std::thread d ([&]
            {
                c.join();
                v.push_back (44);
                expectEquals (v.front(), 1);
                expectEquals (v.back(), 44);
            });

            d.join();
            v.push_back (45);
            expectEquals (v.front(), 1);
            expectEquals (v[v.size() - 3], 43);
            expectEquals (v[v.size() - 2], 44);
            expectEquals (v.back(), 45);

            std::thread e ([&]
            {
                v.clear();
                expect (v.empty());
                expect (v.capacity() != 0);
                v.shrink_to_fit();
                expectEquals ((int) v.capacity(), 0);
            });

            e.join();
            expect (v.empty());
            expectEquals ((int) v.capacity(), 0);
        }

        beginTest ("rpallocator multi-thread");
        {
            std::atomic<bool> stop { false };
            std::vector<std::thread> threads;

            for (int i = 0; i < 20; ++i)
            {
                threads.emplace_back ([&stop]
                {
                    juce::Random random;
                    IntVector v;

                    auto drawCount = [&random] { const auto inner = random.nextInt (5); return 5 + random.nextInt (1 + inner); };

                    while (! stop.load())
                    {
                        if (random.nextBool())
                        {
                            v.resize (v.size() - std::min (v.size(), (size_t) drawCount()));
                        }
                        else
                        {
                            const auto n = drawCount();

                            if (v.size() < 100000)
                            {
                                const auto m = drawCount();

                                for (int k = 0; k < m; ++k)
                                    v.push_back (random.nextInt());
                            }
                            else
                            {
                                v.resize (v.size() - std::min (v.size(), (size_t) n));
                            }
                        }
                    }
                });
            }

            std::this_thread::sleep_for (std::chrono::seconds (1));
            stop = true;

            for (auto& t : threads)
                t.join();

            expect (true);
        }
    }
};

} // namespace quorvalen::graph
