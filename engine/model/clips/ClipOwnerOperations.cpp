#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/CollectionClip.h"

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/LoopInfo.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/EditClip.h"
#include "engine/model/clips/MarkerClip.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/clips/StepClip.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr double maxStart = Clip::maximumClipLengthSeconds;

    TimePosition clampToEditRange (TimePosition t, double lowest = 0.0)
    {
        return TimePosition::fromSeconds (juce::jlimit (lowest, maxStart, t.inSeconds()));
    }

    Clip* findClipForState (ClipOwner& owner, const juce::ValueTree& v)
    {
        for (auto* c : owner.getClips())
            if (c->state == v)
                return c;

        return nullptr;
    }

    /** Defaults a clip state takes from its source file and the engine's choices
        before it joins an owner; written without undo. */
    void fillInClipDefaults (Edit& edit, juce::ValueTree& v)
    {
        auto& behaviour = edit.engine.getEngineBehaviour();

        if (v.hasType (IDs::MIDICLIP))
        {
            if (! v.hasProperty (IDs::sync))
                v.setProperty (IDs::sync, behaviour.shouldRemapMidiOnTempoChange() ? 0 : 1, nullptr);

            return;
        }

        if (! (v.hasType (IDs::AUDIOCLIP) || v.hasType (IDs::EDITCLIP)))
            return;

        if (! v.getChildWithName (IDs::LOOPINFO).isValid())
        {
            const auto file = SourceFileReference::findFileFromString (edit, v.getProperty (IDs::source).toString());

            if (file.getFullPathName().isNotEmpty() && file.existsAsFile())
            {
                const auto loopInfo = AudioFile (edit.engine, file).getInfo().loopInfo;

                if (loopInfo.getRootNote() != -1)
                    v.setProperty (IDs::autoPitch, true, nullptr);

                if (loopInfo.isLoopable())
                {
                    v.setProperty (IDs::autoTempo, true, nullptr);
                    v.setProperty (IDs::stretchMode, 1, nullptr);
                    v.setProperty (IDs::elastiqueMode, (int) TimeStretcher::elastiquePro, nullptr);

                    auto& ts = edit.getTempoSequence();
                    const auto start = TimePosition::fromSeconds ((double) v.getProperty (IDs::start));
                    const auto startBeat = ts.toBeats (start);
                    const auto end = ts.toTime (startBeat + BeatDuration::fromBeats (loopInfo.getNumBeats()));
                    v.setProperty (IDs::length, (end - ts.toTime (startBeat)).inSeconds(), nullptr);
                }
                else if (v.hasType (IDs::EDITCLIP))
                {
                    v.setProperty (IDs::autoTempo, true, nullptr);
                }

                const auto& loopState = loopInfo.state;

                if (loopState.getNumProperties() > 0 || loopState.getNumChildren() > 0)
                    v.appendChild (loopState.createCopy(), nullptr);
            }
        }

        if (! v.hasProperty (IDs::sync))
        {
            if ((bool) v.getProperty (IDs::autoTempo, false))
                v.setProperty (IDs::sync, behaviour.shouldRemapAutoTempoOnTempoChange() ? 0 : 1, nullptr);
            else
                v.setProperty (IDs::sync, behaviour.shouldRemapAudioOnTempoChange() ? 0 : 1, nullptr);
        }

        if (! v.hasProperty (IDs::autoCrossfade)
             && (bool) edit.engine.getPropertyStorage().getProperty (EngineSetting::xFade, false))
            v.setProperty (IDs::autoCrossfade, true, nullptr);
    }

    /** A clip without a colour of its own takes the hue of its track's colour, or
        one of 18 hues by the track's place in the edit. */
    void applyTrackHue (Clip& clip, Track& track)
    {
        if (clip.getColour() != clip.getDefaultColour())
            return;

        const auto trackColour = track.colour.get();
        const float hue = trackColour.getARGB() > 0xffffffu
                            ? trackColour.getHue()
                            : (float) (std::max (0, track.getIndexInEditTrackList()) % 18) / 18.0f;

        clip.setColour (clip.getDefaultColour().withHue (hue));
    }

    void applyNewAudioTrackClipDefaults (Edit& edit, AudioClipBase& clip, const juce::ValueTree& v)
    {
        auto& behaviour = edit.engine.getEngineBehaviour();
        constexpr double shortestDefaultFade = 0.005;

        if (behaviour.shouldCreateFadesOnClipEdges() && ! (v.hasProperty (IDs::fadeIn) && v.hasProperty (IDs::fadeOut)))
        {
            if (clip.fadeIn.get().inSeconds() < shortestDefaultFade)
                clip.fadeIn = TimeDuration::fromSeconds (shortestDefaultFade);

            if (clip.fadeOut.get().inSeconds() < shortestDefaultFade)
                clip.fadeOut = TimeDuration::fromSeconds (shortestDefaultFade);
        }

        const auto defaults = behaviour.getClipDefaults();

        if (! v.hasProperty (IDs::proxyAllowed))
            clip.setUsesProxy (defaults.proxyAllowed);

        if (! v.hasProperty (IDs::resamplingQuality))
            clip.resamplingQuality = defaults.resamplingQuality;
    }

    void applyLauncherSlotDefaults (Edit& edit, Clip& clip)
    {
        if (auto* audio = dynamic_cast<AudioClipBase*> (&clip))
        {
            auto* um = &edit.getUndoManager();

            if (auto effects = audio->state.getChildWithName (IDs::EFFECTS); effects.isValid())
            {
                audio->state.removeChild (effects, um);
                audio->state.removeProperty (IDs::effectsVisible, um);
            }

            audio->setUsesProxy (false);
            audio->autoTempo = true;
            audio->setStart (TimePosition(), false, true);

            if (! audio->isLooping())
                audio->setLoopRangeBeats (BeatRange::startAndLength (BeatPosition(), audio->getLengthInBeats()));
        }
        else if (auto* midi = dynamic_cast<MidiClip*> (&clip))
        {
            midi->setUsesProxy (false);
            midi->setStart (TimePosition(), false, true);

            if (! midi->isLooping())
                midi->setLoopRangeBeats (midi->getBeatRange());
        }
        else if (auto* step = dynamic_cast<StepClip*> (&clip))
        {
            step->setStart (TimePosition(), false, true);

            if (! step->isLooping())
                step->setLoopRangeBeats (BeatRange::startAndLength (BeatPosition(), step->getLengthInBeats()));
        }
    }

    template <typename ClipType>
    ClipType* asClipType (Clip* c)      { return dynamic_cast<ClipType*> (c); }

    juce::ValueTree makeClipState (const juce::Identifier& tag, Edit& edit, const juce::String& name, ClipPosition position)
    {
        juce::ValueTree v (tag);
        v.setProperty (IDs::name, name, nullptr);
        v.setProperty (IDs::start, position.getStart().inSeconds(), nullptr);
        v.setProperty (IDs::length, position.getLength().inSeconds(), nullptr);
        v.setProperty (IDs::offset, position.getOffset().inSeconds(), nullptr);
        edit.createNewItemID().writeID (v, nullptr);
        return v;
    }
}

