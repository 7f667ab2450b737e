#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/model/tracks/Track.h"
#include "engine/project/ProjectItemID.h"
#include "engine/selection/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

namespace quorvalen::engine
{

class Engine;
class Clip;
class LaunchQuantisation;
class TrackList;
class AudioTrack;
class FolderTrack;
class AutomationTrack;
class TempoTrack;
class MasterTrack;
class MarkerTrack;
class ChordTrack;
class ArrangerTrack;
class SelectionManager;
class TrackCompManager;
class MarkerManager;
class InputDevice;
class OutputDevice;
class EditInputDevices;
class TransportControl;
class AutomatableParameter;
class AutomatableEditItem;
class Plugin;
class VolumeAndPanPlugin;
struct TrackInsertPoint;

/** Progress shared between an edit being built and whoever loads it. */
struct LoadContext
{
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> completed { false };
    std::atomic<bool> shouldExit { false };
    std::atomic<int> totalNumTracks { 0 };
    std::atomic<int> numTracksLoaded { 0 };
};

//==============================================================================
/**
    One song document: the EDIT state tree and the objects built from it (tempo and
    pitch sequences so far), its undo history and the IDs it hands out to its items.

    Edits are made with Edit::createEdit (or the engine-and-role constructor), are
    usable only when fully constructed, and are deleted later on the message thread
    by handing them to the engine's edit deleter.
*/
class Edit : public Selectable,
             private juce::Timer
{
public:
    /** Restrictions of an edit, as bits. */
    enum EditRole : int
    {
        editing = 0,
        noPlayback = 1,
        noProxyAudio = 2,
        noPluginLoading = 4
    };

    struct Options
    {
        /** Defaults for a new document: a new empty state with a new project-item ID. */
        Options (Engine&, EditRole);

        /** Options for an existing state tree. */
        Options (Engine&, juce::ValueTree state, ProjectItemID, EditRole);

        Engine& engine;
        juce::ValueTree editState;
        ProjectItemID editProjectItemID;
        EditRole role = editing;
        LoadContext* loadContext = nullptr;
        int numUndoLevelsToStore = 30;
        std::function<juce::File()> editFileProvider;
        std::function<juce::File (const juce::String&)> pathResolver;
        int numAudioTracks = 1;
        float masterVolumeDb = -3.0f;
    };

    explicit Edit (Options);
    Edit (Engine&, EditRole);
    ~Edit() override;

    /** A new edit, or none when its construction did not complete (a half-built
        edit goes to the engine's deleter, never deleted on the caller's stack). */
    static std::unique_ptr<Edit> createEdit (Options);

    //==============================================================================
    Engine& engine;
    std::function<juce::File()> editFileProvider;
    std::function<juce::File (const juce::String&)> pathResolver;

    std::map<EditItemID, Track*> trackRegistry;
    std::map<EditItemID, Clip*> clipRegistry;

    juce::ValueTree state;

    //==============================================================================
    bool isFullyConstructed() const noexcept            { return fullyConstructed; }
    bool isLoading() const noexcept                     { return isLoadInProgress.load(); }
    EditRole getEditRole() const noexcept               { return editRole; }
    int getInstanceId() const noexcept                  { return instanceId; }

    ProjectItemID getProjectItemID() const noexcept     { return ProjectItemID::fromRawID (projectItemID.load()); }
    void setProjectItemID (ProjectItemID);

    juce::UndoManager& getUndoManager() noexcept        { return undoManager; }
    TempoSequence& getTempoSequence() noexcept          { return tempoSequence; }
    const TempoSequence& getTempoSequence() const noexcept { return tempoSequence; }
    PitchSequence& getPitchSequence() noexcept          { return pitchSequence; }

    /** The edit-wide launch quantisation, bound to the edit's own element; created
        on first use. */
    LaunchQuantisation& getLaunchQuantisation();

    /** Told on the message thread when incoming or generated MIDI reached nothing
        that can sound it. */
    struct WastedMidiMessagesListener
    {
        virtual ~WastedMidiMessagesListener() = default;
        virtual void warnOfWastedMidiMessages (InputDevice*, Track*) = 0;
    };

    void addWastedMidiMessagesListener (WastedMidiMessagesListener* l)      { wastedMidiListeners.add (l); }
    void removeWastedMidiMessagesListener (WastedMidiMessagesListener* l)   { wastedMidiListeners.remove (l); }

    /** Tells every wasted-MIDI listener that a message was lost. */
    void warnOfWastedMidiMessages (InputDevice* device, Track* track)
    {
        wastedMidiListeners.call ([=] (WastedMidiMessagesListener& l) { l.warnOfWastedMidiMessages (device, track); });
    }

    /** The edit's marker service; created on first use. */
    MarkerManager& getMarkerManager();

    /** The edit's comp groups, bound to its TRACKCOMPS element; created on first use. */
    TrackCompManager& getTrackCompManager();

    /** The edit's file, as its file provider gives it (empty without one). */
    juce::File getEditFile() const;

    //==============================================================================
    /** A new item ID, unique within the edit and not among the IDs to avoid. */
    EditItemID createNewItemID (const std::vector<EditItemID>& idsToAvoid = {}) const;

    //==============================================================================
    /** Dates the change (lastSignificantChange, the time in milliseconds as lower-case
        hexadecimal) and sets the changed-since-saved flag. */
    void markAsChanged();
    bool hasChangedSinceSaved() const noexcept          { return changedSinceSaved; }
    bool isModifiedSinceSave() const noexcept           { return changedSinceSaved; }
    void resetChangedStatus()                           { changedSinceSaved = false; }

    /** Delivers the undo manager's pending change message now, then clears the
        changed-since-saved flag. */
    void clearModifiedFlag();

    /** Undoes (true) or redoes (false) one transaction and refreshes this edit's
        selection managers. */
    void undoOrRedo (bool isUndo);

    /** Keeps the current undo transaction open while it exists, so that a multi-step
        operation undoes as one step. Harmless when it outlives its edit. */
    struct UndoTransactionInhibitor
    {
        explicit UndoTransactionInhibitor (Edit&);
        UndoTransactionInhibitor (const UndoTransactionInhibitor&);
        ~UndoTransactionInhibitor();

    private:
        juce::WeakReference<Selectable> edit;
        UndoTransactionInhibitor& operator= (const UndoTransactionInhibitor&) = delete;
    };

    int getUndoTransactionInhibitorCount() const noexcept  { return undoTransactionInhibitorCount; }

    /** Marks a render in progress for its lifetime. When the last one of the edit
        ends and reallocateOnDestruction is set, the playback graph is re-allocated
        (never for an edit with the noPlayback role). */
    struct ScopedRenderStatus
    {
        ScopedRenderStatus (Edit&, bool reallocateOnDestruction);
        ~ScopedRenderStatus();

        Edit& edit;
        const bool reallocateOnDestruction;

        JUCE_DECLARE_NON_COPYABLE (ScopedRenderStatus)
    };

    /** True while any render scope of the edit is open (any thread). */
    bool isRendering() const noexcept                   { return activeRenderCount.load() > 0; }

    /** The edit's transport (exists from construction to destruction). */
    TransportControl* getTransport() const noexcept     { return transportControl.get(); }

    /** Where the owner of the playback graph plugs in: `rebuild` re-creates the graph
        after structural changes (true: always re-allocate), `release` frees it while a
        render takes over. Empty until a transport attaches itself. */
    std::function<void (bool alwaysReallocate)> playbackGraphRebuilder;
    std::function<void()> playbackGraphReleaser;

    /** While above 0 a playback restart is deferred; the timer sets
        `playbackRestartDeferred` instead, for the owner to act on when the block ends. */
    int playbackReallocationBlockers = 0;
    bool playbackRestartDeferred = false;

    /** Writes the edit's own attributes (application version, user, project-item ID)
        and every plug-in's pending state into the state, so that it is complete
        before it is written; forgets the plug-ins noted as changed. */
    void flushState();

    /** Length of the edit's content (0 until the edit holds clips); cached until
        a timing change invalidates it. */
    TimeDuration getLength() const;

    /** Forgets the cached length, so that the next getLength recomputes it. */
    void invalidateCachedLength() noexcept              { lengthIsCached = false; }
    bool isLengthCached() const noexcept                { return lengthIsCached; }

    /** Called when a track's frozen state changed; the update runs on the next
        message-loop turn, once however often it is triggered. */
    void updateFrozenTracks();

    /** Asks for one deferred rebuild of the playback graph. */
    void restartPlayback();

    /** The edit's modifier timers, advanced once per processed block. Holders of the
        pointer keep the list alive while the edit goes away. */
    const std::shared_ptr<class ModifierTimerList>& getModifierTimers() const noexcept   { return modifierTimers; }

    /** Advances every modifier timer for one block (playback and render threads). */
    void updateModifierTimers (TimePosition editTime, int numSamples);

    /** Called by the tempo sequence when the tempo map changed: every clip of every
        clip track hears of it. */
    void tellClipsTempoChanged();

    /** Tells every clip of every clip track that the tempo or pitch (chord)
        context changed. */
    void sendTempoOrPitchSequenceChangedUpdates();

    //==============================================================================
    /** True from construction until the edit has finished loading. */
    bool isStillLoading() const noexcept                { return isLoadInProgress.load(); }

    /** The list of the edit's top-level tracks (none until the edit has built it). */
    TrackList* getTrackList() const noexcept            { return trackList.get(); }

    /** The track factory: a new track of the kind the node's tag names, initialised,
        or none for a node that is no track node. */
    Track::Ptr createTrack (const juce::ValueTree&);

    /** As createTrack, but a node whose ID is already used by a live track first gets
        a fresh ID (and the new track its default name). */
    Track::Ptr createTrackEnsuringUniqueID (const juce::ValueTree&);

    /** Adds a track node at an insert point (undoably) and returns its track; none
        when the edit already holds the most tracks it may. */
    Track* insertTrack (const TrackInsertPoint&, juce::ValueTree trackNode, SelectionManager*);

    AudioTrack* insertNewAudioTrack (const TrackInsertPoint&, SelectionManager*);
    FolderTrack* insertNewFolderTrack (const TrackInsertPoint&, SelectionManager*);
    AutomationTrack* insertNewAutomationTrack (const TrackInsertPoint&, SelectionManager*);

    /** Moves a track's node to an insert point (undoably), keeping its Track object.
        A move into the track itself changes nothing. */
    void moveTrack (Track*, const TrackInsertPoint&);

    /** Deselects the track everywhere, removes its modifiers and whatever refers to
        it, and removes its node (undoably). Tracks of other edits are ignored, and a
        track that is recording (itself or, for a folder, a track inside it) is kept:
        the user is told to stop recording first. */
    void deleteTrack (Track*);

    /** True when an input of the current playback context records into the track. */
    bool isTrackRecording (const Track&) const;

    /** The edit's record of the input devices it uses and where they feed. */
    EditInputDevices& getEditInputDevices() const noexcept  { return *editInputDevices; }

    /** Adds audio tracks at the top level until the edit has at least that many. */
    void ensureNumberOfAudioTracks (int minimumNumber);

    /** Asks for one later updateTrackStatuses; calls before it runs coalesce. */
    void updateTrackStatusesAsync();

    /** Re-computes every track's audibility and refreshes this edit's selection managers. */
    void updateTrackStatuses();

    /** Writes every track's `audible` flag from mute and solo. */
    void updateMuteSoloStatuses();

    TempoTrack* getTempoTrack() const;
    MasterTrack* getMasterTrack() const;
    MarkerTrack* getMarkerTrack() const;
    ChordTrack* getChordTrack() const;
    ArrangerTrack* getArrangerTrack() const;

    bool areAnyTracksSolo() const;

    /** Whether any track was soloed at the last mute/solo update; a plain atomic
        read, for the audio thread (areAnyTracksSolo walks the tracks). */
    bool wereAnyTracksSoloAtLastUpdate() const noexcept    { return anyTracksSoloed.load (std::memory_order_relaxed); }

    bool areAnyTracksSoloIsolate() const;
    bool areAnyTracksMuted() const;

    juce::String getSelectableDescription() override;

    juce::CachedValue<juce::String> lastSignificantChange;

    // Edit-wide settings, bound to their properties while the edit initialises.
    juce::CachedValue<TimecodeDisplayFormat> timecodeFormat;
    juce::CachedValue<bool> recordingPunchInOut, playInStopEnabled;
    juce::CachedValue<TimeDuration> midiTimecodeOffset;
    juce::CachedValue<bool> midiTimecodeEnabled, midiTimecodeIgnoringHours;
    juce::CachedValue<juce::String> timecodeSourceDevice, mmcSourceDevice, mmcDestDevice;
    juce::CachedValue<TimeDuration> videoOffset;
    juce::CachedValue<bool> videoMuted;
    juce::CachedValue<ProjectItemID> videoSource;
    juce::CachedValue<float> clickTrackGain;
    juce::CachedValue<bool> clickTrackEnabled, clickTrackEmphasiseBars, clickTrackRecordingOnly;
    juce::CachedValue<juce::String> clickTrackDevice;
    juce::CachedValue<TimeDuration> masterFadeIn, masterFadeOut;
    juce::CachedValue<int> masterFadeInType, masterFadeOutType;

    /** The AUXBUSNAMES child of the state, invalid when the edit has none. */
    juce::ValueTree auxBusNamesState;

    //==============================================================================
    /** Sets the click's output device text and rebuilds playback. */
    void setClickTrackOutput (const juce::String& deviceID);

    /** Stores the click level, held to 0.2..1.0, and remembers the unclamped level
        for new edits. */
    void setClickTrackVolume (float gain);

    /** Beats of count-in before recording, from the engine's count-in mode. */
    int getNumCountInBeats() const;

    /** The range in which the click sounds during a count-in even with the click
        off: set by the transport when recording starts with a count-in, empty
        otherwise. Read by the click node on the audio thread. */
    void setCountInClickRange (TimeRange) noexcept;
    TimeRange getCountInClickRange() const noexcept;

    /** The edit's own folder for temporary and rendered files, named after its
        project-item ID inside the engine's temporary folder (created on request;
        a failure is logged). The path is fixed the first time it is asked for. */
    juce::File getTempDirectory (bool createIfMissing) const;

    /** Stores the display format (its text form) and refreshes this edit's
        selection managers, also when the format was already set. */
    void setTimecodeFormat (TimecodeDisplayFormat);

    /** MIDI timecode settings; a change updates the devices and asks for a playback restart. */
    void setTimecodeOffset (TimeDuration);
    void setMidiTimecodeIgnoringHours (bool);

    /** Pushes the sync settings into the output devices: every output (enabled or not)
        sends MIDI machine control exactly when its name is the edit's MMC destination. */
    void updateMidiTimecodeDevices();

    /** The output device named as the MMC destination (the last one of that name), or null. */
    OutputDevice* getMidiMachineControlDest() const;

    /** Names the MMC destination (null removes it), updates the devices and asks for a
        playback restart. */
    void setMidiMachineControlDestDevice (OutputDevice*);

    /** The name of an aux bus, empty when it has none. */
    juce::String getAuxBusName (int bus) const;

    /** Names an aux bus (at most 20 characters); an empty name removes the bus's name. */
    void setAuxBusName (int bus, const juce::String& name);

    /** Song details written into exported files. */
    struct Metadata
    {
        juce::String artist, title, album, date, genre, comment, trackNumber;
    };

    Metadata getEditMetadata() const;
    void setEditMetadata (const Metadata&);

    class TreeWatcher;
    class FrozenTrackCallback;
    class MirroredPluginUpdateTimer;
    class UndoTransactionTimer;
    class EditChangeResetterTimer;

    /** The watcher of the whole state tree (exists once the edit initialises). */
    TreeWatcher* getTreeWatcher() const noexcept        { return treeWatcher.get(); }

    /** Copies a track (with fresh IDs for everything in it) to an insert point,
        undoably, and selects the copy in this edit's selection managers. None when
        the destination lies inside the track, or the copy could not be placed. */
    Track* copyTrack (Track*, const TrackInsertPoint&);

    /** The edit's clip-launcher scenes, over its SCENES element (added when missing);
        created on first use. */
    class SceneList& getSceneList();

    //==============================================================================
    /** Every live item that owns automatable parameters, by item ID (the items
        enter and leave it themselves). */
    std::map<EditItemID, class AutomatableEditItem*> automatableEditItems;

    /** Every live clip curve modifier, by item ID (the modifiers enter and leave it
        themselves). */
    std::map<EditItemID, class AutomationCurveModifier*> curveModifiers;

    /** The record of the parameter last touched by hand; created on first use. */
    class ParameterChangeHandler& getParameterChangeHandler();

    /** The table that ties MIDI controllers to the edit's parameters; created on
        first use, filled from the edit's CONTROLLERMAPPINGS node when it loads. */
    class ParameterControlMappings& getParameterControlMappings();

    /** The same table, or none when it was never made (or is already gone). */
    class ParameterControlMappings* getParameterControlMappingsIfCreated() const noexcept  { return parameterControlMappings.get(); }

    /** The edit's ARA document holder over its ARADOCUMENT node; created on first use. */
    class ARADocumentHolder& getARADocument();

    /** Collects the plug-ins that announced a change and, a moment later, offers
        each one to the plug-ins that may mirror it. */
    MirroredPluginUpdateTimer* getMirroredPluginUpdateTimer() const noexcept { return mirroredPluginUpdateTimer.get(); }

    /** Offers a changed plug-in to the plug-ins of every clip and of the master list. */
    void sendMirrorUpdateToAllPlugins (class Plugin&);

    /** The edit's live plug-ins; created on first use. */
    class PluginCache& getPluginCache();

    /** The plug-ins of the edit's MASTERPLUGINS node (added when missing); created
        on first use. */
    class PluginList& getMasterPluginList();

    /** The edit's racks, over its RACKS node (bound while the edit initialises). */
    class RackTypeList& getRackList() const noexcept        { return *rackTypes; }

    //==============================================================================
    /** The edit's master volume and pan, in its master role (exists once the edit
        has initialised). */
    juce::ReferenceCountedObjectPtr<class VolumeAndPanPlugin> getMasterVolumePlugin() const;

    /** Set the master volume plug-in's fader position or pan, notifying its watchers. */
    void setMasterVolumeSliderPos (float position);
    void setMasterPanPos (float pan);

    /** The edit's own macros (over the edit's MACROPARAMETERS node). */
    class MacroParameterElement& getGlobalMacros() const    { return *globalMacros; }

    /** Writes the plug-in's state into its node when it changed since the last
        flush, and forgets the change. */
    void flushPluginStateIfNeeded (Selectable& plugin);

    /** Tells every clip and plug-in that source files may have changed. */
    void sendSourceFileUpdate();

    /** Finishes the initialisation of every plug-in (the master volume included). */
    void initialiseAllPlugins();

    /** Ends automation recording on every parameter that is recording, when
        playback starts or stops. */
    void sendStartStopMessageToPlugins();

    /** Notes a plug-in whose state changed (ignored while loading); 500 ms after the
        last such note the edit counts as changed. */
    void pluginChanged (Selectable& plugin);

    /** Switches low-latency monitoring: on, it shrinks the device's buffer towards
        the "lowLatencyBuffer" setting and disables the listed plug-ins; off, it
        restores the earlier buffer size and re-enables them. */
    void setLowLatencyMonitoring (bool enabled, const juce::Array<EditItemID>& pluginsToDisable);
    bool isLowLatencyMonitoring() const noexcept            { return lowLatencyMonitoring; }

    /** Disables the listed plug-ins and re-enables those of the previous list that
        are no longer listed. */
    void setLowLatencyDisabledPlugins (const juce::Array<EditItemID>&);
    juce::Array<EditItemID> getLowLatencyDisabledPlugins() const { return lowLatencyDisabledPlugins; }

    /** The buffer size low-latency monitoring asks of a device: the first available
        size at least as large as wanted (in the device's order), else the wanted
        size. None when switching on would not make the buffer smaller. */
    static std::optional<int> chooseLowLatencyBufferSize (bool switchingOn, int wantedSize, int currentSize,
                                                          const juce::Array<int>& availableSizes);

    /** Every automatable parameter of the edit in one fixed order: master volume and
        pan, the edit's macros, the master chain's macros and parameters, and (when
        asked) every track's except the master track's. */
    juce::ReferenceCountedArray<AutomatableParameter> getAllAutomatableParams (bool includeTrackParams) const;
    void visitAllAutomatableParams (bool includeTrackParams, const std::function<void (AutomatableParameter&)>&) const;

    /** What runs once on the message thread when loading has finished: refreshes
        the automation streams and values and tells the plug-ins. */
    void loadFinished();

    class PluginChangeTimer;

private:
    std::unique_ptr<class ParameterChangeHandler> parameterChangeHandler;
    std::unique_ptr<class ParameterControlMappings> parameterControlMappings;
    std::unique_ptr<class ARADocumentHolder> araDocument;
    std::unique_ptr<class MacroParameterElement> globalMacros;
    juce::ReferenceCountedObjectPtr<class VolumeAndPanPlugin> masterVolumePlugin;
    std::unique_ptr<PluginChangeTimer> pluginChangeTimer;
    juce::Array<juce::WeakReference<Selectable>> changedPlugins;
    bool lowLatencyMonitoring = false;
    double latencyBeforeLowLatency = 0.0;
    juce::Array<EditItemID> lowLatencyDisabledPlugins;

    void createMasterVolumePlugin();
    std::unique_ptr<class PluginCache> pluginCache;
    std::unique_ptr<MirroredPluginUpdateTimer> mirroredPluginUpdateTimer;
    std::unique_ptr<class PluginList> masterPluginList;
    std::unique_ptr<class RackTypeList> rackTypes;

public:

private:
    std::unique_ptr<class SceneList> sceneList;
    TempoSequence tempoSequence { *this };
    PitchSequence pitchSequence;

    int instanceId = 0;
    std::atomic<std::uint64_t> projectItemID { 0 };
    std::atomic<bool> isLoadInProgress { true };
    bool restartPlaybackPending = false;
    int undoTransactionInhibitorCount = 0;
    mutable juce::String tempDirectoryPath;
    bool frozenUpdateAfterRender = false;
    std::atomic<int> activeRenderCount { 0 };
    std::atomic<bool> anyTracksSoloed { false };
    mutable juce::SpinLock countInClickRangeLock;
    TimeRange countInClickRange;
    mutable bool lengthIsCached = false;
    mutable TimeDuration cachedLength;
    bool changedSinceSaved = false;
    LoadContext* loadContext = nullptr;
    juce::UndoManager undoManager;
    std::unique_ptr<EditInputDevices> editInputDevices;
    bool fullyConstructed = false;
    mutable std::atomic<std::uint64_t> nextItemID { 0 };
    EditRole editRole = editing;
    std::unique_ptr<LaunchQuantisation> launchQuantisation;
    std::unique_ptr<TrackCompManager> trackCompManager;
    std::unique_ptr<TransportControl> transportControl;
    // Built right after the transport's tree; kept until the members go, since the
    // edit's parameters tell it when they are deleted.
    std::unique_ptr<class AutomationRecordManager> automationRecordManager;
    std::unique_ptr<MarkerManager> markerManager;
    juce::ListenerList<WastedMidiMessagesListener> wastedMidiListeners;
    std::unique_ptr<TrackList> trackList;

    std::shared_ptr<ModifierTimerList> modifierTimers;
    std::unique_ptr<TreeWatcher> treeWatcher;
    std::unique_ptr<FrozenTrackCallback> frozenTrackCallback;
    std::unique_ptr<UndoTransactionTimer> undoTransactionTimer;
    std::unique_ptr<EditChangeResetterTimer> editChangeResetterTimer;

    void initialise (const Options&);
    void ensureFixedTracks();
    void bindSettings();
    void ensureMasterVolumeNode (float masterVolumeDb);
    void loadOldTimeSigInfo();
    void convertLegacyMasterLevels (juce::ValueTree masterVolume);
    void removeOrphanInputDestinations();
    void removeEmptyClips();
    void removeFromGhostTrackList (juce::ValueTree trackNode, EditItemID);
    void removeInputDestinationsFor (EditItemID trackID);
    void detachTrackInputDevices (AudioTrack&);
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (Edit)
};

/** The node that holds the names of an edit's aux buses (created on the first name). */
extern const juce::Identifier auxBusNamesID;

/** The state of a new empty edit: an EDIT tree with the application version and a
    new project-item ID (project part 0). */
juce::ValueTree createEmptyEditState (Engine&);

/** A new project-item ID with the given project part and a random item part from 1
    to 2^26 - 2 (never 0, so the ID is never mistaken for "no ID"). */
ProjectItemID createNewProjectItemID (std::uint32_t projectID = 0);

//==============================================================================
/** Every plug-in of the edit, each held: the tracks' (clip plug-ins included), the
    plug-ins of the audio clips' effects, the master chain's (those not met yet),
    the plug-ins of every rack and, when asked, the master volume plug-in last. */
juce::ReferenceCountedArray<Plugin> getAllPlugins (const Edit&, bool includeMasterVolume);

/** Every owner of automatable parameters in the edit: the edit's macros, each
    track's macros and plug-ins, the master chain's macros and plug-ins, each
    rack's plug-ins (each before its macros), macros and modifiers, and the master
    volume plug-in last. */
juce::Array<AutomatableEditItem*> getAllAutomatableEditItems (const Edit&);

/** The live modifiers of a track's MODIFIERS node, in node order. */
juce::ReferenceCountedArray<class Modifier> getTrackModifiers (const Track&);

/** Removes a modifier from its edit: deselects it, takes it off every parameter it
    drives, hides its parameters' lanes and removes its node (undoably), dropping
    the rack connections that led to it. */
void deleteModifier (class Modifier&);

//==============================================================================
/** Hands out new item IDs for one renumbering, never repeating one. */
class MultipleNewIDGenerator
{
public:
    MultipleNewIDGenerator (const Edit&, const std::map<EditItemID, EditItemID>* earlierRemappings = nullptr);

    EditItemID operator()();

private:
    const Edit& edit;
    std::vector<EditItemID> handedOut;
};

/** Gives every item of a copied tree a fresh ID from the edit, keeping references
    inside the tree consistent. */
void remapIDs (juce::ValueTree&, juce::UndoManager*, const Edit&,
               std::map<EditItemID, EditItemID>* earlierRemappings = nullptr);

} // namespace quorvalen::engine
