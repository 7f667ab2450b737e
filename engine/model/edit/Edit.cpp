#include "engine/model/edit/Edit.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/devices/InputDevice.h"
#include "engine/playback/devices/EditInputDevices.h"
#include "engine/control_surfaces/ExternalControllerManager.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/EditChangeTimers.h"
#include "engine/model/edit/EditTreeWatcher.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/edit/SceneList.h"
#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/automation/ParameterControlMappings.h"
#include "engine/plugins/ARA/ARADocument.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/model/tracks/TrackCompManager.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <algorithm>
#include <random>

namespace quorvalen::engine
{

const juce::Identifier auxBusNamesID ("AUXBUSNAMES");

namespace
{
    std::atomic<int> editInstanceCounter { 0 };
}

//==============================================================================
ProjectItemID createNewProjectItemID (std::uint32_t projectID)
{
    return ProjectItemID::makeNew (projectID);
}

juce::ValueTree createEmptyEditState (Engine& engine)
{
    return loadEditFromFile (engine, juce::File(), createNewProjectItemID());
}

//==============================================================================
Edit::Options::Options (Engine& e, EditRole r)
    : engine (e), editState (createEmptyEditState (e)),
      editProjectItemID (ProjectItemID::fromString (editState[IDs::projectID].toString())),
      role (r), numUndoLevelsToStore (r == editing ? 30 : 1)
{
}

Edit::Options::Options (Engine& e, juce::ValueTree s, ProjectItemID id, EditRole r)
    : engine (e), editState (std::move (s)), editProjectItemID (id),
      role (r), numUndoLevelsToStore (r == editing ? 30 : 1)
{
}

//==============================================================================
Edit::Edit (Options options)
    : engine (options.engine),
      state (options.editState),
      instanceId (++editInstanceCounter),
      projectItemID (options.editProjectItemID.getRawID()),
      loadContext (options.loadContext),
      editRole (options.role),
      modifierTimers (std::make_shared<ModifierTimerList>())
{
    QUORVALEN_CRASH_TRACER;

    try
    {
        editFileProvider = options.editFileProvider;

        if (! editFileProvider)
            editFileProvider = [] { return juce::File(); };

        if (options.pathResolver)
        {
            pathResolver = options.pathResolver;
        }
        else
        {
            pathResolver = [this] (const juce::String& path) -> juce::File
            {
                if (path.startsWithChar ('/') || path.startsWithChar ('~'))
                    return juce::File (path);

                if (editFileProvider)
                    if (auto f = editFileProvider(); f != juce::File())
                        return f.getSiblingFile (path);

                return {};
            };
        }

        if (loadContext != nullptr && ! loadContext->shouldExit)
            loadContext->totalNumTracks = countTrackStates (state);

        transportControl = std::make_unique<TransportControl> (*this, state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr));
        automationRecordManager = std::make_unique<AutomationRecordManager> (*this);
        state.getOrCreateChildWithName (IDs::MARKERTRACK, nullptr);

        const auto levels = options.numUndoLevelsToStore;
        undoManager.setMaxNumberOfStoredUnits (std::max (1, 1000 * levels), std::max (1, levels));

        mirroredPluginUpdateTimer = std::make_unique<MirroredPluginUpdateTimer> (*this);
        pluginChangeTimer = std::make_unique<PluginChangeTimer> (*this);
        frozenTrackCallback = std::make_unique<FrozenTrackCallback> (*this);
        rackTypes = std::make_unique<RackTypeList> (*this);

        initialise (options);

        undoTransactionTimer = std::make_unique<UndoTransactionTimer> (*this);

        if (loadContext != nullptr && ! loadContext->shouldExit)
        {
            loadContext->completed = true;
            loadContext = nullptr;
        }

        if (getProjectItemID().getProjectID() != 0)
            juce::Logger::writeToLog ("Loaded edit: " + juce::String());

        engine.getActiveEdits().add (this);
        fullyConstructed = true;
    }
    catch (...)
    {
    }
}

Edit::Edit (Engine& e, EditRole role)
    : Edit (Options (e, role))
{
}

Edit::~Edit()
{
    QUORVALEN_CRASH_TRACER;

    engine.getActiveEdits().remove (this);
    stopTimer();

    if (transportControl != nullptr)
        transportControl->freePlaybackContext();
    notifyListenersOfDeletion();

    if (engine.hasExternalControllerManager())
        if (auto& ecm = engine.getExternalControllerManager(); ecm.isAttachedToEdit (this))
            ecm.setActiveEdit (nullptr, nullptr);

    undoTransactionTimer.reset();
    editChangeResetterTimer.reset();
    frozenTrackCallback.reset();
    mirroredPluginUpdateTimer.reset();
    pluginChangeTimer.reset();
    editInputDevices.reset();
    treeWatcher.reset();
    // The mappings hold parameters, which must go before the plug-ins that own them.
    parameterControlMappings.reset();
    markerManager.reset();
    sceneList.reset();
    trackList.reset();
    // The clips' ARA players are gone with the tracks; the document follows them.
    araDocument.reset();
    masterPluginList.reset();

    if (rackTypes != nullptr)
        for (auto* rack : rackTypes->getTypes())
            rack->hideWindowForShutdown();

    rackTypes.reset();
    masterVolumePlugin = nullptr;
    globalMacros.reset();
    pluginCache.reset();
    undoManager.clearUndoHistory();
    pitchSequence.freeList();
}

