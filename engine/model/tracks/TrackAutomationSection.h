#pragma once

#include "core/Range.h"
#include "core/Time.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/tracks/Track.h"

#include <memory>

namespace quorvalen::engine
{

//==============================================================================
/**
    One region of a track whose automation travels with clips being moved or
    copied: the time range, the track it comes from and the track it goes to (which
    may be the same). Callers leave activeParameters empty; moveAutomation fills
    its own copies.
*/
struct TrackAutomationSection
{
    TrackAutomationSection() = default;
    TrackAutomationSection (TimeRange range, Track::Ptr source, Track::Ptr destination)
        : position (range), src (std::move (source)), dst (std::move (destination)) {}

    /** A parameter with automation in the region, and its points as they were before
        anything moved (a private deep copy of the curve's element). */
    struct ParameterSnapshot
    {
        AutomatableParameter::Ptr param;
        std::shared_ptr<AutomationCurve> curve;
    };

    /** True when both sections have the same tracks and their ranges overlap or
        meet within the time tolerance. */
    bool overlapsWith (const TrackAutomationSection&) const;

    /** Widens this range over the other's and takes over its snapshots of parameters
        not yet held. */
    void mergeIn (const TrackAutomationSection&);

    TimeRange position;
    Track::Ptr src, dst;
    juce::Array<ParameterSnapshot> activeParameters;
};

/** Moves (or copies) the automation of every parameter with points inside each
    section by the offset, from the section's source track to its destination
    track, adding points at the region's edges on both tracks so that the curves
    outside keep their values. All changes go through the edit's undo manager;
    the caller's array is left unchanged. */
void moveAutomation (const juce::Array<TrackAutomationSection>&, TimeDuration offset, bool copy);

} // namespace quorvalen::engine
