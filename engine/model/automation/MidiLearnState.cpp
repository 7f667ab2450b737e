#include "engine/model/automation/MidiLearnState.h"

namespace quorvalen::engine
{

MidiLearnState::Listener::Listener (MidiLearnState& s) : ownerState (s)
{
    ownerState.listeners.add (this);
}

MidiLearnState::Listener::~Listener()
{
    ownerState.listeners.remove (this);
}

void MidiLearnState::setActive (bool shouldBeActive)
{
    active = shouldBeActive;
    listeners.call ([shouldBeActive] (Listener& l) { l.midiLearnStatusChanged (shouldBeActive); });
}

void MidiLearnState::assignmentChanged (ChangeType type)
{
    listeners.call ([type] (Listener& l) { l.midiLearnAssignmentChanged (type); });
}

} // namespace quorvalen::engine
