#pragma once

#include "core/Range.h"
#include "engine/audio_files/AudioFile.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvalen::engine
{

class AudioClipBase;
class Edit;

/** One warp marker: a moment of the source file (sourceTime) pinned to a moment of
    the played result (warpTime), both in seconds. Mirrors a WARPMARKER node. */
struct WarpMarker
{
    explicit WarpMarker (const juce::ValueTree&);

    juce::ValueTree state;
    juce::CachedValue<double> sourceTime, warpTime;
};

//==============================================================================
/**
    The warp markers of an audio clip, kept in the clip's WARPTIME node in ascending
    warp-time order, and the mapping from the warped time line back to the source.

    A new list holds two markers: the start (0, 0) and the end of the source (its
    length on both lines). Each manager enters itself in the engine's registry of
    warp-time managers, so that the clip's later requests share it. Message thread.
*/
class WarpTimeManager : public juce::SingleThreadedReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WarpTimeManager>;

    explicit WarpTimeManager (AudioClipBase&);
    ~WarpTimeManager() override;

    /** The clip's unrendered source file (the audio the markers pin) and its length
        in seconds. */
    AudioFile getSourceFile() const;
    double getSourceLength() const;

    /** Adds a marker at its place in warp-time order; returns its index. */
    int insertMarker (double sourceTime, double warpTime);

    /** Moves a marker's warp time, keeping the stretch of its neighbouring pieces
        strictly inside 0.1 ... 20; returns the warp time applied. */
    double moveMarker (int index, double newWarpTime);

    /** Back to the two default markers. */
    void resetMarkers();

    /** The pieces of a warped range between consecutive markers (the range cut at
        every marker inside it, and at the last marker). */
    juce::Array<core::TimeRange> getMarkersInRange (core::TimeRange) const;

    /** The source time that plays at a warp time. */
    double warpTime (double time) const;

    /** The warp time at which the warped region ends. */
    double getWarpEndMarkerTime() const;

    const juce::Array<WarpMarker*>& getMarkers() const;

    Edit& edit;
    AudioClipBase* const clip;
    juce::ValueTree state;

private:
    struct WarpMarkerList;
    std::unique_ptr<WarpMarkerList> markers;

    void addDefaultMarkers (double sourceLength);

    JUCE_DECLARE_NON_COPYABLE (WarpTimeManager)
};

} // namespace quorvalen::engine
