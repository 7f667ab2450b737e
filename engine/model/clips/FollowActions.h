#pragma once

#include "core/Time.h"
#include "engine/playback/MonotonicBeat.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

class AudioTrack;
class Clip;
class LaunchHandle;

//==============================================================================
/**
    What the clip launcher does once a launcher clip has played for its
    follow-action duration. Stored in the edit by name (see followActionToString);
    the numbering is fixed.

    "Groups" are maximal runs of adjacent filled slots of the clip's track; an
    empty slot separates two groups.
*/
enum class FollowAction : int
{
    none = 0,
    globalStop,
    globalReturnToArrangement,
    globalPlayAgain,

    trackPrevious,
    trackNext,
    trackFirst,
    trackLast,
    trackAny,
    trackOther,
    trackRoundRobin,

    currentGroupPrevious,
    currentGroupNext,
    currentGroupFirst,
    currentGroupLast,
    currentGroupAny,
    currentGroupOther,
    currentGroupRoundRobin,

    previousGroupFirst,
    previousGroupLast,
    previousGroupAny,

    nextGroupFirst,
    nextGroupLast,
    nextGroupAny,

    otherGroupFirst,
    otherGroupLast,
    otherGroupAny
};

/** The number of follow actions (the values 0 to numFollowActions - 1). */
inline constexpr int numFollowActions = 27;

/** The stored name of an action ("none", "globalStop" ...); empty for a value out of range. */
juce::String followActionToString (FollowAction);

/** The action a stored name names (exact, case-sensitive match); `none` for any other text. */
FollowAction followActionFromString (const juce::String&);

/** The callable a launcher clip's playback node runs, with the beat at which the
    follow action takes effect. */
using FollowActionCallback = std::function<void (MonotonicBeat)>;

//==============================================================================
/**
    A clip's list of follow actions, over the clip's FOLLOWACTIONS node: one
    Action per ACTION child, in child order.

    It broadcasts a change message whenever the list changes: asynchronously when
    an action is added or the actions are reordered, synchronously (cancelling a
    pending asynchronous one) when an action is removed, so that an editor never
    shows an action that has gone.

    Message thread only.
*/
class FollowActions : public juce::ChangeBroadcaster
{
public:
    /** One follow action: a kind and a relative weight for the random choice. */
    struct Action
    {
        /** Binds the cached values to the ACTION node; writes go through the undo manager. */
        Action (const juce::ValueTree&, juce::UndoManager*);

        juce::ValueTree state;
        juce::CachedValue<FollowAction> type;   ///< "type"; currentGroupRoundRobin when absent
        juce::CachedValue<double> weight;       ///< "weight"; 1.0 when absent

        JUCE_DECLARE_NON_COPYABLE (Action)
    };

    /** The actions of the list, kept in step with the ACTION children. */
    class List : public ValueTreeObjectList<Action>
    {
    public:
        List (FollowActions&, const juce::ValueTree&);
        ~List() override;

        bool acceptsChild (const juce::ValueTree&) const override;
        Action* createNewObject (const juce::ValueTree&) override;
        void deleteObject (Action*) override;
        void newObjectAdded (Action*) override;
        void objectRemoved (Action*) override;
        void objectOrderChanged() override;

        FollowActions& owner;

    private:
        JUCE_DECLARE_NON_COPYABLE (List)
    };

    /** Takes the FOLLOWACTIONS node and builds the list over its ACTION children;
        the undo manager is the one the actions write through (the edit's). */
    FollowActions (juce::ValueTree followActionsState, juce::UndoManager*);

    /** Deletes the list first. */
    ~FollowActions() override;

    /** The actions, in list order. */
    const juce::Array<Action*>& getActions() const noexcept     { return list->getObjects(); }

    /** Appends a new ACTION node (with default type and weight) through the undo
        manager and returns its action. */
    Action* addAction();

    /** Removes the action's node from its parent through the undo manager; nothing
        happens when the node has no parent. */
    void removeAction (Action&);

    juce::ValueTree state;
    juce::UndoManager* const undoManager;

private:
    std::unique_ptr<List> list;

    JUCE_DECLARE_NON_COPYABLE (FollowActions)
};

/**
    The follow-action list of a clip of a kind that has one (audio, MIDI, step):
    adds the FOLLOWACTIONS child to the clip's state when it has none (through the
    edit's undo manager) and builds the list over it. Such clips call this the
    first time they are asked for their list and keep the result.
*/
std::unique_ptr<FollowActions> createFollowActionsForClip (Clip&);

//==============================================================================
namespace follow_action_utils
{
    using HandlePtr = std::shared_ptr<LaunchHandle>;

    /**
        A snapshot of the launcher layout of a clip's track, taken when the playback
        graph is built and shared by every callable made for that clip. Nothing in it
        changes afterwards except the random generator, which only the one playback
        node that owns the clip's callable draws from.
    */
    struct ClipContext
    {
        juce::ReferenceCountedObjectPtr<Clip> clip;
        juce::ReferenceCountedObjectPtr<AudioTrack> track;
        HandlePtr launchHandle;                     ///< the clip's own handle

        std::vector<HandlePtr> slotHandles;         ///< one per slot of the track, null for an empty slot
        std::vector<HandlePtr> clipHandles;         ///< the non-null slot handles, in slot order
        std::vector<std::vector<HandlePtr>> groups; ///< runs of adjacent filled slots, in slot order

        std::int64_t slotIndex = -1;                ///< the clip's slot in the track's slot list, -1 when none
        std::size_t groupIndex = 0;                 ///< the group holding the clip's handle (0 when none does)
        std::size_t indexInGroup = 0;               ///< the handle's place in that group (0 when none)

        juce::Random random;                        ///< seeded from the system when the context is built
    };

    /** The context of a clip, or none when the clip is not on an audio track or no
        slot of its track holds a clip with a launch handle. Message thread. */
    std::shared_ptr<ClipContext> createClipContext (Clip&);

    /** The handle an action with a fixed target launches (play again, previous,
        next, first, last, round robin of the track or the groups), or none when
        that target does not exist or the action's target depends on chance. */
    HandlePtr findFollowActionTarget (const ClipContext&, FollowAction);
}

/**
    The callable of one action in a context, or an empty one when the action does
    nothing there (none, stop, or a target that cannot exist). Built on the message
    thread; calling it allocates nothing and takes only the target handle's spin lock.
*/
FollowActionCallback createFollowAction (std::shared_ptr<follow_action_utils::ClipContext>, FollowAction);

/**
    The callable of a clip's whole follow-action list: empty when the clip has no
    list, the list is empty, or no context can be built; the one action's callable
    when the list has one action (its weight is not looked at); otherwise a callable
    that draws one action by weight each time it runs. Called by the playback graph
    builder for each launcher clip.
*/
FollowActionCallback createFollowAction (Clip&);

/**
    How long a launcher clip plays before its follow action runs, in beats, or none
    when it plays on until stopped. By default a clip that does not loop plays for
    its length and a looping clip plays on. Measured in beats, followActionBeats
    above 0 overrides the default. Measured in loops, a looping clip with a number
    of loops above 0 plays for its loop length times that number, less its offset;
    a clip that does not loop plays for its length less its offset.
*/
std::optional<core::BeatDuration> getFollowActionDuration (const Clip&);

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::FollowAction>
{
    static quorvalen::engine::FollowAction fromVar (const var& v)
    {
        return quorvalen::engine::followActionFromString (v.toString());
    }

    static var toVar (quorvalen::engine::FollowAction a)
    {
        return quorvalen::engine::followActionToString (a);
    }
};
} // namespace juce
