#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/FollowActions.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    //==============================================================================
    /** A launcher clip with a launch handle and a follow-action list, and a loop
        that a test sets directly. */
    class TestLauncherClip : public Clip
    {
    public:
        TestLauncherClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner, bool withFollowActions = true)
            : Clip (v, owner, id, Type::midi), hasFollowActions (withFollowActions) {}

        ~TestLauncherClip() override        { notifyListenersOfDeletion(); }

        bool isMidi() const override                    { return true; }
        bool canBeAddedTo (ClipOwner&) override         { return true; }
        bool isMuted() const override                   { return false; }
        juce::Colour getDefaultColour() const override  { return juce::Colours::green; }
        juce::String getSelectableDescription() override { return "test clip"; }

        std::shared_ptr<LaunchHandle> getLaunchHandle() override
        {
            if (handle == nullptr)
                handle = std::make_shared<LaunchHandle>();

            return handle;
        }

        FollowActions* getFollowActions() override
        {
            if (! hasFollowActions)
                return nullptr;

            if (followActions == nullptr)
                followActions = createFollowActionsForClip (*this);

            return followActions.get();
        }

        bool isLooping() const override                     { return loopBeats > BeatDuration(); }
        BeatDuration getLoopLengthBeats() const override    { return loopBeats; }

        BeatDuration loopBeats;

    private:
        const bool hasFollowActions;
        std::shared_ptr<LaunchHandle> handle;
        std::unique_ptr<FollowActions> followActions;
    };

    //==============================================================================
    struct LauncherFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;
        std::vector<Clip::Ptr> clips;   // released before the edit goes

        explicit LauncherFixture (int numSlots = 8)
        {
            juce::ValueTree state (IDs::EDIT);
            state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 100 } }), nullptr);
            edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            track().getClipSlotList().ensureNumberOfSlots (numSlots);
        }

        ~LauncherFixture()          { clips.clear(); }

        AudioTrack& track() const   { return *getAudioTracks (*edit).getFirst(); }
        ClipSlot& slot (int i)      { return *track().getClipSlotList().getClipSlots()[i]; }

        static juce::ValueTree newClipState (Edit& e)
        {
            juce::ValueTree v (IDs::MIDICLIP, { { IDs::start, 0.0 }, { IDs::length, 4.0 } });
            EditItemID::readOrCreateNewID (e, v);
            return v;
        }

        /** Puts a new test clip into the owner: the clip is made first, so the
            owner's clip list finds it by its ID instead of building one. */
        TestLauncherClip& addClip (ClipOwner& owner, bool withFollowActions = true)
        {
            auto v = newClipState (*edit);
            auto* c = new TestLauncherClip (v, EditItemID::fromVar (v[IDs::id]), owner, withFollowActions);
            clips.emplace_back (c);
            c->initialise();
            owner.getOwnerState().appendChild (v, nullptr);
            REQUIRE (owner.getClips().contains (c));
            return *c;
        }

        TestLauncherClip& addClipToSlot (int i)     { return addClip (slot (i)); }

        /** Fills the given slots and returns the clips by slot index. */
        std::map<int, TestLauncherClip*> fill (std::initializer_list<int> slotIndices)
        {
            std::map<int, TestLauncherClip*> result;

            for (auto i : slotIndices)
                result[i] = &addClipToSlot (i);

            return result;
        }

        /** The slot whose clip owns the handle, or -1. */
        int slotOfHandle (const std::shared_ptr<LaunchHandle>& h)
        {
            if (h == nullptr)
                return -1;

            const auto& slots = track().getClipSlotList().getClipSlots();

            for (int i = 0; i < slots.size(); ++i)
                if (auto* c = slots[i]->getClip(); c != nullptr && c->getLaunchHandle() == h)
                    return i;

            return -1;
        }

        /** The slots whose clips have a pending play request; the requests are
            withdrawn so the next call starts clean. */
        std::vector<int> takePlayRequests()
        {
            std::vector<int> result;
            const auto& slots = track().getClipSlotList().getClipSlots();

            for (int i = 0; i < slots.size(); ++i)
            {
                if (auto* c = slots[i]->getClip())
                {
                    auto h = c->getLaunchHandle();

                    if (h->getPendingRequest() == LaunchHandle::RequestType::play)
                    {
                        result.push_back (i);
                        h->stop (std::nullopt);
                    }
                }
            }

            return result;
        }

        /** Calls the callable many times; returns how often each slot was launched. */
        std::map<int, int> launchCounts (const FollowActionCallback& f, int calls)
        {
            std::map<int, int> counts;

            for (int i = 0; i < calls; ++i)
            {
                f (MonotonicBeat::fromBeats (i));
                auto launched = takePlayRequests();
                REQUIRE (launched.size() <= 1);

                for (auto s : launched)
                    ++counts[s];
            }

            return counts;
        }

        static void pumpUntil (const std::function<bool()>& condition)
        {
            for (int i = 0; i < 200 && ! condition(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    };

    std::set<int> keysOf (const std::map<int, int>& m)
    {
        std::set<int> s;

        for (auto& [k, v] : m)
            s.insert (k);

        return s;
    }

    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override    { ++count; }
        int count = 0;
    };

    const std::vector<int> layoutSlots { 0, 1, 3, 4, 5, 7 };
}

