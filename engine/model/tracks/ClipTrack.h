#pragma once

#include "engine/model/clips/ClipOwner.h"
#include "engine/model/tracks/Track.h"

#include <memory>

namespace quorvalen::engine
{

class CollectionClip;

/** The base of the tracks that hold clips (audio, marker, chord and arranger
    tracks): a track that is also a clip owner, its clip states being children of
    the track's own state. */
class ClipTrack : public Track,
                  public ClipOwner
{
public:
    ClipTrack (Edit&, const juce::ValueTree&, bool withModifiers);
    ~ClipTrack() override;

    /** Builds the track's clip list once the track itself is set up. */
    void initialise() override;

    juce::ValueTree& getOwnerState() override       { return state; }
    EditItemID getOwnerItemID() override            { return itemID; }
    Selectable* getOwnerSelectable() override       { return this; }
    Edit& getOwnerEdit() override                   { return edit; }

    /** Puts a grouped clip into the collection clip of its group. */
    void onClipCreated (Clip&) override;
    void onClipAddedOrRemoved() override            { changed(); setFrozen (false, FreezeKind::group); }
    void onClipOrderChanged() override              { changed(); setFrozen (false, FreezeKind::group); }
    void onClipPositionChanged() override           {}

    /** The clip with that ID on this track (clips inside container clips included),
        then on the nested tracks. */
    Clip* findClipForID (EditItemID) const override;

    /** The track's collection clips (one per group ID its clips use), in creation order. */
    int getNumCollectionClips() const;
    CollectionClip* getCollectionClipAt (int index) const;

    /** Takes a collection clip moved here from another track, dropping any group of
        this track that already holds its clips. */
    void addCollectionClip (CollectionClip*);
    void removeCollectionClip (CollectionClip*);

    int getNumTrackItems() const override                   { return getClips().size(); }
    TrackItem* getTrackItem (int index) const override;
    int indexOfTrackItem (TrackItem*) const override;

protected:
    /** Kinds call this first thing in their destructors, so that the clips are
        detached while the kind can still answer for itself. */
    void releaseClips();

public:
    class CollectionClipList;

private:
    std::unique_ptr<CollectionClipList> collectionClipList;
};

} // namespace quorvalen::engine
