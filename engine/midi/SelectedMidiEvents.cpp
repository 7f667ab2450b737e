#include "engine/midi/SelectedMidiEvents.h"

#include "engine/midi/MidiList.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/QuantisationType.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/selection/SelectionManager.h"

#include <algorithm>
#include <optional>

namespace quorvalen::engine
{

namespace
{
    //==============================================================================
    // Positions of events of a clip's sequence on the edit's time line.

    TempoSequence& tempoOf (const MidiClip& c)      { return c.edit.getTempoSequence(); }

    /** A beat of the edit moved by the clip's quantisation to its nearest line. */
    double roundByQuantisation (const MidiClip& c, double editBeat)
    {
        auto& ts = tempoOf (c);
        const auto t = ts.toTime (BeatPosition::fromBeats (editBeat));
        return ts.toBeats (c.getQuantisation().roundToNearest (t, c.edit)).inBeats();
    }

    /** The edit beat of a beat of the clip's sequence, loop start taken off, quantised. */
    double loopedEditBeat (const MidiClip& c, double sequenceBeat)
    {
        return roundByQuantisation (c, c.getContentStartBeat().inBeats() + sequenceBeat
                                         - c.getLoopStartBeats().inBeats());
    }

    /** The edit beat of a beat of the clip's sequence, quantised, ignoring the loop. */
    double plainEditBeat (const MidiClip& c, double sequenceBeat)
    {
        return roundByQuantisation (c, c.getContentStartBeat().inBeats() + sequenceBeat);
    }

    TimePosition beatToTime (const MidiClip& c, double editBeat)
    {
        return tempoOf (c).toTime (BeatPosition::fromBeats (editBeat));
    }

    /** The beat of the clip's sequence at an edit time. */
    double sequenceBeatAt (const MidiClip& c, TimePosition t)
    {
        return c.getContentBeatAtTime (t).inBeats() + c.getLoopStartBeats().inBeats();
    }

    /** A time range that starts empty and grows to cover every time given to it. */
    struct TimeSpan
    {
        void add (TimePosition t)
        {
            lo = lo.has_value() ? std::min (*lo, t) : t;
            hi = hi.has_value() ? std::max (*hi, t) : t;
        }

        TimePosition start() const    { return lo.value_or (TimePosition()); }
        TimePosition end() const      { return hi.value_or (TimePosition()); }

        std::optional<TimePosition> lo, hi;
    };

    void setNoteNumber (MidiNote& n, int newNumber, juce::UndoManager* um)
    {
        newNumber = juce::jlimit (0, 127, newNumber);

        if (newNumber != n.getNoteNumber())
            n.state.setProperty (IDs::p, newNumber, um);
    }

    template <typename EventType>
    const juce::Array<EventType*>& eventsOfKind (const MidiList& list)
    {
        if constexpr (std::is_same_v<EventType, MidiNote>)
            return list.getNotes();
        else if constexpr (std::is_same_v<EventType, MidiSysexEvent>)
            return list.getSysexEvents();
        else
            return list.getControllerEvents();
    }

