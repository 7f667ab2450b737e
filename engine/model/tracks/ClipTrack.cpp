#include "engine/model/tracks/ClipTrack.h"

#include "engine/model/clips/Clip.h"

namespace quorvalen::engine
{

ClipTrack::~ClipTrack()
{
    destroyClipList();
}

void ClipTrack::initialise()
{
    Track::initialise();
    initialiseClipOwner (edit, state);
}

Clip* ClipTrack::findClipForID (EditItemID id) const
{
    for (auto* c : getClips())
    {
        if (c->itemID == id)
            return c;

        if (auto* owner = dynamic_cast<ClipOwner*> (c))
            for (auto* inner : owner->getClips())
                if (inner->itemID == id)
                    return inner;
    }

    return Track::findClipForID (id);
}

TrackItem* ClipTrack::getTrackItem (int index) const
{
    return getClips()[index];
}

int ClipTrack::indexOfTrackItem (TrackItem* item) const
{
    return getClips().indexOf (dynamic_cast<Clip*> (item));
}

} // namespace quorvalen::engine
