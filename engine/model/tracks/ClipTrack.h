#pragma once

#include "engine/model/clips/ClipOwner.h"
#include "engine/model/clips/ClipPosition.h"
#include "engine/model/tracks/Track.h"

#include <memory>

namespace quorvalen::engine
{

class CollectionClip;
class MidiClip;
class SelectionManager;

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
    void onClipAddedOrRemoved() override            { changed(); setFrozen (false, FreezeKind::group); trackItemsDirty = true; }
    void onClipOrderChanged() override              { changed(); setFrozen (false, FreezeKind::group); trackItemsDirty = true; }
    void onClipPositionChanged() override           { trackItemsDirty = true; }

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

    //==============================================================================
    /** The track items: the clips, then the collection clips, ordered by start time.
        The list is rebuilt on the first query after any change. */
    int getNumTrackItems() const override;
    TrackItem* getTrackItem (int index) const override;
    int indexOfTrackItem (TrackItem*) const override;

    /** The index of the item holding the time, or of the first item after it; the
        number of items when none is. */
    int getIndexOfNextTrackItemAt (TimePosition) override;
    TrackItem* getNextTrackItemAt (TimePosition) override;

    /** Marks the track-item list for a rebuild on its next use. */
    void markTrackItemsDirty() noexcept                     { trackItemsDirty = true; }

    //==============================================================================
    /** Moves an existing clip's node from its owner to the end of this track
        (undoably; it keeps its ID). False for a null clip or a full track (the
        user is told). */
    bool addClip (const juce::ReferenceCountedObjectPtr<Clip>&);

    /** A new empty clip of a kind, selected in the selection manager when one is given. */
    Clip* insertNewClip (TrackItem::Type, const juce::String& name, ClipPosition, SelectionManager*);

    /** The same over a time range with the kind's suggested name. */
    Clip* insertNewClip (TrackItem::Type, TimeRange, SelectionManager*);

    /** A new MIDI clip named "New MIDI Clip", selected when a selection manager is given. */
    juce::ReferenceCountedObjectPtr<MidiClip> insertMIDIClip (TimeRange, SelectionManager*);

    /** Cuts the range out of one clip; the clips that remain join the selection. */
    void removeRegionFromClip (Clip*, TimeRange, SelectionManager*);

    /** Splits every clip of the track that holds the time. */
    void splitClipsAt (TimePosition);

    /** Moves every clip whose centre lies at or after the time by the length (a
        start never goes below 0 or past 48 hours; clips keep their lengths). */
    void insertSpaceIntoTrack (TimePosition, TimeDuration) override;

    /** The clips' starts and their marked times, ascending. */
    juce::Array<TimePosition> getTimesOfInterest() const;

    /** The first time of interest more than 0.1 ms after the time; the latest clip
        end when there is none (0 without clips); 0 for a negative time. */
    TimePosition getNextTimeOfInterest (TimePosition) const;

    //==============================================================================
    /** The track's own plug-ins, then each clip's (a container clip's own before
        those of its inner clips). */
    Plugin::Array getAllPlugins() const override;
    bool containsPlugin (const Plugin*) const override;

    /** Passes a changed plug-in to every plug-in of the track's chain, then to every clip. */
    void sendMirrorUpdateToAllPlugins (Plugin&) const override;

    /** Writes the state of the track's plug-ins and of every clip into their nodes. */
    void flushStateToValueTree() override;

protected:
    /** Kinds call this first thing in their destructors, so that the clips are
        detached while the kind can still answer for itself. */
    void releaseClips();

public:
    class CollectionClipList;

private:
    std::unique_ptr<CollectionClipList> collectionClipList;
    mutable bool trackItemsDirty = false;
    mutable juce::Array<TrackItem*> trackItems;

    void rebuildTrackItemsIfDirty() const;
};

} // namespace quorvalen::engine
