#pragma once

#include "engine/model/automation/AutomationCurveModifier.h"
#include "engine/model/clips/ClipOwner.h"
#include "engine/model/edit/PropertyValueEncodings.h"
#include "engine/model/export/Exportable.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/utilities/AsyncFunctionUtils.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace quorvalen::engine
{

class CollectionClip;
class FollowActions;
class LaunchHandle;
class LaunchQuantisation;
class PatternGenerator;
class Plugin;
class PluginList;
class SelectionManager;
class Track;

//==============================================================================
/**
    The base of every clip of an edit: a view onto one clip node of the edit's
    state (AUDIOCLIP, MIDICLIP, STEPCLIP, EDITCLIP, CONTAINERCLIP, CHORDCLIP,
    MARKERCLIP, ARRANGERCLIP).

    The clip mirrors the node's common attributes in cached values, knows the
    owner that holds it (a clip track, a launcher slot or a container clip),
    follows moves of its node to other owners, and keeps the other clips of its
    link group in step.

    Clips are made only by createClipForState, which also runs their second
    construction stage (initialise). They are reference counted; while a clip with
    a valid ID lives it is entered in its edit's clip registry.

    Message thread only.
*/
class Clip : public TrackItem,
             public Exportable,
             public juce::ReferenceCountedObject,
             protected juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Clip>;

    /** How a clip follows tempo changes: 0 keeps it on its beats, 1 keeps it at its
        time; stored as the ordinal. */
    enum SyncType : int
    {
        syncBarsBeats   = 0,
        syncAbsolute    = 1,
        syncNothing     = 2
    };

    /** The unit of the follow-action duration (stored as "beats" or "loops"). */
    enum class FollowActionDurationType : int
    {
        beats = 0,
        loops = 1
    };

    Clip (const juce::ValueTree&, ClipOwner&, EditItemID, Type);
    ~Clip() override;

    /** True for the eight clip tags (the legacy CLIP tag is not one of them). */
    static bool isClipState (const juce::Identifier& type);

    //==============================================================================
    // The virtual interface of every clip, in the order the class declares it.

    juce::String getName() const;
    virtual Track* getTrack() const;
    virtual bool isGrouped() const;
    virtual CollectionClip* getGroupClip() const;
    ClipPosition getPosition() const override;

    /** Second construction stage; the factory calls it once. */
    virtual void initialise();

    /** Writes transient state into the node before saving or copying. */
    virtual void flushStateToValueTree();

    /** Re-resolves the source text to a file; a new file marks the clip changed. */
    virtual void refreshSourceFile();

    /** The edit's tempo or pitch sequence changed. */
    virtual void tempoOrPitchSequenceChanged() {}

    virtual bool isMidi() const = 0;
    virtual bool canBeAddedTo (ClipOwner&) = 0;
    virtual bool canSearchForMissingFile() const    { return false; }

    juce::Array<ReferencedItem> getReferencedItems() override;
    void reassignReferencedItem (const ReferencedItem&, ProjectItemID newID, double newStartTime) override;

    virtual std::shared_ptr<LaunchHandle> getLaunchHandle()     { return {}; }
    virtual void setUsesGlobalLaunchQuantisation (bool)         {}
    virtual bool usesGlobalLaunchQuantisation()                 { return true; }
    virtual LaunchQuantisation* getLaunchQuantisation()         { return nullptr; }
    virtual FollowActions* getFollowActions()                   { return nullptr; }

    virtual TimeDuration getMaximumLength()                     { return TimeDuration::fromSeconds (maximumClipLengthSeconds); }

    /** The start, the start plus each rescaled mark point, then the end. */
    virtual juce::Array<TimePosition> getKeyTimes() const;

    virtual bool canLoop() const                                { return false; }
    virtual bool isLooping() const                              { return false; }
    virtual bool beatBasedLooping() const                       { return false; }
    virtual void setNumberOfLoops (int)                         {}
    virtual void disableLooping()                               {}
    virtual BeatPosition getLoopStartBeats() const              { return {}; }
    virtual TimePosition getLoopStart() const                   { return {}; }
    virtual BeatDuration getLoopLengthBeats() const             { return {}; }
    virtual TimeDuration getLoopLength() const                  { return {}; }
    virtual void setLoopRange (TimeRange)                       {}
    virtual void setLoopRangeBeats (BeatRange)                  {}

    virtual bool isMuted() const = 0;
    virtual void setMuted (bool)                                {}

    virtual void setSyncType (SyncType);
    SyncType getSyncType() const                                { return syncType.get(); }

    /** Clamps the ratio to 0.01..20 and stores it when it differs. */
    virtual void setSpeedRatio (double);
    double getSpeedRatio() const noexcept                       { return speedRatio.get(); }

    /** Scales the clip's position about a pivot (audio, MIDI and step clips only). */
    virtual void rescale (TimePosition pivot, double factor);

    /** The stored colour when the node has one, otherwise the default colour of the kind. */
    virtual juce::Colour getColour() const;

    virtual bool addClipPlugin (Plugin*, SelectionManager*)     { return false; }
    virtual juce::Array<Plugin*> getAllPlugins()                { return {}; }
    virtual void sendMirrorUpdateToAllPlugins (Plugin&)         {}
    virtual PluginList* getPluginList()                         { return nullptr; }

    virtual juce::Colour getDefaultColour() const = 0;

    virtual void clearTakes()                                   {}
    virtual bool hasAnyTakes() const                            { return false; }
    virtual juce::StringArray getTakeDescriptions() const       { return {}; }
    virtual void setCurrentTake (int)                           {}
    virtual int getCurrentTake() const                          { return 0; }
    virtual int getNumTakes (bool /*includeComps*/)             { return 0; }
    virtual bool isCurrentTakeComp()                            { return false; }
    virtual void setShowingTakes (bool shouldShow)              { showingTakes = shouldShow; }
    virtual bool isShowingTakes() const                         { return showingTakes.get(); }
    virtual juce::Array<Clip*> unpackTakes (bool /*toNewTracks*/) { return {}; }

    /** Copies the settings that linked clips share from a clip of the same class. */
    virtual void cloneFrom (Clip&);

    virtual PatternGenerator* getPatternGenerator()             { return nullptr; }

    /** Marks the clip changed: notifies listeners, unfreezes the track and spreads
        the change to the clips of the link group. */
    void changed() override;

    /** Attaches the clip to an owner (none detaches it). */
    virtual void setParent (ClipOwner*);

    /** The source item's mark points in clip time: p / speed - offset each. */
    virtual juce::Array<TimePosition> getRescaledMarkPoints() const;

    //==============================================================================
    /** The list of curves drawn on the clip for parameters of the edit (wave, MIDI,
        edit and step clips only). Gives the node an empty AUTOMATIONCURVES child
        when it has none; without createIfNeeded, a clip whose child holds no
        curves gets no list. */
    AutomationCurveList* getAutomationCurveList (bool createIfNeeded);

    /** The two position providers that the clip's curve modifiers use; they read
        atomic copies of the clip's position and may be called on any thread. */
    std::pair<AutomationCurveModifier::CurvePositionProvider, AutomationCurveModifier::ClipPositionProvider>
        getAutomationCurveListDelegates();

    /** Keeps the clip's curves aimed at parameters the clip can still reach, and
        gives them fresh position providers. */
    void updateAutomationCurveTargets();

    //==============================================================================
    ClipOwner* getParent() const noexcept                       { return parent; }

    /** Finds the owner from where the node now sits and attaches to it. */
    void updateParent();

    /** Removes the clip's node from its owner's state, undoably (nothing when the node
        has no parent). The object lives on while references to it remain. */
    void removeFromParent();

    void setName (const juce::String&);
    void setColour (juce::Colour);
    void setGroup (EditItemID);
    EditItemID getGroupID() const                               { return groupID.get(); }

    bool isDisabled() const                                     { return disabled.get(); }
    void setDisabled (bool shouldBeDisabled)                    { disabled = shouldBeDisabled; }

    /** Moves the clip to a position (start clamped to 0..48 hours, length at least 0). */
    void setPosition (ClipPosition);
    void setStart (TimePosition, bool keepSourceAligned, bool keepDuration);
    void setLength (TimeDuration, bool keepSourceAligned);
    void setOffset (TimeDuration);

    /** Sets the end, keeping the start (and so changing the length). Without
        keepSourceAligned the content keeps its place relative to the end. */
    void setEnd (TimePosition, bool keepSourceAligned);

    /** Cuts a time range out of the clip where it covers the clip's beginning or
        its end; a range that only touches the clip changes nothing. */
    void trimAwayOverlap (TimeRange);

    /** The beat of a time, counted from the start of the clip's content. */
    BeatPosition getContentBeatAtTime (TimePosition) const;

    /** The time of a beat counted from the start of the clip's content. */
    TimePosition getTimeOfContentBeat (BeatPosition) const;

    juce::File getCurrentSourceFile() const                     { return sourceFile; }
    bool isUsingFile (const juce::File&) const;

    /** The project-item ID in the source text (invalid when the text names a file). */
    ProjectItemID getSourceProjectItemID() const;

    const juce::ValueTree& getState() const noexcept            { return state; }

    //==============================================================================
    /** Told of each MIDI message the clip's playback produces. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void midiMessagePlayed (Clip&, const juce::MidiMessage&) = 0;
    };

    /** The first listener (and the last one removed) makes the edit rebuild its
        playback graph, which feeds the listeners only while there are any. */
    void addListener (Listener*);
    void removeListener (Listener*);
    bool hasListeners() const noexcept                          { return ! listeners.isEmpty(); }

    /** Called by playback with a message the clip played. */
    void callMidiMessagePlayed (const juce::MidiMessage&);

    //==============================================================================
    static constexpr double maximumClipLengthSeconds = 48.0 * 60.0 * 60.0;

    juce::ValueTree state;

    juce::CachedValue<FollowActionDurationType> followActionDurationType;
    juce::CachedValue<BeatDuration> followActionBeats;
    juce::CachedValue<double> followActionNumLoops;

    juce::CachedValue<juce::Colour> colour;
    juce::CachedValue<bool> disabled;

    /** False until initialise has finished; kinds ignore some node changes before. */
    bool isInitialised = false;

    /** Set while a clip of the link group copies itself into this one. */
    bool isUpdatingLinkedClips = false;

    juce::CachedValue<juce::String> clipName;
    juce::CachedValue<TimePosition> clipStart;
    juce::CachedValue<TimeDuration> clipLength, clipOffset;
    juce::CachedValue<double> speedRatio;
    juce::CachedValue<juce::String> sourceText;
    juce::CachedValue<EditItemID> groupID;
    juce::CachedValue<juce::String> linkID;
    juce::CachedValue<SyncType> syncType;
    juce::CachedValue<bool> showingTakes;

protected:
    ClipOwner* parent = nullptr;
    juce::File sourceFile;
    std::unique_ptr<PatternGenerator> patternGenerator;
    AsyncCaller linkedClipsCaller;

    /** Copies the linked clip's settings into the others of the link group. */
    void updateLinkedClips();

    /** Tells every folder that encloses the clip's track to rebuild its collection clips. */
    void markEnclosingFoldersForCollectionUpdate() const;

    /** Whether rescale may scale this clip: MIDI and step clips here; audio clips
        unless they follow the tempo on their own. */
    virtual bool canBeRescaled() const;

    std::unique_ptr<AutomationCurveList> automationCurveList;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override {}

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Clip)
    JUCE_DECLARE_NON_COPYABLE (Clip)
};

