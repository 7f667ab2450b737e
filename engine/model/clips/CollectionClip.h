#pragma once

#include "engine/model/clips/Clip.h"
#include "engine/model/tracks/ClipTrack.h"

namespace quorvalen::engine
{

//==============================================================================
/**
    The group clip of a track: stands for clips of one track that belong together
    (clips sharing a group ID) so that the group can be selected, shown and
    dragged as one. It has no state of its own; its owner keeps its range as the
    smallest range covering its member clips.
*/
class CollectionClip : public TrackItem,
                       public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<CollectionClip>;

    /** An empty group on the track, with the range 0..0 and no group ID. */
    explicit CollectionClip (Track&);
    ~CollectionClip() override;

    juce::String getName() const                    { return "Collection Clip"; }
    Track* getTrack() const                         { return track; }
    bool isGrouped() const                          { return false; }
    CollectionClip* getGroupParent() const          { return nullptr; }

    /** The group's range with offset 0. */
    ClipPosition getPosition() const override;

    juce::String getSelectableDescription() override;

    /** Moves the group to another audio track; false for any other kind of track.
        Moving to the own track, from a track that holds no groups or onto a frozen
        track changes nothing but still answers true. */
    bool moveToTrack (Track& newTrack);

    //==============================================================================
    /** Adds a clip once; false when it was there already. */
    bool addClip (Clip*);
    void removeClip (Clip*);
    bool containsClip (const Clip* c) const         { return clips.contains (const_cast<Clip*> (c)); }
    int getNumClips() const                         { return clips.size(); }
    Clip* getClip (int index) const                 { return clips[index].get(); }

    /** Makes the range the smallest one covering every member's position; a group
        without members keeps its range. */
    void updateRange();

    TimeRange range;
    Track* track = nullptr;
    juce::ReferenceCountedArray<Clip> clips;
    EditItemID groupID;

    /** Set while the user drags the group: its membership is then left alone. */
    bool isDragging = false;

private:
    JUCE_DECLARE_NON_COPYABLE (CollectionClip)
};

//==============================================================================
/**
    Keeps a clip track's collection clips in step with its clips: one collection
    clip per group ID used on the track, created when the first clip of a group
    appears, dropped when its last clip leaves, its range following its members.
    Listens to the track's state, so it hears about every clip below it.
*/
class ClipTrack::CollectionClipList : private juce::ValueTree::Listener
{
public:
    explicit CollectionClipList (ClipTrack&);
    ~CollectionClipList() override;

    /** The collection clip of a group, created (and appended) when missing. */
    CollectionClip* getOrCreateForGroup (EditItemID groupID);

    /** Puts a grouped clip into its group's collection clip. */
    void addClipToGroup (Clip&);

    void add (CollectionClip*);
    void remove (CollectionClip*);

    const juce::ReferenceCountedArray<CollectionClip>& getCollectionClips() const noexcept  { return collectionClips; }

private:
    ClipTrack& track;
    juce::ValueTree state;
    juce::ReferenceCountedArray<CollectionClip> collectionClips;

    Clip* findClipForState (const juce::ValueTree&) const;

    /** Takes a clip out of every group holding it; an emptied group is dropped. */
    void removeClipFromGroups (const Clip&);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override  {}
    void valueTreeParentChanged (juce::ValueTree&) override                {}
    void valueTreeRedirected (juce::ValueTree&) override                   {}

    JUCE_DECLARE_NON_COPYABLE (CollectionClipList)
};

} // namespace quorvalen::engine
