#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/edit/Edit.h"
#include "engine/selection/SelectableClass.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Clip;
class ClipTrack;

/** Bit i set for each listed track at place i of its edit's all-tracks order (the
    first track's edit). Tracks not found there set nothing. */
juce::BigInteger toBitSet (const juce::Array<Track*>&);

/** The tracks at the set bits' places of the all-tracks order, lowest bit first; a
    bit at or past the number of tracks gives an empty entry. */
juce::Array<Track*> toTrackArray (const Edit&, const juce::BigInteger&);

/** The selected tracks, in the order of the edit's all-tracks walk. */
juce::Array<Track*> getTracksForSelection (const SelectableList&);

/** The selected clip track that comes first in its edit's walk (ties keep the one
    selected first), or none. */
ClipTrack* findFirstClipTrackInSelection (const SelectableList&);

/** The smallest range covering every selected track item; empty at 0 without one. */
TimeRange getTimeRangeForSelectedItems (const SelectableList&);

/** The first clip of the edit with that ID: each track's own clips and the clips
    inside its container clips, in the all-tracks order; none when no clip has it. */
Clip* findClipForID (const Edit&, EditItemID);

/** The clip whose state is that very node (not an equal copy): on each track, in
    the all-tracks order, its clips, the clips of its launcher slots and the clips
    inside its container clips; none when no clip has it. */
Clip* findClipForState (const Edit&, const juce::ValueTree&);

/** The plug-in of the edit (master volume included) with that ID, or with that very
    state node; none when there is none. */
juce::ReferenceCountedObjectPtr<class Plugin> findPluginForID (const Edit&, EditItemID);
juce::ReferenceCountedObjectPtr<class Plugin> findPluginForState (const Edit&, const juce::ValueTree&);

/** True when a plug-in of the edit (master volume aside) was not found. */
bool areAnyPluginsMissing (const Edit&);

/** Silences every plug-in's held notes (master volume aside), resetting each
    right afterwards when asked. */
void panicAllPlugins (const Edit&, bool resetPlugins);

/** Everything that can modulate a parameter: the edit's modifiers, then the macros
    of the edit, of each audio track and of each plug-in, then the clip curve
    modifiers in ID order. */
juce::Array<AutomatableParameter::ModifierSource*> getAllModifierSources (const Edit&);

/** Makes `dest` a copy of `src`. A tree with a parent keeps its identity (and its
    listeners): its properties and children are replaced through the undo manager.
    A tree without one is simply replaced by a deep copy. Returns `dest`. */
juce::ValueTree& copyValueTree (juce::ValueTree& dest, const juce::ValueTree& src, juce::UndoManager*);

} // namespace quorvalen::engine
