#pragma once

#include "core/EditTime.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

namespace quorvalen::engine
{

class Edit;
class MarkerClip;
class SelectionManager;

//==============================================================================
/**
    The edit's service for its numbered markers, the marker clips on its marker
    track: lists them in time order, finds the marker after or before a time
    (never one within 1 ms of it, so repeated jumps move on from the marker under
    the play head), hands out free marker numbers and repairs duplicates.

    The list of markers is built afresh from the marker track on every query.
    Listeners hear, asynchronously and once per burst, about every change on the
    marker track.
*/
class MarkerManager : public juce::ChangeBroadcaster,
                      private juce::ValueTree::Listener
{
public:
    explicit MarkerManager (Edit&);
    ~MarkerManager() override;

    /** The marker clips of the marker track, by ascending start (empty without one). */
    juce::ReferenceCountedArray<MarkerClip> getMarkers() const;

    static int getMarkerNumber (const juce::ValueTree& marker);
    static TimePosition getMarkerStart (const juce::ValueTree& marker);

    /** The smallest number at or above `start` that no marker uses. */
    int findFreeMarkerNumber (int start) const;

    /** Gives new numbers where another marker shares this marker's number: to the
        others, or else to this marker. */
    void resolveDuplicateNumbers (MarkerClip&, bool changeOthers);

    /** The marker with the earliest start more than 1 ms after the time, or none. */
    MarkerClip* findMarkerAfter (TimePosition) const;

    /** The marker with the latest start more than 1 ms before the time, or none. */
    MarkerClip* findMarkerBefore (TimePosition) const;

    /** A new marker ("New Marker") on the marker track from the position (held to
        0..48 hours). A zero length makes it one bar long at the tempo and time
        signature in force there; a negative number keeps the number the clip chose.
        Selected in the selection manager when one is given. None without a marker track. */
    juce::ReferenceCountedObjectPtr<MarkerClip> createMarker (int number, TimePosition, TimeDuration length,
                                                              int syncType, SelectionManager*);

    /** The clip sync type new markers get from the "newMarker" setting: 0 (follow
        the beats) for setting 0, and for setting 2 when the edit shows bars and
        beats; 1 (stay at the time) otherwise. */
    int getSyncTypeForNewMarker() const;

    Edit& edit;
    juce::ValueTree state;

private:
    void checkForMarkerChange (const juce::ValueTree&);

    void valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier&) override    { checkForMarkerChange (v); }
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override          { checkForMarkerChange (parent); }
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override   { checkForMarkerChange (parent); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override                  {}
    void valueTreeParentChanged (juce::ValueTree& v) override                              { checkForMarkerChange (v); }
    void valueTreeRedirected (juce::ValueTree&) override                                   {}

    JUCE_DECLARE_NON_COPYABLE (MarkerManager)
};

} // namespace quorvalen::engine