//==============================================================================
/** The clip for a clip node: the live clip that already carries the node's ID, or
    a new, initialised clip of the kind the node's tag names (a legacy CLIP node by
    its type text). None for any other node. */
Clip::Ptr createClipForState (const juce::ValueTree&, ClipOwner&);

/** The fully opaque colour of a hue at full saturation and brightness: the
    default colours of the clip kinds. */
juce::Colour getDefaultClipColourForHue (float hue);

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::Clip::SyncType>
{
    static quorvalen::engine::Clip::SyncType fromVar (const var& v)   { return static_cast<quorvalen::engine::Clip::SyncType> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::Clip::SyncType t)            { return static_cast<int> (t); }
};

template <>
struct VariantConverter<quorvalen::engine::Clip::FollowActionDurationType>
{
    static quorvalen::engine::Clip::FollowActionDurationType fromVar (const var& v)
    {
        return v.toString() == "loops" ? quorvalen::engine::Clip::FollowActionDurationType::loops
                                       : quorvalen::engine::Clip::FollowActionDurationType::beats;
    }

    static var toVar (quorvalen::engine::Clip::FollowActionDurationType t)
    {
        switch (t)
        {
            case quorvalen::engine::Clip::FollowActionDurationType::beats:  return "beats";
            case quorvalen::engine::Clip::FollowActionDurationType::loops:  return "loops";
        }

        return juce::String();
    }
};
} // namespace juce
