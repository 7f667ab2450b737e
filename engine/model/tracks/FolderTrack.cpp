#include "engine/model/tracks/FolderTrack.h"
#include "engine/plugins/internal/TextPlugin.h"

#include "engine/model/clips/CollectionClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    const juce::String vcaType ("vca"), textType ("text");

    juce::String pluginType (const juce::ValueTree& plugin)
    {
        return plugin.getProperty (IDs::type).toString();
    }

    /** True for "Folder 12", "Folder " and the translated word with only digits
        (or nothing) from the seventh character on. */
    bool nameHasDefaultForm (const juce::String& name, const juce::String& word)
    {
        const bool prefix = name.startsWith ("Folder ") || name.startsWith (TRANS (word) + " ");
        return prefix && name.substring (6).trim().containsOnly ("0123456789");
    }
}

FolderTrack::FolderTrack (Edit& e, const juce::ValueTree& v)
    : Track (e, v, true)
{
    mute.referTo (state, IDs::mute, nullptr, false);
    solo.referTo (state, IDs::solo, nullptr, false);
    soloIsolate.referTo (state, IDs::soloIsolate, nullptr, false);
}

FolderTrack::~FolderTrack()
{
    notifyListenersOfDeletion();
    collectionClips.clear();
}

void FolderTrack::initialise()
{
    Track::initialise();
    refreshCachedPlugins();
}

juce::String FolderTrack::getName() const
{
    auto stored = Track::getName();

    if (stored.isNotEmpty())
        return stored;

    return TRANS (actsAsSubmix() ? "Submix" : "Folder") + " " + juce::String (getFolderTrackNumber());
}

juce::String FolderTrack::getSelectableDescription()
{
    return TRANS (actsAsSubmix() ? "Submix" : "Folder") + " - \"" + getName() + "\"";
}

void FolderTrack::updateDefaultName()
{
    const auto stored = name.get();

    if (nameHasDefaultForm (stored, "Folder") || nameHasDefaultForm (stored, "Submix"))
        name.resetToDefault();
}

int FolderTrack::getFolderTrackNumber() const
{
    return getNumberAmong ([] (const Track& t) { return t.isFolderTrack(); });
}

//==============================================================================
juce::ValueTree FolderTrack::getPluginListState() const
{
    // The folder's own chain: the PLUGIN children of its node (sub-track plug-ins
    // live inside the sub-track nodes and are not looked at).
    return state;
}

bool FolderTrack::actsAsSubmix() const
{
    for (const auto& child : getPluginListState())
    {
        if (! child.hasType (IDs::PLUGIN))
            continue;

        const auto type = pluginType (child);

        if (type != vcaType && type != textType)
            return true;
    }

    return false;
}

juce::ValueTree FolderTrack::getVCAPluginState() const
{
    for (const auto& child : getPluginListState())
        if (child.hasType (IDs::PLUGIN) && pluginType (child) == vcaType)
            return child;

    return {};
}

bool FolderTrack::acceptsPlugin (const Plugin& p) const
{
    if (! canContainPlugin (&p))
        return false;

    if (dynamic_cast<const TextPlugin*> (&p) != nullptr)
        return true;

    if (dynamic_cast<const VCAPlugin*> (&p) != nullptr)
        return getVCAPlugin() == nullptr;

    if (! actsAsSubmix())
        edit.engine.getUIBehaviour().showBubbleMessageForEdit (TRANS ("Converted to submix track"));

    return true;
}

VCAPlugin* FolderTrack::getVCAPlugin() const
{
    for (auto* p : pluginList.getPlugins())
        if (auto* vca = dynamic_cast<VCAPlugin*> (p))
            return vca;

    return nullptr;
}

void FolderTrack::refreshCachedPlugins()
{
    // Asked of the cache rather than the chain: the chain may not have made the
    // object of a node that is being added yet.
    VCAPlugin::Ptr found;

    if (const auto node = getVCAPluginState(); node.isValid())
        found = dynamic_cast<VCAPlugin*> (edit.getPluginCache().getPluginFor (node).get());

    {
        const juce::SpinLock::ScopedLockType sl (pluginLock);

        if (vcaPlugin == found)
            return;

        std::swap (vcaPlugin, found);
    }

    // The previous plug-in is released here, outside the lock.
}