//==============================================================================
TEST_CASE ("Follow actions: stored names read back, unknown texts read as none")
{
    for (int i = 0; i < numFollowActions; ++i)
    {
        const auto a = static_cast<FollowAction> (i);
        const auto name = followActionToString (a);
        CAPTURE (name);
        CHECK (name.isNotEmpty());
        CHECK (followActionFromString (name) == a);
    }

    CHECK (followActionToString (FollowAction::trackNext) == "trackNext");
    CHECK (followActionToString (FollowAction::otherGroupAny) == "otherGroupAny");
    CHECK (followActionToString (static_cast<FollowAction> (numFollowActions)).isEmpty());
    CHECK (followActionToString (static_cast<FollowAction> (-1)).isEmpty());

    for (auto text : { "TrackNext", "", "17", "next", " trackNext" })
    {
        CAPTURE (text);
        CHECK (followActionFromString (text) == FollowAction::none);
    }
}

TEST_CASE ("Follow actions: the list follows its ACTION children and announces changes")
{
    juce::UndoManager um;
    juce::ValueTree state (IDs::FOLLOWACTIONS);
    state.appendChild (juce::ValueTree (IDs::ACTION, { { IDs::type, "trackNext" }, { IDs::weight, 2.5 } }), nullptr);
    state.appendChild (juce::ValueTree ("OTHER"), nullptr);
    state.appendChild (juce::ValueTree (IDs::ACTION), nullptr);
    state.appendChild (juce::ValueTree (IDs::ACTION, { { IDs::type, "noSuchAction" } }), nullptr);

    FollowActions actions (state, &um);
    ChangeCounter counter;
    actions.addChangeListener (&counter);

    SUBCASE ("existing children, defaults and unknown types")
    {
        const auto& list = actions.getActions();
        REQUIRE (list.size() == 3);
        CHECK (list[0]->type.get() == FollowAction::trackNext);
        CHECK (list[0]->weight.get() == 2.5);
        CHECK (list[1]->type.get() == FollowAction::currentGroupRoundRobin);
        CHECK (list[1]->weight.get() == 1.0);
        CHECK (list[2]->type.get() == FollowAction::none);
    }

    SUBCASE ("types are written by name through the undo manager")
    {
        auto* a = actions.getActions()[1];
        um.beginNewTransaction();
        a->type = FollowAction::previousGroupAny;
        CHECK (a->state[IDs::type].toString() == "previousGroupAny");

        um.undo();
        CHECK (! a->state.hasProperty (IDs::type));
        CHECK (a->type.get() == FollowAction::currentGroupRoundRobin);
    }

    SUBCASE ("adding is announced asynchronously, removing at once")
    {
        um.beginNewTransaction();
        auto* added = actions.addAction();
        REQUIRE (added != nullptr);
        CHECK (actions.getActions().getLast() == added);
        CHECK (state.getChild (state.getNumChildren() - 1) == added->state);
        CHECK (counter.count == 0);
        LauncherFixture::pumpUntil ([&] { return counter.count > 0; });
        CHECK (counter.count == 1);

        um.beginNewTransaction();
        auto* first = actions.getActions()[0];
        actions.removeAction (*first);
        CHECK (counter.count == 2);     // no message loop turn needed
        REQUIRE (actions.getActions().size() == 3);
        CHECK (actions.getActions()[0]->type.get() == FollowAction::currentGroupRoundRobin);

        um.undo();
        REQUIRE (actions.getActions().size() == 4);
        CHECK (actions.getActions()[0]->type.get() == FollowAction::trackNext);
    }

    SUBCASE ("a removal cancels a pending change message")
    {
        actions.addAction();
        actions.removeAction (*actions.getActions()[0]);
        CHECK (counter.count == 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        CHECK (counter.count == 1);
    }

    SUBCASE ("reordering the children reorders the actions")
    {
        state.moveChild (3, 0, nullptr);
        const auto& list = actions.getActions();
        REQUIRE (list.size() == 3);
        CHECK (list[0]->type.get() == FollowAction::none);
        CHECK (list[1]->type.get() == FollowAction::trackNext);
        LauncherFixture::pumpUntil ([&] { return counter.count > 0; });
        CHECK (counter.count == 1);
    }

    SUBCASE ("removing an action whose node has no parent does nothing")
    {
        FollowActions::Action loose (juce::ValueTree (IDs::ACTION), &um);
        actions.removeAction (loose);
        CHECK (actions.getActions().size() == 3);
        CHECK (counter.count == 0);
    }

    actions.removeChangeListener (&counter);
}

TEST_CASE ("Follow actions: a clip's list is made over its FOLLOWACTIONS child, which is added once")
{
    LauncherFixture f;
    auto& clip = f.addClipToSlot (0);
    CHECK (! clip.state.getChildWithName (IDs::FOLLOWACTIONS).isValid());

    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();
    auto* actions = clip.getFollowActions();
    REQUIRE (actions != nullptr);
    CHECK (actions->state == clip.state.getChildWithName (IDs::FOLLOWACTIONS));
    CHECK (actions->undoManager == &um);
    CHECK (um.canUndo());

    // A second list over the same clip reuses the child.
    auto second = createFollowActionsForClip (clip);
    CHECK (second->state == actions->state);
    CHECK (clip.state.getNumChildren() == 2);   // AUTOMATIONCURVES and FOLLOWACTIONS
}

TEST_CASE ("Follow actions: giving a clip a follow-action duration gives it its first action")
{
    LauncherFixture f;
    auto& clip = f.addClipToSlot (0);
    auto& um = f.edit->getUndoManager();
    auto* actions = clip.getFollowActions();
    REQUIRE (actions != nullptr);

    SUBCASE ("only values above 0 add, and only to an empty list")
    {
        clip.followActionBeats = BeatDuration::fromBeats (0.0);
        clip.followActionNumLoops = -1.0;
        CHECK (actions->getActions().isEmpty());

        clip.followActionBeats = BeatDuration::fromBeats (4.0);
        REQUIRE (actions->getActions().size() == 1);
        CHECK (actions->getActions()[0]->type.get() == FollowAction::currentGroupRoundRobin);

        clip.followActionNumLoops = 3.0;
        clip.followActionBeats = BeatDuration::fromBeats (8.0);
        CHECK (actions->getActions().size() == 1);
    }

    SUBCASE ("the number of loops adds too")
    {
        clip.followActionNumLoops = 2.0;
        CHECK (actions->getActions().size() == 1);
    }

    SUBCASE ("undo and redo restore the action without adding another")
    {
        um.beginNewTransaction();
        clip.followActionBeats = BeatDuration::fromBeats (4.0);
        REQUIRE (actions->getActions().size() == 1);

        um.undo();
        CHECK (actions->getActions().isEmpty());
        CHECK (! clip.state.hasProperty (IDs::followActionBeats));

        um.redo();
        CHECK (actions->getActions().size() == 1);
        CHECK (clip.state.getChildWithName (IDs::FOLLOWACTIONS).getNumChildren() == 1);
    }
}

TEST_CASE ("Follow actions: the clip context maps the track's slots into clips and groups")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0, 1, 3, 4, 5, 7 });

    struct Expected { int slot; std::int64_t slotIndex; std::size_t group, indexInGroup; };

    for (auto e : { Expected { 0, 0, 0, 0 }, Expected { 1, 1, 0, 1 }, Expected { 3, 3, 1, 0 },
                    Expected { 4, 4, 1, 1 }, Expected { 5, 5, 1, 2 }, Expected { 7, 7, 2, 0 } })
    {
        CAPTURE (e.slot);
        auto c = follow_action_utils::createClipContext (*clips[e.slot]);
        REQUIRE (c != nullptr);

        CHECK (c->clip.get() == clips[e.slot]);
        CHECK (c->track.get() == &f.track());
        CHECK (c->launchHandle == clips[e.slot]->getLaunchHandle());
        CHECK (c->slotIndex == e.slotIndex);
        CHECK (c->groupIndex == e.group);
        CHECK (c->indexInGroup == e.indexInGroup);

        REQUIRE (c->slotHandles.size() == 8);

        for (int s = 0; s < 8; ++s)
            CHECK ((c->slotHandles[(size_t) s] == nullptr) == (s == 2 || s == 6));

        REQUIRE (c->clipHandles.size() == 6);

        for (size_t k = 0; k < layoutSlots.size(); ++k)
            CHECK (f.slotOfHandle (c->clipHandles[k]) == layoutSlots[k]);

        REQUIRE (c->groups.size() == 3);
        std::vector<std::vector<int>> groupSlots;

        for (auto& g : c->groups)
        {
            groupSlots.emplace_back();

            for (auto& h : g)
                groupSlots.back().push_back (f.slotOfHandle (h));
        }

        CHECK (groupSlots == std::vector<std::vector<int>> { { 0, 1 }, { 3, 4, 5 }, { 7 } });
    }
}

