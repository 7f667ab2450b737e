#include "engine/model/tracks/Track.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/plugins/PluginManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace
{
    const juce::Identifier* const trackTags[] =
    {
        &IDs::TRACK, &IDs::FOLDERTRACK, &IDs::AUTOMATIONTRACK, &IDs::MASTERTRACK,
        &IDs::TEMPOTRACK, &IDs::MARKERTRACK, &IDs::CHORDTRACK, &IDs::ARRANGERTRACK
    };

    constexpr int maxTrackNameLength = 64;
}

bool isTrackTreeType (const juce::ValueTree& v)
{
    if (! v.isValid())
        return false;

    for (auto* tag : trackTags)
        if (v.hasType (*tag))
            return true;

    return false;
}

bool isSubTrackTreeType (const juce::ValueTree& v)
{
    return v.hasType (IDs::TRACK) || v.hasType (IDs::FOLDERTRACK) || v.hasType (IDs::AUTOMATIONTRACK);
}

//==============================================================================
Track::Track (Edit& e, const juce::ValueTree& v, bool withModifiers)
    : EditItem (e, v), state (v)
{
    auto* um = &edit.getUndoManager();

    name.referTo (state, IDs::name, um);
    colour.referTo (state, IDs::colour, um, juce::Colour());
    tags.referTo (state, IDs::tags, um);
    hidden.referTo (state, IDs::hidden, um, false);
    process.referTo (state, IDs::process, um, true);
    currentAutoParamPluginID.referTo (state, IDs::currentAutoParamPluginID, um);
    currentAutoParamTag.referTo (state, IDs::currentAutoParamTag, um);
    automationMode.referTo (state, IDs::automationMode, um, AutomationMode::read);

    if (withModifiers && ! state.getChildWithName (IDs::MODIFIERS).isValid())
        state.appendChild (juce::ValueTree (IDs::MODIFIERS), um);

    state.addListener (this);

    if (itemID.isValid())
        edit.trackRegistry[itemID] = this;
}

Track::~Track()
{
    if (auto found = edit.trackRegistry.find (itemID); found != edit.trackRegistry.end() && found->second == this)
        edit.trackRegistry.erase (found);

    parentTrackRef = nullptr;
    parentFolderRef = nullptr;
    notifyListenersOfDeletion();
    state.removeListener (this);
    subTrackList.reset();
}

juce::String Track::getName() const
{
    return name.get();
}

void Track::initialise()
{
    QUORVALEN_CRASH_TRACER;

    if (isAudioTrack() || isFolderTrack())
    {
        imageIdOrData.referTo (state, IDs::imageIdOrData, &edit.getUndoManager());

        if (imageIdOrData.get().isNotEmpty())
            imageChanged = true;
    }

    rebuildTagList();
    updateTrackList();
    updateCachedParent();
}

//==============================================================================
void Track::setName (const juce::String& newName)
{
    const auto trimmed = newName.substring (0, maxTrackNameLength);

    if (trimmed != name.get())
        name = trimmed;
}

void Track::setTags (const juce::StringArray& newTags)
{
    tags = newTags.joinIntoString ("|").replace (" ", "_");
}

void Track::rebuildTagList()
{
    tagList = juce::StringArray::fromTokens (tags.get().replace ("_", " "), "|", "\"");
}

void Track::setImageIdOrData (const juce::String& idOrData)
{
    if (isAudioTrack() || isFolderTrack())
        imageIdOrData = idOrData;
}

//==============================================================================
void Track::updateTrackList()
{
    QUORVALEN_CRASH_TRACER;

    bool hasSubTracks = false;

    for (int i = state.getNumChildren(); --i >= 0;)
    {
        if (isSubTrackTreeType (state.getChild (i)))
        {
            hasSubTracks = true;
            break;
        }
    }

    if (hasSubTracks)
    {
        if (subTrackList == nullptr)
        {
            auto list = std::make_unique<TrackList> (edit, state);
            list->buildInitialTracks();
            subTrackList = std::move (list);
        }
    }
    else
    {
        subTrackList.reset();
    }

    changed();
}