float FolderTrack::getVCADb (TimePosition time) const
{
    const juce::SpinLock::ScopedLockType sl (pluginLock);

    if (vcaPlugin == nullptr || ! vcaPlugin->isEnabled())
        return 0.0f;

    if (vcaPlugin->numActiveAutomationSources.load() > 0)
    {
        vcaPlugin->updateActiveParametersAt (time);
        vcaPlugin->timeOfLastProcessedBlock = juce::Time::getApproximateMillisecondCounter();
    }

    return vcaPlugin->getVcaDb();
}

TrackOutput* FolderTrack::getSubmixOutput() const
{
    if (! actsAsSubmix())
        return nullptr;

    for (auto* t : getAllSubTracks (true))
        if (auto* at = dynamic_cast<AudioTrack*> (t))
            return &at->getOutput();

    return nullptr;
}

juce::Array<Track*> FolderTrack::getInputTracks() const
{
    juce::Array<Track*> result;

    for (auto* t : getAllSubTracks (false))
    {
        if (t->isAudioTrack())
            result.add (t);
        else if (auto* f = dynamic_cast<FolderTrack*> (t); f != nullptr && f->actsAsSubmix())
            result.add (t);
    }

    return result;
}

//==============================================================================
void FolderTrack::setMute (bool b)          { mute = b; }
void FolderTrack::setSolo (bool b)          { solo = b; }
void FolderTrack::setSoloIsolate (bool b)   { soloIsolate = b; }

bool FolderTrack::isMuted (bool includeIndirect) const
{
    if (mute.get() || ! includeIndirect)
        return mute.get();

    if (auto* parent = getParentFolderTrack())
        return parent->isMuted (true);

    return false;
}

bool FolderTrack::isSoloOrIsolate (SwitchKind kind, bool includeIndirect) const
{
    const auto flag = [kind] (const Track& t, bool indirect)
    {
        return kind == SwitchKind::solo ? t.isSolo (indirect) : t.isSoloIsolate (indirect);
    };

    const bool own = kind == SwitchKind::solo ? solo.get() : soloIsolate.get();

    if (own || ! includeIndirect)
        return own;

    for (auto* f = getParentFolderTrack(); f != nullptr; f = f->getParentFolderTrack())
        if (flag (*f, false))
            return true;

    if (! isPartOfSubmix())
        if (auto* out = getSubmixOutput())
            if (auto* dest = out->getDestinationTrack())
                return flag (*dest, true);

    for (auto* t : getAllSubTracks (true))
        if (flag (*t, false))
            return true;

    return false;
}

bool FolderTrack::isSolo (bool includeIndirect) const           { return isSoloOrIsolate (SwitchKind::solo, includeIndirect); }
bool FolderTrack::isSoloIsolate (bool includeIndirect) const    { return isSoloOrIsolate (SwitchKind::soloIsolate, includeIndirect); }

//==============================================================================
int FolderTrack::getNumCollectionClips() const noexcept             { return collectionClips.size(); }
CollectionClip* FolderTrack::getCollectionClip (int index) const noexcept  { return collectionClips[index].get(); }

int FolderTrack::getNumTrackItems() const                   { return collectionClips.size(); }
TrackItem* FolderTrack::getTrackItem (int index) const      { return collectionClips[index].get(); }

int FolderTrack::indexOfTrackItem (TrackItem* item) const
{
    for (int i = 0; i < collectionClips.size(); ++i)
        if (collectionClips.getObjectPointerUnchecked (i) == item)
            return i;

    return -1;
}

int FolderTrack::getIndexOfNextTrackItemAt (TimePosition t)
{
    return findIndexOfNextItemAt (collectionClips.size(), [this] (int i) { return collectionClips.getObjectPointerUnchecked (i); }, t);
}

TrackItem* FolderTrack::getNextTrackItemAt (TimePosition t)
{
    return getTrackItem (getIndexOfNextTrackItemAt (t));
}

namespace
{
    /** Ranges no longer than this are treated as empty, and a clip must start at
        least this much before a collection's end to join it. */
    constexpr double collectionTolerance = 0.000001;

    bool isEmptyRange (TimeRange r)
    {
        return r.getEnd().inSeconds() - r.getStart().inSeconds() <= collectionTolerance;
    }

    /** A clip's own range, or the range of the collection clip its group belongs to. */
    TimeRange clipRangeForCollection (const Clip& c)
    {
        if (auto* group = c.getGroupClip())
            return group->range;

        return c.getPosition().time;
    }

