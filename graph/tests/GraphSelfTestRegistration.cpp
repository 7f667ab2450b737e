// The graph library's self-tests, registered in JUCE's global test list under
// the category "quorvalen_graph", in this order. They live in the test
// executable so that the linker keeps the static instances.
#include "graph/tests/selftests/GraphSuiteSelfTests.h"
#include "graph/tests/selftests/NodeSelfTests.h"
#include "graph/tests/selftests/PlayHeadSelfTests.h"

namespace quorvalen::graph
{
    static PlayHeadStateTests playHeadStateTests;
    static PlayHeadTests playHeadTests;
    static NodeTests nodeTests;
    static NodeVistingTests nodeVistingTests;
    static SampleConversionTests sampleConversionTests;
    static ConnectedNodeTests connectedNodeTests;
    static AudioBufferPoolTests audioBufferPoolTests;
    static SemaphoreTests semaphoreTests;
    static AllocationTests allocationTests;
}
