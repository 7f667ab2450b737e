#pragma once

#include "core/EditTime.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace quorvalen::engine
{

class ClipSlot;
class Edit;
class LaunchHandle;
class SceneList;

//==============================================================================
/** One row of the clip launcher, mirroring a SCENE node of the edit's SCENES node. */
class Scene : public Selectable,
              public juce::ValueTree::Listener
{
public:
    Scene (const juce::ValueTree&, SceneList&);
    ~Scene() override;

    juce::String getSelectableDescription() override;

    juce::ValueTree state;
    Edit& edit;
    juce::CachedValue<juce::String> name;
    juce::CachedValue<juce::Colour> colour;
    SceneList& sceneList;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (Scene)
};

//==============================================================================
/**
    The single poller of the clip launcher's launch states. While the edit has
    scenes it walks every clip slot of every audio track 30 times a second and
    tells its listeners which slot changed (or stopped being of interest), so
    that launcher buttons, control surfaces and recorders need not poll
    themselves. Slots are named by (audio-track index, slot index).
*/
class SceneWatcher : public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    SceneWatcher (const juce::ValueTree& scenesNode, Edit&);
    ~SceneWatcher() override;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void slotUpdated (int audioTrackIndex, int slotIndex) = 0;
    };

    /** Listeners are held by plain reference and must remove themselves before they die. */
    void addListener (Listener& l)      { listeners.add (&l); }
    void removeListener (Listener& l)   { listeners.remove (&l); }

    enum RecordState : std::int32_t
    {
        notRecording = 0,
        recordingQueued = 1,
        recording = 2
    };

    /** What the watcher last saw of a slot. */
    struct SlotState
    {
        std::uint32_t generation = 0;
        std::uint8_t playState = 0;                 ///< the launch handle's status
        std::optional<std::uint8_t> queuedState;    ///< the pending request, or none
        std::int32_t recordState = notRecording;
    };

    using SlotKey = std::pair<int, int>;

    /** The state last reported for a slot, or none when the slot has no clip,
        no recording, or was not seen. */
    std::optional<SlotState> getSlotState (int audioTrackIndex, int slotIndex) const;

    /** Reads a launch handle the way the watcher does: its status, and its pending
        request with a single try of its lock (none when the lock is busy). */
    static std::pair<std::uint8_t, std::optional<std::uint8_t>> readLaunchState (const LaunchHandle&);

    //==============================================================================
    /** Where the watcher finds what it reports. Unset sources report nothing. */

    /** The launch handle of the clip a slot holds (the clip's own by default); only
        asked for slots holding a clip. */
    std::function<std::shared_ptr<LaunchHandle> (ClipSlot&)> getLaunchHandle;

    /** When an input is recording into the slot, the time at which that recording
        starts (its punch-in); none otherwise. */
    std::function<std::optional<TimePosition> (ClipSlot&)> getRecordingStart;

    /** The current time: the playback context's play head, else the transport position. */
    std::function<TimePosition()> getCurrentTime;

    /** One pass over every slot (the timer's tick). */
    void timerCallback() override;

private:
    juce::ValueTree state;
    Edit& edit;
    std::uint32_t generation = 0;
    std::map<SlotKey, SlotState> slotStates;
    juce::ListenerList<Listener> listeners;

    void updateSlot (SlotKey, const SlotState&, juce::Array<SlotKey>& changed);
    void updateTimer();

    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;

    JUCE_DECLARE_NON_COPYABLE (SceneWatcher)
};

//==============================================================================
/**
    The edit's scenes, one Scene per SCENE child of its SCENES node, in node order.
    The list keeps every audio track's row of clip slots in step with the scenes:
    after each scene operation every audio track has at least as many slots as
    there are scenes. It owns the scene watcher.
*/
class SceneList : public ValueTreeObjectList<Scene>
{
public:
    SceneList (const juce::ValueTree& scenesNode, Edit&);
    ~SceneList() override;

    /** A copy of the scenes, in node order. */
    juce::Array<Scene*> getScenes() const       { return getObjects(); }

    /** Appends scenes until there are n (never removes any), then gives every audio
        track at least as many slots as there are scenes. */
    void ensureNumberOfScenes (int n);

    /** Adds a scene at the index (past the end appends) with an empty slot at that
        row on every audio track, undoably. Returns the scene now at the index, or
        none when the index is not below the scene count. */
    Scene* insertScene (int index);

    /** Removes a scene of this list and, on every audio track that has one, the
        slot of its row with the clip it holds, undoably. */
    void deleteScene (Scene&);

    SceneWatcher& getWatcher() noexcept         { return watcher; }

    juce::ValueTree state;
    Edit& edit;

    bool acceptsChild (const juce::ValueTree&) const override;
    Scene* createNewObject (const juce::ValueTree&) override;
    void deleteObject (Scene*) override;
    void newObjectAdded (Scene*) override       {}
    void objectRemoved (Scene*) override        {}
    void objectOrderChanged() override          {}

private:
    SceneWatcher watcher;

    JUCE_DECLARE_NON_COPYABLE (SceneList)
};

} // namespace quorvalen::engine
