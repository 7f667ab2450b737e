// Block times of the graph players: trivial graphs of 100 and 1000 nodes (the
// players' own overhead) and 512 independent nodes of about 20 µs each (the
// parallel speed-up), against worker count and pool strategy, plus the
// processor time idle workers use.
#include "graph/players/LockFreeMultiThreadedNodePlayer.h"
#include "graph/players/NodePlayer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <pthread.h>
#include <thread>

using namespace quorvalen::graph;

namespace
{
    constexpr int blockSize = 256;
    constexpr double sampleRate = 44100.0;

    /** Does nothing but take part in the graph: measures the players' scheduling. */
    class TrivialNode final : public Node
    {
    public:
        explicit TrivialNode (Node* in = nullptr) : input (in)    { setBufferPolicy ({ false, false }); }
        std::vector<Node*> getInputs() override     { return input ? std::vector<Node*> { input } : std::vector<Node*>(); }
        NodeTraits getTraits() const override       { return { false, false, 0, 0, 0 }; }
        bool inputsReady() override                 { return input == nullptr || input->isProcessed(); }
    protected:
        void process (BlockContext&) override {}
    private:
        Node* input;
    };

    /** Busy for a fixed time per block, standing in for a plug-in. */
    class BusyNode final : public Node
    {
    public:
        explicit BusyNode (std::chrono::nanoseconds d) : duration (d)  { setBufferPolicy ({ false, false }); }
        NodeTraits getTraits() const override       { return { false, false, 0, 0, 0 }; }
        bool inputsReady() override                 { return true; }
    protected:
        void process (BlockContext&) override
        {
            const auto end = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < end) {}
        }
    private:
        std::chrono::nanoseconds duration;
    };

    /** Joins its inputs; owns them. */
    class JoinNode final : public Node
    {
    public:
        explicit JoinNode (std::vector<std::unique_ptr<Node>> in) : owned (std::move (in))
        {
            setBufferPolicy ({ false, false });

            for (auto& n : owned)
                inputs.push_back (n.get());
        }

        std::vector<Node*> getInputs() override     { return inputs; }
        NodeTraits getTraits() const override       { return { false, false, 0, 0, 0 }; }
        bool inputsReady() override
        {
            for (auto* n : inputs)
                if (! n->isProcessed())
                    return false;

            return true;
        }
    protected:
        void process (BlockContext&) override {}
    private:
        std::vector<std::unique_ptr<Node>> owned;
        std::vector<Node*> inputs;
    };

    /** numNodes trivial nodes: 8 parallel chains joined by the root. */
    std::unique_ptr<Node> makeTrivialGraph (int numNodes)
    {
        constexpr int numChains = 8;
        std::vector<std::unique_ptr<Node>> chainEnds;
        const int perChain = (numNodes - 1) / numChains;

        for (int c = 0; c < numChains; ++c)
        {
            // Each chain owns its nodes through a holder so that the graph stays a tree.
            struct Chain final : public Node
            {
                explicit Chain (int length)
                {
                    setBufferPolicy ({ false, false });
                    Node* previous = nullptr;

                    for (int i = 0; i < length; ++i)
                    {
                        nodes.push_back (std::make_unique<TrivialNode> (previous));
                        previous = nodes.back().get();
                    }
                }

                std::vector<Node*> getInputs() override     { return { nodes.back().get() }; }
                NodeTraits getTraits() const override       { return { false, false, 0, 0, 0 }; }
                bool inputsReady() override                 { return nodes.back()->isProcessed(); }
                void process (BlockContext&) override {}
                std::vector<std::unique_ptr<Node>> nodes;
            };

            chainEnds.push_back (std::make_unique<Chain> (perChain - 1));
        }

        return std::make_unique<JoinNode> (std::move (chainEnds));
    }

    std::unique_ptr<Node> makeBusyGraph (int numNodes)
    {
        std::vector<std::unique_ptr<Node>> nodes;

        for (int i = 0; i < numNodes; ++i)
            nodes.push_back (std::make_unique<BusyNode> (std::chrono::microseconds (20)));

        return std::make_unique<JoinNode> (std::move (nodes));
    }

    std::unique_ptr<Node> makeGraph (int kind)
    {
        switch (kind)
        {
            case 0:  return makeTrivialGraph (100);
            case 1:  return makeTrivialGraph (1000);
            default: return makeBusyGraph (512);    // 2, and 3 played at the device's pace
        }
    }

    const char* graphName (int kind)
    {
        return kind == 0 ? "100 trivial" : kind == 1 ? "1000 trivial" : kind == 2 ? "512 x 20us" : "512 x 20us, paced";
    }

    // The median and the minimum stay meaningful on a loaded machine, where
    // the mean and the tail mostly show other processes taking the processor.
    /**
        Gives the measuring thread the real-time scheduling of an audio device
        thread (the same request the player makes for its workers) and restores
        normal scheduling afterwards. Measured at normal priority, a block's
        time shows mostly how long the scheduler keeps the calling thread off a
        processor while real-time workers and other processes run, not the
        player. Where real-time scheduling is not permitted the thread keeps
        its normal scheduling, and GRAPH_BENCH_AUDIO_PRIORITY=normal in the
        environment keeps it normal on purpose (to compare the two).
    */
    struct ScopedAudioThreadPriority
    {
        ScopedAudioThreadPriority()
        {
            pthread_getschedparam (pthread_self(), &oldPolicy, &oldParam);

            if (const auto* v = std::getenv ("GRAPH_BENCH_AUDIO_PRIORITY"); v != nullptr && std::string (v) == "normal")
                return;

            RealtimeThreadOptions options;
            options.constraintMs = blockSize * 1000.0 / sampleRate;
            setThreadRealtimePriority (options);
        }

        ~ScopedAudioThreadPriority()
        {
            pthread_setschedparam (pthread_self(), oldPolicy, &oldParam);
        }

        int oldPolicy = SCHED_OTHER;
        sched_param oldParam {};
    };

    struct BlockStats { double mean = 0, median = 0, min = 0, p99 = 0, max = 0; };

    /**
        Times numBlocks blocks (after 10 to warm up). Unpaced, the blocks run
        back to back; paced, each starts one block period after the previous
        one, as a device calls, so idle workers go to sleep between blocks and
        every block includes waking them.
    */
    template <typename Player>
    BlockStats measureBlocks (Player& player, int numBlocks, bool paced = false)
    {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                std::chrono::duration<double> (blockSize / sampleRate));
        auto nextStart = std::chrono::steady_clock::now();

        vrik::buffer::AllocatedBuffer buffer ({ 2, blockSize });
        MidiMessageArray midi;
        std::vector<double> times;
        times.reserve ((size_t) numBlocks);
        const ScopedAudioThreadPriority priority;

        for (int b = 0; b < numBlocks + 10; ++b)
        {
            midi.clear();

            if (paced)
            {
                std::this_thread::sleep_until (nextStart);
                nextStart += period;
            }

            const auto start = std::chrono::steady_clock::now();
            player.process ({ blockSize, { (juce::int64) b * blockSize, (juce::int64) (b + 1) * blockSize }, buffer.getView(), midi });
            const auto t = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();

            if (b >= 10)    // the first blocks warm up caches and wake the workers
                times.push_back (t);
        }

        std::sort (times.begin(), times.end());
        BlockStats s;
        s.mean = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
        s.median = times[times.size() / 2];
        s.min = times.front();
        s.p99 = times[(size_t) (0.99 * (double) (times.size() - 1))];
        s.max = times.back();
        return s;
    }

    int blocksFor (int kind)    { return kind == 2 ? 60 : kind == 3 ? 200 : 3000; }
    bool isPaced (int kind)     { return kind == 3; }

    double singleThreadedMean (int kind)
    {
        static std::map<int, double> cache;

        if (auto it = cache.find (kind); it != cache.end())
            return it->second;

        NodePlayer player (makeGraph (kind));
        player.prepareToPlay (sampleRate, blockSize);
        return cache[kind] = measureBlocks (player, blocksFor (kind), isPaced (kind)).mean;
    }

    void report (benchmark::State& state, const BlockStats& s, double baseline)
    {
        state.counters["mean_us"] = s.mean;
        state.counters["median_us"] = s.median;
        state.counters["min_us"] = s.min;
        state.counters["p99_us"] = s.p99;
        state.counters["max_us"] = s.max;
        state.counters["speedup"] = baseline / s.mean;
    }

    void BM_SingleThreaded (benchmark::State& state)
    {
        const auto kind = (int) state.range (0);
        state.SetLabel (graphName (kind));
        NodePlayer player (makeGraph (kind));
        player.prepareToPlay (sampleRate, blockSize);
        BlockStats s;

        for (auto _ : state)
            s = measureBlocks (player, blocksFor (kind), isPaced (kind));

        report (state, s, singleThreadedMean (kind));
    }

    void BM_LockFree (benchmark::State& state)
    {
        const auto kind = (int) state.range (0);
        const auto strategy = (ThreadPoolStrategy) state.range (1);
        const auto workers = (size_t) state.range (2);
        state.SetLabel (std::string (graphName (kind)) + ", " + getThreadPoolName (strategy) + ", "
                        + std::to_string (workers) + " workers");

        LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (strategy));
        player.setNumThreads (workers);
        player.setNode (makeGraph (kind), sampleRate, blockSize);
        BlockStats s;

        for (auto _ : state)
            s = measureBlocks (player, blocksFor (kind), isPaced (kind));

        report (state, s, singleThreadedMean (kind));
    }

    /** Processor time of idle workers, as a fraction of one core. */
    void BM_IdleWorkers (benchmark::State& state)
    {
        const auto strategy = (ThreadPoolStrategy) state.range (0);
        const auto workers = (size_t) state.range (1);
        state.SetLabel (std::string (getThreadPoolName (strategy)) + ", " + std::to_string (workers) + " idle workers");

        LockFreeMultiThreadedNodePlayer player (getPoolCreatorFunction (strategy));
        player.setNumThreads (workers);
        player.setNode (makeGraph (0), sampleRate, blockSize);
        measureBlocks (player, 20);     // the workers have been woken and gone idle again
        double fraction = 0;

        for (auto _ : state)
        {
            timespec before {}, after {};
            clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &before);
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for (std::chrono::milliseconds (500));
            clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &after);
            const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            fraction = ((double) (after.tv_sec - before.tv_sec) + (double) (after.tv_nsec - before.tv_nsec) * 1e-9) / wall;
        }

        state.counters["core_fraction"] = fraction;
    }

    void lockFreeArguments (benchmark::internal::Benchmark* b)
    {
        for (int kind : { 0, 1, 2 })
            for (int strategy = 0; strategy <= 5; ++strategy)
                for (int workers : { 0, 1, 3, 7, 15 })
                    b->Args ({ kind, strategy, workers });

        for (int strategy = 0; strategy <= 5; ++strategy)
            b->Args ({ 3, strategy, 15 });
    }

    void idleArguments (benchmark::internal::Benchmark* b)
    {
        for (int strategy = 0; strategy <= 5; ++strategy)
            b->Args ({ strategy, 15 });
    }
}

BENCHMARK (BM_SingleThreaded)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LockFree)->Apply (lockFreeArguments)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_IdleWorkers)->Apply (idleArguments)->Iterations (1)->Unit (benchmark::kMillisecond);
