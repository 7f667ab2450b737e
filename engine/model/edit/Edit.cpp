#include "engine/model/edit/Edit.h"

#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <algorithm>
#include <random>

namespace quorvalen::engine
{

namespace
{
    std::atomic<int> editInstanceCounter { 0 };

    void collectIDs (const juce::ValueTree& v, std::vector<EditItemID>& ids)
    {
        for (int i = 0; i < v.getNumProperties(); ++i)
        {
            const auto name = v.getPropertyName (i);

            if (name == IDs::id || name == IDs::groupID)
                if (const auto id = EditItemID::fromVar (v.getProperty (name)); id.isValid())
                    ids.push_back (id);
        }

        for (const auto& child : v)
            collectIDs (child, ids);
    }
}

//==============================================================================
ProjectItemID createNewProjectItemID (std::uint32_t projectID)
{
    return ProjectItemID::createNewID (projectID);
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
      editRole (options.role)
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
        {
            int numTracks = 0;
            std::function<void (const juce::ValueTree&)> count = [&] (const juce::ValueTree& v)
            {
                for (const auto& c : v)
                {
                    if (c.hasType (IDs::TRACK) || c.hasType (IDs::FOLDERTRACK) || c.hasType (IDs::AUTOMATIONTRACK))
                        ++numTracks;

                    if (c.hasType (IDs::FOLDERTRACK))
                        count (c);
                }
            };
            count (state);
            loadContext->totalNumTracks = numTracks;
        }

        state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr);
        state.getOrCreateChildWithName (IDs::MARKERTRACK, nullptr);

        const auto levels = options.numUndoLevelsToStore;
        undoManager.setMaxNumberOfStoredUnits (std::max (1, 1000 * levels), std::max (1, levels));

        initialise (options);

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
    notifyListenersOfDeletion();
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

    isLoadInProgress = true;

    if (! state.hasProperty (IDs::creationTime))
    {
        state.setProperty (IDs::appVersion, engine.getPropertyStorage().getApplicationVersion(), nullptr);
        state.setProperty (IDs::creationTime, juce::Time::currentTimeMillis(), nullptr);
    }

    lastSignificantChange.referTo (state, IDs::lastSignificantChange, nullptr);
    lastSignificantChange = juce::String::toHexString (juce::Time::currentTimeMillis());

    pitchSequence.initialise (*this, state.getOrCreateChildWithName (IDs::PITCHSEQUENCE, nullptr));
    tempoSequence.setState (state.getOrCreateChildWithName (IDs::TEMPOSEQUENCE, nullptr), false);

    for (auto& type : { IDs::VIDEO, IDs::CLICKTRACK, IDs::MASTERVOLUME, IDs::RACKS,
                        IDs::MASTERPLUGINS, IDs::INPUTDEVICES, IDs::TRACKCOMPS })
        state.getOrCreateChildWithName (type, nullptr);

    if (loadContext != nullptr)
    {
        if (loadContext->shouldExit)
            throw std::runtime_error ("Edit load cancelled");

        loadContext->progress = 1.0f;
    }

    juce::ignoreUnused (options);
    isLoadInProgress = false;
    undoManager.clearUndoHistory();
}

LaunchQuantisation& Edit::getLaunchQuantisation()
{
    if (launchQuantisation == nullptr)
        launchQuantisation = std::make_unique<LaunchQuantisation> (state, *this);

    return *launchQuantisation;
}

juce::String Edit::getSelectableDescription()
{
    return TRANS ("Edit") + " - \"\"";
}

void Edit::setProjectItemID (ProjectItemID id)
{
    projectItemID = id.getRawID();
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
        std::vector<EditItemID> ids;
        collectIDs (state, ids);
        ids.insert (ids.end(), idsToAvoid.begin(), idsToAvoid.end());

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
    changedSinceSaved = true;
}

void Edit::flushState()
{
    auto& storage = engine.getPropertyStorage();
    state.setProperty (IDs::appVersion, storage.getApplicationVersion(), nullptr);
    state.setProperty (IDs::modifiedBy, storage.getUserName(), nullptr);
    state.setProperty (IDs::projectID, getProjectItemID().toString(), nullptr);
}

void Edit::restartPlayback()
{
    restartPlaybackPending = true;
    startTimer (1);
}

void Edit::timerCallback()
{
    if (! fullyConstructed)
        return;

    // The playback graph is rebuilt here once transport and playback exist.
    if (restartPlaybackPending && (editRole & noPlayback) == 0)
        restartPlaybackPending = false;

    stopTimer();
}

} // namespace quorvalen::engine
