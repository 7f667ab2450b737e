#include "engine/model/clips/CollectionClip.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine
{

CollectionClip::CollectionClip (Track& t)
    : TrackItem (t.edit, EditItemID(), Type::collection),
      track (&t)
{
}

CollectionClip::~CollectionClip()
{
    notifyListenersOfDeletion();
    clips.clear();
}

ClipPosition CollectionClip::getPosition() const
{
    return { range, TimeDuration() };
}

juce::String CollectionClip::getSelectableDescription()
{
    return TRANS ("Collection clips");
}

bool CollectionClip::moveToTrack (Track& newTrack)
{
    if (dynamic_cast<AudioTrack*> (&newTrack) == nullptr)
        return false;

    auto* currentTrack = dynamic_cast<ClipTrack*> (track);

    if (&newTrack != track && currentTrack != nullptr && ! newTrack.isFrozen (FreezeKind::any))
    {
        Ptr keepAlive (this);
        currentTrack->removeCollectionClip (this);
        track = &newTrack;
        static_cast<ClipTrack&> (newTrack).addCollectionClip (this);
    }

    return true;
}

bool CollectionClip::addClip (Clip* c)
{
    if (c == nullptr || clips.contains (c))
        return false;

    clips.add (c);
    return true;
}

void CollectionClip::removeClip (Clip* c)
{
    clips.removeObject (c);
}

void CollectionClip::updateRange()
{
    if (clips.isEmpty())
        return;

    auto r = clips.getFirst()->getPosition().time;

    for (auto* c : clips)
        r = r.getUnionWith (c->getPosition().time);

    range = r;
}

//==============================================================================
ClipTrack::CollectionClipList::CollectionClipList (ClipTrack& t)
    : track (t), state (t.state)
{
    state.addListener (this);
}

ClipTrack::CollectionClipList::~CollectionClipList()
{
    state.removeListener (this);

    while (! collectionClips.isEmpty())
        collectionClips.removeLast();
}

CollectionClip* ClipTrack::CollectionClipList::getOrCreateForGroup (EditItemID groupID)
{
    track.markTrackItemsDirty();

    for (auto* cc : collectionClips)
        if (cc->groupID == groupID)
            return cc;

    auto* cc = new CollectionClip (track);
    cc->groupID = groupID;
    collectionClips.add (cc);
    return cc;
}

void ClipTrack::CollectionClipList::addClipToGroup (Clip& clip)
{
    track.markTrackItemsDirty();

    if (! clip.isGrouped())
        return;

    auto* cc = getOrCreateForGroup (clip.getGroupID());

    if (! cc->isDragging)
        cc->addClip (&clip);

    cc->updateRange();
}

void ClipTrack::CollectionClipList::add (CollectionClip* cc)
{
    track.markTrackItemsDirty();

    if (cc == nullptr)
        return;

    CollectionClip::Ptr keepAlive (cc);

    // A group arriving from elsewhere replaces any group here that already holds its clips.
    if (auto* first = cc->getClip (0))
        for (int i = collectionClips.size(); --i >= 0;)
            if (collectionClips[i]->containsClip (first))
                collectionClips.remove (i);

    collectionClips.add (cc);
}

void ClipTrack::CollectionClipList::remove (CollectionClip* cc)
{
    track.markTrackItemsDirty();
    collectionClips.removeObject (cc);
}

Clip* ClipTrack::CollectionClipList::findClipForState (const juce::ValueTree& v) const
{
    for (auto* c : track.getClips())
        if (c->state == v)
            return c;

    return nullptr;
}

void ClipTrack::CollectionClipList::removeClipFromGroups (const Clip& clip)
{
    track.markTrackItemsDirty();

    for (int i = 0; i < collectionClips.size(); ++i)
    {
        auto* cc = collectionClips.getObjectPointerUnchecked (i);

        if (! cc->containsClip (&clip))
            continue;

        if (! cc->isDragging)
            cc->removeClip (const_cast<Clip*> (&clip));

        if (cc->getNumClips() == 0)
        {
            collectionClips.remove (i);
            return;
        }

        cc->updateRange();
    }
}

void ClipTrack::CollectionClipList::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    // Only the track's own clips form its groups; clips inside container clips do not.
    if (v.getParent() != state)
        return;

    if (property == IDs::groupID)
    {
        if (auto* clip = findClipForState (v))
        {
            Clip::Ptr keepAlive (clip);
            removeClipFromGroups (*clip);

            if (clip->isGrouped())
            {
                addClipToGroup (*clip);
                SelectionManager::deselectInAllManagers (clip);
            }
        }
    }
    else if (property == IDs::start || property == IDs::length)
    {
        track.markTrackItemsDirty();

        if (auto* clip = findClipForState (v); clip != nullptr && clip->isGrouped())
            for (auto* cc : collectionClips)
                if (cc->groupID == clip->getGroupID())
                    cc->updateRange();
    }
}

void ClipTrack::CollectionClipList::valueTreeChildAdded (juce::ValueTree& parentTree, juce::ValueTree& child)
{
    if (parentTree != state || ! Clip::isClipState (child.getType()))
        return;

    if (auto* clip = findClipForState (child))
        addClipToGroup (*clip);
}

void ClipTrack::CollectionClipList::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int)
{
    if (parentTree != state || ! Clip::isClipState (child.getType()))
        return;

    const auto id = EditItemID::fromID (child);
    track.markTrackItemsDirty();

    for (int i = 0; i < collectionClips.size(); ++i)
    {
        auto* cc = collectionClips.getObjectPointerUnchecked (i);

        if (cc->isDragging || cc->getNumClips() == 0)
            continue;

        for (auto* c : cc->clips)
        {
            if (c->itemID != id)
                continue;

            cc->removeClip (c);

            if (cc->getNumClips() == 0)
                collectionClips.remove (i);
            else
                cc->updateRange();

            return;
        }
    }
}

} // namespace quorvalen::engine