std::unique_ptr<Edit> Edit::createEdit (Options options)
{
    auto& engine = options.engine;
    auto edit = std::make_unique<Edit> (std::move (options));

    if (edit->isFullyConstructed())
        return edit;

    engine.getEditDeleter().deleteEdit (std::move (edit));
    return {};
}

void Edit::initialise (const Options& options)
{
    QUORVALEN_CRASH_TRACER;

    if (loadContext != nullptr)
        loadContext->progress = 0.0f;

    treeWatcher = std::make_unique<TreeWatcher> (*this);
    isLoadInProgress = true;

    if (! state.hasProperty (IDs::creationTime))
    {
        state.setProperty (IDs::appVersion, engine.getPropertyStorage().getApplicationVersion(), nullptr);
        state.setProperty (IDs::creationTime, juce::Time::currentTimeMillis(), nullptr);
    }

    lastSignificantChange.referTo (state, IDs::lastSignificantChange, nullptr,
                                   juce::String::toHexString ((juce::int64) juce::Time::currentTimeMillis()));

    globalMacros = std::make_unique<MacroParameterElement> (*this, state);
    pitchSequence.initialise (*this, state.getOrCreateChildWithName (IDs::PITCHSEQUENCE, nullptr));

    const bool hadTempoSequence = state.getChildWithName (IDs::TEMPOSEQUENCE).isValid();
    tempoSequence.setState (state.getOrCreateChildWithName (IDs::TEMPOSEQUENCE, nullptr), false);

    if (! hadTempoSequence)
        loadOldTimeSigInfo();

    for (auto& type : { IDs::VIDEO, IDs::CLICKTRACK, IDs::MASTERVOLUME, IDs::RACKS,
                        IDs::MASTERPLUGINS, IDs::INPUTDEVICES, IDs::TRACKCOMPS })
        state.getOrCreateChildWithName (type, nullptr);

    editInputDevices = std::make_unique<EditInputDevices> (*this, state.getChildWithName (IDs::INPUTDEVICES));

    bindSettings();
    ensureMasterVolumeNode (options.masterVolumeDb);
    createMasterVolumePlugin();
    rackTypes->initialise (state.getChildWithName (IDs::RACKS));

    // Tracks are built in type order, so the fixed tracks come first in the list.
    sortTrackStatesByType (state, nullptr);
    trackList = std::make_unique<TrackList> (*this, state);
    trackList->buildInitialTracks();
    updateTrackStatuses();

    if (loadContext != nullptr)
    {
        if (loadContext->shouldExit)
            throw std::runtime_error ("Edit load cancelled");

        loadContext->progress = 1.0f;
    }

    if (getTempoTrack() == nullptr)
    {
        ensureNumberOfAudioTracks (options.numAudioTracks);
        updateTrackStatuses();
    }

    ensureFixedTracks();
    removeEmptyClips();
    sortTrackStatesByType (state, nullptr);

    // Track destinations can only be resolved once every track exists.
    for (auto* at : getAudioTracks (*this))
        at->getOutput().initialise();

    removeOrphanInputDestinations();

    // Clips played through an ARA plug-in get their document, and its stored state,
    // while the edit opens rather than when the first of them plays.
    {
        bool needsARA = false;

        for (auto* at : getAudioTracks (*this))
            for (auto* c : at->getClips())
                if (auto* ac = dynamic_cast<AudioClipBase*> (c); ac != nullptr && ac->timeStretchMode.get() == TimeStretcher::melodyne)
                    needsARA = true;

        if (needsARA)
            getARADocument().getPimpl();
    }

    // A lane's stored parameter may belong to a plug-in built after its track.
    for (auto* t : getAllTracks (*this))
        t->refreshCurrentAutoParam();

    updateMuteSoloStatuses();
    getLength();

    // Controller mappings name parameters, so they are read once every plug-in exists.
    getParameterControlMappings().loadFromEdit();

    // The end of loading. Nothing that must run on the message thread hangs on it yet,
    // so the flag is cleared here, on whichever thread built the edit.
    isLoadInProgress = false;

    // The end-of-load work reads plug-in lists, which are built on the message thread.
    // An edit built elsewhere gets it on the message thread's next turn: blocking here
    // would deadlock a loader whose caller waits on the message thread.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm == nullptr || mm->isThisTheMessageThread())
    {
        loadFinished();
    }
    else
    {
        juce::MessageManager::callAsync ([ref = juce::WeakReference<Selectable> (this)]
        {
            if (auto* e = dynamic_cast<Edit*> (ref.get()))
                e->loadFinished();
        });
    }

    editChangeResetterTimer = std::make_unique<EditChangeResetterTimer> (*this);
    // The names of the aux buses, when the document has any (created on the first name).
    auxBusNamesState = state.getChildWithName (auxBusNamesID);
    undoManager.clearUndoHistory();
}

