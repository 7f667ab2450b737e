#include "engine/model/tracks/ClipTrack.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/CollectionClip.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <algorithm>

namespace quorvalen::engine
{

ClipTrack::ClipTrack (Edit& e, const juce::ValueTree& v, bool withModifiers)
    : Track (e, v, withModifiers)
{
}

ClipTrack::~ClipTrack()
{
    releaseClips();
}

void ClipTrack::releaseClips()
{
    collectionClipList.reset();
    destroyClipList();
}

void ClipTrack::initialise()
{
    Track::initialise();

    // The groups exist before the clips, so that each new clip can join its group.
    if (collectionClipList == nullptr)
        collectionClipList = std::make_unique<CollectionClipList> (*this);

    initialiseClipOwner (edit, state);
}

void ClipTrack::onClipCreated (Clip& clip)
{
    if (collectionClipList != nullptr)
        collectionClipList->addClipToGroup (clip);

    trackItemsDirty = true;
}

int ClipTrack::getNumCollectionClips() const
{
    return collectionClipList != nullptr ? collectionClipList->getCollectionClips().size() : 0;
}

CollectionClip* ClipTrack::getCollectionClipAt (int index) const
{
    return collectionClipList != nullptr ? collectionClipList->getCollectionClips()[index].get() : nullptr;
}

void ClipTrack::addCollectionClip (CollectionClip* cc)
{
    trackItemsDirty = true;

    if (collectionClipList != nullptr)
        collectionClipList->add (cc);
}

void ClipTrack::removeCollectionClip (CollectionClip* cc)
{
    trackItemsDirty = true;

    if (collectionClipList != nullptr)
        collectionClipList->remove (cc);
}

Clip* ClipTrack::findClipForID (EditItemID id) const
{
    for (auto* c : getClips())
    {
        if (c->itemID == id)
            return c;

        if (auto* owner = dynamic_cast<ClipOwner*> (c))
            for (auto* inner : owner->getClips())
                if (inner->itemID == id)
                    return inner;
    }

    // An audio track's launcher slots hold clips too.
    if (auto* at = dynamic_cast<const AudioTrack*> (this))
        if (auto* slots = at->getClipSlotListIfExists())
            for (auto* slot : slots->getClipSlots())
                if (auto* c = slot->getClip(); c != nullptr && c->itemID == id)
                    return c;

    return Track::findClipForID (id);
}

//==============================================================================
void ClipTrack::rebuildTrackItemsIfDirty() const
{
    if (! trackItemsDirty)
        return;

    trackItemsDirty = false;
    trackItems.clearQuick();
    trackItems.ensureStorageAllocated (getClips().size() + getNumCollectionClips());

    for (auto* c : getClips())
        trackItems.add (c);

    for (int i = 0; i < getNumCollectionClips(); ++i)
        trackItems.add (getCollectionClipAt (i));

    std::sort (trackItems.begin(), trackItems.end(), [] (TrackItem* a, TrackItem* b)
               { return a->getPosition().getStart() < b->getPosition().getStart(); });
}

int ClipTrack::getNumTrackItems() const
{
    rebuildTrackItemsIfDirty();
    return trackItems.size();
}

TrackItem* ClipTrack::getTrackItem (int index) const
{
    rebuildTrackItemsIfDirty();
    return trackItems[index];
}

int ClipTrack::indexOfTrackItem (TrackItem* item) const
{
    rebuildTrackItemsIfDirty();
    return trackItems.indexOf (item);
}

int ClipTrack::getIndexOfNextTrackItemAt (TimePosition t)
{
    rebuildTrackItemsIfDirty();
    return findIndexOfNextItemAt (trackItems.size(), [this] (int i) { return trackItems.getUnchecked (i); }, t);
}

TrackItem* ClipTrack::getNextTrackItemAt (TimePosition t)
{
    return getTrackItem (getIndexOfNextTrackItemAt (t));
}

//==============================================================================
bool ClipTrack::addClip (const Clip::Ptr& clip)
{
    QUORVALEN_CRASH_TRACER_NAMED ("addClip");

    if (clip == nullptr)
        return false;

    if (getClips().size() >= edit.engine.getEngineBehaviour().getEditLimits().maxClipsPerTrack)
    {
        edit.engine.getUIBehaviour().showBubbleMessageForEdit (TRANS ("Can't add any more clips to this track!"));
        return false;
    }

    auto* um = &edit.getUndoManager();
    auto clipState = clip->state;

    if (auto parent = clipState.getParent(); parent.isValid())
        parent.removeChild (clipState, um);

    state.appendChild (clipState, um);
    changed();
    return true;
}

Clip* ClipTrack::insertNewClip (TrackItem::Type type, const juce::String& clipName,
                                ClipPosition position, SelectionManager* sm)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertNewClip");

