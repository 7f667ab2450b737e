#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SceneList.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <map>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct SceneFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        void load (int numScenes, int numAudioTracks, bool withScenesNode = true)
        {
            juce::ValueTree state (IDs::EDIT);

            if (withScenesNode)
            {
                juce::ValueTree scenes (IDs::SCENES);

                for (int i = 0; i < numScenes; ++i)
                    scenes.appendChild (juce::ValueTree (IDs::SCENE, { { IDs::name, "S" + juce::String (i) } }), nullptr);

                state.appendChild (scenes, nullptr);
            }

            for (int i = 0; i < numAudioTracks; ++i)
                state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 100 + i } }), nullptr);

            edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        juce::Array<AudioTrack*> tracks() const          { return getAudioTracks (*edit); }
        ClipSlotList& slotsOf (int track) const          { return tracks()[track]->getClipSlotList(); }

        std::vector<int> slotCounts() const
        {
            std::vector<int> counts;

            for (auto* at : tracks())
                counts.push_back (at->getClipSlotList().getClipSlots().size());

            return counts;
        }

        juce::StringArray sceneNames()
        {
            juce::StringArray names;

            for (auto* s : edit->getSceneList().getScenes())
                names.add (s->name.get());

            return names;
        }

        static juce::ValueTree putClipIn (ClipSlot& slot)
        {
            juce::ValueTree clip (IDs::AUDIOCLIP);
            slot.state.appendChild (clip, nullptr);
            return clip;
        }
    };

    struct UpdateRecorder : SceneWatcher::Listener
    {
        void slotUpdated (int t, int s) override    { calls.push_back ({ t, s }); }
        std::vector<std::pair<int, int>> calls;
    };
}

TEST_CASE_FIXTURE (SceneFixture, "Scenes follow the SCENE nodes, in node order")
{
    load (2, 1);
    auto& list = edit->getSceneList();
    auto scenesNode = edit->state.getChildWithName (IDs::SCENES);
    REQUIRE (list.state == scenesNode);
    CHECK (sceneNames() == juce::StringArray { "S0", "S1" });

    SUBCASE ("a node inserted between two gets its scene between theirs; moving a node reorders")
    {
        scenesNode.addChild (juce::ValueTree (IDs::SCENE, { { IDs::name, "mid" } }), 1, nullptr);
        CHECK (sceneNames() == juce::StringArray { "S0", "mid", "S1" });

        scenesNode.moveChild (0, 2, nullptr);
        CHECK (sceneNames() == juce::StringArray { "mid", "S1", "S0" });
    }

    SUBCASE ("other children make no scene; a removed node takes its scene away")
    {
        scenesNode.appendChild (juce::ValueTree (IDs::TRACK), nullptr);
        CHECK (list.getScenes().size() == 2);

        Scene* first = list.getScenes()[0];
        scenesNode.removeChild (0, nullptr);
        CHECK_FALSE (Selectable::isStillAlive (first));
        CHECK (sceneNames() == juce::StringArray { "S1" });
    }
}

TEST_CASE_FIXTURE (SceneFixture, "Scenes: a missing SCENES node is made, and undo never takes it away")
{
    load (0, 1, false);
    REQUIRE_FALSE (edit->state.getChildWithName (IDs::SCENES).isValid());

    edit->getUndoManager().beginNewTransaction();
    auto& list = edit->getSceneList();
    CHECK (edit->state.getChildWithName (IDs::SCENES) == list.state);
    CHECK (&edit->getSceneList() == &list);

    list.ensureNumberOfScenes (1);
    edit->getUndoManager().undo();
    CHECK (list.getScenes().isEmpty());
    CHECK (edit->state.getChildWithName (IDs::SCENES) == list.state);
}

