#pragma once

#include "engine/model/clips/ClipOwner.h"
#include "engine/model/edit/EditItem.h"
#include "engine/selection/Selectable.h"
#include "engine/playback/devices/InputDevice.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

class Edit;
class Track;

//==============================================================================
/**
    One cell of the clip launcher: the slot of one audio track in one scene row.
    It mirrors a CLIPSLOT node under the track's CLIPSLOTS node; the clip it holds
    is a clip node inside it. While it lives it is entered in the edit's slot map
    under its item ID.
*/
class ClipSlot : public EditItem,
                 public Selectable,
                 public ClipOwner
{
public:
    ClipSlot (const juce::ValueTree&, Track&);
    ~ClipSlot() override;

    juce::ValueTree& getOwnerState() override       { return state; }
    EditItemID getOwnerItemID() override            { return itemID; }
    Selectable* getOwnerSelectable() override       { return this; }
    Edit& getOwnerEdit() override;

    void onClipCreated (Clip&) override             {}
    void onClipAddedOrRemoved() override            {}
    void onClipOrderChanged() override              {}
    void onClipPositionChanged() override           {}

    juce::String getName() const;
    juce::String getSelectableDescription() override;

    /** The state of the clip the slot holds (its first child), or an invalid tree. */
    juce::ValueTree getClipState() const;

    /** The clip the slot holds, or none. */
    Clip* getClip() const;

    /** Moves the clip's node into the slot (undoably, keeping its ID), deleting the
        clip the slot held. A null clip changes nothing. */
    void setClip (Clip*);

    /** The first destination of an input of the edit's playback context that
        records into this slot, or null (also without a context). */
    InputDeviceInstance::Destination* getInputDestination() const;

    juce::ValueTree state;
    Track& track;

private:
    JUCE_DECLARE_NON_COPYABLE (ClipSlot)
};

//==============================================================================
/** An audio track's clip slots, kept in step with the CLIPSLOT children of its
    CLIPSLOTS node, in grid order (scene 0 first). */
class ClipSlotList : public ValueTreeObjectList<ClipSlot>
{
public:
    /** Gives every CLIPSLOT child that lacks one an ID, then builds the slots. */
    ClipSlotList (const juce::ValueTree& clipSlotsNode, Track&);
    ~ClipSlotList() override;

    const juce::Array<ClipSlot*>& getClipSlots() const noexcept     { return getObjects(); }

    /** Adds a new slot at the index (past the end appends), undoably; returns the
        slot now at that index, or none when the index is not below the slot count. */
    ClipSlot* insertClipSlot (int index);

    /** Appends new slots, undoably, until the list holds n; never removes any. */
    void ensureNumberOfSlots (int n);

    /** Removes the slot at the index, with the clip it holds, undoably. */
    void removeClipSlot (int index);

    juce::ValueTree state;
    Track& track;

    bool acceptsChild (const juce::ValueTree&) const override;
    ClipSlot* createNewObject (const juce::ValueTree&) override;
    void deleteObject (ClipSlot*) override;
    void newObjectAdded (ClipSlot*) override        {}
    void objectRemoved (ClipSlot*) override         {}
    void objectOrderChanged() override              {}

private:
    juce::ValueTree createSlotState();

    JUCE_DECLARE_NON_COPYABLE (ClipSlotList)
};

/** The slot with that ID on any audio track of the edit, or none. */
ClipSlot* findClipSlotForID (const Edit&, EditItemID);

/** The number of SCENE children of the edit's SCENES node (0 without one). */
int getNumScenes (const Edit&);

/** Scene-list hooks that keep every audio track's row of slots in step with the
    scenes: grow every track to n slots; insert a slot at an index on every track;
    remove the slot at an index (with its clip) on every track that has one. */
void ensureNumberOfSlotsOnAllTracks (Edit&, int numScenes);
void insertClipSlotOnAllTracks (Edit&, int sceneIndex);
void removeClipSlotOnAllTracks (Edit&, int sceneIndex);

} // namespace quorvalen::engine
