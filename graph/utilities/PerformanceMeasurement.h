#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <juce_core/juce_core.h>

namespace quorvalen::graph
{

/**
    Times a repeated section of code in seconds (steady clock) and processor
    cycles (time-stamp counter), keeping running count, mean, deviation,
    minimum, maximum and total of both.
*/
class PerformanceMeasurement
{
public:
    struct Statistics
    {
        double meanSeconds = 0, m2Seconds = 0, maxSeconds = 0, minSeconds = 0, totalSeconds = 0;
        double meanCycles = 0, m2Cycles = 0;
        uint64_t maxCycles = 0, minCycles = 0, totalCycles = 0;
        int64_t numRuns = 0;

        double getStandardDeviationSeconds() const noexcept;
        double getStandardDeviationCycles() const noexcept;

        /** The report text. */
        std::string toString (const std::string& label) const;
    };

    /** A negative print interval never prints from stop. */
    PerformanceMeasurement (std::string label, int64_t printInterval, bool printOnDestruction);
    ~PerformanceMeasurement();

    void start() noexcept
    {
        startTime = std::chrono::steady_clock::now();
        startCycles = readCycleCounter();
    }

    /** Counts one run; true when the statistics were printed and reset by this call. */
    bool stop();

    Statistics getStatistics() const noexcept   { return statistics; }

    /** Zeroes the statistics; allocates nothing, so the audio thread may call it. */
    void clearStatistics() noexcept             { statistics = {}; }

    static uint64_t readCycleCounter() noexcept;

private:
    Statistics statistics;
    std::string label;
    int64_t printInterval = -1;
    bool printOnDestruction = false;
    std::chrono::steady_clock::time_point startTime;
    uint64_t startCycles = 0;

    void printAndReset();
};

/** The time elapsed since a start time in milliseconds since 1970, as text ("0" below a millisecond). */
juce::String getElapsedSecondsText (juce::int64 startMs);

} // namespace quorvalen::graph