//==============================================================================
Clip* insertClipWithState (ClipOwner& owner, juce::ValueTree v)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertClipWithState");

    auto& edit = owner.getOwnerEdit();
    auto& engine = edit.engine;

    fillInClipDefaults (edit, v);

    if (owner.getClips().size() >= engine.getEngineBehaviour().getEditLimits().maxClipsPerTrack)
    {
        engine.getUIBehaviour().showBubbleMessageForEdit (TRANS ("Can't add any more clips to this track!"));
        return nullptr;
    }

    auto* slot = dynamic_cast<ClipSlot*> (owner.getOwnerSelectable());

    if (slot != nullptr)
        if (auto* existing = slot->getClip())
            existing->removeFromParent();

    owner.getOwnerState().appendChild (v, &edit.getUndoManager());

    auto* clip = findClipForState (owner, v);

    if (clip == nullptr)
        return nullptr;

    if (auto* track = dynamic_cast<AudioTrack*> (owner.getOwnerSelectable()))
    {
        applyTrackHue (*clip, *track);

        if (auto* audio = dynamic_cast<AudioClipBase*> (clip))
            applyNewAudioTrackClipDefaults (edit, *audio, v);
    }
    else if (slot != nullptr)
    {
        applyTrackHue (*clip, slot->track);
        applyLauncherSlotDefaults (edit, *clip);
    }

    return clip;
}

