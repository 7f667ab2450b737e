#include "engine/model/clips/Clip.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/clips/CollectionClip.h"
#include "engine/model/clips/FollowActions.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditTreeWatcher.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/plugins/Plugin.h"
#include "engine/plugins/PluginManager.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"

#include <cmath>
#include <typeinfo>

namespace quorvalen::engine
{

namespace
{
    constexpr double maxStoredLength = 1.0e10;

    TimePosition clampStart (TimePosition t)
    {
        return TimePosition::fromSeconds (juce::jlimit (0.0, Clip::maximumClipLengthSeconds, t.inSeconds()));
    }

    /** The tracks whose node the given node sits in directly. */
    bool isTrackTag (const juce::Identifier& t)
    {
        return t == IDs::TRACK || t == IDs::FOLDERTRACK || t == IDs::AUTOMATIONTRACK
            || t == IDs::MARKERTRACK || t == IDs::TEMPOTRACK || t == IDs::CHORDTRACK
            || t == IDs::ARRANGERTRACK || t == IDs::MASTERTRACK;
    }

    Track* findTrackInEdit (const Edit& edit, EditItemID id)
    {
        if (auto found = edit.trackRegistry.find (id); found != edit.trackRegistry.end())
            return found->second;

        return nullptr;
    }

    Clip* findClipInEdit (const Edit& edit, EditItemID id)
    {
        if (auto found = edit.clipRegistry.find (id); found != edit.clipRegistry.end())
            return found->second;

        return nullptr;
    }
}

juce::Colour getDefaultClipColourForHue (float hue)
{
    return juce::Colour::fromHSV (hue, 1.0f, 1.0f, 1.0f);
}

//==============================================================================
Clip::Clip (const juce::ValueTree& v, ClipOwner& owner, EditItemID id, Type t)
    : TrackItem (owner.getOwnerEdit(), id, t),
      state (v),
      parent (&owner)
{
    auto* um = &edit.getUndoManager();

    sourceText.referTo (state, IDs::source, um);
    clipName.referTo (state, IDs::name, um);
    clipStart.referTo (state, IDs::start, um);
    clipLength.referTo (state, IDs::length, um);
    clipOffset.referTo (state, IDs::offset, um);
    colour.referTo (state, IDs::colour, um, juce::Colour());
    disabled.referTo (state, IDs::disabled, um, false);
    speedRatio.referTo (state, IDs::speed, um, 1.0);
    syncType.referTo (state, IDs::sync, um, syncBarsBeats);
    showingTakes.referTo (state, IDs::showingTakes, nullptr, false);
    groupID.referTo (state, IDs::groupID, um);
    linkID.referTo (state, IDs::linkID, um);
    followActionDurationType.referTo (state, IDs::followActionDurationType, um, FollowActionDurationType::beats);
    followActionBeats.referTo (state, IDs::followActionBeats, um);
    followActionNumLoops.referTo (state, IDs::followActionNumLoops, um, 1.0);

    // Old files stored the flag as text: keep the boolean it reads as, quietly.
    if (auto* d = state.getPropertyPointer (IDs::disabled); d != nullptr && d->isString())
    {
        const bool b = *d;
        *const_cast<juce::var*> (d) = b;
        disabled.forceUpdateOfCachedValue();
    }

    const double len = clipLength.get().inSeconds();

    if (! (len >= 0.0 && len < maxStoredLength))
        clipLength = TimeDuration();

    getAutomationCurveList (false);

    state.addListener (this);
    linkedClipsCaller.setFunction ([this] { updateLinkedClips(); });

    if (itemID.isValid())
        edit.clipRegistry[itemID] = this;
}

Clip::~Clip()
{
    if (itemID.isValid())
        if (auto found = edit.clipRegistry.find (itemID); found != edit.clipRegistry.end() && found->second == this)
            edit.clipRegistry.erase (found);

    state.removeListener (this);
    linkedClipsCaller.cancelPendingUpdate();
    masterReference.clear();
}

bool Clip::isClipState (const juce::Identifier& t)
{
    return t == IDs::AUDIOCLIP || t == IDs::MIDICLIP || t == IDs::MARKERCLIP || t == IDs::STEPCLIP
        || t == IDs::CHORDCLIP || t == IDs::ARRANGERCLIP || t == IDs::EDITCLIP || t == IDs::CONTAINERCLIP;
}

//==============================================================================
juce::String Clip::getName() const      { return clipName.get(); }

Track* Clip::getTrack() const
{
    if (auto* ct = dynamic_cast<ClipTrack*> (parent))
        return ct;

    if (auto* slot = dynamic_cast<ClipSlot*> (parent))
        return &slot->track;

    return nullptr;
}

bool Clip::isGrouped() const            { return groupID.get().isValid(); }

CollectionClip* Clip::getGroupClip() const
{
    if (! isGrouped())
        return nullptr;

    if (auto* track = dynamic_cast<ClipTrack*> (getTrack()))
        for (int i = 0; i < track->getNumCollectionClips(); ++i)
            if (auto* cc = track->getCollectionClipAt (i); cc != nullptr && cc->containsClip (this))
                return cc;

    return nullptr;
}

ClipPosition Clip::getPosition() const
{
    const auto s = clipStart.get();
    return { TimeRange (s, s + clipLength.get()), clipOffset.get() };
}

void Clip::initialise()
{
    isInitialised = false;

    struct SetInitialisedOnExit
    {
        Clip& c;
        ~SetInitialisedOnExit()     { c.isInitialised = true; }
    } setInitialised { *this };

    if (getSourceProjectItemID().isValid())
        refreshSourceFile();

    Selectable::changed();

    if (auto* t = getTrack())
    {
        markEnclosingFoldersForCollectionUpdate();
        t->setFrozen (false, FreezeKind::individual);
    }

    cancelPendingChange();
}

void Clip::refreshSourceFile()
{
    const auto f = SourceFileReference::findFileFromString (edit, sourceText.get());

    if (f != sourceFile)
    {
        sourceFile = f;
        changed();
    }
}

ProjectItemID Clip::getSourceProjectItemID() const
{
    return ProjectItemID::fromString (sourceText.get());
}

bool Clip::isUsingFile (const juce::File& f) const
{
    return f != juce::File() && sourceFile == f;
}

//==============================================================================
juce::Array<ReferencedItem> Clip::getReferencedItems()
{
    return edit.engine.getEngineBehaviour().listClipReferencedItems (*this);
}

void Clip::reassignReferencedItem (const ReferencedItem& item, ProjectItemID newID, double newStartTime)
{
    edit.engine.getEngineBehaviour().reassignClipReferencedItem (*this, item, newID, newStartTime);
}

//==============================================================================
juce::Array<TimePosition> Clip::getKeyTimes() const
{
    const auto pos = getPosition();
    juce::Array<TimePosition> times;
    times.add (pos.getStart());

    for (auto t : getRescaledMarkPoints())
        times.add (pos.getStart() + toDuration (t));

    times.add (pos.getEnd());
    return times;
}

juce::Array<TimePosition> Clip::getRescaledMarkPoints() const
{
    juce::Array<TimePosition> times;
    const auto id = getSourceProjectItemID();

    if (! id.isValid())
        return times;

    if (auto item = edit.engine.getProjectManager().getProjectItem (id))
    {
        const double speed = speedRatio.get();
        const double offset = clipOffset.get().inSeconds();

        for (auto p : item->getMarkedPoints())
            times.add (TimePosition::fromSeconds (p / speed - offset));
    }

    return times;
}

//==============================================================================
void Clip::setSyncType (SyncType t)         { syncType = t; }

void Clip::setSpeedRatio (double r)
{
    r = juce::jlimit (0.01, 20.0, r);

    if (r != speedRatio.get())
        speedRatio = r;
}

void Clip::rescale (TimePosition pivot, double factor)
{
    const auto pos = getPosition();
    const double start = pos.getStart().inSeconds(), end = pos.getEnd().inSeconds();
    const double p = pivot.inSeconds();
    const double d = start - p;

    // A factor that would push the start below zero is reduced so that it lands on zero.
    if (p + d * factor < 0.0 && d != 0.0)
        factor = -p / d;

    if (factor <= 0.01 || factor == 1.0)
        return;

    if (! canBeRescaled())
        return;

    setPosition ({ TimeRange (TimePosition::fromSeconds (p + (start - p) * factor),
                              TimePosition::fromSeconds (p + (end - p) * factor)),
                   TimeDuration::fromSeconds (pos.getOffset().inSeconds() * factor) });
    setSpeedRatio (speedRatio.get() / factor);
}

bool Clip::canBeRescaled() const
{
    return type == Type::midi || type == Type::step;
}

juce::Colour Clip::getColour() const
{
    if (state.hasProperty (IDs::colour))
        return colour.get();

    return getDefaultColour();
}

void Clip::setColour (juce::Colour newColour)
{
    if (newColour.getARGB() > 0xffffffu)
    {
        colour = newColour;
    }
    else
    {
        state.removeProperty (IDs::colour, &edit.getUndoManager());
        colour.forceUpdateOfCachedValue();
    }
}

void Clip::setName (const juce::String& n)  { clipName = n; }

void Clip::setGroup (EditItemID id)
{
    groupID = id;

    if (! id.isValid())
        state.removeProperty (IDs::groupID, &edit.getUndoManager());
}

//==============================================================================
void Clip::setPosition (ClipPosition p)
{
    const auto newStart = clampStart (p.getStart());
    clipStart = newStart;

    const auto newEnd = TimePosition::fromSeconds (juce::jlimit (newStart.inSeconds(), maximumClipLengthSeconds,
                                                                 p.getEnd().inSeconds()));
    clipLength = newEnd - newStart;
    clipOffset = TimeDuration::fromSeconds (std::max (0.0, p.getOffset().inSeconds()));
}

void Clip::setStart (TimePosition newStart, bool keepSourceAligned, bool keepDuration)
{
    auto pos = getPosition();
    const auto s = clampStart (newStart);
    const auto delta = s - pos.getStart();

    auto end = keepDuration ? pos.getEnd() + delta
                            : std::max (s, pos.getEnd());

    if (keepSourceAligned)
        pos.offset = TimeDuration::fromSeconds (std::max (0.0, (pos.offset + delta).inSeconds()));

    pos.time = TimeRange (s, std::max (s, end));
    setPosition (pos);
}

void Clip::setLength (TimeDuration newLength, bool preserveSync)
{
    setEnd (getPosition().getStart() + newLength, preserveSync);
}

void Clip::setEnd (TimePosition newEnd, bool keepSourceAligned)
{
    auto pos = getPosition();
    const auto end = TimePosition::fromSeconds (juce::jlimit (pos.getStart().inSeconds(), maximumClipLengthSeconds,
                                                              newEnd.inSeconds()));

    // Without source alignment the content keeps its place relative to the clip's end.
    if (! keepSourceAligned)
        pos.offset = pos.offset + (pos.getEnd() - end);

    pos.time = TimeRange (std::min (pos.getStart(), end), end);
    setPosition (pos);
}

void Clip::setOffset (TimeDuration newOffset)
{
    clipOffset = TimeDuration::fromSeconds (std::max (0.0, newOffset.inSeconds()));
}

void Clip::trimAwayOverlap (TimeRange r)
{
    const auto pos = getPosition();

    if (! (pos.getEnd() > r.getStart() && r.getEnd() > pos.getStart()))
        return;

    if (pos.getEnd() > r.getEnd())
    {
        const auto newStart = clampStart (r.getEnd());
        const auto end = std::max (newStart, pos.getEnd());
        const auto offset = TimeDuration::fromSeconds (std::max (0.0, (pos.offset + (newStart - pos.getStart())).inSeconds()));
        setPosition ({ TimeRange (newStart, end), offset });
    }
    else if (r.getStart() > pos.getStart())
    {
        const auto newEnd = TimePosition::fromSeconds (juce::jlimit (pos.getStart().inSeconds(), maximumClipLengthSeconds,
                                                                     r.getStart().inSeconds()));
        setPosition ({ TimeRange (std::min (pos.getStart(), newEnd), newEnd), pos.offset });
    }
}

//==============================================================================
BeatPosition Clip::getContentBeatAtTime (TimePosition t) const
{
    auto& ts = edit.getTempoSequence();
    const auto contentStart = getPosition().getStartOfSource();
    return BeatPosition::fromBeats (ts.toBeats (t).inBeats() - ts.toBeats (contentStart).inBeats());
}

TimePosition Clip::getTimeOfContentBeat (BeatPosition b) const
{
    auto& ts = edit.getTempoSequence();
    const auto contentStartBeat = ts.toBeats (getPosition().getStartOfSource());
    return ts.toTime (contentStartBeat + toDuration (b));
}

//==============================================================================
void Clip::changed()
{
    Selectable::changed();

    if (auto* t = getTrack())
        t->setFrozen (false, FreezeKind::individual);

    if (! isUpdatingLinkedClips && linkID.get().isNotEmpty() && ! edit.isLoading())
        linkedClipsCaller.triggerAsyncUpdate();
}

void Clip::updateLinkedClips()
{
    QUORVALEN_CRASH_TRACER_NAMED ("updateLinkedClips");

    auto* watcher = edit.getTreeWatcher();

    if (watcher == nullptr)
        return;

    for (auto* c : watcher->getClipsInLinkGroup (linkID.get()))
    {
        if (c == this || c == nullptr || typeid (*c) != typeid (*this))
            continue;

        const bool wasUpdating = c->isUpdatingLinkedClips;
        c->isUpdatingLinkedClips = true;
        c->cloneFrom (*this);
        c->isUpdatingLinkedClips = wasUpdating;
    }
}

void Clip::cloneFrom (Clip& other)
{
    // Copies between linked clips are not undo steps of their own; each writes only
    // when the value differs or the attribute is missing.
    auto copy = [] (auto& dest, const auto& source)     { dest.setValue (source.get(), nullptr); };

    copy (clipName, other.clipName);
    copy (speedRatio, other.speedRatio);
    copy (sourceText, other.sourceText);
    copy (colour, other.colour);
    copy (syncType, other.syncType);
    copy (showingTakes, other.showingTakes);
}

//==============================================================================
void Clip::flushStateToValueTree()
{
    for (auto* p : getAllPlugins())
        p->flushPluginStateToValueTree();
}

void Clip::setParent (ClipOwner* newOwner)
{
    if (newOwner == parent)
        return;

    markEnclosingFoldersForCollectionUpdate();
    parent = newOwner;

    if (parent != nullptr)
        updateAutomationCurveTargets();

    markEnclosingFoldersForCollectionUpdate();
}

void Clip::updateParent()
{
    ClipOwner* newOwner = nullptr;
    const auto p = state.getParent();

    if (p.isValid())
    {
        const auto t = p.getType();

        if (isTrackTag (t))
        {
            newOwner = dynamic_cast<ClipTrack*> (findTrackInEdit (edit, EditItemID::fromID (p)));
        }
        else if (t == IDs::CLIPLIST && p.getParent().hasType (IDs::CONTAINERCLIP))
        {
            newOwner = dynamic_cast<ClipOwner*> (findClipInEdit (edit, EditItemID::fromID (p.getParent())));
        }
        else if (t == IDs::CLIPSLOT)
        {
            newOwner = findClipSlotForID (edit, EditItemID::fromID (p));
        }
    }

    setParent (newOwner);
}

void Clip::removeFromParent()
{
    auto p = state.getParent();

    if (p.isValid())
        p.removeChild (state, &edit.getUndoManager());
}

void Clip::markEnclosingFoldersForCollectionUpdate() const
{
    if (auto* t = getTrack())
        for (auto* f = t->getParentFolderTrack(); f != nullptr; f = f->getParentFolderTrack())
            f->markCollectionClipsStale();
}

AutomationCurveList* Clip::getAutomationCurveList (bool createIfNeeded)
{
    if (! (type == Type::wave || type == Type::midi || type == Type::edit || type == Type::step))
        return nullptr;

    if (automationCurveList != nullptr)
        return automationCurveList.get();

    auto curvesState = state.getChildWithName (IDs::AUTOMATIONCURVES);

    if (! curvesState.isValid())
    {
        curvesState = juce::ValueTree (IDs::AUTOMATIONCURVES);
        state.appendChild (curvesState, &edit.getUndoManager());
    }

    if (curvesState.getNumChildren() == 0 && ! createIfNeeded)
        return nullptr;

    auto [curvePos, clipPos] = getAutomationCurveListDelegates();
    automationCurveList = std::make_unique<AutomationCurveList> (edit, curvesState, std::move (curvePos), std::move (clipPos));
    return automationCurveList.get();
}

namespace
{
    bool isPluginOwner (const AutomatableEditItem& item)
    {
        return item.elementState.hasType (IDs::PLUGIN);
    }