TEST_CASE ("Follow actions: contexts that cannot be built, and a clip outside the slots")
{
    SUBCASE ("a track whose slots are all empty")
    {
        LauncherFixture f;
        auto& arrangementClip = f.addClip (f.track());
        CHECK (follow_action_utils::createClipContext (arrangementClip) == nullptr);
    }

    SUBCASE ("a clip on a track that is not an audio track")
    {
        LauncherFixture f;
        auto* arranger = f.edit->getArrangerTrack();
        REQUIRE (arranger != nullptr);
        juce::ValueTree v (IDs::ARRANGERCLIP, { { IDs::start, 0.0 }, { IDs::length, 2.0 } });
        arranger->state.appendChild (v, nullptr);
        REQUIRE (arranger->getClips().size() == 1);
        CHECK (follow_action_utils::createClipContext (*arranger->getClips()[0]) == nullptr);
    }

    SUBCASE ("slot clips without launch handles count as empty slots")
    {
        LauncherFixture f;
        juce::ValueTree v (IDs::ARRANGERCLIP, { { IDs::start, 0.0 }, { IDs::length, 2.0 } });
        f.slot (0).state.appendChild (v, nullptr);
        auto& clip = f.addClipToSlot (2);

        auto c = follow_action_utils::createClipContext (clip);
        REQUIRE (c != nullptr);
        CHECK (c->slotHandles[0] == nullptr);
        CHECK (c->clipHandles.size() == 1);
        CHECK (c->groups.size() == 1);
    }

    SUBCASE ("an arrangement clip of a track with filled slots")
    {
        LauncherFixture f;
        f.fill ({ 0, 1, 3 });
        auto& arrangementClip = f.addClip (f.track());

        auto c = follow_action_utils::createClipContext (arrangementClip);
        REQUIRE (c != nullptr);
        CHECK (c->slotIndex == -1);
        CHECK (c->groupIndex == 0);
        CHECK (c->indexInGroup == 0);

        using follow_action_utils::findFollowActionTarget;
        CHECK (findFollowActionTarget (*c, FollowAction::trackPrevious) == nullptr);
        CHECK (f.slotOfHandle (findFollowActionTarget (*c, FollowAction::trackNext)) == 1);
        CHECK (f.slotOfHandle (findFollowActionTarget (*c, FollowAction::trackRoundRobin)) == 1);
        CHECK (findFollowActionTarget (*c, FollowAction::globalPlayAgain) == arrangementClip.getLaunchHandle());
    }
}