Clip* insertClipWithState (ClipOwner& owner, juce::ValueTree stateToUse, const juce::String& name,
                           TrackItem::Type type, ClipPosition position, DeleteExistingClips deleteExisting,
                           bool allowSpottingAdjustment)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertClipWithState");

    if (position.getStart().inSeconds() >= maxStart)
        return nullptr;

    auto& edit = owner.getOwnerEdit();

    if (auto* track = dynamic_cast<Track*> (owner.getOwnerSelectable()))
        track->setFrozen (false, FreezeKind::group);

    if (deleteExisting == DeleteExistingClips::yes)
        deleteRegion (owner, position.time);

    const auto newID = edit.createNewItemID();

    auto v = stateToUse.isValid() ? stateToUse : juce::ValueTree (TrackItem::clipTypeToXMLType (type));
    v.setProperty (IDs::name, name, nullptr);
    v.setProperty (IDs::start, position.getStart().inSeconds(), nullptr);
    v.setProperty (IDs::length, position.getLength().inSeconds(), nullptr);
    v.setProperty (IDs::offset, position.getOffset().inSeconds(), nullptr);
    newID.writeID (v, nullptr);

    auto* clip = insertClipWithState (owner, v);

    if (clip != nullptr && allowSpottingAdjustment)
    {
        const auto pos = clip->getPosition();
        const auto marks = clip->getRescaledMarkPoints();
        double d = 0.0;

        if (! marks.isEmpty())
            d = juce::jlimit (0.0, pos.getLength().inSeconds(), (marks.getFirst() - toPosition (pos.getOffset())).inSeconds());

        const auto newStart = clampToEditRange (TimePosition::fromSeconds (std::max (0.0, pos.getStart().inSeconds() - d)));
        clip->setPosition ({ TimeRange (newStart, std::max (newStart, pos.getEnd())), pos.getOffset() });
    }

    return clip;
}

Clip* insertNewClip (ClipOwner& owner, TrackItem::Type type, const juce::String& name, EditTimeRange range)
{
    const auto timeRange = toTime (range, owner.getOwnerEdit().getTempoSequence());
    return insertClipWithState (owner, {}, name, type, { timeRange, {} }, DeleteExistingClips::no, false);
}

juce::ReferenceCountedObjectPtr<WaveAudioClip> insertWaveClip (ClipOwner& owner, const juce::String& name, const juce::File& file,
                                                                ClipPosition position, DeleteExistingClips deleteExisting)
{
    auto& edit = owner.getOwnerEdit();

    if (auto project = edit.engine.getProjectManager().getProjectForEdit (edit))
    {
        if (auto item = project->createNewItem (file, "wave", name, {}, 5, false))
            return insertWaveClip (owner, name, item->getID(), position, deleteExisting);

        return {};
    }

    auto v = makeClipState (IDs::AUDIOCLIP, edit, name, position);
    const auto editFile = edit.getEditFile();
    const bool relative = editFile.existsAsFile();
    v.setProperty (IDs::source, SourceFileReference::findPathFromFile (edit, file, relative), nullptr);

    return asClipType<WaveAudioClip> (insertClipWithState (owner, v, name, TrackItem::Type::wave, position, deleteExisting, false));
}

WaveAudioClip* insertWaveClip (ClipOwner& owner, const juce::String& name, ProjectItemID source,
                               ClipPosition position, DeleteExistingClips deleteExisting)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertWaveClip");

    auto v = makeClipState (IDs::AUDIOCLIP, owner.getOwnerEdit(), name, position);
    v.setProperty (IDs::source, source.toString(), nullptr);

    return asClipType<WaveAudioClip> (insertClipWithState (owner, v, name, TrackItem::Type::wave, position, deleteExisting, false));
}

MidiClip* insertMIDIClip (ClipOwner& owner, const juce::String& name, TimeRange range)
{
    // The first MIDI clip of an audio track opens the MIDI editor on the default view.
    if (auto* track = dynamic_cast<AudioTrack*> (&owner))
    {
        const auto& clips = track->getClips();

        if (std::none_of (clips.begin(), clips.end(), [] (Clip* c) { return dynamic_cast<MidiClip*> (c) != nullptr; }))
            track->resetMidiVerticalView();
    }

    return asClipType<MidiClip> (insertNewClip (owner, TrackItem::Type::midi, name, range));
}

