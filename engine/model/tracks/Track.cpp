#include "engine/model/tracks/Track.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/automation/MacroParameter.h"
#include "engine/plugins/PluginManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"

#include <cmath>
#include <limits>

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

    // Plug-in types that the track treats specially.
    const juce::String vcaPluginType ("vca"), textPluginType ("text"), volumePluginType ("volume");

    bool isInsertPlugin (Plugin& p)
    {
        const auto type = p.getPluginType();
        return type != vcaPluginType && type != textPluginType;
    }

    /** The usual float comparison: equal within the smallest normal float, or
        within one epsilon relative to the larger magnitude. */
    bool approximatelyEqual (float a, float b)
    {
        const auto diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
                || diff <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
    }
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
    : EditItem (e, v), state (v), pluginList (e)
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

    if (withModifiers)
    {
        auto modifiersState = state.getChildWithName (IDs::MODIFIERS);

        if (! modifiersState.isValid())
        {
            modifiersState = juce::ValueTree (IDs::MODIFIERS);
            state.appendChild (modifiersState, um);
        }

        modifierList = std::make_unique<ModifierList> (edit, modifiersState);
    }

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
    cancelPendingUpdate();
    pluginList.releasePlugins();
    shownParameterRef = nullptr;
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

    pluginList.ownerTrack = this;
    pluginList.ownerClip = nullptr;

    // The master track binds its list to the edit's master plug-ins instead.
    if (isAudioTrack() || isFolderTrack())
        pluginList.initialise (state);

    updateTrackList();
    updateCachedParent();
}

//==============================================================================
void Track::flushStateToValueTree()
{
    for (auto* p : getAllPlugins())
        p->flushPluginStateToValueTree();
}

bool Track::containsPlugin (const Plugin* p) const
{
    return p != nullptr && pluginList.indexOf (p) >= 0;
}

Plugin::Array Track::getAllPlugins() const
{
    return pluginList.getPlugins();
}

void Track::sendMirrorUpdateToAllPlugins (Plugin& source) const
{
    for (auto* p : pluginList.getPlugins())
        p->updateFromMasterPlugin (source);
}

bool Track::hasInsertPlugins() const
{
    for (auto* p : pluginList.getPlugins())
        if (isInsertPlugin (*p))
            return true;

    return false;
}

void Track::toggleAllPluginsEnabled()
{
    juce::Array<Plugin*> candidates;

    for (auto* p : pluginList.getPlugins())
    {
        const auto type = p->getPluginType();

        if (type != volumePluginType && type != vcaPluginType && p->allowsDisabling())
            candidates.add (p);
    }

    bool anyEnabled = false;

    for (auto* p : candidates)
        anyEnabled = anyEnabled || p->isEnabled();

    for (auto* p : candidates)
        p->setEnabled (! anyEnabled);
}

void Track::propagateProcessToPlugins()
{
    auto tracks = getAllSubTracks (true);
    tracks.insert (0, this);

    for (auto* t : tracks)
    {
        for (auto* p : t->getAllPlugins())
        {
            auto* holder = getTrackContainingPlugin (edit, p);

            if (holder == nullptr)
                holder = t;

            bool wanted = true;

            for (auto* h = holder; h != nullptr && wanted; h = h->getParentTrack())
                wanted = h->process.get();

            // The cached value writes only when the value differs or is not stored yet.
            p->processing = wanted;
        }
    }
}

void Track::handleAsyncUpdate()
{
    for (auto* p : pluginList.getPlugins())
        p->trackPropertiesChanged();
}

//==============================================================================
juce::Array<AutomatableParameter*> Track::getAllAutomatableParams() const
{
    juce::Array<AutomatableParameter*> result;

    for (auto* p : getAllPlugins())
    {
        for (auto* param : p->getAutomatableParameters())
            result.add (param);

        if (auto* element = dynamic_cast<MacroParameterElement*> (p))
            if (auto* macros = element->getMacroParameterList())
                for (auto* m : macros->getMacroParameters())
                    result.add (m);
    }

    if (modifierList != nullptr)
        for (auto* m : modifierList->getModifiers())
            for (auto* param : m->getAutomatableParameters())
                result.add (param);

    return result;
}

void Track::visitAllAutomatableParams (const std::function<void (AutomatableParameter&)>& visit) const
{
    for (auto* p : getAllPlugins())
    {
        if (auto* element = dynamic_cast<MacroParameterElement*> (p))
            if (auto* macros = element->getMacroParameterList())
                for (auto* m : macros->getMacroParameters())
                    visit (*m);

        for (auto* param : p->getAutomatableParameters())
            visit (*param);
    }

    if (modifierList != nullptr)
        for (auto* m : modifierList->getModifiers())
            for (auto* param : m->getAutomatableParameters())
                visit (*param);
}

