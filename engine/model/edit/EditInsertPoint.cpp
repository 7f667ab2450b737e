#include "engine/model/edit/EditInsertPoint.h"
#include "engine/playback/TransportControl.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace
{
    /** The track a clip owner belongs to: the track itself, or a slot's track. */
    Track* getTrackOfOwner (ClipOwner* owner)
    {
        if (owner == nullptr)
            return nullptr;

        if (auto* slot = dynamic_cast<ClipSlot*> (owner->getOwnerSelectable()))
            return &slot->track;

        return dynamic_cast<Track*> (owner->getOwnerSelectable());
    }

    /** The selected tracks, or else the tracks of the selected slots, in track-list order. */
    juce::Array<Track*> getTracksOfSelection (const Edit& edit, const SelectionManager& sm)
    {
        juce::Array<Track*> tracks;

        for (auto* t : sm.getItemsOfType<Track>())
            tracks.addIfNotAlreadyThere (t);

        if (tracks.isEmpty())
            for (auto* slot : sm.getItemsOfType<ClipSlot>())
                tracks.addIfNotAlreadyThere (&slot->track);

        juce::Array<Track*> ordered;

        for (auto* t : getAllTracks (edit))
            if (tracks.contains (t))
                ordered.add (t);

        return ordered;
    }

    /** The time range covered by the selected track items; empty when none is selected. */
    TimeRange getTimeRangeForSelectedItems (const SelectionManager& sm)
    {
        std::optional<TimeRange> covered;

        for (auto* item : sm.getItemsOfType<TrackItem>())
        {
            const auto r = item->getPosition().time;
            covered = covered ? covered->getUnionWith (r) : r;
        }

        return covered.value_or (TimeRange());
    }
}

std::optional<TimecodeSnapType> EditInsertPoint::getTransportSnapType() const
{
    auto* transport = edit.getTransport();

    if (transport == nullptr || ! transport->snapToTimecode.get())
        return std::nullopt;

    return transport->snapType;
}

ClipOwner* findClipOwnerForID (const Edit& edit, EditItemID id)
{
    if (auto* ct = dynamic_cast<ClipTrack*> (findTrackForID (edit, id)))
        return ct;

    return findClipSlotForID (edit, id);
}

//==============================================================================
EditInsertPoint::EditInsertPoint (Edit& e) : edit (e) {}

void EditInsertPoint::chooseInsertPoint (Track::Ptr& track, TimePosition& time, bool pasting, SelectionManager* sm)
{
    QUORVALEN_CRASH_TRACER_NAMED ("chooseInsertPoint");

    auto target = choose (pasting, sm, [] (Track& t) { return t.isAudioTrack() || t.isFolderTrack(); }, false);
    track = target.track;
    time = *target.time;
}

EditInsertPoint::Target EditInsertPoint::chooseInsertPoint (bool pasting, SelectionManager* sm,
                                                           std::function<bool (Track&)> allowedTrack)
{
    QUORVALEN_CRASH_TRACER_NAMED ("chooseInsertPoint");
    return choose (pasting, sm, allowedTrack, true);
}

EditInsertPoint::Target EditInsertPoint::choose (bool pasting, SelectionManager* sm,
                                                 const std::function<bool (Track&)>& allowedTrack, bool withClipOwner)
{
    Track* track = findTrackForID (edit, pendingTrackID);
    ClipOwner* owner = nullptr;
    auto time = pendingTime;

    if (withClipOwner)
    {
        if (pendingClipOwnerID.isValid())
            owner = findClipOwnerForID (edit, pendingClipOwnerID);
        else
            owner = dynamic_cast<ClipTrack*> (track);
    }

    if (sm != nullptr && (pasting || placeAfterSelection))
    {
        if (auto tracks = getTracksOfSelection (edit, *sm); ! tracks.isEmpty())
            track = tracks.getFirst();

        if (withClipOwner)
        {
            if (auto slots = sm->getItemsOfType<ClipSlot>(); ! slots.isEmpty())
            {
                owner = slots.getFirst();
                track = &slots.getFirst()->track;
            }
            else if (auto clips = sm->getItemsOfType<Clip>(); ! clips.isEmpty())
            {
                if (auto* slot = dynamic_cast<ClipSlot*> (clips.getFirst()->getParent()))
                {
                    owner = slot;
                    track = &slot->track;
                }
            }
        }

        const auto range = getTimeRangeForSelectedItems (*sm);

        if (range.getStart() < range.getEnd())
        {
            time = range.getEnd();

            if (auto snap = getTransportSnapType())
            {
                auto& tempo = edit.getTempoSequence();
                const auto sigs = tempo.getTimeSigs();
                TimeSigSetting* sig = sigs.getFirst();

                for (auto* s : sigs)
                    if (s->getStartTime() <= time)
                        sig = s;

                time = snap->roundTime (time, tempo, sig != nullptr && sig->triplets.get(), 0.4999999999);
            }
        }
    }

    if (track != nullptr && allowedTrack)
    {
        auto all = getAllTracks (edit);

        while (! allowedTrack (*track))
        {
            const int index = all.indexOf (track);

            if (index < 0 || index == all.size() - 1)
                break;

            track = all[index + 1];
        }
    }

    if (track == nullptr)
    {
        if (sm != nullptr)
        {
            ClipTrack* first = nullptr;

            auto candidates = sm->getItemsOfType<ClipTrack>();

            // Without selected clip tracks, the tracks of the selected clips count.
            if (candidates.isEmpty())
                for (auto* clip : sm->getItemsOfType<Clip>())
                    if (auto* ct = dynamic_cast<ClipTrack*> (clip->getTrack()))
                        candidates.addIfNotAlreadyThere (ct);

            for (auto* ct : candidates)
                if (first == nullptr || ct->getIndexInEditTrackList() < first->getIndexInEditTrackList())
                    first = ct;

            track = first;
        }

        if (track == nullptr)
        {
            edit.ensureNumberOfAudioTracks (1);
            track = getTracksOfType<AudioTrack> (edit, true).getFirst();
        }
    }

    // The owner must belong to the track chosen; otherwise the track itself holds the clips.
    if (withClipOwner && getTrackOfOwner (owner) != track)
        owner = dynamic_cast<ClipTrack*> (track);

    Target result;
    result.track = track;
    result.clipOwner = track != nullptr ? owner : nullptr;
    result.time = time;
    return result;
}

} // namespace quorvalen::engine
