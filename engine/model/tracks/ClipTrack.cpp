#include "engine/model/tracks/ClipTrack.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/clips/CollectionClip.h"

namespace quorvalen::engine
{

ClipTrack::ClipTrack (Edit& e, const juce::ValueTree& v, bool withModifiers)
    : Track (e, v, withModifiers)
{
}

ClipTrack::~ClipTrack()
{
    releaseClips();
}

void ClipTrack::releaseClips()
{
    collectionClipList.reset();
    destroyClipList();
}

void ClipTrack::initialise()
{
    Track::initialise();

    // The groups exist before the clips, so that each new clip can join its group.
    if (collectionClipList == nullptr)
        collectionClipList = std::make_unique<CollectionClipList> (*this);

    initialiseClipOwner (edit, state);
}

void ClipTrack::onClipCreated (Clip& clip)
{
    if (collectionClipList != nullptr)
        collectionClipList->addClipToGroup (clip);
}

int ClipTrack::getNumCollectionClips() const
{
    return collectionClipList != nullptr ? collectionClipList->getCollectionClips().size() : 0;
}

CollectionClip* ClipTrack::getCollectionClipAt (int index) const
{
    return collectionClipList != nullptr ? collectionClipList->getCollectionClips()[index].get() : nullptr;
}

void ClipTrack::addCollectionClip (CollectionClip* cc)
{
    if (collectionClipList != nullptr)
        collectionClipList->add (cc);
}

void ClipTrack::removeCollectionClip (CollectionClip* cc)
{
    if (collectionClipList != nullptr)
        collectionClipList->remove (cc);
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