EditClip* insertEditClip (ClipOwner& owner, TimeRange range, ProjectItemID sourceEdit)
{
    QUORVALEN_CRASH_TRACER_NAMED ("insertEditClip");

    const auto name = TrackItem::getSuggestedNameForNewItem (TrackItem::Type::edit);
    const ClipPosition position { range, {} };
    auto v = makeClipState (IDs::EDITCLIP, owner.getOwnerEdit(), name, position);
    v.setProperty (IDs::source, sourceEdit.toString(), nullptr);

    return asClipType<EditClip> (insertClipWithState (owner, v, name, TrackItem::Type::edit, position, DeleteExistingClips::no, false));
}

//==============================================================================
juce::Array<Clip*> deleteRegion (Clip& clip, TimeRange range)
{
    QUORVALEN_CRASH_TRACER_NAMED ("deleteRegion");

    if (auto* track = dynamic_cast<Track*> (clip.getParent() != nullptr ? clip.getParent()->getOwnerSelectable() : nullptr))
    {
        track->setFrozen (false, FreezeKind::group);
        track->setFrozen (false, FreezeKind::individual);
    }

    const auto pos = clip.getPosition();

    if (pos.getStart() >= range.getStart() && pos.getEnd() <= range.getEnd())
    {
        clip.removeFromParent();
        return {};
    }

    if (pos.getStart() < range.getStart() && pos.getEnd() > range.getEnd())
    {
        auto* right = split (clip, range.getStart());

        if (right == nullptr)
            return {};

        const auto rightPos = right->getPosition();
        const auto h = clampToEditRange (range.getEnd());
        const auto offset = TimeDuration::fromSeconds (std::max (0.0, (rightPos.getOffset() + (h - rightPos.getStart())).inSeconds()));
        right->setPosition ({ TimeRange (h, std::max (h, rightPos.getEnd())), offset });

        const auto leftPos = clip.getPosition();
        const auto t = clampToEditRange (range.getStart(), leftPos.getStart().inSeconds());
        clip.setPosition ({ TimeRange (std::min (t, leftPos.getStart()), t), leftPos.getOffset() });

        for (auto* sm : SelectionManager::getAllSelectionManagers())
            sm->deselect (&clip);

        return { right };
    }

    clip.trimAwayOverlap (range);
    return {};
}

juce::Array<Clip*> deleteRegion (ClipOwner& owner, TimeRange range)
{
    QUORVALEN_CRASH_TRACER_NAMED ("deleteRegion");

    if (auto* track = dynamic_cast<Track*> (owner.getOwnerSelectable()))
    {
        track->setFrozen (false, FreezeKind::group);
        track->setFrozen (false, FreezeKind::individual);
    }

    juce::ReferenceCountedArray<Clip> overlapping;

    for (auto* c : owner.getClips())
    {
        const auto pos = c->getPosition();

        if (pos.getEnd() > range.getStart() && range.getEnd() > pos.getStart())
            overlapping.add (c);
    }

    juce::Array<Clip*> made;

    for (int i = overlapping.size(); --i >= 0;)
        made.addArray (deleteRegion (*overlapping.getUnchecked (i), range));

    return made;
}

