#include "engine/model/tracks/TrackKinds.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"

#include <algorithm>

namespace quorvalen::engine
{

//==============================================================================
juce::String ChordTrack::getOverlapWarning() const
{
    const auto& clips = getClips();

    for (int i = 0; i < clips.size(); ++i)
    {
        const auto a = clips[i]->getPosition().time;

        for (int j = i + 1; j < clips.size(); ++j)
        {
            const auto b = clips[j]->getPosition().time;
            const auto tolerance = TimeDuration::fromSeconds (std::min (b.getLength().inSeconds() * 0.5, 0.0001));

            if (a.getEnd() > b.getStart() + tolerance && b.getEnd() - tolerance > a.getStart())
                return TRANS ("This track contains overlapping chords. Portions of some chord are ignored.");
        }
    }

    return {};
}

//==============================================================================
juce::Array<TrackItem*> TempoTrack::getAllTrackItems() const
{
    juce::Array<TrackItem*> items;

    for (auto* sig : edit.getTempoSequence().getTimeSigs())
        items.add (sig);

    for (auto* pitch : edit.getPitchSequence().getPitches())
        items.add (pitch);

    std::stable_sort (items.begin(), items.end(), [] (TrackItem* a, TrackItem* b)
    {
        const auto startA = a->getPosition().getStart();
        const auto startB = b->getPosition().getStart();

        if (startA != startB)
            return startA < startB;

        return a->type == TrackItem::Type::timeSig && b->type != TrackItem::Type::timeSig;
    });

    return items;
}

int TempoTrack::getNumTrackItems() const
{
    return edit.getTempoSequence().getNumTimeSigs() + edit.getPitchSequence().getNumPitches();
}

TrackItem* TempoTrack::getTrackItem (int index) const
{
    return getAllTrackItems()[index];
}

int TempoTrack::indexOfTrackItem (TrackItem* item) const
{
    return getAllTrackItems().indexOf (item);
}

int TempoTrack::getIndexOfNextTrackItemAt (TimePosition t)
{
    const auto items = getAllTrackItems();
    return findIndexOfNextItemAt (items.size(), [&items] (int i) { return items.getUnchecked (i); }, t);
}

TrackItem* TempoTrack::getNextTrackItemAt (TimePosition t)
{
    return getTrackItem (getIndexOfNextTrackItemAt (t));
}

void TempoTrack::insertSpaceIntoTrack (TimePosition time, TimeDuration length)
{
    Track::insertSpaceIntoTrack (time, length);

    auto& tempoSequence = edit.getTempoSequence();
    auto& pitchSequence = edit.getPitchSequence();
    const auto justBefore = time - TimeDuration::fromSeconds (0.00001);

    tempoSequence.updateTempoDataIfNeeded();

    const double beatsPerSecond = tempoSequence.getNumTempos() > 0 ? tempoSequence.getTempoAt (justBefore).getBpm() / 60.0
                                                                   : 2.0;
    const auto beats = BeatDuration::fromBeats (length.inSeconds() * beatsPerSecond);

    // Key changes from the first one starting at or after the time, moved last first
    // so that none is pushed past one that has not moved yet.
    {
        const auto pitches = pitchSequence.getPitches();
        int first = -1;

        for (int i = 0; i < pitches.size(); ++i)
            if (pitches[i]->getPosition().getStart() >= justBefore)
                { first = i; break; }

        if (first >= 0)
            for (int i = pitches.size(); --i >= first;)
                pitchSequence.shiftPitch (*pitches[i], beats, false);
    }

    // Time signatures after the last one that starts at or before the time.
    {
        const auto sigs = tempoSequence.getTimeSigs();
        int firstToMove = 1;

        for (int i = sigs.size(); --i >= 0;)
            if (sigs[i]->getStartTime() <= justBefore)
                { firstToMove = i + 1; break; }

        for (int i = sigs.size(); --i >= firstToMove;)
            tempoSequence.shiftTimeSig (i, beats, false);
    }

    // Tempo changes from the first one starting at or after the time, each kept
    // between its neighbours; the first tempo never moves.
    {
        const auto tempos = tempoSequence.getTempos();
        int first = -1;

        for (int i = 0; i < tempos.size(); ++i)
            if (tempos[i]->getStartTime() >= justBefore)
                { first = i; break; }

        if (first < 0 || beats == BeatDuration())
            return;

        constexpr double lastPossibleBeat = 134217727.0;

        for (int i = tempos.size(); --i >= std::max (1, first);)
        {
            auto& tempo = *tempos[i];
            const auto previousStart = tempos[i - 1]->getStartBeat().inBeats();
            auto newStart = tempo.getStartBeat().inBeats() + beats.inBeats();

            if (newStart < previousStart)
                newStart = previousStart;
            else
                newStart = std::min (newStart, i + 1 < tempos.size() ? tempos[i + 1]->getStartBeat().inBeats() : lastPossibleBeat);

            tempo.set (BeatPosition::fromBeats (newStart), tempo.getBpm(), tempo.getCurve(), false);
        }
    }
}

} // namespace quorvalen::engine
