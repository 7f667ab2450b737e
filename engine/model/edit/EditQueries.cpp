#include "engine/model/edit/EditQueries.h"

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

} // namespace quorvalen::engine
