#pragma once

#include "engine/model/clips/Clip.h"

namespace quorvalen::engine
{

/**
    A clip of the marker track: a named position or range with a marker number
    that stays unique among the edit's markers. Sync type 0 makes a bars-and-beats
    marker, sync type 1 an absolute one; the two have different default colours.
*/
class MarkerClip : public Clip
{
public:
    MarkerClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~MarkerClip() override;

    /** Binds the marker number; a new marker takes the first free number from 1,
        and a freshly inserted "New Marker" is named after it. */
    void initialise() override;

    bool isMidi() const override                    { return false; }
    bool canBeAddedTo (ClipOwner&) override;
    bool isMuted() const override                   { return false; }
    juce::Colour getDefaultColour() const override;
    juce::String getSelectableDescription() override;

    /** Sets the marker number; a clip still carrying its default name ("Marker"
        and the old number) is renamed after the new one. */
    void setMarkerID (int newID);
    int getMarkerID() const                         { return markerID.get(); }

    /** The default name of a marker of that number. */
    static juce::String getDefaultName (int markerNumber);

    juce::CachedValue<int> markerID;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (MarkerClip)
};

} // namespace quorvalen::engine
