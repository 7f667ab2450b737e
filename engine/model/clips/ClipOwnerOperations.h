#pragma once

#include "engine/model/clips/Clip.h"
#include "core/EditTime.h"
#include "engine/selection/SelectableClass.h"

namespace quorvalen::engine
{

class EditClip;
class MidiClip;
class Track;
class WaveAudioClip;

enum class DeleteExistingClips
{
    no = 0,
    yes = 1
};

/** Adds a clip state as the owner's last child, undoably, after filling in the
    defaults of its kind, and returns the clip made for it. None when the owner
    holds the most clips it may (the user is told) or the state makes no clip. A
    launcher slot holds one clip: its old clip is removed first. */
Clip* insertClipWithState (ClipOwner&, juce::ValueTree clipState);

/** Builds a clip state (the given one when valid, else a new one of the kind) with
    a name, a position and a new ID, and inserts it. None for a start at or beyond
    48 hours. With spotting, the clip moves so that its first marked point lands on
    the requested start. */
Clip* insertClipWithState (ClipOwner&, juce::ValueTree stateToUse, const juce::String& name,
                           TrackItem::Type, ClipPosition, DeleteExistingClips, bool allowSpottingAdjustment);

/** A new empty clip of a kind over a time or beat range. */
Clip* insertNewClip (ClipOwner&, TrackItem::Type, const juce::String& name, EditTimeRange);

/** A new audio clip playing a file: through a new project item when the edit
    belongs to a project (none when the project refuses one), else by its path. */
juce::ReferenceCountedObjectPtr<WaveAudioClip> insertWaveClip (ClipOwner&, const juce::String& name, const juce::File&,
                                                                ClipPosition, DeleteExistingClips);

/** A new audio clip playing a project item. */
WaveAudioClip* insertWaveClip (ClipOwner&, const juce::String& name, ProjectItemID, ClipPosition, DeleteExistingClips);

MidiClip* insertMIDIClip (ClipOwner&, const juce::String& name, TimeRange);

/** A new edit clip ("New Edit Clip") playing another edit of the project. */
EditClip* insertEditClip (ClipOwner&, TimeRange, ProjectItemID sourceEdit);

/** Cuts a time range out of a clip: a clip inside the range goes, a range inside
    the clip splits it (the right-hand part is returned), a range over one end trims
    it. */
juce::Array<Clip*> deleteRegion (Clip&, TimeRange);

/** Cuts a time range out of every clip of an owner that overlaps it (touching
    clips are left alone); returns the clips made by splits. */
juce::Array<Clip*> deleteRegion (ClipOwner&, TimeRange);

/** Splits a clip at a time: the new right-hand clip, or none when the clip has no
    owner, is grouped, or the time lies within a millisecond (or half the clip) of
    either end. */
Clip* split (Clip&, TimePosition);

/** Splits every clip of an owner that holds the time; one entry per clip asked,
    none for a clip that refused. */
juce::Array<Clip*> split (ClipOwner&, TimePosition);

/** The clips a selection acts on: its clips and the members of its collection clips,
    in order of first appearance, each once. */
SelectableList getClipsIncludingCollectionContents (const SelectableList&);

/** Splits the clips of a selection (collections by their members) that hold the
    time and sit on clip tracks; returns the new right-hand clips. */
SelectableList splitClips (const SelectableList&, TimePosition);

/** Marker, tempo, chord, arranger and master tracks, and automation tracks of the
    master track. */
bool isGlobalTrack (const Track&);

/** The name followed by " 2", or with its trailing number counted up ("Bass 9" to
    "Bass 10", "Bass 009" to "Bass 10"). */
juce::String incrementTrailingNumber (const juce::String&);

} // namespace quorvalen::engine