void Track::updateCachedParent()
{
    QUORVALEN_CRASH_TRACER;

    Track* newParent = nullptr;
    const auto parentNode = state.getParent();

    if (isTrackTreeType (parentNode))
        if (auto found = edit.trackRegistry.find (EditItemID::fromID (parentNode)); found != edit.trackRegistry.end())
            newParent = found->second;

    parentTrackRef = newParent;
    auto* newFolder = dynamic_cast<FolderTrack*> (newParent);

    if (parentFolderRef.get() == newFolder)
        return;

    if (auto* oldFolder = parentFolderRef.get())
        oldFolder->markCollectionClipsStale();

    if (newFolder != nullptr)
        newFolder->markCollectionClipsStale();

    parentFolderRef = newFolder;
    changed();
}

bool Track::isNestedIn (const Track& other) const
{
    for (auto* t = getParentTrack(); t != nullptr; t = t->getParentTrack())
        if (t == &other)
            return true;

    return false;
}

bool Track::isPartOfSubmix() const
{
    for (auto* f = getParentFolderTrack(); f != nullptr; f = f->getParentFolderTrack())
        if (f->actsAsSubmix())
            return true;

    return false;
}

//==============================================================================
Clip* Track::findClipForID (EditItemID id) const
{
    if (subTrackList != nullptr)
        for (auto* t : *subTrackList)
            if (auto* c = t->findClipForID (id))
                return c;

    return nullptr;
}

//==============================================================================
Plugin::Array Track::getAllPlugins() const
{
    // The chain is the track node's PLUGIN children; the edit's cache holds the one
    // live plug-in of each node.
    Plugin::Array plugins;

    for (const auto& child : state)
        if (child.hasType (IDs::PLUGIN))
            if (auto p = edit.getPluginCache().getPluginFor (child))
                plugins.add (p);

    return plugins;
}

bool Track::containsPlugin (const Plugin* plugin) const
{
    return plugin != nullptr && plugin->state.getParent() == state;
}

juce::Array<AutomatableEditItem*> Track::getAllAutomatableEditItems() const
{
    juce::Array<AutomatableEditItem*> items;
    const auto plugins = getAllPlugins();

    for (auto* p : plugins)
        items.add (p);

    // Plug-in kinds that own macros mix in the macro element.
    for (auto* p : plugins)
        if (auto* element = dynamic_cast<MacroParameterElement*> (p))
            if (auto* macros = element->getMacroParameterList())
                items.add (macros);

    return items;
}

bool Track::isAudibleInMix (bool anyTrackSoloed) const
{
    if (anyTrackSoloed && ! isSolo (true) && ! isSoloIsolate (true))
        return false;

    return ! isMuted (true);
}

int Track::getMuteSoloIndicators() const
{
    int flags = 0;
    const bool mutedIndirectly = isMuted (true);

    if (isMuted (false))
        flags |= muteOn;
    else if (mutedIndirectly)
        flags |= muteImplied;

    if (isSolo (false))
        return flags | soloOn;

    if (isSolo (true))
        return flags | soloImplied;

    if (isSoloIsolate (false))
    {
        flags |= soloIsolateOn;

        if (! mutedIndirectly && edit.areAnyTracksSolo())
            flags |= soloOn;

        return flags;
    }

    if (isSoloIsolate (true) && edit.areAnyTracksSolo())
    {
        flags |= soloIsolateOn;

        if (! mutedIndirectly)
            flags |= soloImplied;
    }

    return flags;
}

//==============================================================================
juce::Array<Track*> Track::getAllSubTracks (bool recursive) const
{
    juce::Array<Track*> result;

    if (subTrackList == nullptr)
        return result;

    if (recursive)
        subTrackList->visitAllRecursive ([&result] (Track& t) { result.add (&t); return true; });
    else
        result = subTrackList->getObjects();

    return result;
}

juce::Array<AudioTrack*> Track::getAllAudioSubTracks (bool recursive) const
{
    juce::Array<AudioTrack*> result;

    for (auto* t : getAllSubTracks (recursive))
        if (auto* at = dynamic_cast<AudioTrack*> (t))
            result.addIfNotAlreadyThere (at);

    return result;
}

