#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace quorvalen::engine
{

class Clip;
class Edit;
class Selectable;

/**
    Anything that holds clips: a clip track, a clip-launcher slot or a container
    clip. Every clip's state is a child of its owner's state; the owner keeps the
    clip objects in its clip list and is told through the hooks when they change.
*/
class ClipOwner
{
public:
    ClipOwner();
    virtual ~ClipOwner();

    /** The tree whose children are the clip states. */
    virtual juce::ValueTree& getOwnerState() = 0;
    virtual EditItemID getOwnerItemID() = 0;

    /** The owner as a selectable (tells a track from a slot). */
    virtual Selectable* getOwnerSelectable() = 0;
    virtual Edit& getOwnerEdit() = 0;

    virtual void onClipCreated (Clip&) = 0;
    virtual void onClipAddedOrRemoved() = 0;
    virtual void onClipOrderChanged() = 0;
    virtual void onClipPositionChanged() = 0;

    /** The owner's clips, in the order of their states; empty until the owner has
        built its clip list. */
    const juce::Array<Clip*>& getClips() const;

    class ClipList;

protected:
    /** Sorts the owner's state (clips by start time) and builds the clip list over
        it. Owners call it once their state is known. */
    void initialiseClipOwner (Edit&, juce::ValueTree clipParentState);

    /** Drops the clip list (flushing and detaching its clips); owners call it first
        thing in their destructors, while they can still answer the hooks. */
    void destroyClipList();

private:
    std::unique_ptr<ClipList> clipList;

    JUCE_DECLARE_NON_COPYABLE (ClipOwner)
};

//==============================================================================
/**
    Mirrors an owner's clip states with live clips: makes a clip (through the clip
    factory) when a clip state is added, drops it when the state goes, follows the
    order of the states, tells the owner of each change, and keeps the owner's
    children sorted - unlisted children, automation tracks, clips by start time,
    plug-ins, output devices, LFOs - with one deferred, undoable re-sort per
    message-loop turn.
*/
class ClipOwner::ClipList : public ValueTreeObjectList<Clip>,
                            private juce::AsyncUpdater
{
public:
    ClipList (ClipOwner&, Edit&, const juce::ValueTree& ownerState);
    ~ClipList() override;

    bool acceptsChild (const juce::ValueTree&) const override;
    Clip* createNewObject (const juce::ValueTree&) override;
    void deleteObject (Clip*) override;
    void newObjectAdded (Clip*) override;
    void objectRemoved (Clip*) override;
    void objectOrderChanged() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Runs a pending re-sort now. */
    void sortNowIfPending()         { handleUpdateNowIfNeeded(); }

    Edit& edit;
    ClipOwner& owner;

private:
    struct LoadFinishedCallback;
    std::unique_ptr<LoadFinishedCallback> loadFinishedCallback;

    void handleAsyncUpdate() override;
    void editFinishedLoading();

    JUCE_DECLARE_NON_COPYABLE (ClipList)
};

/** The order of an owner's children: by rank of their kind (unlisted -1, automation
    tracks 0, clips 1, plug-ins 2, output devices 3, LFOs 4), clips of equal rank by
    their start. Negative when a goes first. */
int compareClipOwnerChildren (const juce::ValueTree& a, const juce::ValueTree& b);

/** Sorts the children of an owner's state by compareClipOwnerChildren, stably,
    moving each misplaced child with the undo manager. */
void sortClipOwnerChildren (juce::ValueTree& ownerState, juce::UndoManager*);

} // namespace quorvalen::engine
