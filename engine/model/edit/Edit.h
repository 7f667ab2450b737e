#pragma once

#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/Track.h"
#include "engine/project/ProjectItemID.h"
#include "engine/selection/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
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
    void markAsChanged();
    bool hasChangedSinceSaved() const noexcept          { return changedSinceSaved; }
    void resetChangedStatus()                           { changedSinceSaved = false; }

    /** Writes the edit's own attributes (application version, user, project-item ID)
        into the state so that it is complete before it is written. */
    void flushState();

    /** Length of the edit's content (0 until the edit holds clips). */
    TimeDuration getLength() const                      { return {}; }

    /** Asks for one deferred rebuild of the playback graph. */
    void restartPlayback();

    /** Called by the tempo sequence when the tempo map changed. */
    void tellClipsTempoChanged() {}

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

    /** Deselects the track everywhere and removes its node (undoably). Tracks of
        other edits are ignored. */
    void deleteTrack (Track*);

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
    bool areAnyTracksSoloIsolate() const;
    bool areAnyTracksMuted() const;

    juce::String getSelectableDescription() override;

    juce::CachedValue<juce::String> lastSignificantChange;

private:
    TempoSequence tempoSequence { *this };
    PitchSequence pitchSequence;

    int instanceId = 0;
    std::atomic<std::uint64_t> projectItemID { 0 };
    std::atomic<bool> isLoadInProgress { true };
    bool restartPlaybackPending = false;
    bool changedSinceSaved = false;
    LoadContext* loadContext = nullptr;
    juce::UndoManager undoManager;
    bool fullyConstructed = false;
    mutable std::atomic<std::uint64_t> nextItemID { 0 };
    EditRole editRole = editing;
    std::unique_ptr<LaunchQuantisation> launchQuantisation;
    std::unique_ptr<TrackCompManager> trackCompManager;
    std::unique_ptr<MarkerManager> markerManager;
    juce::ListenerList<WastedMidiMessagesListener> wastedMidiListeners;
    std::unique_ptr<TrackList> trackList;

    struct TrackStatusUpdater : public juce::AsyncUpdater
    {
        explicit TrackStatusUpdater (Edit& e) : edit (e) {}
        ~TrackStatusUpdater() override  { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        Edit& edit;
    };

    TrackStatusUpdater trackStatusUpdater { *this };

    void initialise (const Options&);
    void ensureFixedTracks();
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (Edit)
};

/** The state of a new empty edit: an EDIT tree with the application version and a
    new project-item ID (project part 0). */
juce::ValueTree createEmptyEditState (Engine&);

/** A new project-item ID with the given project part and a random item part from 1
    to 2^26 - 2 (never 0, so the ID is never mistaken for "no ID"). */
ProjectItemID createNewProjectItemID (std::uint32_t projectID = 0);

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