MarkerManager& Edit::getMarkerManager()
{
    if (markerManager == nullptr)
        markerManager = std::make_unique<MarkerManager> (*this);

    return *markerManager;
}

TrackCompManager& Edit::getTrackCompManager()
{
    if (trackCompManager == nullptr)
    {
        trackCompManager = std::make_unique<TrackCompManager> (*this);
        trackCompManager->setState (state.getOrCreateChildWithName (IDs::TRACKCOMPS, nullptr));
    }

    return *trackCompManager;
}

void Edit::bindSettings()
{
    timecodeFormat.referTo (state, IDs::timecodeFormat, nullptr, TimecodeDisplayFormat (TimecodeType::beats));

    auto transport = state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr);
    recordingPunchInOut.referTo (transport, IDs::recordPunchInOut, nullptr, false);
    playInStopEnabled.referTo (transport, IDs::endToEnd, nullptr, true);
    midiTimecodeOffset.referTo (transport, IDs::midiTimecodeOffset, nullptr, TimeDuration());
    midiTimecodeEnabled.referTo (transport, IDs::midiTimecodeEnabled, nullptr, false);
    midiTimecodeIgnoringHours.referTo (transport, IDs::midiTimecodeIgnoringHours, nullptr, false);
    timecodeSourceDevice.referTo (transport, IDs::midiTimecodeSourceDevice, nullptr);
    mmcSourceDevice.referTo (transport, IDs::midiMachineControlSourceDevice, nullptr);
    mmcDestDevice.referTo (transport, IDs::midiMachineControlDestDevice, nullptr);

    auto video = state.getOrCreateChildWithName (IDs::VIDEO, nullptr);
    videoOffset.referTo (video, IDs::videoOffset, &undoManager, TimeDuration());
    videoMuted.referTo (video, IDs::videoMuted, nullptr, false);
    videoSource.referTo (video, IDs::videoSource, nullptr, ProjectItemID());

    auto click = state.getOrCreateChildWithName (IDs::CLICKTRACK, nullptr);
    clickTrackGain.referTo (click, IDs::level, nullptr, 0.0f);

    // A document that never stored a click level takes the last one the user chose.
    if (! click.hasProperty (IDs::level))
        clickTrackGain = (float) (double) engine.getPropertyStorage().getProperty (EngineSetting::lastClickTrackLevel, 0.6);

    clickTrackEnabled.referTo (click, IDs::active, nullptr, false);
    clickTrackEmphasiseBars.referTo (click, IDs::emphasiseBars, nullptr, false);
    clickTrackRecordingOnly.referTo (click, IDs::onlyRecording, nullptr, false);
    clickTrackDevice.referTo (click, IDs::outputDevice, nullptr);

    auto master = state.getOrCreateChildWithName (IDs::MASTERVOLUME, nullptr);
    masterFadeIn.referTo (master, IDs::fadeIn, &undoManager, TimeDuration());
    masterFadeOut.referTo (master, IDs::fadeOut, &undoManager, TimeDuration());
    masterFadeInType.referTo (master, IDs::fadeInType, &undoManager, 3);
    masterFadeOutType.referTo (master, IDs::fadeOutType, &undoManager, 3);
}

void Edit::removeEmptyClips()
{
    // A clip that ends where it starts (or before) can never play or be seen.
    std::vector<juce::ValueTree> empty;

    for (auto* track : getClipTracks (*this))
        for (const auto& child : track->state)
            if (TrackItem::xmlTypeToClipType (child.getType().toString()) != TrackItem::Type::noType
                 && (double) child.getProperty (IDs::length, 0.0) <= 0.0)
                empty.push_back (child);

    for (auto& clip : empty)
        clip.getParent().removeChild (clip, &undoManager);
}

void Edit::removeOrphanInputDestinations()
{
    auto inputDevices = state.getChildWithName (IDs::INPUTDEVICES);

    for (int i = inputDevices.getNumChildren(); --i >= 0;)
    {
        auto device = inputDevices.getChild (i);

        if (! device.hasType (IDs::INPUTDEVICE))
            continue;

        for (int j = device.getNumChildren(); --j >= 0;)
        {
            auto dest = device.getChild (j);

            if (dest.hasType (IDs::INPUTDEVICEDESTINATION)
                 && findTrackForID (*this, EditItemID::fromProperty (dest, IDs::targetID)) == nullptr)
                device.removeChild (j, nullptr);
        }
    }
}

TimeDuration Edit::getLength() const
{
    if (! lengthIsCached)
    {
        // The latest end of the clips on the clip tracks (launcher-slot clips and the
        // contents of container clips do not lengthen the arrangement).
        TimePosition end;

        for (auto* track : getClipTracks (*this))
            for (auto* clip : track->getClips())
                end = std::max (end, clip->getPosition().getEnd());

        cachedLength = toDuration (end);
        lengthIsCached = true;
    }

    return cachedLength;
}

