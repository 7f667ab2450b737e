#include "engine/model/clips/OnsetDetector.h"

#include <numeric>

namespace quorvalen::engine
{

OnsetDetector::OnsetDetector (juce::int64 samplesPerBlock, double sensitivity)
    : blockSize (samplesPerBlock), factor (factorForSensitivity (sensitivity))
{
}

void detectOnsets (OnsetDetector& d, double energy)
{
    constexpr int n = OnsetDetector::historySize;

    const auto mean = [&d]
    {
        return std::accumulate (d.energies.begin(), d.energies.end(), 0.0) * (1.0 / n);
    };

    if (d.count < n)
    {
        d.energies[(size_t) d.count] = energy;
        ++d.count;

        if (d.count == n)
        {
            const auto threshold = mean() * d.factor;

            for (int i = 0; i < n; ++i)
            {
                if (d.energies[(size_t) i] > threshold)
                {
                    if (i - 1 != d.lastOnset)
                        d.onsets.add (i * d.blockSize);

                    d.lastOnset = i;
                }
            }
        }

        return;
    }

    d.energies[(size_t) (d.count % n)] = energy;

    if (energy > mean() * d.factor)
    {
        if (d.count - 1 != d.lastOnset)
            d.onsets.add (d.count * d.blockSize);

        d.lastOnset = d.count;
    }

    ++d.count;
}

} // namespace quorvalen::engine