TEST_CASE ("Follow actions: fixed targets for every clip of a layout with gaps")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0, 1, 3, 4, 5, 7 });

    struct Row { FollowAction action; std::array<int, 6> targets; };    // -1: no target

    const Row rows[] =
    {
        { FollowAction::globalPlayAgain,        { 0, 1, 3, 4, 5, 7 } },
        { FollowAction::trackPrevious,          { -1, 0, 1, 3, 4, 5 } },
        { FollowAction::trackNext,              { 1, 3, 4, 5, 7, -1 } },
        { FollowAction::trackFirst,             { 0, 0, 0, 0, 0, 0 } },
        { FollowAction::trackLast,              { 7, 7, 7, 7, 7, 7 } },
        { FollowAction::trackRoundRobin,        { 1, 3, 4, 5, 7, 0 } },
        { FollowAction::currentGroupPrevious,   { -1, 0, -1, 3, 4, -1 } },
        { FollowAction::currentGroupNext,       { 1, -1, 4, 5, -1, -1 } },
        { FollowAction::currentGroupFirst,      { 0, 0, 3, 3, 3, 7 } },
        { FollowAction::currentGroupLast,       { 1, 1, 5, 5, 5, 7 } },
        { FollowAction::currentGroupRoundRobin, { 1, 0, 4, 5, 3, 7 } },
        { FollowAction::previousGroupFirst,     { -1, -1, 0, 0, 0, 3 } },
        { FollowAction::previousGroupLast,      { -1, -1, 1, 1, 1, 5 } },
        { FollowAction::nextGroupFirst,         { 3, 3, 7, 7, 7, -1 } },
        { FollowAction::nextGroupLast,          { 5, 5, 7, 7, 7, -1 } },
        { FollowAction::none,                   { -1, -1, -1, -1, -1, -1 } },
        { FollowAction::globalStop,             { -1, -1, -1, -1, -1, -1 } },
        { static_cast<FollowAction> (numFollowActions), { -1, -1, -1, -1, -1, -1 } },
    };

    for (size_t k = 0; k < layoutSlots.size(); ++k)
    {
        const int from = layoutSlots[k];
        auto context = follow_action_utils::createClipContext (*clips[from]);
        REQUIRE (context != nullptr);

        for (auto& row : rows)
        {
            const int expected = row.targets[k];
            CAPTURE (from);
            CAPTURE (followActionToString (row.action));
            CAPTURE (expected);

            CHECK (f.slotOfHandle (follow_action_utils::findFollowActionTarget (*context, row.action)) == expected);

            auto callable = createFollowAction (context, row.action);
            REQUIRE (static_cast<bool> (callable) == (expected >= 0));

            if (callable)
            {
                callable (MonotonicBeat::fromBeats (16.0));
                CHECK (f.takePlayRequests() == std::vector<int> { expected });
            }
        }
    }

    // Actions whose target is drawn at random have no fixed target.
    auto context = follow_action_utils::createClipContext (*clips[3]);

    for (auto a : { FollowAction::trackAny, FollowAction::trackOther, FollowAction::currentGroupAny,
                    FollowAction::otherGroupFirst, FollowAction::nextGroupAny, FollowAction::globalReturnToArrangement })
        CHECK (follow_action_utils::findFollowActionTarget (*context, a) == nullptr);
}

