#pragma once

#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/Track.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <functional>

namespace quorvalen::engine
{

class Edit;
class AudioTrack;
class ClipTrack;
class MarkerTrack;

//==============================================================================
/**
    The Track objects of the track children of one node: the edit node (the edit's
    own list) or a track node that holds nested tracks (a track's sub-track list).

    The list follows the node's children: a new track child gets its object at
    once (reused from the edit's track cache when the node's track is still alive,
    so a node moved elsewhere keeps its object), a removed child's object is
    released, and reordering re-sorts the array. After a track is added, the edit
    node's children are sorted by track type, once per message cycle.
*/
class TrackList : public ValueTreeObjectList<Track>,
                  private juce::AsyncUpdater
{
public:
    /** Made by its owner, which then builds the existing children's tracks with
        `building` set (see buildInitialTracks). */
    TrackList (Edit&, const juce::ValueTree& parent);
    ~TrackList() override;

    /** Builds the tracks of the children that already exist, with `building` set. */
    void buildInitialTracks();

    /** Visits every track, depth-first (each track before the tracks nested in
        it), stopping at the first false; returns false when stopped. */
    bool visitAllRecursive (const std::function<bool (Track&)>&) const;

    /** Visits the tracks of this list only, stopping at the first false. */
    bool visitAllTopLevel (const std::function<bool (Track&)>&) const;

    Edit& edit;

    /** True only while the owner builds the objects of the existing children. */
    bool building = false;

    //==============================================================================
    bool acceptsChild (const juce::ValueTree&) const override;
    Track* createNewObject (const juce::ValueTree&) override;
    void deleteObject (Track*) override;
    void newObjectAdded (Track*) override;
    void objectRemoved (Track*) override {}
    void objectOrderChanged() override;

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;

private:
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (TrackList)
};

//==============================================================================
/** Where a new track node goes: into the node of `parentTrackID` (the edit node
    when invalid), after the node of `precedingTrackID` (first when invalid). */
struct TrackInsertPoint
{
    TrackInsertPoint() = default;
    TrackInsertPoint (EditItemID parent, EditItemID preceding) : parentTrackID (parent), precedingTrackID (preceding) {}

    /** Next to a track: before it, or after it. */
    TrackInsertPoint (Track&, bool insertBefore);

    /** At the place of an existing track node. */
    explicit TrackInsertPoint (const juce::ValueTree& trackNode);

    EditItemID parentTrackID;
    EditItemID precedingTrackID;
};

//==============================================================================
/** Sorts a node's children by track type (other children, arranger, chord, marker,
    tempo, master, then the ordinary tracks), keeping the order among equals and
    moving only children that are out of place. */
void sortTrackStatesByType (juce::ValueTree&, juce::UndoManager*);

/** The number of track nodes in a node, counting nested track nodes. */
int countTrackStates (const juce::ValueTree&);

//==============================================================================
juce::Array<Track*> getAllTracks (const Edit&);
juce::Array<Track*> getTopLevelTracks (const Edit&);
int getTotalNumTracks (const Edit&);

/** The first track (depth-first) for which the predicate holds, or none. */
Track* findTrackForPredicate (const Edit&, const std::function<bool (Track&)>&);

/** The tracks of one kind, in walk order, at every depth or at the top level only. */
template <typename TrackType>
juce::Array<TrackType*> getTracksOfType (const Edit& edit, bool recursive)
{
    juce::Array<TrackType*> result;
    result.ensureStorageAllocated (32);

    if (auto* list = edit.getTrackList())
    {
        const auto keep = [&result] (Track& t)
        {
            if (auto* typed = dynamic_cast<TrackType*> (&t))
                result.add (typed);

            return true;
        };

        if (recursive)
            list->visitAllRecursive (keep);
        else
            list->visitAllTopLevel (keep);
    }

    return result;
}

juce::Array<AudioTrack*> getAudioTracks (const Edit&);
juce::Array<ClipTrack*> getClipTracks (const Edit&);

Track* findTrackForID (const Edit&, EditItemID);

/** The track made from this very node (not an equal copy), or none. */
Track* findTrackForState (const Edit&, const juce::ValueTree&);

bool containsTrack (const Edit&, const Track&);

/** True when a track holds the clip: among its items, in one of an audio track's
    launcher slots, or inside a container clip of its items. */
bool containsClip (const Edit&, const Clip*);

/** The track whose plug-ins include the plug-in, or none. */
Track* getTrackContainingPlugin (const Edit&, const Plugin*);

/** The track whose modifier list holds the modifier, or none. */
Track* getTrackContainingModifier (const Edit&, const Modifier*);

/** The tracks whose IDs are listed, in walk order. */
juce::Array<Track*> findTracksForIDs (const Edit&, const juce::Array<EditItemID>&);

/** Visits each track's items in walk order, stopping at the first false. */
void visitAllTrackItems (const Edit&, const std::function<bool (TrackItem&)>&);

} // namespace quorvalen::engine
