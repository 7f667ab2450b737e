#include "engine/model/edit/SceneList.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/EditPlaybackContext.h"

#include "engine/model/clips/Clip.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/PropertyValueEncodings.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

namespace quorvalen::engine
{

//==============================================================================
Scene::Scene (const juce::ValueTree& v, SceneList& list)
    : state (v), edit (list.edit), sceneList (list)
{
    auto* um = &edit.getUndoManager();
    name.referTo (state, IDs::name, um);
    colour.referTo (state, IDs::colour, um, juce::Colour());
    state.addListener (this);
}

Scene::~Scene()
{
    notifyListenersOfDeletion();
    state.removeListener (this);
}

juce::String Scene::getSelectableDescription()
{
    return TRANS ("Scene");
}

void Scene::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state && (property == IDs::name || property == IDs::colour))
        changed();
}

//==============================================================================
namespace
{
    constexpr int watcherPeriodMs = 33;     // 30 Hz
}

SceneWatcher::SceneWatcher (const juce::ValueTree& scenesNode, Edit& e)
    : state (scenesNode), edit (e)
{
    getLaunchHandle = [] (ClipSlot& slot) -> std::shared_ptr<LaunchHandle>
    {
        if (auto* clip = slot.getClip())
            return clip->getLaunchHandle();

        return {};
    };

    getCurrentTime = [this]() -> TimePosition
    {
        auto* transport = edit.getTransport();

        if (transport == nullptr)
            return {};

        if (auto* context = transport->getCurrentPlaybackContext())
            if (auto* npc = context->getNodePlaybackContext())
                return TimePosition::fromSeconds (npc->playHead.getPosition() / npc->getSampleRate());

        return transport->getPosition();
    };

    state.addListener (this);

    if (state.getNumChildren() > 0)
        startTimer (watcherPeriodMs);
}

SceneWatcher::~SceneWatcher()
{
    stopTimer();
    state.removeListener (this);
}

std::optional<SceneWatcher::SlotState> SceneWatcher::getSlotState (int audioTrackIndex, int slotIndex) const
{
    if (auto found = slotStates.find ({ audioTrackIndex, slotIndex }); found != slotStates.end())
        return found->second;

    return std::nullopt;
}

std::pair<std::uint8_t, std::optional<std::uint8_t>> SceneWatcher::readLaunchState (const LaunchHandle& handle)
{
    std::optional<std::uint8_t> queued;

    // The handle tries its request lock once: a request held by the audio thread reads as none this time.
    if (const auto request = handle.getPendingRequest())
        queued = static_cast<std::uint8_t> (*request);

    return { static_cast<std::uint8_t> (handle.getStatus()), queued };
}

void SceneWatcher::timerCallback()
{
    juce::Array<SlotKey> changed;
    int trackIndex = 0;

    for (auto* track : getAudioTracks (edit))
    {
        const int t = trackIndex++;
        auto* slots = track->getClipSlotListIfExists();

        if (slots == nullptr)
            continue;

        int slotIndex = 0;

        for (auto* slot : slots->getClipSlots())
        {
            const SlotKey key { t, slotIndex++ };

            if (getRecordingStart)
            {
                if (const auto start = getRecordingStart (*slot))
                {
                    const auto now = getCurrentTime ? getCurrentTime() : TimePosition();

                    SlotState s;
                    s.recordState = *start > now ? recordingQueued : recording;
                    updateSlot (key, s, changed);
                    continue;
                }
            }

            if (getLaunchHandle && slot->getClipState().isValid())
            {
                if (const auto handle = getLaunchHandle (*slot))
                {
                    const auto [playState, queuedState] = readLaunchState (*handle);

                    SlotState s;
                    s.playState = playState;
                    s.queuedState = queuedState;
                    updateSlot (key, s, changed);
                }
            }
        }
    }

    // Slots not seen in this pass lost their clip or recording, or no longer exist.
    for (auto it = slotStates.begin(); it != slotStates.end();)
    {
        if (it->second.generation != generation)
        {
            changed.add (it->first);
            it = slotStates.erase (it);
        }
        else
        {
            ++it;
        }
    }

    ++generation;

    // Listeners are told once the pass is over, so one that changes the edit
    // cannot pull tracks or slots from under the walk.
    for (const auto& key : changed)
        listeners.call ([&key] (Listener& l) { l.slotUpdated (key.first, key.second); });
}

void SceneWatcher::updateSlot (SlotKey key, const SlotState& newState, juce::Array<SlotKey>& changed)
{
    if (auto found = slotStates.find (key); found != slotStates.end())
    {
        auto& old = found->second;

        if (old.playState == newState.playState && old.queuedState == newState.queuedState
             && old.recordState == newState.recordState)
        {
            old.generation = generation;
            return;
        }
    }

    auto& entry = slotStates[key];
    entry = newState;
    entry.generation = generation;
    changed.add (key);
}

void SceneWatcher::updateTimer()
{
    if (state.getNumChildren() > 0)
    {
        if (! isTimerRunning())
            startTimer (watcherPeriodMs);
    }
    else if (isTimerRunning())
    {
        stopTimer();
    }
}

void SceneWatcher::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == state && child.hasType (IDs::SCENE))
        updateTimer();
}

void SceneWatcher::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == state && child.hasType (IDs::SCENE))
        updateTimer();
}

//==============================================================================
SceneList::SceneList (const juce::ValueTree& scenesNode, Edit& e)
    : ValueTreeObjectList<Scene> (scenesNode), state (scenesNode), edit (e), watcher (scenesNode, e)
{
    rebuildObjects();
}

SceneList::~SceneList()
{
    freeObjects();
}

bool SceneList::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (IDs::SCENE);
}

Scene* SceneList::createNewObject (const juce::ValueTree& v)
{
    return new Scene (v, *this);
}

void SceneList::deleteObject (Scene* scene)
{
    delete scene;
}

void SceneList::ensureNumberOfScenes (int n)
{
    while (size() < n)
        state.appendChild (juce::ValueTree (IDs::SCENE), &edit.getUndoManager());

    ensureNumberOfSlotsOnAllTracks (edit, size());
}

Scene* SceneList::insertScene (int index)
{
    // A track that fell short of the rows gets them first, so the new slot lands in the new row everywhere.
    ensureNumberOfSlotsOnAllTracks (edit, size());

    const int numChildren = state.getNumChildren();
    state.addChild (juce::ValueTree (IDs::SCENE), index >= 0 && index < numChildren ? index : -1,
                    &edit.getUndoManager());

    insertClipSlotOnAllTracks (edit, index);

    return index >= 0 && index < size() ? (*this)[index] : nullptr;
}

void SceneList::deleteScene (Scene& scene)
{
    const int index = objects.indexOf (&scene);

    if (index < 0)
        return;

    // Removing the node deletes the scene object, so the node is held here.
    const auto sceneState = scene.state;
    state.removeChild (sceneState, &edit.getUndoManager());

    // Tracks that lack a slot in this row are skipped.
    removeClipSlotOnAllTracks (edit, index);
}

} // namespace quorvalen::engine