int Track::getNumberAmong (const std::function<bool (const Track&)>& counts) const
{
    int number = 1;

    if (auto* list = edit.getTrackList())
    {
        list->visitAllRecursive ([&] (Track& t)
        {
            if (&t == this)
                return false;

            if (counts (t))
                ++number;

            return true;
        });
    }

    return number;
}

int Track::getIndexInEditTrackList() const
{
    auto* list = edit.getTrackList();

    if (list == nullptr)
        return -1;

    int index = 0;
    bool found = false;

    list->visitAllRecursive ([&] (Track& t)
    {
        if (&t == this)
        {
            found = true;
            return false;
        }

        ++index;
        return true;
    });

    return found ? index : -1;
}

Track* Track::getSiblingTrack (int delta, bool sameParentOnly) const
{
    juce::Array<Track*> candidates;

    if (sameParentOnly)
    {
        if (auto* folder = getParentFolderTrack())
        {
            if (folder->getSubTrackList() == nullptr)
                return nullptr;

            candidates = folder->getSubTrackList()->getObjects();
        }
        else
        {
            candidates = getTopLevelTracks (edit);
        }
    }
    else
    {
        candidates = getAllTracks (edit);
    }

    const int index = candidates.indexOf (const_cast<Track*> (this));

    if (index < 0)
        return nullptr;

    return candidates[index + delta];
}

//==============================================================================
void Track::hideAutomatableParametersForSource (EditItemID sourceID)
{
    const bool matches = sourceID == currentAutoParamPluginID.get()
                          || sourceID.toString() == currentAutoParamTag.get();

    if (! matches)
        return;

    if (isAutomationTrack())
    {
        edit.deleteTrack (this);
        return;
    }

    // Nothing shown: both properties are cleared, each only when it holds something else.
    if (! state.hasProperty (IDs::currentAutoParamPluginID) || currentAutoParamPluginID.get() != EditItemID())
        currentAutoParamPluginID = EditItemID();

    if (! state.hasProperty (IDs::currentAutoParamTag) || currentAutoParamTag.get().isNotEmpty())
        currentAutoParamTag = juce::String();
}

//==============================================================================
void Track::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v != state)
        return;

    if (property == IDs::tags)
    {
        tags.forceUpdateOfCachedValue();
        rebuildTagList();
        changed();
    }
    else if (property == IDs::name)
    {
        changed();

        if (! edit.isStillLoading())
        {
            SafeSelectable<Track> ref (this);

            juce::MessageManager::callAsync ([ref]
            {
                if (auto* t = ref.get())
                    for (auto* sm : SelectionManager::getAllSelectionManagers())
                        if (sm->isSelected (t))
                            sm->markSelectionChanged();
            });
        }
    }
    else if (property == IDs::colour || property == IDs::automationMode || property == IDs::expanded)
    {
        changed();
    }
    else if (property == IDs::imageIdOrData)
    {
        imageChanged = true;
        changed();
    }
}

void Track::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent == state && isTrackTreeType (child))
        updateTrackList();
}

void Track::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent == state && isTrackTreeType (child))
        updateTrackList();
}

void Track::valueTreeParentChanged (juce::ValueTree& v)
{
    if (v == state)
        updateCachedParent();
}

//==============================================================================
namespace
{
    juce::String describe (const char* kind, const juce::String& name)
    {
        return TRANS (kind) + " - \"" + name + "\"";
    }
}

juce::String AutomationTrack::getSelectableDescription()  { return describe ("Automation Track", getName()); }
juce::String MasterTrack::getSelectableDescription()      { return TRANS ("Master Track"); }
juce::String TempoTrack::getSelectableDescription()       { return TRANS ("Global Track"); }
juce::String MarkerTrack::getSelectableDescription()      { return getName(); }
juce::String ChordTrack::getSelectableDescription()       { return TRANS ("Chord Track"); }
juce::String ArrangerTrack::getSelectableDescription()    { return getName(); }

juce::String MasterTrack::getName() const                 { return TRANS ("Master"); }
juce::String TempoTrack::getName() const                  { return TRANS ("Tempo"); }
juce::String MarkerTrack::getName() const                 { return TRANS ("Marker"); }
juce::String ArrangerTrack::getName() const               { return TRANS ("Arranger"); }


} // namespace quorvalen::engine
