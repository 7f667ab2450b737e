#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

namespace quorvalen::engine
{

/** Single-cycle wave shapes for one sample rate: a sine table and, for every band
    of three semitones, triangle, rising-saw and falling-saw tables holding only the
    harmonics that stay below the Nyquist frequency at the top of the band.

    Each table covers one cycle (inputs 0 to 1). Sets are shared by reference count
    between every oscillator running at the same rate; the live sets are listed in
    a process-wide array so that an oscillator can find one for its rate.

    The list has no lock: building, searching and releasing sets happen on the one
    thread that prepares the oscillators. Audio threads only read the tables.
*/
class BandlimitedWaveLookupTables : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<BandlimitedWaveLookupTables>;
    using Table = juce::dsp::LookupTableTransform<float>;

    /** The number of points the oscillators build their tables with. */
    static constexpr int defaultNumPoints = 1024;

    /** Builds every table at once and registers the set in the live list. */
    BandlimitedWaveLookupTables (double sampleRate, int numPoints);

    /** Unregisters the set. */
    ~BandlimitedWaveLookupTables() override;

    /** The live sets, in creation order. */
    static const juce::Array<BandlimitedWaveLookupTables*>& getLiveTableSets();

    /** The first live set built for exactly this rate, or null. */
    static BandlimitedWaveLookupTables* findTablesForSampleRate (double sampleRate);

    /** A live set for this rate, building one with the default size when none exists. */
    static Ptr getOrCreateTablesForSampleRate (double sampleRate);

    /** The band index that serves a (possibly fractional) MIDI note, clamped to
        the bands that exist. */
    int getBandIndexForNote (float note) const noexcept;

    /** The MIDI note a band is built for (the top of the band plus half a semitone). */
    static double getNoteForBand (int bandIndex) noexcept;

    // The wave functions of one cycle, for a band at the given frequency.
    static float triangle (float x, double bandFrequency, double nyquist) noexcept;
    static float sawUp (float x, double bandFrequency, double nyquist) noexcept;
    static float sawDown (float x, double bandFrequency, double nyquist) noexcept;

    const double sampleRate;
    Table sineTable;
    juce::OwnedArray<Table> triangleTables, sawUpTables, sawDownTables;
    const int semitonesPerTable = 3;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandlimitedWaveLookupTables)
};

} // namespace quorvalen::engine
