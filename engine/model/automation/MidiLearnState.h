#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvalen::engine
{

class Engine;
class Track;

/** The engine-wide MIDI-learn mode and its listeners (message thread). */
class MidiLearnState
{
public:
    /** What a learn step did; the numbers are sent to listeners as they are. */
    enum class ChangeType { assignmentMade = 0, assignmentRemoved = 1 };

    struct Listener
    {
        explicit Listener (MidiLearnState&);
        virtual ~Listener();

        virtual void learnModeChanged (bool isActive) = 0;
        virtual void learnAssignmentChanged (ChangeType) {}

        MidiLearnState& ownerState;
    };

    /** Tells every listener of an assignment change when it goes out of scope, also
        when the scope is left by an exception. */
    struct AssignmentNotifier
    {
        AssignmentNotifier (MidiLearnState& s, ChangeType t) : state (s), type (t) {}
        ~AssignmentNotifier()   { state.assignmentChanged (type); }

        MidiLearnState& state;
        const ChangeType type;

        JUCE_DECLARE_NON_COPYABLE (AssignmentNotifier)
    };

    explicit MidiLearnState (Engine& e) : engine (e) {}

    bool isActive() const noexcept   { return active; }

    /** Stores the mode (also when unchanged), tells every listener and refreshes the
        property panels of every selection manager. */
    void setActive (bool);

    /** Tells every listener that an assignment was made or removed. */
    void assignmentChanged (ChangeType);

    Engine& engine;

private:
    friend struct Listener;
    juce::ListenerList<Listener> listeners;
    bool active = false;
};

//==============================================================================
/**
    A user-interface control that can be tied to a control-surface function by MIDI
    learn (a mute button, a transport button ...). It lists the functions it stands
    for; in learn mode a click shows them as a menu, and the chosen function is
    handed to the current edit so that the next MIDI message a user-mappable
    surface receives is learnt for it.
*/
class MidiAssignable
{
public:
    struct Assignment
    {
        juce::String name;
        int id = 0;
    };

    /** Functions that stand for a numbered group of controls and get a sub-menu. */
    static constexpr int parameterFunctionId = 1600, selectClipInTrackFunctionId = 1900, selectPluginInTrackFunctionId = 2000;

    explicit MidiAssignable (Engine& e) : engine (e) {}
    virtual ~MidiAssignable() = default;

    virtual bool isAssignable() = 0;
    virtual juce::String getDescription() = 0;
    virtual Track* getTrack()   { return nullptr; }

    /** Appends the assignment unless one with the same id is there already. */
    void addAssignment (const Assignment&);
    const juce::Array<Assignment>& getAssignments() const noexcept  { return assignments; }

    /** The fader of the first controller usable for MIDI learn that shows the
        control's track, counted from the controller's first channel; -1 when there
        is no track, no such controller or the track is on none of its faders. */
    int getFaderIndex();

    /** Fills the menu with one item per assignment (a numbered sub-menu for the
        parameter and track-selection groups). */
    void buildMenu (juce::PopupMenu&);

    /** Hands the chosen function to the current edit while learn mode is on. */
    void handleMenuResult (int result);

    Engine& engine;

private:
    juce::Array<Assignment> assignments;

    JUCE_DECLARE_NON_COPYABLE (MidiAssignable)
};

} // namespace quorvalen::engine
