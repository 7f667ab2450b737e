// The graph self-test suite again, rendered through the lock-free
// multi-threaded player with every worker pool strategy, with and without the
// audio buffer pool.
#include "graph/tests/support/SelfTestRunner.h"
#include "graph/tests/selftests/GraphSuiteSelfTests.h"
#include "graph/tests/selftests/NodeSelfTests.h"

using namespace quorvalen::graph;

namespace
{
    constexpr size_t numWorkersForTests = 3;

    /** One sample rate per run keeps each case short; the cases together cover every set-up. */
    void runNodeTestsWith (ThreadPoolStrategy strategy, bool useBufferPool, double sampleRate, bool randomBlocks)
    {
        const auto name = juce::String ("Node through ") + getThreadPoolName (strategy)
                        + (useBufferPool ? " with buffer pool" : "") + " at " + juce::String (sampleRate)
                        + (randomBlocks ? ", random blocks" : ", fixed blocks");

        NodeTests nodeTests (name, "quorvalen_graph_lockfree",
                             test_utilities::makeLockFreePlayerFactory (strategy, numWorkersForTests, useBufferPool),
                             [=] (const test_utilities::TestSetup& ts)
                             {
                                 return ts.sampleRate == sampleRate && ts.randomiseBlockSizes == randomBlocks;
                             });
        testing::runUnitTests ({ &nodeTests });
    }

    void runConnectedNodeTestsWith (ThreadPoolStrategy strategy)
    {
        ConnectedNodeTests connectedTests (juce::String ("ConnectedNode through ") + getThreadPoolName (strategy),
                                           "quorvalen_graph_lockfree",
                                           test_utilities::makeLockFreePlayerFactory (strategy, numWorkersForTests, true));
        testing::runUnitTests ({ &connectedTests });
    }

    struct StrategyCase
    {
        const char* name;
        ThreadPoolStrategy strategy;
        bool useBufferPool;
    };

    constexpr StrategyCase strategyCases[] = {
        { "condition-variable pool",                        ThreadPoolStrategy::cv,                    true },
        { "real-time pool",                                 ThreadPoolStrategy::rt,                    true },
        { "real-time pool without buffer pool",             ThreadPoolStrategy::rt,                    false },
        { "hybrid pool",                                    ThreadPoolStrategy::hybrid,                true },
        { "kernel semaphore pool",                          ThreadPoolStrategy::sem,                   true },
        { "lightweight semaphore pool",                     ThreadPoolStrategy::semLightweight,        true },
        { "hybrid lightweight semaphore pool",              ThreadPoolStrategy::semHybridLightweight,  true },
    };

}

// One CTest entry per strategy and sample rate, so they run in parallel and each stays short.
#define QUORVALEN_LOCKFREE_SUITE_CASE(index, rate) \
    TEST_CASE ("graph suite on the lock-free player " #index " at " #rate ", fixed blocks") \
    { \
        const auto& c = strategyCases[index]; \
        INFO (c.name); \
        runNodeTestsWith (c.strategy, c.useBufferPool, rate, false); \
    } \
    TEST_CASE ("graph suite on the lock-free player " #index " at " #rate ", random blocks") \
    { \
        const auto& c = strategyCases[index]; \
        INFO (c.name); \
        runNodeTestsWith (c.strategy, c.useBufferPool, rate, true); \
    }

#define QUORVALEN_LOCKFREE_SUITE_CASES(index) \
    QUORVALEN_LOCKFREE_SUITE_CASE (index, 44100.0) \
    QUORVALEN_LOCKFREE_SUITE_CASE (index, 48000.0) \
    QUORVALEN_LOCKFREE_SUITE_CASE (index, 96000.0) \
    TEST_CASE ("connected-node suite on the lock-free player " #index) \
    { \
        INFO (strategyCases[index].name); \
        runConnectedNodeTestsWith (strategyCases[index].strategy); \
    }

QUORVALEN_LOCKFREE_SUITE_CASES (0)
QUORVALEN_LOCKFREE_SUITE_CASES (1)
QUORVALEN_LOCKFREE_SUITE_CASES (2)
QUORVALEN_LOCKFREE_SUITE_CASES (3)
QUORVALEN_LOCKFREE_SUITE_CASES (4)
QUORVALEN_LOCKFREE_SUITE_CASES (5)
QUORVALEN_LOCKFREE_SUITE_CASES (6)