void Edit::sendMirrorUpdateToAllPlugins (Plugin& changedPlugin)
{
    QUORVALEN_CRASH_TRACER_NAMED ("sendMirrorUpdateToAllPlugins");

    // Clip tracks pass it on to their clips.
    // The master track's chain is the master plug-in list, offered below.
    for (auto* t : getAllTracks (*this))
        if (! t->isMasterTrack())
            t->sendMirrorUpdateToAllPlugins (changedPlugin);

    for (auto* p : getMasterPluginList().getPlugins())
        p->updateFromMasterPlugin (changedPlugin);
}

PluginCache& Edit::getPluginCache()
{
    if (pluginCache == nullptr)
        pluginCache = std::make_unique<PluginCache> (*this);

    return *pluginCache;
}

PluginList& Edit::getMasterPluginList()
{
    if (masterPluginList == nullptr)
    {
        masterPluginList = std::make_unique<PluginList> (*this);
        masterPluginList->initialise (state.getOrCreateChildWithName (IDs::MASTERPLUGINS, nullptr));
    }

    return *masterPluginList;
}

ParameterChangeHandler& Edit::getParameterChangeHandler()
{
    if (parameterChangeHandler == nullptr)
        parameterChangeHandler = std::make_unique<ParameterChangeHandler> (*this);

    return *parameterChangeHandler;
}

ARADocumentHolder& Edit::getARADocument()
{
    if (araDocument == nullptr)
        araDocument = std::make_unique<ARADocumentHolder> (*this, state.getOrCreateChildWithName (IDs::ARADOCUMENT, nullptr));

    return *araDocument;
}

ParameterControlMappings& Edit::getParameterControlMappings()
{
    if (parameterControlMappings == nullptr)
        parameterControlMappings = std::make_unique<ParameterControlMappings> (*this);

    return *parameterControlMappings;
}

LaunchQuantisation& Edit::getLaunchQuantisation()
{
    if (launchQuantisation == nullptr)
        launchQuantisation = std::make_unique<LaunchQuantisation> (state, *this);

    return *launchQuantisation;
}

juce::String Edit::getSelectableDescription()
{
    const auto item = engine.getProjectManager().getProjectItem (getProjectItemID());
    return TRANS ("Edit") + " - \"" + (item != nullptr ? item->getName() : juce::String()) + "\"";
}

void Edit::setProjectItemID (ProjectItemID id)
{
    projectItemID = id.getRawID();
    state.setProperty (IDs::projectID, id.toString(), nullptr);
}

juce::File Edit::getEditFile() const
{
    return editFileProvider ? editFileProvider() : juce::File();
}

//==============================================================================
EditItemID Edit::createNewItemID (const std::vector<EditItemID>& idsToAvoid) const
{
    if (nextItemID.load() == 0)
    {
        std::vector<juce::int64> inTree;
        collectItemIDs (state, inTree);

        std::vector<EditItemID> ids (idsToAvoid);

        for (auto raw : inTree)
            ids.push_back (EditItemID::fromRawID (static_cast<std::uint64_t> (raw)));

        for (auto& t : trackRegistry)  ids.push_back (t.first);
        for (auto& c : clipRegistry)   ids.push_back (c.first);

        std::sort (ids.begin(), ids.end());
        nextItemID.exchange (ids.empty() ? 1001 : ids.back().getRawID() + 1);
    }

    for (;;)
    {
        const auto id = EditItemID::fromRawID (nextItemID.fetch_add (1));

        if (id.isValid() && std::find (idsToAvoid.begin(), idsToAvoid.end(), id) == idsToAvoid.end())
            return id;
    }
}

MultipleNewIDGenerator::MultipleNewIDGenerator (const Edit& e, const std::map<EditItemID, EditItemID>* earlier)
    : edit (e)
{
    if (earlier != nullptr)
        for (auto& [oldID, newID] : *earlier)
            handedOut.push_back (newID);
}

EditItemID MultipleNewIDGenerator::operator()()
{
    const auto id = edit.createNewItemID (handedOut);
    handedOut.push_back (id);
    return id;
}

void remapIDs (juce::ValueTree& v, juce::UndoManager* um, const Edit& edit,
               std::map<EditItemID, EditItemID>* earlierRemappings)
{
    auto generator = std::make_shared<MultipleNewIDGenerator> (edit, earlierRemappings);
    EditItemID::remapIDs (v, um, [generator] { return (*generator)(); }, earlierRemappings);
}

//==============================================================================
void Edit::markAsChanged()
{
    lastSignificantChange = juce::String::toHexString ((juce::int64) juce::Time::currentTimeMillis());
    changedSinceSaved = true;
}

void Edit::clearModifiedFlag()
{
    undoManager.dispatchPendingMessages();
    changedSinceSaved = false;
}

void Edit::undoOrRedo (bool isUndo)
{
    if (transportControl != nullptr && transportControl->isPlaying())
        transportControl->stop (false, false, true);

    if (isUndo)
        undoManager.undo();
    else
        undoManager.redo();

    for (auto* sm : SelectionManager::getAllSelectionManagers())
    {
        if (sm->edit.get() == this)
        {
            sm->keepSelectedObjectsOnScreen();
            sm->markSelectionChanged();
        }
    }
}