TEST_CASE ("Follow actions: random targets stay within their candidates")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0, 1, 3, 4, 5, 7 });

    struct Case { int from; FollowAction action; std::set<int> candidates; };

    const Case cases[] =
    {
        { 3, FollowAction::trackAny,          { 0, 1, 3, 4, 5, 7 } },
        { 3, FollowAction::trackOther,        { 0, 1, 4, 5, 7 } },
        { 4, FollowAction::currentGroupAny,   { 3, 4, 5 } },
        { 4, FollowAction::currentGroupOther, { 3, 5 } },
        { 1, FollowAction::currentGroupOther, { 0 } },
        { 3, FollowAction::previousGroupAny,  { 0, 1 } },
        { 5, FollowAction::nextGroupAny,      { 7 } },
        { 0, FollowAction::nextGroupAny,      { 3, 4, 5 } },
        { 4, FollowAction::otherGroupFirst,   { 0, 7 } },
        { 4, FollowAction::otherGroupLast,    { 1, 7 } },
        { 0, FollowAction::otherGroupLast,    { 5, 7 } },
        { 7, FollowAction::otherGroupAny,     { 0, 1, 3, 4, 5 } },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.from);
        CAPTURE (followActionToString (c.action));

        auto context = follow_action_utils::createClipContext (*clips[c.from]);
        REQUIRE (context != nullptr);
        context->random.setSeed (1234);

        auto callable = createFollowAction (context, c.action);
        REQUIRE (callable);

        // Every call launches exactly one clip; over many calls every candidate turns up.
        const auto counts = f.launchCounts (callable, 400);
        int total = 0;

        for (auto& [slot, n] : counts)
            total += n;

        CHECK (total == 400);
        CHECK (keysOf (counts) == c.candidates);
    }
}

