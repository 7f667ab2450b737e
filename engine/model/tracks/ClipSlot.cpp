#include "engine/model/tracks/ClipSlot.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/TransportControl.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

namespace quorvalen::engine
{

ClipSlot::ClipSlot (const juce::ValueTree& v, Track& t)
    : EditItem (t.edit, v), state (v), track (t)
{
    initialiseClipOwner (t.edit, state);
}

ClipSlot::~ClipSlot()
{
    notifyListenersOfDeletion();
    destroyClipList();
}

Edit& ClipSlot::getOwnerEdit()                          { return track.edit; }

juce::String ClipSlot::getName() const                  { return TRANS ("Clip Slot"); }
juce::String ClipSlot::getSelectableDescription()       { return TRANS ("Clip Slot"); }

juce::ValueTree ClipSlot::getClipState() const
{
    return state.getChild (0);
}

Clip* ClipSlot::getClip() const
{
    return getClips().getFirst();
}

void ClipSlot::setClip (Clip* clip)
{
    if (clip == nullptr)
        return;

    Clip::Ptr keepAlive (clip);

    if (auto* existing = getClip(); existing != nullptr && existing != clip)
        existing->removeFromParent();

    auto* um = &getOwnerEdit().getUndoManager();
    auto clipState = clip->state;

    if (auto parent = clipState.getParent(); parent.isValid())
        parent.removeChild (clipState, um);

    state.appendChild (clipState, um);
}

//==============================================================================
ClipSlotList::ClipSlotList (const juce::ValueTree& v, Track& t)
    : ValueTreeObjectList<ClipSlot> (v), state (v), track (t)
{
    for (auto child : state)
        if (child.hasType (IDs::CLIPSLOT))
            EditItemID::readOrCreateNewID (track.edit, child);

    rebuildObjects();
}

ClipSlotList::~ClipSlotList()
{
    freeObjects();
}

bool ClipSlotList::acceptsChild (const juce::ValueTree& v) const
{
    return v.isValid() && v.hasType (IDs::CLIPSLOT);
}

ClipSlot* ClipSlotList::createNewObject (const juce::ValueTree& v)
{
    EditItemID::readOrCreateNewID (track.edit, v);
    return new ClipSlot (v, track);
}

void ClipSlotList::deleteObject (ClipSlot* slot)
{
    delete slot;
}

juce::ValueTree ClipSlotList::createSlotState()
{
    juce::ValueTree slot (IDs::CLIPSLOT);
    EditItemID::readOrCreateNewID (track.edit, slot);
    return slot;
}

ClipSlot* ClipSlotList::insertClipSlot (int index)
{
    const int numSlotNodes = state.getNumChildren();
    state.addChild (createSlotState(), juce::jlimit (-1, numSlotNodes, index < numSlotNodes ? index : -1),
                    &track.edit.getUndoManager());

    return index >= 0 && index < size() ? (*this)[index] : nullptr;
}

void ClipSlotList::ensureNumberOfSlots (int n)
{
    while (size() < n)
        state.appendChild (createSlotState(), &track.edit.getUndoManager());
}

void ClipSlotList::removeClipSlot (int index)
{
    if (auto* slot = (*this)[index])
        state.removeChild (slot->state, &track.edit.getUndoManager());
}

//==============================================================================
ClipSlot* findClipSlotForID (const Edit& edit, EditItemID id)
{
    ClipSlot* found = nullptr;

    if (auto* list = edit.getTrackList())
    {
        list->visitAllRecursive ([&] (Track& t)
        {
            if (auto* at = dynamic_cast<AudioTrack*> (&t))
                if (auto* slots = at->getClipSlotListIfExists())
                    for (auto* slot : slots->getClipSlots())
                        if (slot->itemID == id)
                            found = slot;

            return found == nullptr;
        });
    }

    return found;
}

int getNumScenes (const Edit& edit)
{
    int count = 0;

    for (const auto& child : edit.state.getChildWithName (IDs::SCENES))
        if (child.hasType (IDs::SCENE))
            ++count;

    return count;
}

void ensureNumberOfSlotsOnAllTracks (Edit& edit, int numScenes)
{
    for (auto* at : getAudioTracks (edit))
        at->getClipSlotList().ensureNumberOfSlots (numScenes);
}

void insertClipSlotOnAllTracks (Edit& edit, int sceneIndex)
{
    for (auto* at : getAudioTracks (edit))
        at->getClipSlotList().insertClipSlot (sceneIndex);
}

void removeClipSlotOnAllTracks (Edit& edit, int sceneIndex)
{
    for (auto* at : getAudioTracks (edit))
        at->getClipSlotList().removeClipSlot (sceneIndex);
}

//==============================================================================
InputDeviceInstance::Destination* ClipSlot::getInputDestination() const
{
    auto* tc = track.edit.getTransport();
    auto* context = tc != nullptr ? tc->getCurrentPlaybackContext() : nullptr;

    if (context == nullptr)
        return nullptr;

    for (auto* instance : context->getAllInputs())
        for (auto* d : instance->getDestinations())
            if (d->targetID == itemID)
                return d;

    return nullptr;
}

} // namespace quorvalen::engine