Edit::UndoTransactionInhibitor::UndoTransactionInhibitor (Edit& e)
    : edit (&e)
{
    ++e.undoTransactionInhibitorCount;
}

Edit::UndoTransactionInhibitor::UndoTransactionInhibitor (const UndoTransactionInhibitor& other)
    : edit (other.edit)
{
    if (auto* e = dynamic_cast<Edit*> (edit.get()))
        ++e->undoTransactionInhibitorCount;
}

Edit::UndoTransactionInhibitor::~UndoTransactionInhibitor()
{
    if (auto* e = dynamic_cast<Edit*> (edit.get()))
        --e->undoTransactionInhibitorCount;

    edit = nullptr;
}

Edit::ScopedRenderStatus::ScopedRenderStatus (Edit& e, bool reallocate)
    : edit (e), reallocateOnDestruction (reallocate)
{
    ++edit.activeRenderCount;

    if (edit.playbackGraphReleaser)
        edit.playbackGraphReleaser();
}

Edit::ScopedRenderStatus::~ScopedRenderStatus()
{
    if (--edit.activeRenderCount != 0)
        return;

    if (reallocateOnDestruction && (edit.editRole & noPlayback) == 0 && edit.playbackGraphRebuilder)
        edit.playbackGraphRebuilder (false);

    // A frozen-track update asked for while rendering runs now that the render is over.
    if (edit.frozenUpdateAfterRender && edit.frozenTrackCallback != nullptr)
    {
        edit.frozenUpdateAfterRender = false;
        edit.frozenTrackCallback->triggerAsyncUpdate();
    }
}

void Edit::updateFrozenTracks()
{
    QUORVALEN_CRASH_TRACER_NAMED ("updateFrozenTracks");

    if (isRendering())
    {
        frozenUpdateAfterRender = true;
        return;
    }

    {
        // The freeze render takes the playback graph away and gives it back at the end.
        ScopedRenderStatus render (*this, true);

        for (auto* sm : SelectionManager::getAllSelectionManagers())
            if (sm->edit.get() == this)
                sm->markSelectionChanged();
    }
}

void Edit::flushState()
{
    auto& storage = engine.getPropertyStorage();
    state.setProperty (IDs::appVersion, storage.getApplicationVersion(), nullptr);
    state.setProperty (IDs::modifiedBy, storage.getUserName(), nullptr);
    state.setProperty (IDs::projectID, getProjectItemID().toString(), nullptr);

    if (parameterControlMappings != nullptr)
        parameterControlMappings->saveToEdit();

    if (araDocument != nullptr)
        araDocument->flushStateToValueTree();

    for (auto* p : getAllPlugins (*this, true))
        p->flushPluginStateToValueTree();

    for (auto* m : getAllModifiers (*this))
        m->flushPluginStateToValueTree();

    // Track destinations are stored by number, which moves when tracks move.
    for (auto* at : getAudioTracks (*this))
        at->getOutput().refreshDestinationName();

    changedPlugins.clear();
}

//==============================================================================
Track::Ptr Edit::createTrack (const juce::ValueTree& v)
{
    QUORVALEN_CRASH_TRACER_NAMED ("createTrack");

    if (! v.isValid())
        return {};

    // A background load that is told to stop gives up between tracks.
    if (isLoadInProgress && loadContext != nullptr && loadContext->shouldExit)
        throw std::runtime_error ("Edit load cancelled");

    Track::Ptr track;

    if (v.hasType (IDs::TRACK))                 track = new AudioTrack (*this, v);
    else if (v.hasType (IDs::MARKERTRACK))      track = new MarkerTrack (*this, v);
    else if (v.hasType (IDs::FOLDERTRACK))      track = new FolderTrack (*this, v);
    else if (v.hasType (IDs::AUTOMATIONTRACK))  track = new AutomationTrack (*this, v);
    else if (v.hasType (IDs::TEMPOTRACK))       track = new TempoTrack (*this, v);
    else if (v.hasType (IDs::CHORDTRACK))       track = new ChordTrack (*this, v);
    else if (v.hasType (IDs::ARRANGERTRACK))    track = new ArrangerTrack (*this, v);
    else if (v.hasType (IDs::MASTERTRACK))      track = new MasterTrack (*this, v);
    else                                        return {};

    track->initialise();

    if (isLoadInProgress && loadContext != nullptr && loadContext->totalNumTracks > 0)
    {
        const auto before = loadContext->numTracksLoaded.fetch_add (1);
        loadContext->progress = (float) before / (float) loadContext->totalNumTracks.load();
    }

    return track;
}

Track::Ptr Edit::createTrackEnsuringUniqueID (const juce::ValueTree& v)
{
    bool gaveNewID = false;

    if (const auto id = EditItemID::fromID (v); id.isValid())
    {
        if (auto found = trackRegistry.find (id); found != trackRegistry.end() && found->second != nullptr)
        {
            auto node = v;
            createNewItemID().writeID (node, nullptr);
            gaveNewID = true;
        }
    }

    auto track = createTrack (v);

    if (gaveNewID && track != nullptr)
        track->updateDefaultName();

    return track;
}