TEST_CASE ("Follow actions: random actions without candidates have no callable")
{
    SUBCASE ("gapped layout")
    {
        LauncherFixture f;
        auto clips = f.fill ({ 0, 1, 3, 4, 5, 7 });

        auto first = follow_action_utils::createClipContext (*clips[0]);
        auto last = follow_action_utils::createClipContext (*clips[7]);

        CHECK_FALSE (createFollowAction (first, FollowAction::previousGroupAny));
        CHECK_FALSE (createFollowAction (last, FollowAction::nextGroupAny));
        CHECK_FALSE (createFollowAction (last, FollowAction::currentGroupOther));
        CHECK (createFollowAction (last, FollowAction::currentGroupAny));
    }

    SUBCASE ("one clip, one group")
    {
        LauncherFixture f;
        auto clips = f.fill ({ 2 });
        auto c = follow_action_utils::createClipContext (*clips[2]);
        REQUIRE (c != nullptr);

        for (auto a : { FollowAction::trackOther, FollowAction::currentGroupOther, FollowAction::otherGroupFirst,
                        FollowAction::otherGroupLast, FollowAction::otherGroupAny, FollowAction::trackNext,
                        FollowAction::trackPrevious })
        {
            CAPTURE (followActionToString (a));
            CHECK_FALSE (createFollowAction (c, a));
        }

        // Round robin in a group of one plays the clip again.
        auto again = createFollowAction (c, FollowAction::currentGroupRoundRobin);
        REQUIRE (again);
        again (MonotonicBeat::fromBeats (4.0));
        CHECK (f.takePlayRequests() == std::vector<int> { 2 });
    }

    SUBCASE ("adjacent clips form a single group")
    {
        LauncherFixture f;
        auto clips = f.fill ({ 1, 2, 3 });
        auto c = follow_action_utils::createClipContext (*clips[2]);

        CHECK_FALSE (createFollowAction (c, FollowAction::otherGroupAny));
        CHECK (createFollowAction (c, FollowAction::trackOther));
    }

    CHECK_FALSE (createFollowAction (nullptr, FollowAction::trackFirst));
}

