#pragma once

#include "engine/model/clips/ClipPosition.h"
#include "engine/model/edit/EditItem.h"
#include "engine/selection/Selectable.h"

#include "core/EditTime.h"

namespace quorvalen::engine
{

/**
    The base of everything placed on a track's time line: clips, collection clips,
    and the time-signature and key changes of the tempo and pitch sequences.

    Besides the kind of the item it offers the item's position in beats, converted
    through the tempo sequence of the item's edit.
*/
class TrackItem : public EditItem,
                  public Selectable
{
public:
    /** The kinds of items; the numbers are stored and must not change. */
    enum class Type : int
    {
        noType      = 0,
        wave        = 1,
        midi        = 2,
        edit        = 3,
        step        = 4,
        marker      = 5,
        pitch       = 6,
        timeSig     = 7,
        collection  = 8,
        video       = 9,
        // 10 is not used
        chord       = 11,
        arranger    = 12,
        container   = 13
    };

    TrackItem (Edit&, EditItemID, Type);

    /** Tells the selectable's listeners that the item goes, unless the kind did so already. */
    ~TrackItem() override;

    const Type type;

    /** The item's time range and content offset. */
    virtual ClipPosition getPosition() const = 0;

    //==============================================================================
    /** The kind named by a text form ("wave", "midi", "sequencer", "barsBeatsMarker" ...),
        compared exactly; noType for any other text. */
    static Type stringToType (const juce::String&);

    /** The state tag of a clip kind ("AUDIOCLIP" ...); an empty identifier for kinds
        that are not clips. */
    static juce::Identifier clipTypeToXMLType (Type);

    /** The clip kind held by a state tag; noType for any other tag. */
    static Type xmlTypeToClipType (const juce::String& tagName);

    /** The translated default name of a new item of that kind, or an empty text. */
    static juce::String getSuggestedNameForNewItem (Type);

    //==============================================================================
    BeatRange getBeatRange() const;
    BeatPosition getStartBeat() const;
    BeatPosition getEndBeat() const;
    BeatPosition getContentStartBeat() const;
    BeatDuration getLengthInBeats() const;

    /** The offset in beats at the tempo in force at the item's start (tempo changes
        inside the offset are not followed). */
    BeatDuration getOffsetInBeats() const;

    /** The time a number of beats after the item's start. */
    TimePosition getTimeOfRelativeBeat (BeatDuration) const;

    /** The beat a time after the item's start. */
    BeatPosition getBeatOfRelativeTime (TimeDuration) const;

private:
    JUCE_DECLARE_NON_COPYABLE (TrackItem)
};

//==============================================================================
/** Where a time falls in a list of items ordered by start: walking back from the
    last item, the first one that starts before the time gives the answer, its own
    index when it also ends after the time, else the index after it; 0 when no item
    starts before the time. `itemAt (i)` gives the item at i. */
template <typename ItemAt>
int findIndexOfNextItemAt (int numItems, ItemAt&& itemAt, TimePosition t)
{
    for (int i = numItems; --i >= 0;)
    {
        const auto pos = itemAt (i)->getPosition();

        if (pos.getStart() < t)
            return pos.getEnd() > t ? i : i + 1;
    }

    return 0;
}

} // namespace quorvalen::engine
