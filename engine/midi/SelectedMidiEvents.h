#pragma once

#include "core/Range.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/selection/Selectable.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace quorvalen::engine
{

class MidiClip;
class MidiNote;
class MidiSysexEvent;
class MidiControllerEvent;
class SelectionManager;

//==============================================================================
/**
    A selection of MIDI events (notes, system-exclusive events and controller
    events) inside one or more MIDI clips, as a selectable object that MIDI editors
    put into their selection managers.

    An event may only be selected while the current sequence of one of the clips
    holds it; when an event object leaves its list the list takes it out of every
    selection first, so the arrays never hold dead events. Every change is
    announced to the selectable's listeners and as a change message, and the
    selection managers that hold this object are refreshed or made to drop it when
    the selection becomes empty.

    The editing operations act on the whole selection through the undo manager of
    the edit of the first clip; they start no transaction of their own.
    Message thread only.
*/
class SelectedMidiEvents : public Selectable,
                           public juce::ChangeBroadcaster
{
public:
    explicit SelectedMidiEvents (juce::Array<MidiClip*> clips);
    ~SelectedMidiEvents() override;

    juce::String getSelectableDescription() override;
    void selectionStatusChanged (bool isNowSelected) override;

    //==============================================================================
    /** When set and returning true, moving or nudging notes also moves the
        controller data that lies under them. */
    std::function<bool()> isCCLockEnabled;

    /** Replaces the clips and drops, without notification, every selected event
        that none of the new clips' current sequences holds. */
    void setClips (juce::Array<MidiClip*>);

    const juce::Array<MidiClip*>& getClips() const noexcept                         { return clips; }
    const juce::Array<MidiNote*>& getSelectedNotes() const noexcept                 { return selectedNotes; }
    const juce::Array<MidiSysexEvent*>& getSelectedSysexEvents() const noexcept     { return selectedSysexEvents; }
    const juce::Array<MidiControllerEvent*>& getSelectedControllerEvents() const noexcept { return selectedControllerEvents; }

    /** True when any event of any kind is selected. */
    bool anythingSelected() const noexcept;

    //==============================================================================
    /** The first clip whose current sequence holds the event, or null. */
    MidiClip* getClipForEvent (const MidiNote*) const;
    MidiClip* getClipForEvent (const MidiSysexEvent*) const;
    MidiClip* getClipForEvent (const MidiControllerEvent*) const;

    //==============================================================================
    /** Adds an event (or, with null, only clears when addToCurrent is false). Adding
        one kind of event empties the other two kinds. */
    void addSelectedEvent (MidiNote*, bool addToCurrent);
    void addSelectedEvent (MidiSysexEvent*, bool addToCurrent);
    void addSelectedEvent (MidiControllerEvent*, bool addToCurrent);

    /** Removes every occurrence of the event; an empty selection is withdrawn from
        every selection manager. */
    void removeSelectedEvent (MidiNote*);
    void removeSelectedEvent (MidiSysexEvent*);
    void removeSelectedEvent (MidiControllerEvent*);

    /** Selects a list of events of one kind and makes this object the manager's
        selection (or withdraws it when nothing ends up selected). Without
        allowMixedSelection the other two kinds are emptied. */
    void setSelected (SelectionManager&, const juce::Array<MidiNote*>&, bool addToSelection, bool allowMixedSelection);
    void setSelected (SelectionManager&, const juce::Array<MidiSysexEvent*>&, bool addToSelection, bool allowMixedSelection);
    void setSelected (SelectionManager&, const juce::Array<MidiControllerEvent*>&, bool addToSelection, bool allowMixedSelection);

    //==============================================================================
    /** Moves the selected events by a time (and the notes' ends by a further
        length), transposing the notes by deltaNote. Notes are written at their
        quantised positions plus the move. */
    void moveEvents (TimeDuration deltaStart, TimeDuration deltaLength, int deltaNote);

    /** Moves the selected notes one snap step left (leftRight < 0) or right (> 0) and
        transposes them by upDown semitones. */
    void nudge (TimecodeSnapType, int leftRight, int upDown);

    void setNoteVelocity (int velocity);
    void setNoteColour (std::uint8_t colourIndex);

    /** The edit-time range covered by the selected notes, or an empty range at 0. */
    TimeRange getSelectedRange() const;

    /** Moves (or, with copy, copies) every controller event of each clip whose
        quantised time lies in [startTime, endTime) by deltaBeats, then removes the
        controller events that were not moved and lie at the destination (only those
        among `events` when a list is given). */
    static void moveControllerData (const juce::Array<MidiClip*>& clips,
                                    const juce::Array<MidiControllerEvent*>* events,
                                    bool copy, double deltaBeats,
                                    TimePosition startTime, TimePosition endTime);

private:
    juce::Array<MidiClip*> clips;
    juce::Array<MidiNote*> selectedNotes;
    juce::Array<MidiSysexEvent*> selectedSysexEvents;
    juce::Array<MidiControllerEvent*> selectedControllerEvents;

    void announce();
    void refreshManagers();
    void withdraw();

    template <typename EventType>
    juce::Array<EventType*>& arrayFor() noexcept;

    template <typename EventType>
    MidiClip* findClip (const EventType*) const;

    template <typename EventType>
    void appendUnlessSelected (EventType*);

    template <typename EventType>
    void addOtherKind (EventType*, bool addToCurrent);

    template <typename EventType>
    void removeEvent (EventType*);

    template <typename EventType>
    void setSelectedEvents (SelectionManager&, const juce::Array<EventType*>&, bool addToSelection, bool allowMixedSelection);

    bool isCCLockOn() const;

    JUCE_DECLARE_NON_COPYABLE (SelectedMidiEvents)
};

} // namespace quorvalen::engine