    /** Plug-ins of the same kind: the same class (hosted plug-ins are not built here,
        so no identifier comparison is needed yet). */
    bool areEquivalentPlugins (Plugin& a, Plugin& b)
    {
        return typeid (a) == typeid (b);
    }

    /** Re-aims the curve at the first equivalent candidate that has its parameter. */
    bool retargetToEquivalentPlugin (AutomationCurveModifier& m, Plugin& original, const juce::Array<Plugin*>& candidates)
    {
        for (auto* p : candidates)
            if (p != nullptr && areEquivalentPlugins (*p, original) && m.retargetToItem (*p))
                return true;

        return false;
    }

    /** The plug-ins of a track's own chain, in order. */
    juce::Array<Plugin*> getTrackPlugins (Edit& edit, Track* track)
    {
        juce::Array<Plugin*> result;

        if (track != nullptr)
            for (const auto& child : track->state)
                if (child.hasType (IDs::PLUGIN))
                    if (auto p = edit.getPluginCache().getPluginFor (child))
                        result.add (p.get());

        return result;
    }

    /** Copies of a clip's position that the curve providers read from any thread. */
    struct CurvePositionSource
    {
        CurvePositionSource (Clip& c)
            : tempo (c.edit.getTempoSequence()),
              launchHandle (dynamic_cast<ClipSlot*> (c.getParent()) != nullptr ? c.getLaunchHandle() : nullptr)
        {
            start.referTo (c.state, IDs::start, nullptr);
            length.referTo (c.state, IDs::length, nullptr);
            offset.referTo (c.state, IDs::offset, nullptr);
            loopStartBeats.referTo (c.state, IDs::loopStartBeats, nullptr);
            loopLengthBeats.referTo (c.state, IDs::loopLengthBeats, nullptr);
        }