void Track::setCurrentlyShownAutoParam (const AutomatableParameter::Ptr& param)
{
    // Each cached value writes only when its property is missing or differs; a write
    // that changes the node comes back here through the property reaction.
    currentAutoParamPluginID = param != nullptr ? param->automatableEditElement.itemID : EditItemID();
    currentAutoParamTag = param != nullptr ? param->paramID : juce::String();
}

void Track::refreshCurrentAutoParam()
{
    currentAutoParamPluginID.forceUpdateOfCachedValue();
    currentAutoParamTag.forceUpdateOfCachedValue();

    AutomatableParameter::Ptr found;
    const auto ownerID = currentAutoParamPluginID.get();
    const auto paramID = currentAutoParamTag.get();

    if (ownerID.isValid() && paramID.isNotEmpty())
        found = findAutomatableParam (edit, ownerID, paramID);

    if (found.get() == shownParameterRef.get())
        return;

    shownParameterRef = found.get();
    changed();
}

void Track::insertSpaceIntoTrack (TimePosition time, TimeDuration length)
{
    auto* um = &edit.getUndoManager();

    for (auto* p : pluginList.getPlugins())
    {
        for (int i = p->getNumAutomatableParameters(); --i >= 0;)
        {
            auto* param = p->getAutomatableParameter (i);
            auto& curve = param->getCurve();
            const auto startLevel = curve.getValueAt (time, param->getCurrentValue());

            for (int j = curve.getNumPoints(); --j >= 0;)
            {
                const auto pointTime = curve.getPointTime (j);

                if (pointTime >= time)
                    curve.setPointPosition (j, EditPosition (pointTime + length), um);
            }

            if (! approximatelyEqual (curve.getValueAt (time, startLevel), startLevel))
                curve.addPoint (time, startLevel, 0.0f, um);

            if (! approximatelyEqual (curve.getValueAt (time + length, startLevel), startLevel))
                curve.addPoint (time + length, startLevel, 0.0f, um);
        }
    }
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
bool Track::isFreezePointPlugin (const Plugin& p)
{
    return p.state[IDs::type].toString() == "freezePoint";
}

juce::Array<AutomatableEditItem*> Track::getAllAutomatableEditItems() const
{
    juce::Array<AutomatableEditItem*> items;
    const auto plugins = getAllPlugins();

    for (auto* p : plugins)
        items.add (p);

    if (modifierList != nullptr)
        for (auto* m : modifierList->getModifiers())
            items.add (m);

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

    setCurrentlyShownAutoParam (nullptr);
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
        triggerAsyncUpdate();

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
    else if (property == IDs::colour)
    {
        changed();
        triggerAsyncUpdate();
    }
    else if (property == IDs::automationMode || property == IDs::expanded)
    {
        changed();
    }
    else if (property == IDs::currentAutoParamPluginID || property == IDs::currentAutoParamTag)
    {
        refreshCurrentAutoParam();
    }
    else if (property == IDs::process)
    {
        process.forceUpdateOfCachedValue();
        propagateProcessToPlugins();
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

juce::String AutomationTrack::getSelectableDescription()
{
    const auto shownName = getName();
    return shownName.isEmpty() ? TRANS ("Automation") : describe ("Automation", shownName);
}

juce::String AutomationTrack::getName() const
{
    if (auto* param = getShownParameter())
        return param->getFullNameWithTrack();

    return {};
}
juce::String MasterTrack::getSelectableDescription()      { return TRANS ("Master Track"); }
juce::String TempoTrack::getSelectableDescription()       { return TRANS ("Global Track"); }
juce::String MarkerTrack::getSelectableDescription()      { return getName(); }
juce::String ChordTrack::getSelectableDescription()       { return TRANS ("Chord Track"); }
juce::String ArrangerTrack::getSelectableDescription()    { return getName(); }

void MasterTrack::initialise()
{
    Track::initialise();
    pluginList.initialise (edit.getMasterPluginList().state);
}

juce::String MasterTrack::getName() const                 { return TRANS ("Master"); }
juce::String TempoTrack::getName() const                  { return TRANS ("Tempo"); }
juce::String MarkerTrack::getName() const                 { return TRANS ("Marker"); }
juce::String ArrangerTrack::getName() const               { return TRANS ("Arranger"); }


} // namespace quorvalen::engine
