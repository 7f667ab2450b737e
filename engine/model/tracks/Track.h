#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationMode.h"
#include "engine/model/edit/EditItem.h"
#include "engine/model/edit/PropertyValueEncodings.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/plugins/PluginList.h"
#include "engine/selection/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <functional>
#include <memory>

namespace quorvalen::engine
{

class AudioTrack;
class Clip;
class Modifier;
class ModifierList;
class FolderTrack;
class TrackList;

/** Which freeze a freeze query or change is about. */
enum class FreezeKind
{
    group,
    individual,
    any
};

//==============================================================================
/**
    The base of every track of an edit. One Track mirrors one track node of the
    edit's state (TRACK, FOLDERTRACK, AUTOMATIONTRACK, MASTERTRACK, TEMPOTRACK,
    MARKERTRACK, CHORDTRACK or ARRANGERTRACK), directly under the edit node or
    nested in another track node.

    Tracks are made only by the edit's track factory (Edit::createTrack), called by
    the TrackList that follows the parent node; the list holds one reference. A
    track with a valid ID is entered in the edit's track cache while it lives, so
    that a node moved elsewhere in the tree finds its old object again.

    Message thread only, apart from the atomic `audible` flag that the audio side
    reads.
*/
class Track : public EditItem,
              public Selectable,
              public juce::ReferenceCountedObject,
              public juce::ValueTree::Listener,
              private juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Track>;

    /** For the kinds only. With `withModifiers` the node gets a MODIFIERS child
        (undoably) when it has none. */
    Track (Edit&, const juce::ValueTree&, bool withModifiers);
    ~Track() override;

    //==============================================================================
    /** The stored name (no default text). */
    virtual juce::String getName() const;

    /** Called once by the track factory right after construction; kinds that
        override it call this version. */
    virtual void initialise();

    /** Asks every plug-in to write its state into its node. */
    virtual void flushStateToValueTree();

    /** Gives the track a default name where its kind has one. */
    virtual void updateDefaultName() {}

    virtual bool isAudioTrack() const       { return false; }
    virtual bool isAutomationTrack() const  { return false; }
    virtual bool isFolderTrack() const      { return false; }
    virtual bool isMarkerTrack() const      { return false; }
    virtual bool isTempoTrack() const       { return false; }
    virtual bool isChordTrack() const       { return false; }
    virtual bool isArrangerTrack() const    { return false; }
    virtual bool isMasterTrack() const      { return false; }

    virtual bool isFrozen (FreezeKind) const        { return false; }
    virtual void setFrozen (bool, FreezeKind)       {}
    virtual bool processAudioWhenMuted() const      { return false; }
    virtual juce::Array<Track*> getInputTracks() const  { return {}; }

    /** The clip with that ID on this track; the base asks the direct sub-tracks in order. */
    virtual Clip* findClipForID (EditItemID) const;

    virtual int getNumTrackItems() const                            { return 0; }
    virtual TrackItem* getTrackItem (int) const                     { return nullptr; }
    virtual int indexOfTrackItem (TrackItem*) const                 { return -1; }
    virtual int getIndexOfNextTrackItemAt (TimePosition)            { return -1; }
    virtual TrackItem* getNextTrackItemAt (TimePosition)            { return nullptr; }

    /** Moves the automation of the track's plug-ins that lies at or after the time
        later by the length, keeping each curve's level at the time across the gap. */
    virtual void insertSpaceIntoTrack (TimePosition, TimeDuration);

    virtual bool isMuted (bool /*includeIndirect*/) const           { return false; }
    virtual bool isSolo (bool /*includeIndirect*/) const            { return false; }
    virtual bool isSoloIsolate (bool /*includeIndirect*/) const     { return false; }
    virtual void setMute (bool)                                     {}
    virtual void setSolo (bool)                                     {}
    virtual void setSoloIsolate (bool)                              {}

    //==============================================================================
    /** True when the plug-in is one of this track's own chain. */
    virtual bool containsPlugin (const Plugin*) const;

    /** The track's plug-ins, in order, each with a reference taken. */
    virtual Plugin::Array getAllPlugins() const;

    /** Offers a changed plug-in to every plug-in of the chain that may mirror it. */
    virtual void sendMirrorUpdateToAllPlugins (Plugin& source) const;

    /** Whether the plug-in may go into this kind of track. The kinds that hold
        plug-ins answer for themselves; the base accepts none. */
    virtual bool canContainPlugin (const Plugin*) const     { return false; }

    /** True for a freeze-point plug-in (judged by its stored type). */
    static bool isFreezePointPlugin (const Plugin&);

    /** True when the chain holds a plug-in that is neither a VCA nor a text plug-in. */
    bool hasInsertPlugins() const;

    /** Bypasses every plug-in that can be bypassed (volume-and-pan and VCA plug-ins
        left alone) when any of them is enabled, else enables them all. */
    void toggleAllPluginsEnabled();

    /** False when some track is soloed and this one is neither soloed nor
        solo-isolated; otherwise whether it is not muted (directly or through its
        enclosing tracks). */
    virtual bool isAudibleInMix (bool anyTrackSoloed) const;

    /** Whether the track's contents must keep being processed while it is muted
        (the playback graph then runs them and only silences the output). */
    virtual bool processesWhileMuted() const                    { return false; }

    //==============================================================================
    /** Flags of getMuteSoloIndicators. */
    enum MuteSoloIndicator
    {
        soloOn          = 1,
        soloImplied     = 2,
        soloIsolateOn   = 4,
        muteOn          = 8,
        muteImplied     = 16
    };