    template <typename EventType>
    bool containsSameState (const juce::Array<EventType*>& events, const EventType& e)
    {
        return std::any_of (events.begin(), events.end(),
                            [&] (auto* other) { return other->getState() == e.getState(); });
    }
}

//==============================================================================
SelectedMidiEvents::SelectedMidiEvents (juce::Array<MidiClip*> clipsToUse)
    : clips (std::move (clipsToUse))
{
}

SelectedMidiEvents::~SelectedMidiEvents()
{
    notifyListenersOfDeletion();
}

juce::String SelectedMidiEvents::getSelectableDescription()
{
    return TRANS ("MIDI Events");
}

bool SelectedMidiEvents::anythingSelected() const noexcept
{
    return ! (selectedNotes.isEmpty() && selectedSysexEvents.isEmpty() && selectedControllerEvents.isEmpty());
}

bool SelectedMidiEvents::isCCLockOn() const
{
    return isCCLockEnabled != nullptr && isCCLockEnabled();
}

//==============================================================================
template <typename EventType>
juce::Array<EventType*>& SelectedMidiEvents::arrayFor() noexcept
{
    if constexpr (std::is_same_v<EventType, MidiNote>)
        return selectedNotes;
    else if constexpr (std::is_same_v<EventType, MidiSysexEvent>)
        return selectedSysexEvents;
    else
        return selectedControllerEvents;
}

template <typename EventType>
MidiClip* SelectedMidiEvents::findClip (const EventType* e) const
{
    if (e == nullptr)
        return nullptr;

    for (auto* c : clips)
        if (c != nullptr && eventsOfKind<EventType> (c->getSequence()).contains (const_cast<EventType*> (e)))
            return c;

    return nullptr;
}

MidiClip* SelectedMidiEvents::getClipForEvent (const MidiNote* n) const                { return findClip (n); }
MidiClip* SelectedMidiEvents::getClipForEvent (const MidiSysexEvent* e) const          { return findClip (e); }
MidiClip* SelectedMidiEvents::getClipForEvent (const MidiControllerEvent* e) const     { return findClip (e); }

void SelectedMidiEvents::setClips (juce::Array<MidiClip*> newClips)
{
    if (newClips == clips)
        return;

    clips = std::move (newClips);

    auto dropUnheld = [this] (auto& events)
    {
        for (int i = events.size(); --i >= 0;)
            if (findClip (events.getUnchecked (i)) == nullptr)
                events.remove (i);
    };

    dropUnheld (selectedNotes);
    dropUnheld (selectedSysexEvents);
    dropUnheld (selectedControllerEvents);
}

//==============================================================================
void SelectedMidiEvents::announce()
{
    changed();
    sendChangeMessage();
}

void SelectedMidiEvents::refreshManagers()
{
    for (auto* sm : SelectionManager::getAllSelectionManagers())
        if (sm->isSelected (this))
            sm->markSelectionChanged();
}

void SelectedMidiEvents::withdraw()
{
    SelectionManager::deselectInAllManagers (this);
}

void SelectedMidiEvents::selectionStatusChanged (bool isNowSelected)
{
    if (! anythingSelected())
        withdraw();

    if (! isNowSelected)
    {
        selectedNotes.clear();
        selectedSysexEvents.clear();
        selectedControllerEvents.clear();
        announce();
    }
}

template <typename EventType>
void SelectedMidiEvents::appendUnlessSelected (EventType* e)
{
    auto& events = arrayFor<EventType>();

    if (! containsSameState (events, *e))
        events.add (e);
}

//==============================================================================
void SelectedMidiEvents::addSelectedEvent (MidiNote* note, bool addToCurrent)
{
    if (! addToCurrent)
        selectedNotes.clear();

    if (note != nullptr)
    {
        if (findClip (note) == nullptr)
            return;

        appendUnlessSelected (note);
    }

    announce();

    if (! selectedNotes.isEmpty())
        refreshManagers();
    else
        withdraw();

    if (! selectedSysexEvents.isEmpty())
    {
        selectedSysexEvents.clear();
        refreshManagers();
    }

    if (! selectedControllerEvents.isEmpty())
    {
        selectedControllerEvents.clear();
        refreshManagers();
    }
}

template <typename EventType>
void SelectedMidiEvents::addOtherKind (EventType* e, bool addToCurrent)
{
    auto& events = arrayFor<EventType>();

    if (! addToCurrent)
        events.clear();

    if (e == nullptr)
    {
        if (events.isEmpty())
            withdraw();
    }
    else
    {
        if (findClip (e) == nullptr)
            return;

        appendUnlessSelected (e);
    }

    announce();

    auto emptyAndRefresh = [this] (auto& others)
    {
        if (! others.isEmpty())
        {
            others.clear();
            refreshManagers();
        }
    };

    emptyAndRefresh (selectedNotes);

    if constexpr (std::is_same_v<EventType, MidiSysexEvent>)
        emptyAndRefresh (selectedControllerEvents);
    else
        emptyAndRefresh (selectedSysexEvents);
}

void SelectedMidiEvents::addSelectedEvent (MidiSysexEvent* e, bool addToCurrent)        { addOtherKind (e, addToCurrent); }
void SelectedMidiEvents::addSelectedEvent (MidiControllerEvent* e, bool addToCurrent)   { addOtherKind (e, addToCurrent); }

template <typename EventType>
void SelectedMidiEvents::removeEvent (EventType* e)
{
    if (e != nullptr)
    {
        arrayFor<EventType>().removeAllInstancesOf (e);
        announce();
    }

    if (! anythingSelected())
        withdraw();
}

void SelectedMidiEvents::removeSelectedEvent (MidiNote* n)               { removeEvent (n); }
void SelectedMidiEvents::removeSelectedEvent (MidiSysexEvent* e)         { removeEvent (e); }
void SelectedMidiEvents::removeSelectedEvent (MidiControllerEvent* e)    { removeEvent (e); }

template <typename EventType>
void SelectedMidiEvents::setSelectedEvents (SelectionManager& sm, const juce::Array<EventType*>& events,
                                            bool addToSelection, bool allowMixedSelection)
{
    auto& selected = arrayFor<EventType>();

    if (! addToSelection)
        selected.clear();

    for (auto* e : events)
        if (e != nullptr && findClip (e) != nullptr)
            appendUnlessSelected (e);

    sm.markSelectionChanged();
    announce();

    if (! allowMixedSelection)
    {
        if constexpr (! std::is_same_v<EventType, MidiNote>)                selectedNotes.clear();
        if constexpr (! std::is_same_v<EventType, MidiSysexEvent>)          selectedSysexEvents.clear();
        if constexpr (! std::is_same_v<EventType, MidiControllerEvent>)     selectedControllerEvents.clear();
    }

    if (anythingSelected())
        sm.select (this, false);
    else
        withdraw();
}

void SelectedMidiEvents::setSelected (SelectionManager& sm, const juce::Array<MidiNote*>& events, bool add, bool mixed)
{
    setSelectedEvents (sm, events, add, mixed);
}

void SelectedMidiEvents::setSelected (SelectionManager& sm, const juce::Array<MidiSysexEvent*>& events, bool add, bool mixed)
{
    setSelectedEvents (sm, events, add, mixed);
}

void SelectedMidiEvents::setSelected (SelectionManager& sm, const juce::Array<MidiControllerEvent*>& events, bool add, bool mixed)
{
    setSelectedEvents (sm, events, add, mixed);
}

//==============================================================================
void SelectedMidiEvents::moveEvents (TimeDuration deltaStart, TimeDuration deltaLength, int deltaNote)
{
    if (clips.isEmpty() || clips.getFirst() == nullptr)
        return;

    auto* um = &clips.getFirst()->edit.getUndoManager();
    const auto notes = selectedNotes;
    const bool ccLock = isCCLockOn();

    std::optional<double> beatOffset;
    juce::Array<MidiClip*> touchedClips;
    TimeSpan span;

    for (auto* note : notes)
    {
        auto* c = findClip (note);

        if (c == nullptr)
            continue;

        setNoteNumber (*note, note->getNoteNumber() + deltaNote, um);

        if (ccLock)
        {
            touchedClips.addIfNotAlreadyThere (c);
            const auto plain = plainEditBeat (*c, note->getStartBeat());
            span.add (beatToTime (*c, plain));
            span.add (beatToTime (*c, plain + note->getLengthBeats()));
        }

        const auto looped = loopedEditBeat (*c, note->getStartBeat());
        const auto s = beatToTime (*c, looped);
        const auto e = beatToTime (*c, looped + note->getLengthBeats());

        const auto newStart = sequenceBeatAt (*c, s + deltaStart);
        const auto newEnd = sequenceBeatAt (*c, e + deltaStart + deltaLength);

        if (! beatOffset.has_value())
            beatOffset = newStart - note->getStartBeat();

        note->setStartAndLength (newStart, newEnd - newStart, um);
    }

    for (auto* sysex : juce::Array<MidiSysexEvent*> (selectedSysexEvents))
    {
        if (auto* c = findClip (sysex))
        {
            const auto t = beatToTime (*c, loopedEditBeat (*c, sysex->getBeatPosition()));
            sysex->setBeatPosition (std::max (0.0, sequenceBeatAt (*c, t + deltaStart)), um);
        }
    }

    if (ccLock && ! notes.isEmpty())
    {
        // Controller data under the notes moves with them; a selection of sysex
        // events alone has no note to carry data along.
        if (beatOffset.has_value())
            moveControllerData (touchedClips, nullptr, false, *beatOffset, span.start(), span.end());

        return;
    }

    const auto controllers = selectedControllerEvents;

    if (controllers.isEmpty())
        return;

    for (auto* k : controllers)
    {
        auto* c = findClip (k);

        if (c == nullptr)
            continue;

        touchedClips.addIfNotAlreadyThere (c);
        const auto t = beatToTime (*c, loopedEditBeat (*c, k->getBeatPosition()));
        span.add (t);

        if (! beatOffset.has_value())
            beatOffset = sequenceBeatAt (*c, t + deltaStart) - k->getBeatPosition();
    }

    if (beatOffset.has_value())
        moveControllerData (touchedClips, &controllers, false, *beatOffset,
                            span.start() - TimeDuration::fromSeconds (0.001),
                            span.end() + TimeDuration::fromSeconds (0.001));
}

void SelectedMidiEvents::moveControllerData (const juce::Array<MidiClip*>& clipsToChange,
                                             const juce::Array<MidiControllerEvent*>* events,
                                             bool copy, double deltaBeats,
                                             TimePosition startTime, TimePosition endTime)
{
    for (auto* c : clipsToChange)
    {
        if (c == nullptr)
            continue;

        auto& list = c->getSequence();
        auto listState = list.getState();
        auto* um = &c->edit.getUndoManager();
        auto& ts = tempoOf (*c);

        juce::Array<MidiControllerEvent*> moved;

        // The sorted view is copied: writing beats and adding copies may rebuild it.
        for (auto* k : juce::Array<MidiControllerEvent*> (list.getControllerEvents()))
        {
            const auto t = beatToTime (*c, loopedEditBeat (*c, k->getBeatPosition()));

            if (t < startTime || t >= endTime)
                continue;

            if (copy)
                listState.appendChild (k->getState().createCopy(), um);

            const auto newBeat = std::max (0.0, k->getBeatPosition() + deltaBeats);

            if (newBeat != k->getBeatPosition())
                k->setBeatPosition (newBeat, um);

            moved.add (k);
        }

        const auto d0 = ts.toTime (BeatPosition::fromBeats (ts.toBeats (startTime).inBeats() + deltaBeats));
        const auto d1 = ts.toTime (BeatPosition::fromBeats (ts.toBeats (endTime).inBeats() + deltaBeats));

        juce::Array<juce::ValueTree> toRemove;

        for (auto* k : juce::Array<MidiControllerEvent*> (list.getControllerEvents()))
        {
            if (events != nullptr && ! events->contains (k))
                continue;

            if (moved.contains (k))
                continue;

            const auto t = beatToTime (*c, loopedEditBeat (*c, k->getBeatPosition()));

            if (d0 <= t && t <= d1)
                toRemove.add (k->getState());
        }

        for (auto& v : toRemove)
        {
            const auto index = listState.indexOf (v);

            if (index >= 0)
                listState.removeChild (index, um);
        }
    }
}

void SelectedMidiEvents::nudge (TimecodeSnapType snapType, int leftRight, int upDown)
{
    if (clips.isEmpty() || clips.getFirst() == nullptr)
        return;

    auto& firstClip = *clips.getFirst();
    auto* um = &firstClip.edit.getUndoManager();

    if (upDown != 0)
        for (auto* note : juce::Array<MidiNote*> (selectedNotes))
            setNoteNumber (*note, note->getNoteNumber() + upDown, um);

    if (leftRight == 0 || selectedNotes.isEmpty() || selectedNotes.getFirst() == nullptr)
        return;

    auto& ts = tempoOf (firstClip);
    const bool right = leftRight > 0;

    const auto t = beatToTime (firstClip, plainEditBeat (firstClip, selectedNotes.getFirst()->getStartBeat()));
    const auto probe = t + TimeDuration::fromSeconds (right ? 0.01 : -0.01);

    TimeSigSetting* timeSig = nullptr;

    for (auto* sig : ts.getTimeSigs())
        if (sig->getStartTime() <= probe)
            timeSig = sig;

    if (timeSig == nullptr)
        timeSig = ts.getTimeSig (0);

    const bool triplets = timeSig != nullptr && timeSig->triplets.get();
    const auto snapped = snapType.roundTime (probe, ts, triplets, right ? 0.9999999999 : 0.0);
    const auto offset = ts.toBeats (snapped).inBeats() - ts.toBeats (t).inBeats();

    juce::Array<MidiClip*> touchedClips;
    TimeSpan span;

    for (auto* note : juce::Array<MidiNote*> (selectedNotes))
    {
        auto* c = findClip (note);

        if (c == nullptr)
            continue;

        touchedClips.addIfNotAlreadyThere (c);
        const auto plain = plainEditBeat (*c, note->getStartBeat());
        span.add (beatToTime (*c, plain));
        span.add (beatToTime (*c, plain + note->getLengthBeats()));

        note->setStartAndLength (note->getStartBeat() + offset, note->getLengthBeats(), um);
    }

    if (isCCLockOn())
        moveControllerData (touchedClips, nullptr, false, offset, span.start(), span.end());
}

void SelectedMidiEvents::setNoteVelocity (int velocity)
{
    if (clips.isEmpty() || clips.getFirst() == nullptr)
        return;

    auto* um = &clips.getFirst()->edit.getUndoManager();
    velocity = juce::jlimit (0, 127, velocity);

    for (auto* note : juce::Array<MidiNote*> (selectedNotes))
        if (note->getVelocity() != velocity)
            note->setVelocity (velocity, um);
}

void SelectedMidiEvents::setNoteColour (std::uint8_t colourIndex)
{
    if (clips.isEmpty() || clips.getFirst() == nullptr)
        return;

    auto* um = &clips.getFirst()->edit.getUndoManager();
    const int colour = std::min<int> (colourIndex, 127);

    for (auto* note : juce::Array<MidiNote*> (selectedNotes))
        if (note->getColour() != colour)
            note->state.setProperty (IDs::c, colour, um);
}

TimeRange SelectedMidiEvents::getSelectedRange() const
{
    if (selectedNotes.isEmpty() || clips.isEmpty())
        return {};

    TimeSpan span;

    for (auto* note : selectedNotes)
    {
        if (auto* c = findClip (note))
        {
            const auto looped = loopedEditBeat (*c, note->getStartBeat());
            span.add (beatToTime (*c, looped));
            span.add (beatToTime (*c, looped + note->getLengthBeats()));
        }
    }

    return { span.start(), span.end() };
}

} // namespace quorvalen::engine
