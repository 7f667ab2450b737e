#include "graph/utilities/PerformanceMeasurement.h"

#include <cmath>
#include <iostream>

#if defined(__x86_64__) || defined(__i386__)
 #include <x86intrin.h>
#endif

namespace quorvalen::graph
{

uint64_t PerformanceMeasurement::readCycleCounter() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
   #else
    return (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
   #endif
}

double PerformanceMeasurement::Statistics::getStandardDeviationSeconds() const noexcept
{
    return numRuns < 1 ? 0.0 : std::sqrt (m2Seconds / (double) numRuns);
}

double PerformanceMeasurement::Statistics::getStandardDeviationCycles() const noexcept
{
    return numRuns < 1 ? 0.0 : std::sqrt (m2Cycles / (double) numRuns);
}

std::string PerformanceMeasurement::Statistics::toString (const std::string& label) const
{
    auto timeText = [] (double x)
    {
        if (x < 0.01)
            return std::to_string ((int64_t) (x * 1e6 + 0.5)) + " us";

        return std::to_string ((int64_t) (x * 1000 + 0.5)) + " ms";
    };

    std::string s = "Performance count for \"" + label + "\" over " + std::to_string (numRuns) + " run(s)\n";
    s += "\t Seconds: Mean = " + timeText (meanSeconds)
       + ", min = " + timeText (minSeconds)
       + ", max = " + timeText (maxSeconds)
       + ", SD = " + timeText (getStandardDeviationSeconds())
       + ", total = " + timeText (totalSeconds) + "\n";
    s += "\t Cycles: Mean = " + std::to_string (meanCycles)
       + ", min = " + std::to_string (minCycles)
       + ", max = " + std::to_string (maxCycles)
       + ", SD = " + std::to_string (getStandardDeviationCycles())
       + ", total = " + std::to_string (totalCycles) + "\n";
    return s;
}

PerformanceMeasurement::PerformanceMeasurement (std::string l, int64_t interval, bool printAtEnd)
    : label (std::move (l)), printInterval (interval), printOnDestruction (printAtEnd)
{
}

PerformanceMeasurement::~PerformanceMeasurement()
{
    if (printOnDestruction && statistics.numRuns > 0)
        printAndReset();
}

void PerformanceMeasurement::printAndReset()
{
    const auto copy = statistics;
    statistics = {};
    std::cout << copy.toString (label);
}

bool PerformanceMeasurement::stop()
{
    const auto d = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();
    const auto c = readCycleCounter() - startCycles;
    auto& s = statistics;

    if (s.numRuns > 0)
    {
        s.maxSeconds = std::max (s.maxSeconds, d);
        s.minSeconds = std::min (s.minSeconds, d);
        s.maxCycles = std::max (s.maxCycles, c);
        s.minCycles = std::min (s.minCycles, c);
    }
    else
    {
        s.maxSeconds = s.minSeconds = d;
        s.maxCycles = s.minCycles = c;
    }

    s.numRuns += 1;
    s.totalCycles += c;

    const auto m = s.meanSeconds;
    s.meanSeconds = m + (d - m) / (double) s.numRuns;
    s.m2Seconds += (d - s.meanSeconds) * (d - m);
    s.totalSeconds += d;

    const auto cd = (double) c;
    const auto mc = s.meanCycles;
    s.meanCycles = mc + (cd - mc) / (double) s.numRuns;
    s.m2Cycles += (cd - s.meanCycles) * (cd - mc);

    if (printInterval >= 0 && s.numRuns >= printInterval)
    {
        printAndReset();
        return true;
    }

    return false;
}

juce::String getElapsedSecondsText (juce::int64 startMs)
{
    const auto seconds = (double) (juce::Time::currentTimeMillis() - startMs) * 0.001;
    return juce::RelativeTime (seconds).getDescription ("0");
}

} // namespace quorvalen::graph
