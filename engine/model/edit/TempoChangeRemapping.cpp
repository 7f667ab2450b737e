#include "engine/model/edit/TempoChangeRemapping.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/ParameterChangeHandler.h"

#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/model/tracks/TrackList.h"

#include "core/VariantConverters.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    /** How far past the edit's end the loop points may lie. */
    constexpr double loopLimitBeyondEditEnd = 129600.0;

    /** Clips moved by a tempo change closer than this (start, end and offset
        together) to where they are stay untouched, so no undo step is made. */
    constexpr double unchangedPositionTolerance = 0.001;

    TimePosition readTime (const juce::ValueTree& v, const juce::Identifier& property)
    {
        return juce::VariantConverter<TimePosition>::fromVar (v[property]);
    }

    /** Whether a clip keeps its start, end and content in beats (and so stretches
        with the tempo) rather than keeping its length: every kind but audio clips,
        and audio clips that follow the tempo. */
    bool followsTempoInBeats (const Clip& clip)
    {
        if (clip.type != TrackItem::Type::wave)
            return true;

        return (bool) clip.state.getProperty (IDs::autoTempo, false);
    }
}

//==============================================================================
void BeatPositionSnapshot::recordClipPosition (Clip& clip)
{
    auto& ts = clip.edit.getTempoSequence();
    const auto pos = clip.getPosition();

    ClipRecord record;
    record.clip = &clip;
    record.startBeat = ts.toBeats (pos.getStart()).inBeats();
    record.endBeat = ts.toBeats (pos.getEnd()).inBeats();
    record.contentStartBeat = ts.toBeats (pos.getStart() - pos.getOffset()).inBeats();
    clips.push_back (record);
}

void BeatPositionSnapshot::recordBeatPositions (Edit& edit)
{
    clips.clear();
    transport.reset();

    for (auto* track : getClipTracks (edit))
    {
        for (auto* clip : track->getClips())
        {
            recordClipPosition (*clip);

            // Clips inside a container clip, one level deep.
            if (auto* owner = dynamic_cast<ClipOwner*> (clip))
                for (auto* inner : owner->getClips())
                    recordClipPosition (*inner);
        }

        if (auto* audioTrack = dynamic_cast<AudioTrack*> (track))
            if (audioTrack->state.getChildWithName (IDs::CLIPSLOTS).isValid())
                for (auto* slot : audioTrack->getClipSlotList().getClipSlots())
                    if (auto* clip = slot->getClip())
                        recordClipPosition (*clip);
    }

    recordAutomation (edit);

    const auto transportState = edit.state.getChildWithName (IDs::TRANSPORT);

    if (transportState.isValid())
    {
        auto& ts = edit.getTempoSequence();
        const auto point1 = readTime (transportState, IDs::loopPoint1);
        const auto point2 = readTime (transportState, IDs::loopPoint2);

        TransportRecord record;
        record.loopStartBeat = ts.toBeats (std::min (point1, point2)).inBeats();
        record.loopEndBeat = ts.toBeats (std::max (point1, point2)).inBeats();
        record.positionBeat = ts.toBeats (readTime (transportState, IDs::start)).inBeats();
        transport = record;
    }
}

//==============================================================================
void BeatPositionSnapshot::restoreBeatPositions (Edit& edit)
{
    edit.getTempoSequence().rebuildTempoSections();

    if (transport.has_value())
        restoreTransport (edit, *transport);

    for (auto& record : clips)
        restoreClipPosition (edit, record);

    restoreAutomation (edit);
}

void BeatPositionSnapshot::recordAutomation (Edit& edit)
{
    automation.clear();
    auto& ts = edit.getTempoSequence();

    for (auto& [id, item] : edit.automatableEditItems)
    {
        if (item == nullptr || ! item->remapOnTempoChange.get())
            continue;

        for (auto* param : item->getAutomatableParameters())
        {
            auto& curve = param->getCurve();
            const int numPoints = curve.getNumPoints();

            if (numPoints == 0)
                continue;

            CurveRecord record;
            record.curve = &curve;

            for (int i = 0; i < numPoints; ++i)
            {
                const auto position = curve.getPoint (i).time;
                record.pointBeats.push_back (toBeats (position, ts).inBeats());
            }

            automation.push_back (std::move (record));
        }
    }
}