//==============================================================================
Clip* split (Clip& clip, TimePosition time)
{
    QUORVALEN_CRASH_TRACER_NAMED ("split");

    auto* owner = clip.getParent();

    if (owner == nullptr)
        return nullptr;

    if (auto* track = dynamic_cast<Track*> (owner->getOwnerSelectable()))
        track->setFrozen (false, FreezeKind::group);

    const auto pos = clip.getPosition();
    const auto margin = TimeDuration::fromSeconds (std::min (pos.getLength().inSeconds() / 2.0, 0.001));

    if (! (pos.getStart() + margin <= time && time < pos.getEnd() - margin) || clip.isGrouped())
        return nullptr;

    auto& edit = clip.edit;
    auto copy = clip.state.createCopy();
    edit.createNewItemID().writeID (copy, nullptr);

    auto* newClip = insertClipWithState (*owner, copy);

    if (newClip == nullptr)
        return nullptr;

    if (auto* audio = dynamic_cast<AudioClipBase*> (newClip))
        audio->fadeIn = TimeDuration();

    if (auto* audio = dynamic_cast<AudioClipBase*> (&clip))
        audio->fadeOut = TimeDuration();

    {
        const auto newPos = newClip->getPosition();
        const auto b = clampToEditRange (time);
        auto offset = newPos.getOffset();

        if (newClip->type != TrackItem::Type::chord)
            offset = TimeDuration::fromSeconds (std::max (0.0, (offset + (b - newPos.getStart())).inSeconds()));

        newClip->setPosition ({ TimeRange (b, std::max (b, newPos.getEnd())), offset });
    }

    {
        const auto h = clampToEditRange (time, pos.getStart().inSeconds());
        clip.setPosition ({ TimeRange (std::min (h, pos.getStart()), h), pos.getOffset() });
    }

    if (auto* newMarker = dynamic_cast<MarkerClip*> (newClip))
    {
        if (auto* oldMarker = dynamic_cast<MarkerClip*> (&clip))
        {
            const int oldNumber = oldMarker->getMarkerID();
            const int k = edit.getMarkerManager().findFreeMarkerNumber (oldNumber);
            const bool hasDefaultName = oldMarker->getName() == "Marker " + juce::String (oldNumber);

            newMarker->setMarkerID (k);
            newMarker->setName (hasDefaultName ? "Marker " + juce::String (k)
                                               : incrementTrailingNumber (oldMarker->getName()));
        }
    }

    if (const auto loopLength = newClip->getLoopLengthBeats(); loopLength > BeatDuration())
    {
        const double offsetBeats = newClip->getOffsetInBeats().inBeats();
        const double n = std::floor (offsetBeats / loopLength.inBeats() + 0.00001);

        if (n != 0.0)
        {
            auto& ts = edit.getTempoSequence();
            const double beatsPerSecond = ts.getTempoAt (newClip->getPosition().getStart()).getBpm() / 60.0;
            const auto newPos = newClip->getPosition();
            const auto newOffset = TimeDuration::fromSeconds (std::max (0.0, (offsetBeats - n * loopLength.inBeats()) / beatsPerSecond));
            newClip->setPosition ({ newPos.time, newOffset });
        }
    }

    return newClip;
}

SelectableList getClipsIncludingCollectionContents (const SelectableList& items)
{
    SelectableList clips;

    for (auto* item : items)
    {
        auto addOnce = [&clips] (Clip* c)
        {
            if (! clips.contains (c))
                clips.add (c);
        };

        if (auto* clip = dynamic_cast<Clip*> (item))
            addOnce (clip);
        else if (auto* collection = dynamic_cast<CollectionClip*> (item))
            for (auto* member : collection->clips)
                addOnce (member);
    }

    return clips;
}

SelectableList splitClips (const SelectableList& items, TimePosition time)
{
    SelectableList newClips;

    for (auto* clip : getClipsIncludingCollectionContents (items).getItemsOfType<Clip>())
    {
        const auto pos = clip->getPosition();

        if (pos.getStart() <= time && time < pos.getEnd() && dynamic_cast<ClipTrack*> (clip->getTrack()) != nullptr)
            if (auto* right = split (*clip, time))
                newClips.add (right);
    }

    return newClips;
}

juce::Array<Clip*> split (ClipOwner& owner, TimePosition time)
{
    QUORVALEN_CRASH_TRACER_NAMED ("split");

    juce::ReferenceCountedArray<Clip> holding;

    for (auto* c : owner.getClips())
    {
        const auto pos = c->getPosition();

        if (pos.getStart() <= time && time < pos.getEnd())
            holding.add (c);
    }

    juce::Array<Clip*> results;

    for (auto* c : holding)
        results.add (split (*c, time));

    return results;
}

//==============================================================================
bool isGlobalTrack (const Track& t)
{
    if (t.isMarkerTrack() || t.isTempoTrack() || t.isChordTrack() || t.isArrangerTrack() || t.isMasterTrack())
        return true;

    if (t.isAutomationTrack())
        if (auto* p = t.getParentTrack())
            return p->isMasterTrack();

    return false;
}

juce::String incrementTrailingNumber (const juce::String& name)
{
    int digits = 0;

    for (int i = name.length(); --i >= 0;)
    {
        const auto c = name[i];

        if (c > 255 || ! juce::CharacterFunctions::isDigit (c))
            break;

        ++digits;
    }

    if (digits == 0)
        return name + " 2";

    const auto prefix = name.substring (0, name.length() - digits);
    const auto number = name.substring (name.length() - digits).getLargeIntValue();
    return prefix + juce::String (number + 1);
}

} // namespace quorvalen::engine
