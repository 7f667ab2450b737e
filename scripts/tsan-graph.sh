#!/usr/bin/env bash
# Builds the graph library's tests with ThreadSanitizer in build-tsan/ and runs
# the tests of the players, pools, queues and semaphores (in parallel through
# CTest). The lock-free player suite runs once per pool strategy at one sample
# rate to keep the instrumented run short.
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

cmake -S . -B build-tsan -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVALEN_TSAN=ON \
    -DQUORVALEN_BUILD_BENCHMARKS=OFF
ninja -C build-tsan -j"${JOBS:-8}" graph_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd build-tsan
ctest -j"${JOBS:-8}" --output-on-failure --timeout 1200 \
    -R "graph_tests" \
    -E "at 48000|at 96000|graph self-test (Node|ConnectedNode|SampleConversion|NodeVisting|Allocation)$" "$@"