    /** The union of the non-empty ranges given, or 0..0 when there is none. */
    template <typename RangeOf>
    TimeRange unionOfNonEmptyRanges (const CollectionClip& cc, RangeOf&& rangeOf)
    {
        std::optional<TimeRange> result;

        for (auto* c : cc.clips)
        {
            auto r = rangeOf (*c);

            if (! r.has_value() || isEmptyRange (*r))
                continue;

            result = result.has_value() ? result->getUnionWith (*r) : *r;
        }

        return result.value_or (TimeRange());
    }
}

void FolderTrack::generateCollectionClips (SelectionManager& sm)
{
    QUORVALEN_CRASH_TRACER_NAMED ("generateCollectionClips");

    if (! collectionClipsStale)
    {
        for (auto* cc : collectionClips)
            cc->range = unionOfNonEmptyRanges (*cc, [] (const Clip& c) { return std::optional<TimeRange> (clipRangeForCollection (c)); });

        return;
    }

    collectionClipsStale = false;

    // Drop every collection clip but those being dragged, remembering the clips of
    // the selected ones so that their replacements can be selected again.
    juce::Array<Clip*> previouslySelectedClips;

    for (int i = collectionClips.size(); --i >= 0;)
    {
        auto* cc = collectionClips.getObjectPointerUnchecked (i);

        if (cc->isDragging)
            continue;

        if (sm.isSelected (cc))
        {
            sm.deselect (cc);

            for (auto* c : cc->clips)
                previouslySelectedClips.addIfNotAlreadyThere (c);
        }

        collectionClips.remove (i);
    }

    for (auto* cc : collectionClips)
        if (! cc->clips.isEmpty())
            cc->range = unionOfNonEmptyRanges (*cc, [] (const Clip& c)
                                               {
                                                   return c.getTrack() != nullptr ? std::optional<TimeRange> (c.getPosition().time)
                                                                                  : std::nullopt;
                                               });

    // Every clip of the nested audio tracks, by start, less those a dragged
    // collection clip still holds.
    std::vector<Clip*> clips;

    for (auto* at : getAllAudioSubTracks (true))
        for (auto* c : at->getClips())
            if (std::none_of (collectionClips.begin(), collectionClips.end(),
                              [c] (CollectionClip* cc) { return cc->containsClip (c); }))
                clips.push_back (c);

    std::sort (clips.begin(), clips.end(), [] (Clip* a, Clip* b)
               { return a->getPosition().getStart() < b->getPosition().getStart(); });

    CollectionClip* current = nullptr;

    for (auto* c : clips)
    {
        const auto r = clipRangeForCollection (*c);

        if (isEmptyRange (r))
            continue;

        if (current != nullptr && r.getStart().inSeconds() + collectionTolerance < current->range.getEnd().inSeconds())
        {
            if (r.getEnd() > current->range.getEnd())
                current->range = current->range.withEnd (r.getEnd());

            current->addClip (c);
        }
        else
        {
            current = new CollectionClip (*this);
            current->range = r;
            current->addClip (c);
            collectionClips.add (current);
        }
    }

    if (! previouslySelectedClips.isEmpty())
        for (auto* cc : collectionClips)
            if (std::any_of (previouslySelectedClips.begin(), previouslySelectedClips.end(),
                             [cc] (Clip* c) { return cc->containsClip (c); }))
                sm.select (cc, true);
}

void FolderTrack::markCollectionClipsStale()
{
    for (auto* f = this; f != nullptr; f = f->getParentFolderTrack())
        f->collectionClipsStale = true;
}

void FolderTrack::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (child.hasType (IDs::PLUGIN) && parent == state)
        refreshCachedPlugins();

    Track::valueTreeChildAdded (parent, child);
}

void FolderTrack::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (child.hasType (IDs::PLUGIN) && parent == state)
        refreshCachedPlugins();

    Track::valueTreeChildRemoved (parent, child, index);
}

void FolderTrack::valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex)
{
    if (parent == state && (parent.getChild (oldIndex).hasType (IDs::PLUGIN) || parent.getChild (newIndex).hasType (IDs::PLUGIN)))
        refreshCachedPlugins();
}

void FolderTrack::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v.hasType (IDs::PLUGIN) && v.getParent() == state)
        refreshCachedPlugins();

    Track::valueTreePropertyChanged (v, property);
}

} // namespace quorvalen::engine
