#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/**
    Lets every worker of a juce::ThreadPool finish its run loop before the pool is
    destroyed.

    A juce::ThreadPool gives its workers only 500 ms to exit when it is destroyed
    and kills the ones that are late; on a busy machine a worker that has not been
    scheduled in that time is killed, which can abort the process. Call this after
    the pool's jobs have been removed: it hands each worker a job that asks its own
    thread to exit, then waits (up to the timeout) until every worker has stopped.
    Returns false if some worker was still running when the timeout ran out.
*/
bool letPoolThreadsExit (juce::ThreadPool&, int timeoutMs = 30000);

} // namespace quorvalen::engine