TEST_CASE_FIXTURE (SceneFixture, "Scenes: name and colour are undoable and announce a change")
{
    load (1, 0);
    auto* scene = edit->getSceneList().getScenes()[0];
    CHECK (scene->getSelectableDescription() == "Scene");
    CHECK (scene->colour.get() == juce::Colour());

    struct ChangeCounter : Selectable::Listener
    {
        using Selectable::Listener::Listener;
        void selectableObjectChanged (Selectable*) override   { ++changes; }
        int changes = 0;
    } counter (*scene);

    scene->state.setProperty ("unrelated", 1, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    CHECK (counter.changes == 0);

    edit->getUndoManager().beginNewTransaction();
    scene->name = "Verse";
    scene->colour = juce::Colours::red;
    CHECK (pumpUntil ([&] { return counter.changes > 0; }));
    CHECK (scene->state[IDs::name].toString() == "Verse");

    edit->getUndoManager().undo();
    CHECK (scene->name.get() == "S0");
    CHECK (scene->colour.get() == juce::Colour());
}

TEST_CASE_FIXTURE (SceneFixture, "Scenes keep every audio track's row of slots in step")
{
    load (0, 2);
    auto& list = edit->getSceneList();

    list.ensureNumberOfScenes (3);
    CHECK (list.getScenes().size() == 3);
    CHECK (slotCounts() == std::vector<int> { 3, 3 });

    SUBCASE ("asking for fewer scenes removes none but still fills short tracks")
    {
        slotsOf (1).removeClipSlot (2);
        REQUIRE (slotCounts() == std::vector<int> { 3, 2 });

        list.ensureNumberOfScenes (1);
        CHECK (list.getScenes().size() == 3);
        CHECK (slotCounts() == std::vector<int> { 3, 3 });
    }

    SUBCASE ("inserting at 0 shifts every row down and leaves the new row empty")
    {
        auto* oldFirst = slotsOf (0).getClipSlots()[0];
        putClipIn (*oldFirst);
        auto* oldScene = list.getScenes()[0];

        auto* inserted = list.insertScene (0);
        REQUIRE (inserted != nullptr);
        CHECK (list.getScenes()[0] == inserted);
        CHECK (list.getScenes()[1] == oldScene);
        CHECK (slotCounts() == std::vector<int> { 4, 4 });
        CHECK (slotsOf (0).getClipSlots()[1] == oldFirst);

        for (int t = 0; t < 2; ++t)
            CHECK_FALSE (slotsOf (t).getClipSlots()[0]->getClipState().isValid());
    }

    SUBCASE ("inserting past the end appends a row but returns none")
    {
        CHECK (list.insertScene (9) == nullptr);
        CHECK (list.getScenes().size() == 4);
        CHECK (slotCounts() == std::vector<int> { 4, 4 });
    }

    SUBCASE ("inserting on a track that fell short keeps its rows aligned")
    {
        slotsOf (1).removeClipSlot (2);
        auto* lastOfFirst = slotsOf (0).getClipSlots()[2];

        list.insertScene (2);
        CHECK (slotCounts() == std::vector<int> { 4, 4 });
        CHECK (slotsOf (0).getClipSlots()[3] == lastOfFirst);
    }

    SUBCASE ("deleting a scene removes its row, clips and all, undoably")
    {
        auto* doomedSlot = slotsOf (1).getClipSlots()[1];
        auto clip = putClipIn (*doomedSlot);
        auto* keptSlot = slotsOf (1).getClipSlots()[2];

        edit->getUndoManager().beginNewTransaction();
        list.deleteScene (*list.getScenes()[1]);
        CHECK (list.getScenes().size() == 2);
        CHECK (slotCounts() == std::vector<int> { 2, 2 });
        CHECK_FALSE (slotsOf (1).getClipSlots().contains (doomedSlot));
        CHECK_FALSE (clip.isAChildOf (edit->state));
        CHECK (slotsOf (1).getClipSlots()[1] == keptSlot);

        edit->getUndoManager().undo();
        CHECK (list.getScenes().size() == 3);
        CHECK (slotCounts() == std::vector<int> { 3, 3 });
        CHECK (slotsOf (1).getClipSlots()[1]->getClipState() == clip);
    }

    SUBCASE ("deleting a scene skips a track that has no slot in its row")
    {
        slotsOf (1).removeClipSlot (2);
        slotsOf (1).removeClipSlot (1);
        auto* shortTracksSlot = slotsOf (1).getClipSlots()[0];

        list.deleteScene (*list.getScenes()[2]);
        CHECK (list.getScenes().size() == 2);
        CHECK (slotCounts() == std::vector<int> { 2, 1 });
        CHECK (slotsOf (1).getClipSlots()[0] == shortTracksSlot);
    }

    SUBCASE ("a scene of another list is left alone")
    {
        SceneFixture other;
        other.load (1, 0);
        list.deleteScene (*other.edit->getSceneList().getScenes()[0]);
        CHECK (list.getScenes().size() == 3);
        CHECK (other.edit->getSceneList().getScenes().size() == 1);
    }
}

TEST_CASE_FIXTURE (SceneFixture, "Scene watcher: polls only while there are scenes")
{
    load (0, 1);
    auto& list = edit->getSceneList();
    auto& watcher = list.getWatcher();
    CHECK_FALSE (watcher.isTimerRunning());

    list.ensureNumberOfScenes (2);
    CHECK (watcher.isTimerRunning());

    // The running timer is what drives the passes.
    UpdateRecorder recorder;
    watcher.addListener (recorder);
    watcher.getRecordingStart = [] (ClipSlot&) { return std::optional<TimePosition> (TimePosition()); };
    CHECK (pumpUntil ([&] { return recorder.calls.size() == 2; }));
    watcher.getRecordingStart = nullptr;
    watcher.removeListener (recorder);

    list.deleteScene (*list.getScenes()[0]);
    CHECK (watcher.isTimerRunning());

    list.deleteScene (*list.getScenes()[0]);
    CHECK_FALSE (watcher.isTimerRunning());

    SUBCASE ("an edit loaded with scenes polls from the start")
    {
        SceneFixture loaded;
        loaded.load (1, 1);
        CHECK (loaded.edit->getSceneList().getWatcher().isTimerRunning());
    }
}

TEST_CASE_FIXTURE (SceneFixture, "Scene watcher: reports launch-state changes once per change")
{
    load (3, 2);
    auto& list = edit->getSceneList();
    list.ensureNumberOfScenes (3);
    auto& watcher = list.getWatcher();

    std::map<ClipSlot*, std::shared_ptr<LaunchHandle>> handles;
    watcher.getLaunchHandle = [&] (ClipSlot& slot) -> std::shared_ptr<LaunchHandle>
    {
        auto found = handles.find (&slot);
        return found != handles.end() ? found->second : nullptr;
    };

    UpdateRecorder recorder;
    watcher.addListener (recorder);

    auto* slot = slotsOf (1).getClipSlots()[2];
    auto clip = putClipIn (*slot);
    auto handle = std::make_shared<LaunchHandle>();
    handles[slot] = handle;

    // A handle without a clip in its slot is not read.
    handles[slotsOf (0).getClipSlots()[0]] = std::make_shared<LaunchHandle>();

    using Calls = std::vector<std::pair<int, int>>;

    watcher.timerCallback();
    watcher.timerCallback();
    CHECK (recorder.calls == Calls { { 1, 2 } });
    REQUIRE (watcher.getSlotState (1, 2).has_value());
    CHECK (watcher.getSlotState (1, 2)->playState == 0);
    CHECK_FALSE (watcher.getSlotState (1, 2)->queuedState.has_value());

    handle->play (std::nullopt);
    watcher.timerCallback();
    watcher.timerCallback();
    CHECK (recorder.calls.size() == 2);
    CHECK (watcher.getSlotState (1, 2)->queuedState == std::optional<std::uint8_t> (1));

    slot->state.removeChild (clip, nullptr);
    watcher.timerCallback();
    CHECK (recorder.calls == Calls { { 1, 2 }, { 1, 2 }, { 1, 2 } });
    CHECK_FALSE (watcher.getSlotState (1, 2).has_value());

    watcher.timerCallback();
    CHECK (recorder.calls.size() == 3);
    watcher.removeListener (recorder);
}

TEST_CASE_FIXTURE (SceneFixture, "Scene watcher: a recording waits for its punch-in, then records")
{
    load (1, 1);
    auto& list = edit->getSceneList();
    list.ensureNumberOfScenes (1);
    auto& watcher = list.getWatcher();
    auto* slot = slotsOf (0).getClipSlots()[0];

    auto now = TimePosition::fromSeconds (5.0);
    std::optional<TimePosition> punchIn = TimePosition::fromSeconds (10.0);
    watcher.getCurrentTime = [&] { return now; };
    watcher.getRecordingStart = [&] (ClipSlot& s) { return &s == slot ? punchIn : std::nullopt; };

    // The recording is what counts, even where a clip with a handle sits in the slot.
    putClipIn (*slot);
    auto handle = std::make_shared<LaunchHandle>();
    handle->play (std::nullopt);
    watcher.getLaunchHandle = [&] (ClipSlot&) { return handle; };

    UpdateRecorder recorder;
    watcher.addListener (recorder);

    struct Step { double now; int expectedRecordState; std::size_t expectedCalls; };
    const Step steps[] = { { 5.0, 1, 1 }, { 9.9, 1, 1 }, { 10.0, 2, 2 }, { 12.0, 2, 2 } };

    for (auto& step : steps)
    {
        CAPTURE (step.now);
        now = TimePosition::fromSeconds (step.now);
        watcher.timerCallback();
        REQUIRE (watcher.getSlotState (0, 0).has_value());
        CHECK (watcher.getSlotState (0, 0)->recordState == step.expectedRecordState);
        CHECK (watcher.getSlotState (0, 0)->playState == 0);
        CHECK_FALSE (watcher.getSlotState (0, 0)->queuedState.has_value());
        CHECK (recorder.calls.size() == step.expectedCalls);
    }

    // When the recording ends the clip's own launch state shows again.
    punchIn.reset();
    watcher.timerCallback();
    CHECK (recorder.calls.size() == 3);
    CHECK (watcher.getSlotState (0, 0)->recordState == 0);
    CHECK (watcher.getSlotState (0, 0)->queuedState == std::optional<std::uint8_t> (1));
    watcher.removeListener (recorder);
}