    /** What a track header shows for mute and solo, as MuteSoloIndicator bits. */
    int getMuteSoloIndicators() const;

    //==============================================================================
    /** Stores the first 64 characters of the name, as one undoable change; the
        current name again writes nothing. */
    void setName (const juce::String&);

    const juce::StringArray& getTags() const noexcept   { return tagList; }

    /** Stores the tags joined by "|", each space written as "_". */
    void setTags (const juce::StringArray&);

    /** Stores the track image (an image identifier or encoded image data); only
        audio and folder tracks keep one. */
    void setImageIdOrData (const juce::String&);

    //==============================================================================
    /** The tracks nested in this node, or none when it holds no TRACK, FOLDERTRACK
        or AUTOMATIONTRACK child. */
    TrackList* getSubTrackList() const noexcept     { return subTrackList.get(); }

    /** The track whose node encloses this one, or none. */
    Track* getParentTrack() const noexcept          { return parentTrackRef.get(); }

    /** The enclosing track when it is a folder track, or none. */
    FolderTrack* getParentFolderTrack() const noexcept  { return parentFolderRef.get(); }

    /** Creates or drops the sub-track list to match the node's track children. */
    void updateTrackList();

    /** Re-reads the enclosing track and folder from the node's parent. */
    void updateCachedParent();

    /** True when `other` encloses this track at any depth (never for itself). */
    bool isNestedIn (const Track& other) const;

    /** True when an enclosing folder, at any depth, acts as a submix. */
    bool isPartOfSubmix() const;

    /** The nested tracks: only the direct ones, or all of them depth-first. */
    juce::Array<Track*> getAllSubTracks (bool recursive) const;
    juce::Array<AudioTrack*> getAllAudioSubTracks (bool recursive) const;

    /** 1 plus the number of tracks of which the predicate holds that the edit's
        depth-first walk meets before this one (the walk stops here). */
    int getNumberAmong (const std::function<bool (const Track&)>&) const;

    /** This track's place in the edit's depth-first walk, or -1 when it is not in the edit. */
    int getIndexInEditTrackList() const;

    /** The track `delta` places away: among the tracks of the same folder (or the
        edit's top level), or among all tracks of the edit. None outside the list. */
    Track* getSiblingTrack (int delta, bool sameParentOnly) const;

    //==============================================================================
    /** Every automatable parameter of the track: for each plug-in its parameters,
        then its macros; then the parameters of the track's modifiers. The pointers
        hold no reference and stay valid while their owners live. */
    juce::Array<AutomatableParameter*> getAllAutomatableParams() const;

    /** Visits the same parameters, but each plug-in's macros before its own
        parameters. */
    void visitAllAutomatableParams (const std::function<void (AutomatableParameter&)>&) const;

    /** Stores the choice of the parameter whose curve the track's lane shows (none
        clears it); each property is written only when it changes. */
    void setCurrentlyShownAutoParam (const AutomatableParameter::Ptr&);

    /** Finds the parameter that the stored choice names and shows it; sends a change
        message only when the parameter shown changes. */
    void refreshCurrentAutoParam();

    /** The track's modifiers, for the kinds that keep them (audio, folder, master and
        tempo tracks); none for the others. */
    ModifierList* getModifierList() const noexcept              { return modifierList.get(); }

    /** The parameter the lane shows, or none. */
    AutomatableParameter* getShownParameter() const noexcept    { return shownParameterRef.get(); }

    /** Called when the owner of an automatable parameter (a plug-in, modifier or
        macro list) goes away: a lane showing one of its parameters is cleared, and
        an automation track showing one is deleted from the edit. */
    void hideAutomatableParametersForSource (EditItemID sourceID);

    //==============================================================================
    /** The items whose parameters the track's automation can target: each plug-in
        of getAllPlugins, then the track's modifiers, then the macro list of each of
        those plug-ins that has one. Not owned. */
    juce::Array<AutomatableEditItem*> getAllAutomatableEditItems() const;

    //==============================================================================
    juce::ValueTree state;

    /** The track's own plug-in chain. Audio, folder and master tracks fill it from
        their node; the other kinds keep it empty. */
    PluginList pluginList;

    juce::CachedValue<AutomationMode> automationMode;
    juce::CachedValue<juce::String> name;
    juce::CachedValue<bool> hidden, process;
    juce::CachedValue<EditItemID> currentAutoParamPluginID;
    juce::CachedValue<juce::String> currentAutoParamTag;
    juce::CachedValue<juce::Colour> colour;
    juce::CachedValue<juce::String> imageIdOrData, tags;

    /** Set when the track image changed; the track header reads and clears it. */
    bool imageChanged = false;

    /** Whether the track is heard in the mix, as the edit's mute and solo update
        last found. Read by the audio side. */
    std::atomic<bool> audible { true };

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override {}

private:
    SafeSelectable<AutomatableParameter> shownParameterRef;
    std::unique_ptr<TrackList> subTrackList;
    std::unique_ptr<ModifierList> modifierList;
    juce::StringArray tagList;
    SafeSelectable<Track> parentTrackRef;
    SafeSelectable<FolderTrack> parentFolderRef;

    void rebuildTagList();
    void propagateProcessToPlugins();
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE (Track)
};

/** True for a valid node carrying one of the eight track tags. */
bool isTrackTreeType (const juce::ValueTree&);

/** True for TRACK, FOLDERTRACK and AUTOMATIONTRACK: the tags that give a track node
    a sub-track list. */
bool isSubTrackTreeType (const juce::ValueTree&);

} // namespace quorvalen::engine
