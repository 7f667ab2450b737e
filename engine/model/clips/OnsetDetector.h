#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace quorvalen::engine
{

/**
    Finds onsets in a stream of block energies: a block whose energy exceeds the
    mean of the last 43 block energies times a threshold factor is an onset, unless
    the block just before it was one too (a run of loud blocks counts once).

    The first 43 energies are only collected; when the 43rd arrives they are judged
    together against their mean. Onsets are reported as block index x block size.

    Not shared between threads: it belongs to whichever thread runs the analysis.
*/
struct OnsetDetector
{
    static constexpr int historySize = 43;

    /** Sensitivity 0..1 maps to a threshold factor of 0.8..4.0. */
    OnsetDetector (juce::int64 samplesPerBlock, double sensitivity);

    /** The threshold factor for a sensitivity (0.8 + 3.2 x sensitivity). */
    static double factorForSensitivity (double sensitivity) noexcept   { return sensitivity * 3.2 + 0.8; }

    std::array<double, historySize> energies {};
    int count = 0;
    int lastOnset = -2;
    juce::int64 blockSize = 0;
    juce::Array<juce::int64> onsets;
    double factor = 0.8;
};

/** Adds the energy of the next block to the detector. */
void detectOnsets (OnsetDetector&, double energy);

} // namespace quorvalen::engine
