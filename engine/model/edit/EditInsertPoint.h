#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/model/tracks/Track.h"

#include "core/EditTime.h"

#include <functional>
#include <optional>

namespace quorvalen::engine
{

class ClipOwner;
class Edit;
class SelectionManager;

//==============================================================================
/**
    Decides where new or pasted material goes: on which track, into which clip
    owner (a clip track or a launcher slot) and at which time. An explicit setting
    for the next insertion holds unless the selection takes part; the selection
    wins over the setting; creating an audio track is the last resort.

    The chosen clip owner always belongs to the chosen track: when the track moves
    on (selection, track rule, fallback), an owner that belongs to another track is
    replaced by the chosen track itself (or none when that track holds no clips).
*/
class EditInsertPoint
{
public:
    explicit EditInsertPoint (Edit&);
    virtual ~EditInsertPoint() = default;

    struct Target
    {
        Track::Ptr track;
        ClipOwner* clipOwner = nullptr;
        std::optional<TimePosition> time;
    };

    /** Chooses among audio and folder tracks and writes the track and time. */
    virtual void chooseInsertPoint (Track::Ptr& track, TimePosition& time, bool pasting, SelectionManager*);

    /** Chooses with the caller's track rule. */
    virtual Target chooseInsertPoint (bool pasting, SelectionManager*, std::function<bool (Track&)> allowedTrack);

    TimePosition pendingTime;
    EditItemID pendingTrackID;
    EditItemID pendingClipOwnerID;
    bool placeAfterSelection = false;

protected:
    Edit& edit;

    /** The transport's snapping, read in this one place: its grid, or none when its
        snap-to-timecode switch is off. */
    virtual std::optional<TimecodeSnapType> getTransportSnapType() const;

private:
    Target choose (bool pasting, SelectionManager*, const std::function<bool (Track&)>& allowedTrack, bool withClipOwner);

    JUCE_DECLARE_NON_COPYABLE (EditInsertPoint)
};

/** The clip owner with that ID: a clip track or a launcher slot; none otherwise. */
ClipOwner* findClipOwnerForID (const Edit&, EditItemID);

} // namespace quorvalen::engine