void BeatPositionSnapshot::restoreAutomation (Edit& edit)
{
    if (automation.empty())
        return;

    // Moving points is no touch of a parameter: the handler forgets nothing and
    // remembers nothing meanwhile, and is switched back on however this ends.
    auto& handler = edit.getParameterChangeHandler();
    const bool wasEnabled = handler.isEnabled();
    handler.setEnabled (false);

    struct Reenable
    {
        ParameterChangeHandler& h;
        bool enabled;
        ~Reenable()     { h.setEnabled (enabled); }
    } reenable { handler, wasEnabled };

    auto& ts = edit.getTempoSequence();
    auto* um = &edit.getUndoManager();

    for (auto& record : automation)
        for (int i = (int) record.pointBeats.size(); --i >= 0;)
            record.curve->setPointPosition (i, EditPosition (ts.toTime (BeatPosition::fromBeats (record.pointBeats[(size_t) i]))), um);
}

void BeatPositionSnapshot::restoreTransport (Edit& edit, const TransportRecord& record)
{
    auto transportState = edit.state.getChildWithName (IDs::TRANSPORT);

    if (! transportState.isValid())
        return;

    auto& ts = edit.getTempoSequence();
    auto* um = &edit.getUndoManager();
    auto toVar = [] (TimePosition t) { return juce::VariantConverter<TimePosition>::toVar (t); };

    // Setting a property to the value it holds writes nothing and makes no undo step.
    transportState.setProperty (IDs::start, toVar (ts.toTime (BeatPosition::fromBeats (record.positionBeat))), um);

    const auto limit = edit.getLength().inSeconds() + loopLimitBeyondEditEnd;
    auto clampToLimit = [limit] (TimePosition t) { return TimePosition::fromSeconds (juce::jlimit (0.0, limit, t.inSeconds())); };

    transportState.setProperty (IDs::loopPoint1, toVar (clampToLimit (ts.toTime (BeatPosition::fromBeats (record.loopStartBeat)))), um);
    transportState.setProperty (IDs::loopPoint2, toVar (clampToLimit (ts.toTime (BeatPosition::fromBeats (record.loopEndBeat)))), um);
}

void BeatPositionSnapshot::restoreClipPosition (Edit& edit, const ClipRecord& record)
{
    auto* clip = dynamic_cast<Clip*> (record.clip.get());

    if (clip == nullptr)
        return;

    auto& ts = edit.getTempoSequence();
    const auto newStart = ts.toTime (BeatPosition::fromBeats (record.startBeat));
    const auto newEnd = ts.toTime (BeatPosition::fromBeats (record.endBeat));
    const auto newOffset = newStart - ts.toTime (BeatPosition::fromBeats (record.contentStartBeat));

    const auto pos = clip->getPosition();
    const auto difference = std::abs ((pos.getStart() - newStart).inSeconds())
                          + std::abs ((pos.getEnd() - newEnd).inSeconds())
                          + std::abs ((pos.getOffset() - newOffset).inSeconds());

    if (difference <= unchangedPositionTolerance)
        return;

    if (clip->getSyncType() == Clip::syncAbsolute)
        return;

    if (followsTempoInBeats (*clip))
    {
        clip->setPosition ({ TimeRange (newStart, newEnd), newOffset });
        return;
    }

    const auto start = TimePosition::fromSeconds (juce::jlimit (0.0, Clip::maximumClipLengthSeconds, newStart.inSeconds()));
    clip->setPosition ({ TimeRange (start, start + pos.getLength()), pos.getOffset() });
}

//==============================================================================
void Edit::tellClipsTempoChanged()
{
    sendTempoOrPitchSequenceChangedUpdates();
}

} // namespace quorvalen::engine
