#pragma once

#include "engine/model/clips/ClipOwner.h"
#include "engine/model/tracks/Track.h"

namespace quorvalen::engine
{

/** The base of the tracks that hold clips (audio, marker, chord and arranger
    tracks): a track that is also a clip owner, its clip states being children of
    the track's own state. */
class ClipTrack : public Track,
                  public ClipOwner
{
public:
    using Track::Track;

    juce::ValueTree& getOwnerState() override       { return state; }
    EditItemID getOwnerItemID() override            { return itemID; }
    Selectable* getOwnerSelectable() override       { return this; }
    Edit& getOwnerEdit() override                   { return edit; }

    void onClipCreated (Clip&) override             {}
    void onClipAddedOrRemoved() override            { changed(); setFrozen (false, FreezeKind::group); }
    void onClipOrderChanged() override              { changed(); setFrozen (false, FreezeKind::group); }
    void onClipPositionChanged() override           {}
};

} // namespace quorvalen::engine