Track* Edit::insertTrack (const TrackInsertPoint& point, juce::ValueTree node, SelectionManager* sm)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertTrack");

    if (getAllTracks (*this).size() >= engine.getEngineBehaviour().getEditLimits().maxNumTracks)
        return nullptr;

    auto parent = state;

    if (point.parentTrackID.isValid())
        if (auto* p = findTrackForID (*this, point.parentTrackID))
            parent = p->state;

    int index = 0;

    if (point.precedingTrackID.isValid())
    {
        for (int i = 0; i < parent.getNumChildren(); ++i)
        {
            if (EditItemID::fromID (parent.getChild (i)) == point.precedingTrackID)
            {
                index = i + 1;
                break;
            }
        }
    }

    parent.addChild (node, index, &undoManager);

    auto* track = findTrackForState (*this, node);

    if (track == nullptr)
        return nullptr;

    engine.getUIBehaviour().newTrackCreated (*track);

    if (sm != nullptr)
    {
        sm->select (track, true);
        sm->keepSelectedObjectsOnScreen();
    }

    return track;
}

AudioTrack* Edit::insertNewAudioTrack (const TrackInsertPoint& point, SelectionManager* sm)
{
    return dynamic_cast<AudioTrack*> (insertTrack (point, juce::ValueTree (IDs::TRACK), sm));
}

FolderTrack* Edit::insertNewFolderTrack (const TrackInsertPoint& point, SelectionManager* sm)
{
    return dynamic_cast<FolderTrack*> (insertTrack (point, juce::ValueTree (IDs::FOLDERTRACK), sm));
}

AutomationTrack* Edit::insertNewAutomationTrack (const TrackInsertPoint& point, SelectionManager* sm)
{
    return dynamic_cast<AutomationTrack*> (insertTrack (point, juce::ValueTree (IDs::AUTOMATIONTRACK), sm));
}

namespace
{
    struct InsertPlace
    {
        juce::ValueTree parent, preceding;
    };

    // The node an insert point puts tracks into and the track node they follow: the
    // edit itself and "at the start" where the tracks it names do not exist.
    InsertPlace resolveInsertPoint (Edit& edit, const TrackInsertPoint& point)
    {
        InsertPlace place { edit.state, {} };

        if (point.parentTrackID.isValid())
            if (auto* p = findTrackForID (edit, point.parentTrackID))
                place.parent = p->state;

        if (point.precedingTrackID.isValid())
            if (auto* p = findTrackForID (edit, point.precedingTrackID))
                place.preceding = p->state;

        return place;
    }
}

void Edit::moveTrack (Track* track, const TrackInsertPoint& point)
{
    QUORVALEN_CRASH_TRACER_NAMED ("moveTrack");

    if (track == nullptr)
        return;

    // Held across the move, so that the list the node lands in finds the same object.
    const Track::Ptr holder (track);
    auto node = track->state;

    auto [newParent, preceding] = resolveInsertPoint (*this, point);

    auto oldParent = node.getParent();
    const int currentIndex = oldParent.isValid() ? oldParent.indexOf (node) : -1;
    int newIndex = preceding.isValid() ? newParent.indexOf (preceding) : 0;

    if (newParent == node || newParent.isAChildOf (node))
        return;

    if (oldParent == newParent)
    {
        if (currentIndex < 0)
            return;

        if (newIndex < currentIndex)
            ++newIndex;

        if (newIndex < 0)
            return;

        newParent.moveChild (currentIndex, newIndex, &undoManager);
    }
    else
    {
        if (oldParent.isValid())
            oldParent.removeChild (node, &undoManager);

        newParent.addChild (node, newIndex + 1, &undoManager);
    }

    for (auto* sm : SelectionManager::getAllSelectionManagers())
        if (sm->edit.get() == this)
            sm->keepSelectedObjectsOnScreen();
}

Track* Edit::copyTrack (Track* source, const TrackInsertPoint& point)
{
    QUORVALEN_CRASH_TRACER_NAMED ("copyTrack");

    if (source == nullptr)
        return nullptr;

    auto node = source->state;

    auto [newParent, preceding] = resolveInsertPoint (*this, point);

    auto oldParent = node.getParent();
    const bool sourceIsInOldParent = oldParent.isValid() && oldParent.indexOf (node) >= 0;
    const int index = preceding.isValid() ? newParent.indexOf (preceding) + 1 : 1;

    if (newParent == node || newParent.isAChildOf (node))
        return nullptr;

    auto copy = node.createCopy();
    std::map<EditItemID, EditItemID> remappings;
    remapIDs (copy, nullptr, *this, &remappings);

    if (oldParent != newParent || sourceIsInOldParent)
        newParent.addChild (copy, index, &undoManager);
    else
        return nullptr;

    for (auto* sm : SelectionManager::getAllSelectionManagers())
    {
        if (sm->edit.get() == this)
        {
            if (auto* t = findTrackForState (*this, copy))
                sm->select (t, true);

            sm->keepSelectedObjectsOnScreen();
        }
    }

    return findTrackForState (*this, copy);
}