TEST_CASE ("Follow actions: a launched clip starts at the beat given to the callable")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0, 1 });
    auto next = createFollowAction (follow_action_utils::createClipContext (*clips[0]), FollowAction::trackNext);
    REQUIRE (next);

    next (MonotonicBeat::fromBeats (8.0));

    auto target = clips[1]->getLaunchHandle();
    const TimelineBlock before { { MonotonicBeat::fromBeats (6.0), BeatPosition::fromBeats (6.0) },
                                 { MonotonicBeat::fromBeats (7.5), BeatPosition::fromBeats (7.5) } };
    target->advance (before);
    CHECK (target->getStatus() == LaunchHandle::Status::stopped);

    const TimelineBlock block { { MonotonicBeat::fromBeats (7.5), BeatPosition::fromBeats (7.5) },
                                { MonotonicBeat::fromBeats (9.0), BeatPosition::fromBeats (9.0) } };
    const auto split = target->advance (block);
    CHECK (target->getStatus() == LaunchHandle::Status::playing);
    CHECK (split.isSplit);

    const auto play = target->getCurrentPlay();
    REQUIRE (play.has_value());
    CHECK (play->startMonotonicBeat == MonotonicBeat::fromBeats (8.0));
}

TEST_CASE ("Follow actions: return to arrangement switches the track off its slots")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0 });
    auto& trackState = f.track().state;
    trackState.setProperty (IDs::playSlotClips, true, nullptr);

    auto callable = createFollowAction (follow_action_utils::createClipContext (*clips[0]),
                                        FollowAction::globalReturnToArrangement);
    REQUIRE (callable);

    SUBCASE ("on the message thread the flag changes at once, without an undo step")
    {
        f.edit->getUndoManager().clearUndoHistory();
        callable (MonotonicBeat::fromBeats (4.0));
        CHECK (trackState.hasProperty (IDs::playSlotClips));
        CHECK_FALSE ((bool) trackState[IDs::playSlotClips]);
        CHECK_FALSE (f.edit->getUndoManager().canUndo());
        CHECK (f.takePlayRequests().empty());
    }

    SUBCASE ("from another thread the change is handed to the message thread")
    {
        std::thread audio ([&] { callable (MonotonicBeat::fromBeats (4.0)); });
        audio.join();

        CHECK ((bool) trackState[IDs::playSlotClips]);
        LauncherFixture::pumpUntil ([&] { return ! (bool) trackState[IDs::playSlotClips]; });
        CHECK_FALSE ((bool) trackState[IDs::playSlotClips]);
    }
}

