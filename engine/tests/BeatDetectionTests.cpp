#include <doctest/doctest.h>

#include "engine/model/clips/OnsetDetector.h"

#include <vector>

using namespace quorvalen::engine;

namespace
{
    std::vector<juce::int64> onsetsAfter (OnsetDetector& d, const std::vector<double>& energies)
    {
        for (auto e : energies)
            detectOnsets (d, e);

        return { d.onsets.begin(), d.onsets.end() };
    }

    std::vector<double> constantEnergies (int count, double value)
    {
        return std::vector<double> ((size_t) count, value);
    }

}

TEST_CASE ("Onset detection: energies above the running mean times the factor")
{
    using V = std::vector<juce::int64>;

    SUBCASE ("blocks of equal energy give no onset once the factor is at least 1")
    {
        OnsetDetector d (1024, 0.5);
        CHECK (onsetsAfter (d, constantEnergies (100, 3.0)).empty());

        OnsetDetector atThreshold (1024, 0.0);
        atThreshold.factor = 1.0;
        CHECK (onsetsAfter (atThreshold, constantEnergies (100, 3.0)).empty());
    }

    SUBCASE ("at sensitivity 0 a constant signal reports its first block only")
    {
        OnsetDetector d (512, 0.0);
        CHECK (d.factor == doctest::Approx (0.8));
        CHECK (onsetsAfter (d, constantEnergies (100, 1.0)) == V { 0 });
    }

    SUBCASE ("within the first 43 blocks: a run of loud blocks counts once")
    {
        auto energies = constantEnergies (43, 1.0);
        energies[5] = energies[6] = 100.0;
        energies[30] = 100.0;

        OnsetDetector d (100, 0.5);
        CHECK (onsetsAfter (d, energies) == V { 500, 3000 });
    }

    SUBCASE ("after the first 43 blocks: each new block is judged against the ring")
    {
        auto energies = constantEnergies (43, 1.0);

        for (auto e : { 1.0, 100.0, 100.0, 1.0, 1.0, 100.0 })
            energies.push_back (e);

        OnsetDetector d (10, 1.0);
        CHECK (d.factor == doctest::Approx (4.0));
        CHECK (onsetsAfter (d, energies) == V { 440, 480 });
    }
}