    auto* clip = insertClipWithState (*this, {}, clipName, type, position, DeleteExistingClips::no, false);

    if (clip != nullptr && sm != nullptr)
    {
        sm->select (clip);
        sm->keepSelectedObjectsOnScreen();
    }

    return clip;
}

Clip* ClipTrack::insertNewClip (TrackItem::Type type, TimeRange range, SelectionManager* sm)
{
    return insertNewClip (type, TrackItem::getSuggestedNameForNewItem (type), { range, {} }, sm);
}

juce::ReferenceCountedObjectPtr<MidiClip> ClipTrack::insertMIDIClip (TimeRange range, SelectionManager* sm)
{
    juce::ReferenceCountedObjectPtr<MidiClip> clip (engine::insertMIDIClip (*this, TRANS ("New MIDI Clip"), range));

    if (clip != nullptr && sm != nullptr)
    {
        sm->select (clip.get());
        sm->keepSelectedObjectsOnScreen();
    }

    return clip;
}

void ClipTrack::removeRegionFromClip (Clip* clip, TimeRange range, SelectionManager* sm)
{
    if (clip == nullptr)
        return;

    const auto remaining = deleteRegion (*clip, range);

    if (sm != nullptr)
        for (auto* c : remaining)
            sm->select (c, true);
}

void ClipTrack::splitClipsAt (TimePosition t)
{
    split (*this, t);
}

void ClipTrack::insertSpaceIntoTrack (TimePosition time, TimeDuration length)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertSpaceIntoTrack");

    // The track's plug-in automation moves first.
    Track::insertSpaceIntoTrack (time, length);

    // The clips are sorted by start; walking back from the last one, stop at the
    // first whose centre lies before the insertion time.
    juce::Array<Clip::Ptr> toMove;
    const auto& clips = getClips();

    for (int i = clips.size(); --i >= 0;)
    {
        auto* c = clips.getUnchecked (i);
        const auto pos = c->getPosition();
        const auto centre = (pos.getStart().inSeconds() + pos.getEnd().inSeconds()) / 2.0;

        if (centre < time.inSeconds())
            break;

        toMove.insert (0, c);
    }

    for (auto& c : toMove)
    {
        auto pos = c->getPosition();
        const auto newStart = juce::jlimit (0.0, Clip::maximumClipLengthSeconds, pos.getStart().inSeconds() + length.inSeconds());
        pos.time = TimeRange::startAndLength (TimePosition::fromSeconds (newStart), pos.getLength());
        c->setPosition (pos);
    }
}

juce::Array<TimePosition> ClipTrack::getTimesOfInterest() const
{
    juce::Array<TimePosition> times;

    for (auto* c : getClips())
    {
        const auto start = c->getPosition().getStart();
        times.add (start);

        for (auto t : c->getRescaledMarkPoints())
            times.add (start + toDuration (t));
    }

    std::sort (times.begin(), times.end());
    return times;
}

TimePosition ClipTrack::getNextTimeOfInterest (TimePosition t) const
{
    if (t < TimePosition())
        return {};

    for (auto time : getTimesOfInterest())
        if (time.inSeconds() > t.inSeconds() + 0.0001)
            return time;

    TimePosition latestEnd;

    for (auto* c : getClips())
        latestEnd = std::max (latestEnd, c->getPosition().getEnd());

    return latestEnd;
}

//==============================================================================
Plugin::Array ClipTrack::getAllPlugins() const
{
    auto plugins = Track::getAllPlugins();

    const std::function<void (Clip&)> addClipPlugins = [&] (Clip& c)
    {
        for (auto* p : c.getAllPlugins())
            plugins.add (p);

        if (auto* container = dynamic_cast<ClipOwner*> (&c))
            for (auto* inner : container->getClips())
                addClipPlugins (*inner);
    };

    for (auto* c : getClips())
        addClipPlugins (*c);

    return plugins;
}

bool ClipTrack::containsPlugin (const Plugin* plugin) const
{
    if (Track::containsPlugin (plugin))
        return true;

    for (auto* c : getClips())
        if (auto* list = c->getPluginList())
            if (list->indexOf (plugin) >= 0)
                return true;

    return false;
}

void ClipTrack::sendMirrorUpdateToAllPlugins (Plugin& source) const
{
    for (auto* p : Track::getAllPlugins())
        p->updateFromMasterPlugin (source);

    for (auto* c : getClips())
        c->sendMirrorUpdateToAllPlugins (source);
}

void ClipTrack::flushStateToValueTree()
{
    for (auto* p : Track::getAllPlugins())
        p->flushPluginStateToValueTree();

    for (auto* c : getClips())
        c->flushStateToValueTree();
}

} // namespace quorvalen::engine
