#include "engine/utilities/BandlimitedWaveLookupTables.h"

namespace quorvalen::engine
{

namespace
{
    juce::Array<BandlimitedWaveLookupTables*>& liveTableSets()
    {
        static juce::Array<BandlimitedWaveLookupTables*> sets;
        return sets;
    }

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float triangleFactor = 0.8105694f;  // 8 / pi^2
    constexpr float sawFactor = 0.63661975f;      // 2 / pi

    // Sum over all harmonics h (1, 2, 3, ...) of (-1)^h sin(2 pi h x) / h, taking
    // further harmonics while h * f stays below the Nyquist frequency.
    float sawSeries (float x, double f, double nyquist) noexcept
    {
        float sum = 0.0f;

        for (int h = 1; h == 1 || h * f < nyquist; ++h)
        {
            const float sign = (h % 2 == 0) ? 1.0f : -1.0f;
            sum += sign * std::sin (twoPi * (float) h * x) / (float) h;
        }

        return sum;
    }
}

BandlimitedWaveLookupTables::BandlimitedWaveLookupTables (double rate, int numPoints)
    : sampleRate (rate),
      sineTable ([] (float x) { return std::sin (twoPi * x); }, 0.0f, 1.0f, (size_t) numPoints)
{
    const double nyquist = sampleRate / 2.0;

    for (double note = semitonesPerTable + 0.5; note < 127.0; note += semitonesPerTable)
    {
        const double f = 440.0 * std::pow (2.0, note / 12.0 - 5.75);

        triangleTables.add (new Table ([f, nyquist] (float x) { return triangle (x, f, nyquist); },
                                       0.0f, 1.0f, (size_t) numPoints));
        sawUpTables.add (new Table ([f, nyquist] (float x) { return sawUp (x, f, nyquist); },
                                    0.0f, 1.0f, (size_t) numPoints));
        sawDownTables.add (new Table ([f, nyquist] (float x) { return sawDown (x, f, nyquist); },
                                      0.0f, 1.0f, (size_t) numPoints));
    }

    liveTableSets().add (this);
}

BandlimitedWaveLookupTables::~BandlimitedWaveLookupTables()
{
    liveTableSets().removeFirstMatchingValue (this);
}

const juce::Array<BandlimitedWaveLookupTables*>& BandlimitedWaveLookupTables::getLiveTableSets()
{
    return liveTableSets();
}

BandlimitedWaveLookupTables* BandlimitedWaveLookupTables::findTablesForSampleRate (double rate)
{
    for (auto* set : liveTableSets())
        if (set->sampleRate == rate)
            return set;

    return nullptr;
}

BandlimitedWaveLookupTables::Ptr BandlimitedWaveLookupTables::getOrCreateTablesForSampleRate (double rate)
{
    if (auto* existing = findTablesForSampleRate (rate))
        return existing;

    return new BandlimitedWaveLookupTables (rate, defaultNumPoints);
}

int BandlimitedWaveLookupTables::getBandIndexForNote (float note) const noexcept
{
    const int index = (int) ((note - 0.5f) / (float) semitonesPerTable);
    return juce::jlimit (0, juce::jmax (0, triangleTables.size() - 1), index);
}

double BandlimitedWaveLookupTables::getNoteForBand (int bandIndex) noexcept
{
    return 3.5 + 3.0 * bandIndex;
}

float BandlimitedWaveLookupTables::triangle (float x, double f, double nyquist) noexcept
{
    if (f >= nyquist)
        return 0.0f;

    float sum = 0.0f;

    for (int h = 1; h == 1 || h * f < nyquist; h += 2)
    {
        const float sign = std::pow (-1.0f, (float) h * 0.5f - 0.5f);
        sum += sign * std::sin (twoPi * (float) h * x) / (float) (h * h);
    }

    return triangleFactor * sum;
}

float BandlimitedWaveLookupTables::sawUp (float x, double f, double nyquist) noexcept
{
    if (f >= nyquist)
        return 0.0f;

    return -sawFactor * sawSeries (x, f, nyquist);
}

float BandlimitedWaveLookupTables::sawDown (float x, double f, double nyquist) noexcept
{
    if (f >= nyquist)
        return 0.0f;

    return sawFactor * sawSeries (x, f, nyquist);
}

} // namespace quorvalen::engine