void Edit::deleteTrack (Track* track)
{
    if (track == nullptr || ! containsTrack (*this, *track))
        return;

    QUORVALEN_CRASH_TRACER_NAMED ("deleteTrack");

    // A recording must not lose its destination: the track stays until it stops.
    {
        auto recording = isTrackRecording (*track);

        for (auto* t : track->getAllSubTracks (true))
            recording = recording || isTrackRecording (*t);

        if (recording)
        {
            engine.getUIBehaviour().showWarningMessage (InputDeviceInstance::getRecordingActiveMessage());
            return;
        }
    }

    const Track::Ptr holder (track);

    SelectionManager::deselectInAllManagers (track);
    track->setFrozen (false, FreezeKind::group);

    // The track's modifiers stop driving anything elsewhere before the track goes.
    for (auto* m : getTrackModifiers (*track))
        deleteModifier (*m);

    for (auto* sm : SelectionManager::getAllSelectionManagers())
        if (sm->edit.get() == this)
            sm->deselectAll();

    // Nothing outside the track may keep pointing at it: other tracks' ghost lists
    // drop it, and no input records into it (or into the audio tracks of a folder).
    if (track->isAudioTrack())
        for (auto* other : getAudioTracks (*this))
            removeFromGhostTrackList (other->state, track->itemID);

    juce::Array<Track*> detached;

    if (track->isFolderTrack())
        for (auto* t : track->getAllAudioSubTracks (true))
            detached.add (t);
    else if (track->isAudioTrack())
        detached.add (track);

    // Inputs that are the deleted tracks' own outputs stop feeding anything; then
    // no input records into the deleted tracks any more.
    for (auto* t : detached)
        if (auto* at = dynamic_cast<AudioTrack*> (t))
            detachTrackInputDevices (*at);

    for (auto* t : detached)
    {
        if (auto* at = dynamic_cast<AudioTrack*> (t))
            editInputDevices->clearAllInputs (*at, &undoManager);

        removeInputDestinationsFor (t->itemID);
    }

    auto node = track->state;

    if (auto parent = node.getParent(); parent.isValid())
        parent.removeChild (node, &undoManager);
}

bool Edit::isTrackRecording (const Track& track) const
{
    if (transportControl != nullptr)
        if (auto* context = transportControl->getCurrentPlaybackContext())
            for (auto* instance : context->getAllInputs())
                if (instance->isRecording (track.itemID))
                    return true;

    return false;
}

void Edit::detachTrackInputDevices (AudioTrack& track)
{
    for (auto* instance : editInputDevices->getDevicesForTargetTrack (track))
        if (instance->owner.isTrackInputDevice())
            instance->owner.setEnabled (false);

    auto* wave = track.getWaveInputDevice();
    auto* midi = track.getMidiInputDevice();
    const auto waveEnabled = wave != nullptr && wave->isEnabled();
    const auto midiEnabled = midi != nullptr && midi->isEnabled();

    if (! (waveEnabled || midiEnabled))
        return;

    if (transportControl != nullptr)
        transportControl->freePlaybackContext();

    // With the context gone the instances are gone too: the device's destinations
    // are taken out of the edit's entries directly.
    auto removeDestinationsOf = [this] (const InputDevice& device)
    {
        auto entry = EditInputDevices::findInputDeviceState (editInputDevices->state, device);

        for (int i = entry.getNumChildren(); --i >= 0;)
            if (entry.getChild (i).hasType (IDs::INPUTDEVICEDESTINATION))
                entry.removeChild (i, &undoManager);
    };

    if (waveEnabled)    removeDestinationsOf (*wave);
    if (midiEnabled)    removeDestinationsOf (*midi);
}

void Edit::removeFromGhostTrackList (juce::ValueTree trackNode, EditItemID id)
{
    if (! trackNode.hasProperty (IDs::ghostTracks))
        return;

    auto ids = EditItemID::parseStringList (trackNode[IDs::ghostTracks].toString());

    if (ids.removeAllInstancesOf (id) > 0)
        trackNode.setProperty (IDs::ghostTracks, EditItemID::listToString (ids), &undoManager);
}

void Edit::removeInputDestinationsFor (EditItemID trackID)
{
    auto inputDevices = state.getChildWithName (IDs::INPUTDEVICES);

    for (int i = inputDevices.getNumChildren(); --i >= 0;)
    {
        auto device = inputDevices.getChild (i);

        for (int j = device.getNumChildren(); --j >= 0;)
        {
            auto dest = device.getChild (j);

            if (dest.hasType (IDs::INPUTDEVICEDESTINATION) && EditItemID::fromProperty (dest, IDs::targetID) == trackID)
                device.removeChild (j, &undoManager);
        }
    }
}

void Edit::ensureNumberOfAudioTracks (int minimumNumber)
{
    while (getAudioTracks (*this).size() < minimumNumber)
    {
        const auto topLevel = getTopLevelTracks (*this);
        const auto preceding = topLevel.isEmpty() ? EditItemID() : topLevel.getLast()->itemID;

        if (insertNewAudioTrack (TrackInsertPoint ({}, preceding), nullptr) == nullptr)
            break;
    }
}