        double beatAt (double seconds) const
        {
            return tempo.toBeats (TimePosition::fromSeconds (seconds)).inBeats();
        }

        double offsetInBeats (double startSeconds, double offsetSeconds) const
        {
            return offsetSeconds * tempo.getBeatRateAt (TimePosition::fromSeconds (startSeconds), true);
        }

        TempoSequence& tempo;
        std::shared_ptr<LaunchHandle> launchHandle;
        juce::CachedValue<core::AtomicWrapper<double>> start, length, offset, loopStartBeats, loopLengthBeats;
    };
}

std::pair<AutomationCurveModifier::CurvePositionProvider, AutomationCurveModifier::ClipPositionProvider>
    Clip::getAutomationCurveListDelegates()
{
    auto source = std::make_shared<CurvePositionSource> (*this);

    auto curvePosition = [source]
    {
        const auto s = source->start.get().get();
        const auto len = source->length.get().get();
        const auto off = source->offset.get().get();

        if (source->launchHandle != nullptr)
        {
            if (auto play = source->launchHandle->getCurrentPlay())
            {
                const auto playStart = play->startBeat.inBeats();
                const auto clipBeats = source->beatAt (s + len) - source->beatAt (s);

                return CurvePosition { BeatPosition::fromBeats (playStart - source->offsetInBeats (s, off)),
                                       EditTimeRange (BeatRange (BeatPosition::fromBeats (playStart),
                                                                 BeatPosition::fromBeats (playStart + clipBeats))) };
            }
        }

        return CurvePosition { BeatPosition::fromBeats (source->beatAt (s - off)),
                               EditTimeRange (BeatRange (BeatPosition::fromBeats (source->beatAt (s)),
                                                         BeatPosition::fromBeats (source->beatAt (s + len)))) };
    };

    auto clipPosition = [source]
    {
        const auto s = source->start.get().get();
        const auto len = source->length.get().get();

        ClipPositionInfo info;
        info.position = BeatRange (BeatPosition::fromBeats (source->beatAt (s)), BeatPosition::fromBeats (source->beatAt (s + len)));
        info.offset = BeatDuration::fromBeats (source->offsetInBeats (s, source->offset.get().get()));

        const auto loopLength = source->loopLengthBeats.get().get();

        if (loopLength > 0.0)
        {
            const auto loopStart = source->loopStartBeats.get().get();
            info.loopRange = BeatRange (BeatPosition::fromBeats (loopStart), BeatPosition::fromBeats (loopStart + loopLength));
        }

        return info;
    };

    return { std::move (curvePosition), std::move (clipPosition) };
}

void Clip::updateAutomationCurveTargets()
{
    if (automationCurveList == nullptr)
        return;

    auto* um = &edit.getUndoManager();

    if (! um->isPerformingUndoRedo())
    {
        for (auto* m : automationCurveList->getItems())
        {
            auto target = m->findTargetParameter();

            if (target == nullptr)
                continue;

            auto removeCurve = [m, um]
            {
                auto node = m->state;
                node.getParent().removeChild (node, um);
            };

            // Curves for any other kind of owner than a plug-in cannot follow the clip.
            if (! isPluginOwner (target->automatableEditElement))
            {
                removeCurve();
                continue;
            }

            auto* plugin = dynamic_cast<Plugin*> (&target->automatableEditElement);

            if (plugin == nullptr)
                continue;

            // A clip plug-in's curve follows the equivalent plug-in of this clip.
            if (plugin->getOwnerClip() != nullptr && retargetToEquivalentPlugin (*m, *plugin, getAllPlugins()))
                continue;

            // Plug-ins of the master and folder tracks stay reachable from anywhere.
            if (auto* owner = plugin->getOwnerTrack(); owner != nullptr && (owner->isMasterTrack() || owner->isFolderTrack()))
                continue;

            // Otherwise the curve moves to the equivalent plug-in of the clip's new track.
            if (! retargetToEquivalentPlugin (*m, *plugin, getTrackPlugins (edit, getTrack())))
                removeCurve();
        }
    }

    auto [curvePos, clipPos] = getAutomationCurveListDelegates();
    automationCurveList->setPositionProviders (std::move (curvePos), std::move (clipPos));
}

//==============================================================================
void Clip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree != state)
        return;

    if (property == IDs::start || property == IDs::length || property == IDs::offset)
    {
        markEnclosingFoldersForCollectionUpdate();
        changed();

        if (automationCurveList != nullptr)
            for (AutomationCurveModifier::Ptr m : automationCurveList->getItems())
                m->Selectable::changed();
    }
    else if (property == IDs::source)
    {
        sourceText.forceUpdateOfCachedValue();
        refreshSourceFile();
    }
    else if (property == IDs::colour || property == IDs::speed || property == IDs::sync || property == IDs::linkID)
    {
        changed();
    }
    else if (property == IDs::name)
    {
        clipName.forceUpdateOfCachedValue();

        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<Clip> (this)]
        {
            if (weakThis != nullptr)
                SelectionManager::refreshAllPropertyPanels();
        });

        changed();
    }
    else if (property == IDs::followActionDurationType)
    {
        changed();
        SelectionManager::refreshAllPropertyPanelsShowing (this);
    }
    else if (property == IDs::followActionBeats || property == IDs::followActionNumLoops)
    {
        if (edit.getUndoManager().isPerformingUndoRedo())
            return;

        followActionBeats.forceUpdateOfCachedValue();
        followActionNumLoops.forceUpdateOfCachedValue();

        // Giving a clip a follow-action duration gives it a first action to take.
        const bool isAboveZero = property == IDs::followActionBeats ? followActionBeats.get() > BeatDuration()
                                                                    : followActionNumLoops.get() > 0.0;

        if (isAboveZero)
            if (auto* actions = getFollowActions(); actions != nullptr && actions->getActions().isEmpty())
                actions->addAction();
    }
}

void Clip::valueTreeChildRemoved (juce::ValueTree& parentTree, juce::ValueTree& child, int)
{
    if (parentTree == state && child.hasType (IDs::AUTOMATIONCURVES))
        automationCurveList.reset();
}

void Clip::valueTreeParentChanged (juce::ValueTree& tree)
{
    if (tree == state)
        updateParent();
}

//==============================================================================
void Clip::addListener (Listener* l)
{
    if (listeners.isEmpty())
        edit.restartPlayback();

    if (l != nullptr)
        listeners.add (l);
}

void Clip::removeListener (Listener* l)
{
    listeners.remove (l);

    if (listeners.isEmpty())
        edit.restartPlayback();
}

void Clip::callMidiMessagePlayed (const juce::MidiMessage& m)
{
    listeners.call ([this, &m] (Listener& l) { l.midiMessagePlayed (*this, m); });
}

} // namespace quorvalen::engine
