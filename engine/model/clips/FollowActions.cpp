#include "engine/model/clips/FollowActions.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipSlot.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvalen::engine
{

//==============================================================================
namespace
{
    constexpr std::array<const char*, numFollowActions> followActionNames
    {
        "none", "globalStop", "globalReturnToArrangement", "globalPlayAgain",
        "trackPrevious", "trackNext", "trackFirst", "trackLast", "trackAny", "trackOther", "trackRoundRobin",
        "currentGroupPrevious", "currentGroupNext", "currentGroupFirst", "currentGroupLast",
        "currentGroupAny", "currentGroupOther", "currentGroupRoundRobin",
        "previousGroupFirst", "previousGroupLast", "previousGroupAny",
        "nextGroupFirst", "nextGroupLast", "nextGroupAny",
        "otherGroupFirst", "otherGroupLast", "otherGroupAny"
    };
}

juce::String followActionToString (FollowAction a)
{
    const auto index = static_cast<int> (a);

    if (index < 0 || index >= numFollowActions)
        return {};

    return followActionNames[static_cast<std::size_t> (index)];
}

FollowAction followActionFromString (const juce::String& text)
{
    for (int i = 0; i < numFollowActions; ++i)
        if (text == followActionNames[static_cast<std::size_t> (i)])
            return static_cast<FollowAction> (i);

    return FollowAction::none;
}

//==============================================================================
FollowActions::Action::Action (const juce::ValueTree& v, juce::UndoManager* um)
    : state (v)
{
    type.referTo (state, IDs::type, um, FollowAction::currentGroupRoundRobin);
    weight.referTo (state, IDs::weight, um, 1.0);
}

//==============================================================================
FollowActions::List::List (FollowActions& o, const juce::ValueTree& v)
    : ValueTreeObjectList<Action> (v), owner (o)
{
    rebuildObjects();
}

FollowActions::List::~List()
{
    freeObjects();
}

bool FollowActions::List::acceptsChild (const juce::ValueTree& v) const
{
    return v.hasType (IDs::ACTION);
}

FollowActions::Action* FollowActions::List::createNewObject (const juce::ValueTree& v)
{
    return new Action (v, owner.undoManager);
}

void FollowActions::List::deleteObject (Action* a)
{
    delete a;
}

void FollowActions::List::newObjectAdded (Action*)
{
    owner.sendChangeMessage();
}

void FollowActions::List::objectRemoved (Action*)
{
    owner.sendSynchronousChangeMessage();
}

void FollowActions::List::objectOrderChanged()
{
    owner.sendChangeMessage();
}

//==============================================================================
FollowActions::FollowActions (juce::ValueTree v, juce::UndoManager* um)
    : state (std::move (v)), undoManager (um)
{
    jassert (state.hasType (IDs::FOLLOWACTIONS));
    list = std::make_unique<List> (*this, state);
}

FollowActions::~FollowActions()
{
    list.reset();
}

FollowActions::Action* FollowActions::addAction()
{
    juce::ValueTree v (IDs::ACTION);
    state.appendChild (v, undoManager);

    for (auto* a : list->getObjects())
        if (a->state == v)
            return a;

    return nullptr;
}

void FollowActions::removeAction (Action& a)
{
    auto v = a.state;   // the action is deleted while its node is removed
    auto parentState = v.getParent();

    if (parentState.isValid())
        parentState.removeChild (v, undoManager);
}

std::unique_ptr<FollowActions> createFollowActionsForClip (Clip& clip)
{
    auto* um = &clip.edit.getUndoManager();
    auto clipState = clip.state;
    auto v = clipState.getChildWithName (IDs::FOLLOWACTIONS);

    if (! v.isValid())
    {
        v = juce::ValueTree (IDs::FOLLOWACTIONS);
        clipState.appendChild (v, um);
    }

    return std::make_unique<FollowActions> (v, um);
}

//==============================================================================
namespace follow_action_utils
{
    namespace
    {
        /** The place of a handle in a list, or -1 (also for a null handle). */
        int indexOfHandle (const std::vector<HandlePtr>& handles, const HandlePtr& h)
        {
            if (h == nullptr)
                return -1;

            const auto found = std::find (handles.begin(), handles.end(), h);
            return found == handles.end() ? -1 : static_cast<int> (found - handles.begin());
        }

        HandlePtr at (const std::vector<HandlePtr>& handles, int index)
        {
            if (index < 0 || index >= static_cast<int> (handles.size()))
                return {};

            return handles[static_cast<std::size_t> (index)];
        }
    }

    std::shared_ptr<ClipContext> createClipContext (Clip& clip)
    {
        juce::ReferenceCountedObjectPtr<AudioTrack> track (dynamic_cast<AudioTrack*> (clip.getTrack()));

        if (track == nullptr)
            return {};

        auto context = std::make_shared<ClipContext>();
        context->random.setSeedRandomly();
        context->clip = &clip;
        context->track = track;
        context->launchHandle = clip.getLaunchHandle();

        const auto& slots = track->getClipSlotList().getClipSlots();
        context->slotHandles.reserve (static_cast<std::size_t> (slots.size()));

        for (auto* slot : slots)
        {
            HandlePtr handle;

            if (auto* slotClip = slot->getClip())
                handle = slotClip->getLaunchHandle();

            context->slotHandles.push_back (handle);

            if (handle != nullptr)
                context->clipHandles.push_back (handle);
        }

        if (context->clipHandles.empty())
            return {};

        if (auto* ownSlot = dynamic_cast<ClipSlot*> (clip.getParent()))
            context->slotIndex = slots.indexOf (ownSlot);

        std::vector<HandlePtr> run;

        const auto endRun = [&]
        {
            if (! run.empty())
                context->groups.push_back (std::move (run));

            run.clear();
        };

        for (const auto& handle : context->slotHandles)
        {
            if (handle == nullptr)
            {
                endRun();
                continue;
            }

            if (handle == context->launchHandle)
            {
                context->groupIndex = context->groups.size();
                context->indexInGroup = run.size();
            }

            run.push_back (handle);
        }

        endRun();
        return context;
    }

    HandlePtr findFollowActionTarget (const ClipContext& c, FollowAction action)
    {
        const auto& all = c.clipHandles;
        const int n = static_cast<int> (all.size());

        if (n == 0)
            return {};

        const int i = indexOfHandle (all, c.launchHandle);
        const int g = static_cast<int> (c.groupIndex);
        const int j = static_cast<int> (c.indexInGroup);
        const int numGroups = static_cast<int> (c.groups.size());

        static const std::vector<HandlePtr> noGroup;
        const auto groupAt = [&] (int index) -> const std::vector<HandlePtr>&
        {
            return index >= 0 && index < numGroups ? c.groups[static_cast<std::size_t> (index)] : noGroup;
        };

        const auto& group = groupAt (g);
        const int groupSize = static_cast<int> (group.size());

        const auto firstOf = [] (const std::vector<HandlePtr>& h) { return h.empty() ? HandlePtr() : h.front(); };
        const auto lastOf  = [] (const std::vector<HandlePtr>& h) { return h.empty() ? HandlePtr() : h.back(); };

        switch (action)
        {
            case FollowAction::globalPlayAgain:         return c.launchHandle;

            case FollowAction::trackPrevious:           return i > 0 ? at (all, i - 1) : HandlePtr();
            case FollowAction::trackNext:               return at (all, std::max (i, 0) + 1);
            case FollowAction::trackFirst:              return all.front();
            case FollowAction::trackLast:               return all.back();
            case FollowAction::trackRoundRobin:         return at (all, (std::max (i, 0) + 1) % n);

            case FollowAction::currentGroupPrevious:    return j > 0 ? at (group, j - 1) : HandlePtr();
            case FollowAction::currentGroupNext:        return at (group, j + 1);
            case FollowAction::currentGroupFirst:       return firstOf (group);
            case FollowAction::currentGroupLast:        return lastOf (group);
            case FollowAction::currentGroupRoundRobin:  return groupSize > 0 ? at (group, (j + 1) % groupSize) : HandlePtr();

            case FollowAction::previousGroupFirst:      return firstOf (groupAt (g - 1));
            case FollowAction::previousGroupLast:       return lastOf (groupAt (g - 1));
            case FollowAction::nextGroupFirst:          return firstOf (groupAt (g + 1));
            case FollowAction::nextGroupLast:           return lastOf (groupAt (g + 1));

            case FollowAction::none:
            case FollowAction::globalStop:
            case FollowAction::globalReturnToArrangement:
            case FollowAction::trackAny:
            case FollowAction::trackOther:
            case FollowAction::currentGroupAny:
            case FollowAction::currentGroupOther:
            case FollowAction::previousGroupAny:
            case FollowAction::nextGroupAny:
            case FollowAction::otherGroupFirst:
            case FollowAction::otherGroupLast:
            case FollowAction::otherGroupAny:
                break;
        }

        return {};
    }
}

//==============================================================================
namespace
{
    using follow_action_utils::ClipContext;
    using follow_action_utils::HandlePtr;

    /** A draw from the context's generator in 0..n-1 that is not `excluded`
        (n must be at least 2 when `excluded` is one of the candidates). */
    int drawOther (juce::Random& r, int n, int excluded) noexcept
    {
        for (;;)
        {
            const int k = r.nextInt (n);

            if (k != excluded)
                return k;
        }
    }

    /**
        Sends the track back to its arrangement. The flag lives in the edit's state
        tree, which only the message thread may touch: called there the change is
        made at once, from any other thread it is posted to the message thread.
    */
    struct ReturnToArrangement : private juce::AsyncUpdater
    {
        explicit ReturnToArrangement (std::shared_ptr<ClipContext> c) : context (std::move (c)) {}
        ~ReturnToArrangement() override     { cancelPendingUpdate(); }

        void run()
        {
            if (juce::MessageManager::existsAndIsCurrentThread())
                apply();
            else
                triggerAsyncUpdate();
        }

    private:
        void handleAsyncUpdate() override   { apply(); }

        void apply()
        {
            // The track's flag is bound without an undo manager: switching between
            // launcher and arrangement is playback state, not an edit.
            if (auto* t = context->track.get())
                t->state.setProperty (IDs::playSlotClips, false, nullptr);
        }

        std::shared_ptr<ClipContext> context;
    };

    /** One action of a weighted list: the range of the draw that picks it. */
    struct FollowActionEntry
    {
        double start = 0.0, end = 0.0;
        FollowActionCallback callable;
    };

    /** Picks one action of a list at random, in proportion to the weights. */
    struct WeightedFollowActionSelector
    {
        std::vector<FollowActionEntry> entries;
        std::shared_ptr<ClipContext> context;
        double totalWeight = 0.0;

        // nextFloat can round up to exactly 1.0f; the draw is kept below the total.
        static constexpr float maxDraw = 1.0f - 1.0f / 8388608.0f;     // 1 - 2^-23

        void operator() (MonotonicBeat beat) const
        {
            const auto f = std::min (context->random.nextFloat(), maxDraw);
            const auto r = static_cast<double> (f) * totalWeight;

            for (const auto& e : entries)
            {
                if (e.start <= r && r < e.end)
                {
                    if (e.callable)
                        e.callable (beat);

                    return;
                }
            }
        }
    };

    /** A weight's share of the draw: nothing for zero, negative and non-finite weights. */
    double usableWeight (double w) noexcept
    {
        return std::isfinite (w) && w > 0.0 ? w : 0.0;
    }
}

FollowActionCallback createFollowAction (std::shared_ptr<ClipContext> context, FollowAction action)
{
    if (context == nullptr)
        return {};

    const auto& c = *context;
    const int n = static_cast<int> (c.clipHandles.size());
    const int g = static_cast<int> (c.groupIndex);
    const int numGroups = static_cast<int> (c.groups.size());

    if (n == 0 || g >= numGroups)
        return {};

    const int groupSize = static_cast<int> (c.groups[static_cast<std::size_t> (g)].size());

    switch (action)
    {
        case FollowAction::none:
        case FollowAction::globalStop:
            return {};

        case FollowAction::globalReturnToArrangement:
        {
            auto r = std::make_shared<ReturnToArrangement> (context);
            return [r] (MonotonicBeat) { r->run(); };
        }

        case FollowAction::trackAny:
            return [context, n] (MonotonicBeat beat)
            {
                context->clipHandles[static_cast<std::size_t> (context->random.nextInt (n))]->play (beat);
            };

        case FollowAction::trackOther:
        {
            if (n < 2)
                return {};

            const auto found = std::find (c.clipHandles.begin(), c.clipHandles.end(), c.launchHandle);
            const int own = c.launchHandle != nullptr && found != c.clipHandles.end()
                              ? static_cast<int> (found - c.clipHandles.begin()) : -1;

            return [context, n, own] (MonotonicBeat beat)
            {
                context->clipHandles[static_cast<std::size_t> (drawOther (context->random, n, own))]->play (beat);
            };
        }

        case FollowAction::currentGroupAny:
            return [context, g, groupSize] (MonotonicBeat beat)
            {
                const auto& group = context->groups[static_cast<std::size_t> (g)];
                group[static_cast<std::size_t> (context->random.nextInt (groupSize))]->play (beat);
            };

        case FollowAction::currentGroupOther:
        {
            if (groupSize < 2)
                return {};

            const int own = static_cast<int> (c.indexInGroup);

            return [context, g, groupSize, own] (MonotonicBeat beat)
            {
                const auto& group = context->groups[static_cast<std::size_t> (g)];
                group[static_cast<std::size_t> (drawOther (context->random, groupSize, own))]->play (beat);
            };
        }

        case FollowAction::previousGroupAny:
        case FollowAction::nextGroupAny:
        {
            const int other = action == FollowAction::previousGroupAny ? g - 1 : g + 1;

            if (other < 0 || other >= numGroups)
                return {};

            const int otherSize = static_cast<int> (c.groups[static_cast<std::size_t> (other)].size());

            return [context, other, otherSize] (MonotonicBeat beat)
            {
                const auto& group = context->groups[static_cast<std::size_t> (other)];
                group[static_cast<std::size_t> (context->random.nextInt (otherSize))]->play (beat);
            };
        }

        case FollowAction::otherGroupFirst:
        case FollowAction::otherGroupLast:
        case FollowAction::otherGroupAny:
        {
            if (numGroups < 2)
                return {};

            return [context, g, numGroups, action] (MonotonicBeat beat)
            {
                auto& random = context->random;
                const auto& group = context->groups[static_cast<std::size_t> (drawOther (random, numGroups, g))];

                if (action == FollowAction::otherGroupFirst)
                    group.front()->play (beat);
                else if (action == FollowAction::otherGroupLast)
                    group.back()->play (beat);
                else
                    group[static_cast<std::size_t> (random.nextInt (static_cast<int> (group.size())))]->play (beat);
            };
        }

        case FollowAction::globalPlayAgain:
        case FollowAction::trackPrevious:
        case FollowAction::trackNext:
        case FollowAction::trackFirst:
        case FollowAction::trackLast:
        case FollowAction::trackRoundRobin:
        case FollowAction::currentGroupPrevious:
        case FollowAction::currentGroupNext:
        case FollowAction::currentGroupFirst:
        case FollowAction::currentGroupLast:
        case FollowAction::currentGroupRoundRobin:
        case FollowAction::previousGroupFirst:
        case FollowAction::previousGroupLast:
        case FollowAction::nextGroupFirst:
        case FollowAction::nextGroupLast:
            break;
    }

    if (auto target = follow_action_utils::findFollowActionTarget (c, action))
        return [target] (MonotonicBeat beat) { target->play (beat); };

    return {};
}

FollowActionCallback createFollowAction (Clip& clip)
{
    auto* followActions = clip.getFollowActions();

    if (followActions == nullptr)
        return {};

    const auto& actions = followActions->getActions();

    if (actions.isEmpty())
        return {};

    auto context = follow_action_utils::createClipContext (clip);

    if (context == nullptr)
        return {};

    if (actions.size() == 1)
        return createFollowAction (context, actions.getFirst()->type.get());

    WeightedFollowActionSelector selector;
    selector.context = context;
    selector.entries.reserve (static_cast<std::size_t> (actions.size()));

    double total = 0.0;

    for (auto* a : actions)
    {
        const auto start = total;
        total += usableWeight (a->weight.get());
        selector.entries.push_back ({ start, total, createFollowAction (context, a->type.get()) });
    }

    selector.totalWeight = total;
    return selector;
}

//==============================================================================
std::optional<core::BeatDuration> getFollowActionDuration (const Clip& clip)
{
    const bool looping = clip.isLooping();
    const auto length = clip.getLengthInBeats();

    const auto defaultDuration = [&]() -> std::optional<core::BeatDuration>
    {
        if (looping)
            return std::nullopt;

        return length;
    };

    switch (clip.followActionDurationType.get())
    {
        case Clip::FollowActionDurationType::beats:
        {
            const auto beats = clip.followActionBeats.get();

            if (beats > core::BeatDuration())
                return beats;

            return defaultDuration();
        }

        case Clip::FollowActionDurationType::loops:
        {
            const auto offset = clip.getOffsetInBeats();

            if (! looping)
                return length - offset;

            const auto numLoops = clip.followActionNumLoops.get();

            if (! (numLoops > 0.0))
                return defaultDuration();

            auto loopLength = clip.getLoopLengthBeats();

            // A clip that keeps its loop in seconds: the loop's length in beats
            // measured from the clip's start.
            if (! (loopLength > core::BeatDuration()))
                loopLength = clip.getBeatOfRelativeTime (clip.getLoopLength()) - clip.getStartBeat();

            return loopLength * numLoops - offset;
        }
    }

    return defaultDuration();
}

} // namespace quorvalen::engine
