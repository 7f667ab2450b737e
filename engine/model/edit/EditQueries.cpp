#include "engine/model/edit/EditQueries.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <algorithm>
#include <optional>

namespace quorvalen::engine
{

juce::BigInteger toBitSet (const juce::Array<Track*>& tracks)
{
    juce::BigInteger bits;

    if (tracks.isEmpty() || tracks.getFirst() == nullptr)
        return bits;

    const auto all = getAllTracks (tracks.getFirst()->edit);

    for (auto* t : tracks)
        if (const auto index = all.indexOf (t); index >= 0)
            bits.setBit (index);

    return bits;
}

juce::Array<Track*> toTrackArray (const Edit& edit, const juce::BigInteger& bits)
{
    juce::Array<Track*> result;
    const auto all = getAllTracks (edit);

    for (int i = bits.findNextSetBit (0); i >= 0; i = bits.findNextSetBit (i + 1))
        result.add (all[i]); // null past the end

    return result;
}

juce::Array<Track*> getTracksForSelection (const SelectableList& selected)
{
    auto tracks = selected.getItemsOfType<Track>();

    std::stable_sort (tracks.begin(), tracks.end(), [] (Track* a, Track* b)
    {
        return a->getIndexInEditTrackList() < b->getIndexInEditTrackList();
    });

    return tracks;
}

ClipTrack* findFirstClipTrackInSelection (const SelectableList& selected)
{
    ClipTrack* best = nullptr;
    int bestIndex = 0;

    for (auto* candidate : selected.getItemsOfType<ClipTrack>())
    {
        const auto index = candidate->getIndexInEditTrackList();

        if (best == nullptr || index < bestIndex)
        {
            best = candidate;
            bestIndex = index;
        }
    }

    return best;
}

TimeRange getTimeRangeForSelectedItems (const SelectableList& selected)
{
    std::optional<TimeRange> range;

    for (auto* item : selected.getItemsOfType<TrackItem>())
    {
        const auto r = item->getPosition().time;
        range = range ? range->getUnionWith (r) : r;
    }

    return range.value_or (TimeRange());
}

juce::ValueTree& copyValueTree (juce::ValueTree& dest, const juce::ValueTree& src, juce::UndoManager* um)
{
    if (! dest.getParent().isValid())
    {
        dest = src.createCopy();
        return dest;
    }

    if (src.isValid())
        dest.copyPropertiesFrom (src, um);
    else
        dest.removeAllProperties (um);

    for (int i = dest.getNumChildren(); --i >= 0;)
        dest.removeChild (i, um);

    for (const auto& child : src)
        dest.appendChild (child.createCopy(), um);

    return dest;
}

//==============================================================================
Clip* findClipForID (const Edit& edit, EditItemID id)
{
    for (auto* t : getAllTracks (edit))
        if (auto* c = t->findClipForID (id))
            return c;

    return nullptr;
}

namespace
{
    /** The clip of that state among the clips, or among the clips inside them. */
    Clip* findClipForStateIn (const juce::Array<Clip*>& clips, const juce::ValueTree& v)
    {
        for (auto* c : clips)
            if (c->state == v)
                return c;

        for (auto* c : clips)
            if (auto* owner = dynamic_cast<const ClipOwner*> (c))
                if (auto* found = findClipForStateIn (owner->getClips(), v))
                    return found;

        return nullptr;
    }
}

Clip* findClipForState (const Edit& edit, const juce::ValueTree& v)
{
    if (! v.isValid())
        return nullptr;

    for (auto* t : getAllTracks (edit))
    {
        if (auto* ct = dynamic_cast<ClipTrack*> (t))
            if (auto* c = findClipForStateIn (ct->getClips(), v))
                return c;

        if (auto* at = dynamic_cast<AudioTrack*> (t))
            if (auto* slots = at->getClipSlotListIfExists())
                for (auto* slot : slots->getClipSlots())
                    if (auto* c = slot->getClip(); c != nullptr)
                        if (auto* found = findClipForStateIn ({ c }, v))
                            return found;
    }

    return nullptr;
}

} // namespace quorvalen::engine