TEST_CASE ("Follow actions: a clip's list becomes one callable that picks by weight")
{
    LauncherFixture f;
    auto clips = f.fill ({ 0, 1, 3, 4 });
    auto& clip = *clips[0];
    auto* actions = clip.getFollowActions();
    REQUIRE (actions != nullptr);

    const auto addAction = [&] (FollowAction type, double weight)
    {
        auto* a = actions->addAction();
        a->type = type;
        a->weight = weight;
    };

    /** Gives the clip the listed actions and returns its callable, which must exist. */
    const auto callableFor = [&] (std::initializer_list<std::pair<FollowAction, double>> list)
    {
        for (auto [type, weight] : list)
            addAction (type, weight);

        auto callable = createFollowAction (clip);
        REQUIRE (callable);
        return callable;
    };

    SUBCASE ("no list, an empty list, or no context give no callable")
    {
        auto& withoutList = f.addClip (f.slot (5), false);
        CHECK_FALSE (createFollowAction (withoutList));
        CHECK_FALSE (createFollowAction (clip));

        // A clip on a second track, whose slots are all empty.
        f.edit->state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 200 } }), nullptr);
        auto tracks = getAudioTracks (*f.edit);
        REQUIRE (tracks.size() == 2);
        auto& lone = f.addClip (*tracks[1]);
        lone.getFollowActions()->addAction();
        CHECK_FALSE (createFollowAction (lone));
    }

    SUBCASE ("one action is taken whatever its weight")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 0.0 } });
        CHECK (f.launchCounts (callable, 20) == std::map<int, int> { { 1, 20 } });
    }

    SUBCASE ("a single action that does nothing gives no callable")
    {
        addAction (FollowAction::globalStop, 1.0);
        CHECK_FALSE (createFollowAction (clip));
    }

    SUBCASE ("weights 0 and 1 always take the second")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 0.0 }, { FollowAction::trackLast, 1.0 } });
        CHECK (f.launchCounts (callable, 200) == std::map<int, int> { { 4, 200 } });
    }

    SUBCASE ("all weights 0, negative or not finite: nothing is launched")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 0.0 },
                                       { FollowAction::trackLast, -2.0 },
                                       { FollowAction::trackFirst, std::numeric_limits<double>::infinity() },
                                       { FollowAction::globalPlayAgain, std::numeric_limits<double>::quiet_NaN() } });
        CHECK (f.launchCounts (callable, 200).empty());
    }

    SUBCASE ("a negative weight between two others takes no share of the draw")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 1.0 },
                                       { FollowAction::globalPlayAgain, -5.0 },
                                       { FollowAction::trackLast, 1.0 } });
        const auto counts = f.launchCounts (callable, 600);
        CHECK (keysOf (counts) == std::set<int> { 1, 4 });
    }

    SUBCASE ("weights 1 and 3: the second runs about three times as often")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 1.0 }, { FollowAction::trackLast, 3.0 } });
        const auto counts = f.launchCounts (callable, 4000);
        REQUIRE (counts.size() == 2);
        const double ratio = (double) counts.at (4) / (double) counts.at (1);
        CHECK (ratio > 2.4);    // about five standard deviations either side of 3
        CHECK (ratio < 3.8);
    }

    SUBCASE ("a drawn action that does nothing launches nothing")
    {
        auto callable = callableFor ({ { FollowAction::none, 1.0 }, { FollowAction::trackNext, 1.0 } });
        const auto counts = f.launchCounts (callable, 1000);
        REQUIRE (counts.size() == 1);
        CHECK (counts.at (1) > 400);
        CHECK (counts.at (1) < 600);
    }

    SUBCASE ("the list is read when the callable is built")
    {
        auto callable = callableFor ({ { FollowAction::trackNext, 1.0 }, { FollowAction::trackNext, 1.0 } });
        actions->getActions()[0]->type = FollowAction::trackLast;
        actions->getActions()[1]->type = FollowAction::trackLast;
        CHECK (f.launchCounts (callable, 50) == std::map<int, int> { { 1, 50 } });
    }
}

TEST_CASE ("Follow actions: the follow-action duration of a clip")
{
    LauncherFixture f;
    auto& clip = f.addClipToSlot (0);

    // At the default tempo of 120 bpm: 4 s long = 8 beats, 0.5 s offset = 1 beat.
    clip.setOffset (TimeDuration::fromSeconds (0.5));
    REQUIRE (clip.getLengthInBeats().inBeats() == doctest::Approx (8.0));
    REQUIRE (clip.getOffsetInBeats().inBeats() == doctest::Approx (1.0));

    struct Case { const char* name; Clip::FollowActionDurationType type; double beats, loops, loopBeats; std::optional<double> expected; };
    using DT = Clip::FollowActionDurationType;

    const Case cases[] =
    {
        { "beats set",                      DT::beats, 4.0, 1.0, 0.0, 4.0 },
        { "beats set on a looping clip",    DT::beats, 4.0, 1.0, 2.0, 4.0 },
        { "no beats: the clip's length",    DT::beats, 0.0, 1.0, 0.0, 8.0 },
        { "no beats on a looping clip",     DT::beats, 0.0, 1.0, 2.0, std::nullopt },
        { "loops of a looping clip",        DT::loops, 0.0, 3.0, 2.0, 5.0 },
        { "no loops on a looping clip",     DT::loops, 0.0, 0.0, 2.0, std::nullopt },
        { "loops on a clip that does not loop", DT::loops, 0.0, 3.0, 0.0, 7.0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        clip.followActionDurationType = c.type;
        clip.followActionBeats = BeatDuration::fromBeats (c.beats);
        clip.followActionNumLoops = c.loops;
        clip.loopBeats = BeatDuration::fromBeats (c.loopBeats);

        const auto d = getFollowActionDuration (clip);
        REQUIRE (d.has_value() == c.expected.has_value());

        if (d)
            CHECK (d->inBeats() == doctest::Approx (*c.expected));
    }
}
