#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

class Engine;

/** The engine-wide MIDI-learn mode and its listeners (message thread). */
class MidiLearnState
{
public:
    enum class ChangeType { added = 0, removed = 1 };

    struct Listener
    {
        explicit Listener (MidiLearnState&);
        virtual ~Listener();

        virtual void midiLearnStatusChanged (bool isActive) = 0;
        virtual void midiLearnAssignmentChanged (ChangeType) {}

        MidiLearnState& ownerState;
    };

    explicit MidiLearnState (Engine& e) : engine (e) {}

    bool isActive() const noexcept   { return active; }

    /** Switches the mode and tells every listener the new value. */
    void setActive (bool);

    /** Tells every listener that an assignment was added or removed. */
    void assignmentChanged (ChangeType);

    Engine& engine;

private:
    friend struct Listener;
    juce::ListenerList<Listener> listeners;
    bool active = false;
};

} // namespace quorvalen::engine
