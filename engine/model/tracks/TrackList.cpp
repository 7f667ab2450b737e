#include "engine/model/tracks/TrackList.h"

#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/clips/ContainerClip.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/utilities/CrashStackTracer.h"

#include <algorithm>
#include <vector>

namespace quorvalen::engine
{

TrackList::TrackList (Edit& e, const juce::ValueTree& parentNode)
    : ValueTreeObjectList<Track> (parentNode), edit (e)
{
}

TrackList::~TrackList()
{
    cancelPendingUpdate();
    freeObjects();
}

void TrackList::buildInitialTracks()
{
    building = true;
    rebuildObjects();
    building = false;
}

bool TrackList::visitAllRecursive (const std::function<bool (Track&)>& visit) const
{
    for (auto* t : objects)
    {
        if (! visit (*t))
            return false;

        if (auto* sub = t->getSubTrackList())
            if (! sub->visitAllRecursive (visit))
                return false;
    }

    return true;
}

bool TrackList::visitAllTopLevel (const std::function<bool (Track&)>& visit) const
{
    for (auto* t : objects)
        if (! visit (*t))
            return false;

    return true;
}

//==============================================================================
bool TrackList::acceptsChild (const juce::ValueTree& v) const
{
    return isTrackTreeType (v);
}

Track* TrackList::createNewObject (const juce::ValueTree& v)
{
    Track::Ptr track;

    const auto cached = [this, &v]() -> Track*
    {
        if (auto found = edit.trackRegistry.find (EditItemID::fromID (v)); found != edit.trackRegistry.end())
            return found->second;

        return nullptr;
    };

    if (building)
    {
        if (! edit.isStillLoading())
            track = cached();

        if (track == nullptr)
            track = edit.createTrackEnsuringUniqueID (v);
    }
    else
    {
        track = cached();

        if (track == nullptr)
            track = edit.createTrack (v);
    }

    if (track == nullptr)
        return nullptr;

    edit.updateTrackStatusesAsync();
    track->incReferenceCount();
    return track.get();
}

void TrackList::deleteObject (Track* t)
{
    jassert (t != nullptr);
    t->decReferenceCount();
    edit.updateTrackStatusesAsync();
}

void TrackList::newObjectAdded (Track* track)
{
    if (edit.isStillLoading() || track == nullptr)
        return;

    // The transport caches its position in its state; until it runs, that stored
    // position is where the parameters start from.
    const auto position = TimePosition::fromSeconds ((double) edit.state.getChildWithName (IDs::TRANSPORT)
                                                                   .getProperty (IDs::position, 0.0));

    for (auto* param : track->getAllAutomatableParams())
    {
        param->updateStream();

        if (param->isAutomationActive())
            param->updateFromAutomationSources (position);
    }

    triggerAsyncUpdate();

    track->refreshCurrentAutoParam();

    if (auto* sub = track->getSubTrackList())
        sub->visitAllRecursive ([] (Track& t) { t.refreshCurrentAutoParam(); return true; });
}

void TrackList::objectOrderChanged()
{
    edit.updateTrackStatusesAsync();
}

void TrackList::valueTreeChildAdded (juce::ValueTree& p, juce::ValueTree& child)
{
    // A list made while its parent's child-added message is being delivered has
    // already built the new child's track.
    for (auto* t : objects)
        if (t->state == child)
            return;

    ValueTreeObjectList<Track>::valueTreeChildAdded (p, child);
}

void TrackList::handleAsyncUpdate()
{
    if (edit.isStillLoading())
        return;

    sortTrackStatesByType (edit.state, &edit.getUndoManager());
}

//==============================================================================
namespace
{
    int getTrackTypeRank (const juce::ValueTree& v)
    {
        if (v.hasType (IDs::ARRANGERTRACK))   return 1;
        if (v.hasType (IDs::CHORDTRACK))      return 2;
        if (v.hasType (IDs::MARKERTRACK))     return 3;
        if (v.hasType (IDs::TEMPOTRACK))      return 4;
        if (v.hasType (IDs::MASTERTRACK))     return 5;
        if (isSubTrackTreeType (v))           return 6;
        return 0;
    }
}

void sortTrackStatesByType (juce::ValueTree& parent, juce::UndoManager* um)
{
    std::vector<juce::ValueTree> sorted;
    sorted.reserve ((size_t) parent.getNumChildren());

    for (const auto& c : parent)
        sorted.push_back (c);

    std::stable_sort (sorted.begin(), sorted.end(), [] (const juce::ValueTree& a, const juce::ValueTree& b)
                      { return getTrackTypeRank (a) < getTrackTypeRank (b); });

    for (int i = 0; i < (int) sorted.size(); ++i)
        if (parent.getChild (i) != sorted[(size_t) i])
            parent.moveChild (parent.indexOf (sorted[(size_t) i]), i, um);
}

int countTrackStates (const juce::ValueTree& v)
{
    int count = 0;

    for (const auto& c : v)
        if (isTrackTreeType (c))
            count += 1 + countTrackStates (c);

    return count;
}

//==============================================================================
TrackInsertPoint::TrackInsertPoint (Track& track, bool insertBefore)
{
    auto* parent = track.getParentTrack();

    if (parent != nullptr)
        parentTrackID = parent->itemID;

    juce::Array<Track*> siblings;

    if (parent != nullptr)
    {
        if (auto* list = parent->getSubTrackList())
            siblings = list->getObjects();
    }
    else
    {
        siblings = getTopLevelTracks (track.edit);
    }

    const int index = siblings.indexOf (&track);

    if (index < 0)
        return;

    if (index > 0)
        precedingTrackID = insertBefore ? siblings.getUnchecked (index - 1)->itemID : track.itemID;
    else if (! insertBefore && parent != nullptr)
        precedingTrackID = track.itemID;
}

TrackInsertPoint::TrackInsertPoint (const juce::ValueTree& node)
{
    const auto parent = node.getParent();

    if (isTrackTreeType (parent))
        parentTrackID = EditItemID::fromID (parent);

    for (auto sibling = node.getSibling (-1); sibling.isValid(); sibling = sibling.getSibling (-1))
    {
        if (isTrackTreeType (sibling))
        {
            precedingTrackID = EditItemID::fromID (sibling);
            break;
        }
    }
}

//==============================================================================
juce::Array<Track*> getAllTracks (const Edit& edit)
{
    juce::Array<Track*> result;

    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&result] (Track& t) { result.add (&t); return true; });

    return result;
}

