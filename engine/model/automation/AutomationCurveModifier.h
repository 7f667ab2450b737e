#pragma once

#include "core/AtomicWrapper.h"
#include "core/EditTime.h"
#include "core/VariantConverters.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/edit/EditItem.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class AutomatableEditItem;

/** The three curves a clip can carry for one parameter. */
enum class CurveKind
{
    absolute = 0,   // replaces the parameter's base value
    relative,       // adds to the normalised value
    scale           // multiplies the normalised value
};

constexpr int numCurveKinds = 3;

/** The stored "type" text of a kind. */
juce::String toString (CurveKind);

/** The kind for a stored "type" text, or none. */
std::optional<CurveKind> curveKindFromString (const juce::String&);

/** The owner item and the parameter ID that a curve modifier drives. */
struct AutomatableParameterID
{
    EditItemID editItemID;
    juce::String paramID;
};

/** Where a clip's curves lie in the edit: curve position 0 and the range in which
    the curves act. */
struct CurvePosition
{
    EditPosition curveStart { BeatPosition() };
    EditTimeRange activeRange { BeatRange() };
};

/** The clip's geometry as the linked curves see it: its range in edit beats, its
    offset in beats and, when it loops, its loop in source beats. */
struct ClipPositionInfo
{
    BeatRange position;
    BeatDuration offset;
    std::optional<BeatRange> loopRange;
};

/** What a curve modifier gives a parameter at one position. */
struct CurveModifierValues
{
    std::optional<float> baseValue;
    std::optional<float> modValue;
};

/** The play position of one curve kind, shared by the playback side and the
    editors that show it. */
struct AutomationCurvePlayhead
{
    std::atomic<double> position { -1.0 };   // curve-local beats; below 0 while not playing
};

//==============================================================================
/**
    The curves a clip carries for one parameter of the edit: an absolute, a relative
    and a scale curve (in beats), each with its own timing that either follows the
    clip (linked) or runs from the clip's start on its own (unlinked).

    It lives as an AUTOMATIONCURVEMODIFIER element inside the clip's AUTOMATIONCURVES
    element and is a modifier source: its target parameter holds an assignment to it
    exactly while one of its curves has points.
*/
class AutomationCurveModifier : public juce::ReferenceCountedObject,
                                public EditItem,
                                public Selectable,
                                public AutomatableParameter::ModifierSource,
                                private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomationCurveModifier>;
    using CurvePositionProvider = std::function<CurvePosition()>;
    using ClipPositionProvider = std::function<ClipPositionInfo()>;

    /** One curve and the value range of its points. */
    struct CurveSelection
    {
        CurveKind kind;
        AutomationCurve& curve;
        juce::Range<float> valueLimits;
    };

    /** The timing of one kind, readable from the playback thread. */
    struct CurveTiming
    {
        juce::CachedValue<core::AtomicWrapper<bool>> unlinked;
        juce::CachedValue<core::AtomicWrapper<BeatPosition>> start;
        juce::CachedValue<core::AtomicWrapper<BeatDuration>> length;
        juce::CachedValue<core::AtomicWrapper<bool>> looping;
        juce::CachedValue<core::AtomicWrapper<BeatPosition>> loopStart;
        juce::CachedValue<core::AtomicWrapper<BeatDuration>> loopLength;

        /** The lengths as used: never below one beat. */
        BeatDuration getLength() const;
        BeatDuration getLoopLength() const;
    };

    /** The target parameter's link to a modifier, from an "AUTOMATIONCURVE"
        assignment element. */
    class Assignment : public AutomatableParameter::ModifierAssignment
    {
    public:
        Assignment (Edit&, const juce::ValueTree&);
        bool isForModifierSource (const AutomatableParameter::ModifierSource&) const override;

        const EditItemID modifierID;
    };

    struct Listener
    {
        virtual ~Listener() = default;

        /** Anything inside the modifier's state changed. */
        virtual void curveChanged() = 0;

        /** The "unlinked" flag of a kind changed. */
        virtual void unlinkedStateChanged (int /*kind*/) {}
    };

    AutomationCurveModifier (Edit&, const juce::ValueTree&, AutomatableParameterID,
                             CurvePositionProvider, ClipPositionProvider);
    ~AutomationCurveModifier() override;

    juce::String getName() const;
    juce::String getSelectableDescription() override     { return getName(); }

    CurveSelection curveOfKind (CurveKind);
    CurveTiming& getTiming (CurveKind k) noexcept         { return timings[(size_t) k]; }

    /** The shared play head of a kind; null until a user creates it with
        getOrCreatePlayhead. */
    std::shared_ptr<AutomationCurvePlayhead> getPlayhead (CurveKind k) const { return playheads[(size_t) k]; }
    std::shared_ptr<AutomationCurvePlayhead> getOrCreatePlayhead (CurveKind);

    /** The parameter this modifier drives, or null when it cannot be found. */
    AutomatableParameter::Ptr findTargetParameter() const;
    const AutomatableParameterID& getTargetID() const noexcept  { return targetID; }

    /** The clip's curve position, read under the short spin lock. */
    CurvePosition getCurvePosition() const;
    ClipPositionInfo getClipPositionInfo() const;

    /** Replaces the clip's providers (the clip hands out fresh ones after a move). */
    void setPositionProviders (CurvePositionProvider, ClipPositionProvider);

    bool hasAnyPoints() const;

    /** Assigns the modifier to its target while a curve has points, else removes it. */
    void updateAssignment();

    /** Points the modifier at the item's parameter with the same parameter ID; false,
        changing nothing, when the item has none. */
    bool retargetToItem (AutomatableEditItem&);

    void addListener (Listener* l)       { listeners.add (l); }
    void removeListener (Listener* l)    { listeners.remove (l); }

    juce::ValueTree state;

