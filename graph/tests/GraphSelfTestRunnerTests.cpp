#include "graph/tests/support/SelfTestRunner.h"
#include "graph/tests/selftests/GraphSuiteSelfTests.h"
#include "graph/tests/selftests/NodeSelfTests.h"

using namespace quorvalen::graph;

TEST_CASE ("graph self-tests are registered in their category, in order")
{
    juce::StringArray names;

    for (auto* t : juce::UnitTest::getTestsInCategory ("quorvalen_graph"))
        names.add (t->getName());

    CHECK (names == juce::StringArray { "PlayHeadState", "PlayHead", "Node", "NodeVisting", "SampleConversion",
                                        "ConnectedNode", "AudioBufferPool", "Semaphore", "Allocation" });
}

TEST_CASE ("graph self-test PlayHeadState")     { testing::runRegisteredGraphTest ("PlayHeadState"); }
TEST_CASE ("graph self-test PlayHead")          { testing::runRegisteredGraphTest ("PlayHead"); }
TEST_CASE ("graph self-test Node")              { testing::runRegisteredGraphTest ("Node"); }
TEST_CASE ("graph self-test NodeVisting")       { testing::runRegisteredGraphTest ("NodeVisting"); }
TEST_CASE ("graph self-test SampleConversion")  { testing::runRegisteredGraphTest ("SampleConversion"); }
TEST_CASE ("graph self-test ConnectedNode")     { testing::runRegisteredGraphTest ("ConnectedNode"); }
TEST_CASE ("graph self-test AudioBufferPool")   { testing::runRegisteredGraphTest ("AudioBufferPool"); }
TEST_CASE ("graph self-test Semaphore")         { testing::runRegisteredGraphTest ("Semaphore"); }
TEST_CASE ("graph self-test Allocation")        { testing::runRegisteredGraphTest ("Allocation"); }