juce::Array<Track*> getTopLevelTracks (const Edit& edit)
{
    if (auto* list = edit.getTrackList())
        return list->getObjects();

    return {};
}

int getTotalNumTracks (const Edit& edit)
{
    int count = 0;

    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&count] (Track&) { ++count; return true; });

    return count;
}

Track* findTrackForPredicate (const Edit& edit, const std::function<bool (Track&)>& predicate)
{
    Track* result = nullptr;

    if (auto* list = edit.getTrackList())
    {
        list->visitAllRecursive ([&] (Track& t)
        {
            if (! predicate (t))
                return true;

            result = &t;
            return false;
        });
    }

    return result;
}

juce::Array<AudioTrack*> getAudioTracks (const Edit& edit)   { return getTracksOfType<AudioTrack> (edit, true); }
juce::Array<ClipTrack*> getClipTracks (const Edit& edit)     { return getTracksOfType<ClipTrack> (edit, true); }

Track* findTrackForID (const Edit& edit, EditItemID id)
{
    return findTrackForPredicate (edit, [id] (Track& t) { return t.itemID == id; });
}

Track* findTrackForState (const Edit& edit, const juce::ValueTree& v)
{
    return findTrackForPredicate (edit, [&v] (Track& t) { return t.state == v; });
}

bool containsTrack (const Edit& edit, const Track& track)
{
    return findTrackForPredicate (edit, [&track] (Track& t) { return &t == &track; }) != nullptr;
}

bool containsClip (const Edit& edit, const Clip* clip)
{
    if (clip == nullptr)
        return false;

    return findTrackForPredicate (edit, [clip] (Track& t)
    {
        if (t.indexOfTrackItem (const_cast<Clip*> (clip)) >= 0)
            return true;

        if (auto* at = dynamic_cast<AudioTrack*> (&t))
            if (auto* slots = at->getClipSlotListIfExists())
                for (auto* slot : slots->getClipSlots())
                    if (slot->getClip() == clip)
                        return true;

        for (int i = 0; i < t.getNumTrackItems(); ++i)
            if (auto* container = dynamic_cast<ContainerClip*> (t.getTrackItem (i)))
                if (container->getClips().contains (const_cast<Clip*> (clip)))
                    return true;

        return false;
    }) != nullptr;
}

Track* getTrackContainingPlugin (const Edit& edit, const Plugin* plugin)
{
    if (plugin == nullptr)
        return nullptr;

    return findTrackForPredicate (edit, [plugin] (Track& t) { return t.containsPlugin (plugin); });
}

Track* getTrackContainingModifier (const Edit& edit, const Modifier* modifier)
{
    if (modifier == nullptr)
        return nullptr;

    return findTrackForPredicate (edit, [modifier] (Track& t)
    {
        auto* list = t.getModifierList();
        return list != nullptr && list->getModifiers().contains (const_cast<Modifier*> (modifier));
    });
}

juce::Array<Track*> findTracksForIDs (const Edit& edit, const juce::Array<EditItemID>& ids)
{
    juce::Array<Track*> result;

    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&] (Track& t)
        {
            if (ids.contains (t.itemID))
                result.add (&t);

            return true;
        });

    return result;
}

void visitAllTrackItems (const Edit& edit, const std::function<bool (TrackItem&)>& visit)
{
    if (auto* list = edit.getTrackList())
        list->visitAllRecursive ([&] (Track& t)
        {
            for (int i = 0; i < t.getNumTrackItems(); ++i)
                if (auto* item = t.getTrackItem (i))
                    if (! visit (*item))
                        return false;

            if (auto* at = dynamic_cast<AudioTrack*> (&t))
                if (auto* slots = at->getClipSlotListIfExists())
                    for (auto* slot : slots->getClipSlots())
                        if (auto* clip = slot->getClip())
                            if (! visit (*clip))
                                return false;

            for (int i = 0; i < t.getNumTrackItems(); ++i)
                if (auto* container = dynamic_cast<ContainerClip*> (t.getTrackItem (i)))
                    for (auto* child : container->getClips())
                        if (! visit (*child))
                            return false;

            return true;
        });
}

} // namespace quorvalen::engine