private:
    AutomatableParameterID targetID;
    std::array<std::unique_ptr<AutomationCurve>, numCurveKinds> curves;
    std::array<CurveTiming, numCurveKinds> timings;
    std::array<std::shared_ptr<AutomationCurvePlayhead>, numCurveKinds> playheads;
    std::pair<float, float> cachedLimits { 0.0f, 0.0f };
    bool limitsStale = true;
    mutable juce::SpinLock curvePositionLock;
    CurvePositionProvider curvePositionProvider;
    ClipPositionProvider clipPositionProvider;
    juce::ListenerList<Listener> listeners;

    AutomatableParameter::Ptr findParameter (EditItemID owner, const juce::String& paramID) const;
    void assignTo (AutomatableParameter&);
    void copyClipTimingInto (CurveKind);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    JUCE_DECLARE_NON_COPYABLE (AutomationCurveModifier)
};

//==============================================================================
/** What the modifier gives the parameter at an edit position (time or beats). */
CurveModifierValues getValuesAtEditPosition (AutomationCurveModifier&, const AutomatableParameter&, EditPosition);

/** Folds one curve value of a kind into the base and modifier values. */
void applyCurveModifierValue (const AutomatableParameter&, CurveKind, float& baseValue, float& modValue, float curveValue);

/** The position inside a kind's curve for a position relative to the clip (beats
    when positionIsBeats, else seconds); none once an unlinked, unlooped curve has
    ended. */
std::optional<EditPosition> getCurveLocalPosition (AutomationCurveModifier&, CurveKind, double relativePosition,
                                                   bool positionIsBeats);

/** Gives every curve modifier inside the tree a new item ID (without undo). */
void assignNewCurveModifierIDs (Edit&, juce::ValueTree&);

//==============================================================================
/**
    The curve modifiers of one clip, over the clip's AUTOMATIONCURVES element: one
    modifier per AUTOMATIONCURVEMODIFIER child, made as soon as the child is added.
*/
class AutomationCurveList
{
public:
    AutomationCurveList (Edit&, const juce::ValueTree& curvesState,
                         AutomationCurveModifier::CurvePositionProvider,
                         AutomationCurveModifier::ClipPositionProvider);
    ~AutomationCurveList();

    juce::Array<AutomationCurveModifier*> getItems() const;

    /** Adds a modifier for the parameter; returns it, or null. */
    AutomationCurveModifier::Ptr addCurveModifier (AutomatableParameter&);

    /** Hands new providers to the list and to every modifier in it. */
    void setPositionProviders (AutomationCurveModifier::CurvePositionProvider,
                               AutomationCurveModifier::ClipPositionProvider);

    Edit& edit;
    juce::ValueTree state;

private:
    struct List;
    AutomationCurveModifier::CurvePositionProvider curvePositionProvider;
    AutomationCurveModifier::ClipPositionProvider clipPositionProvider;
    std::unique_ptr<List> list;

    JUCE_DECLARE_NON_COPYABLE (AutomationCurveList)
};

} // namespace quorvalen::engine