void Edit::ensureFixedTracks()
{
    struct FixedTrack
    {
        const juce::Identifier& type;
        const char* name;
        bool renameExisting;
        std::function<Track*()> find;
    };

    const FixedTrack fixedTracks[] =
    {
        { IDs::ARRANGERTRACK, "Arranger", false, [this] { return (Track*) getArrangerTrack(); } },
        { IDs::TEMPOTRACK,    "Global",   false, [this] { return (Track*) getTempoTrack(); } },
        { IDs::MARKERTRACK,   "Marker",   true,  [this] { return (Track*) getMarkerTrack(); } },
        { IDs::CHORDTRACK,    "Chord",    true,  [this] { return (Track*) getChordTrack(); } },
        { IDs::MASTERTRACK,   "Master",   true,  [this] { return (Track*) getMasterTrack(); } }
    };

    for (auto& fixed : fixedTracks)
    {
        if (auto* existing = fixed.find())
        {
            if (fixed.renameExisting)
                existing->setName (TRANS (fixed.name));
        }
        else
        {
            juce::ValueTree node (fixed.type);
            node.setProperty (IDs::name, TRANS (fixed.name), nullptr);
            state.addChild (node, 0, &undoManager);
        }
    }
}

void Edit::sendTempoOrPitchSequenceChangedUpdates()
{
    // While the edit is built (on a loader thread, perhaps) its tracks are not safe
    // to walk from the message thread; clips read the maps when they are initialised.
    if (isLoading())
        return;

    for (auto* track : getTracksOfType<ClipTrack> (*this, true))
        for (auto* clip : track->getClips())
            clip->tempoOrPitchSequenceChanged();
}

void Edit::updateTrackStatusesAsync()
{
    if (treeWatcher != nullptr)
        treeWatcher->requestTrackStatusUpdate();
}

void Edit::updateTrackStatuses()
{
    QUORVALEN_CRASH_TRACER_NAMED ("updateTrackStatuses");

    updateMuteSoloStatuses();

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr
         && juce::MessageManager::getInstanceWithoutCreating()->isThisTheMessageThread())
        for (auto* sm : SelectionManager::getAllSelectionManagers())
            if (sm->edit.get() == this)
                sm->markSelectionChanged();
}

void Edit::updateMuteSoloStatuses()
{
    const bool anySoloed = areAnyTracksSolo();
    anyTracksSoloed.store (anySoloed, std::memory_order_relaxed);

    if (trackList != nullptr)
        trackList->visitAllRecursive ([anySoloed] (Track& t)
        {
            t.audible = t.isAudibleInMix (anySoloed);
            return true;
        });
}

TempoTrack* Edit::getTempoTrack() const
{
    return dynamic_cast<TempoTrack*> (findTrackForPredicate (*this, [] (Track& t) { return t.isTempoTrack(); }));
}

MasterTrack* Edit::getMasterTrack() const
{
    return dynamic_cast<MasterTrack*> (findTrackForPredicate (*this, [] (Track& t) { return t.isMasterTrack(); }));
}

MarkerTrack* Edit::getMarkerTrack() const
{
    return dynamic_cast<MarkerTrack*> (findTrackForPredicate (*this, [] (Track& t) { return t.isMarkerTrack(); }));
}

ChordTrack* Edit::getChordTrack() const
{
    return dynamic_cast<ChordTrack*> (findTrackForPredicate (*this, [] (Track& t) { return t.isChordTrack(); }));
}

ArrangerTrack* Edit::getArrangerTrack() const
{
    return dynamic_cast<ArrangerTrack*> (findTrackForPredicate (*this, [] (Track& t) { return t.isArrangerTrack(); }));
}

bool Edit::areAnyTracksSolo() const
{
    return findTrackForPredicate (*this, [] (Track& t) { return t.isSolo (true); }) != nullptr;
}

bool Edit::areAnyTracksSoloIsolate() const
{
    return findTrackForPredicate (*this, [] (Track& t) { return t.isSoloIsolate (true); }) != nullptr;
}

bool Edit::areAnyTracksMuted() const
{
    return findTrackForPredicate (*this, [] (Track& t) { return t.isMuted (true); }) != nullptr;
}

void Edit::restartPlayback()
{
    restartPlaybackPending = true;

    // A running timer is left alone, so a burst of requests gives one rebuild.
    if (! isTimerRunning())
        startTimer (1);
}

void Edit::timerCallback()
{
    if (! fullyConstructed)
        return;

    if (restartPlaybackPending && (editRole & noPlayback) == 0)
    {
        restartPlaybackPending = false;

        // A plug-in deleted and re-created keeps its controller mappings.
        if (parameterControlMappings != nullptr)
            parameterControlMappings->checkForDeletedParams();

        if (playbackReallocationBlockers > 0 || (transportControl != nullptr && transportControl->isAllocationBlocked()))
        {
            // The transport rebuilds once its reallocation blocks are gone.
            playbackRestartDeferred = true;

            if (transportControl != nullptr)
                transportControl->editHasChanged();
        }
        else
        {
            playbackRestartDeferred = false;

            if (playbackGraphRebuilder)
                playbackGraphRebuilder (true);
        }
    }

    stopTimer();
}

} // namespace quorvalen::engine
