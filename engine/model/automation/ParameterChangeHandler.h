#pragma once

#include <juce_events/juce_events.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace quorvalen::engine
{

class Edit;
class AutomatableParameter;

/**
    The edit's record of the parameter that the user touched last, for MIDI learn.
    Its listeners hear every parameter change, by hand or from automation; the
    latter arrive on the audio thread, so they are called under a shared lock.
*/
class ParameterChangeHandler : public juce::ChangeBroadcaster
{
public:
    explicit ParameterChangeHandler (Edit&);
    ~ParameterChangeHandler() override;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void parameterChanged (AutomatableParameter&, bool fromAutomation) = 0;
    };

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Tells the listeners; a change by hand is also remembered while MIDI learn is
        on (or remembering without it is allowed), with one change message. */
    void parameterChanged (AutomatableParameter&, bool fromAutomation);

    /** Calls only the listeners (the path that following automation takes). */
    void callListeners (AutomatableParameter&, bool fromAutomation);

    bool isEnabled() const noexcept                         { return enabled; }
    void setEnabled (bool shouldBeEnabled) noexcept         { enabled = shouldBeEnabled; }

    bool isRememberingWithoutLearn() const noexcept         { return rememberWithoutLearn; }
    void setRememberWithoutLearn (bool b) noexcept          { rememberWithoutLearn = b; }

    /** The parameter last touched by hand, or null. */
    juce::ReferenceCountedObjectPtr<AutomatableParameter> getPendingParam() const;

    /** Forgets the remembered parameter when it is this one. */
    void forgetParameter (AutomatableParameter&);

    /** Takes the remembered parameter, leaving none. */
    juce::ReferenceCountedObjectPtr<AutomatableParameter> takePendingParam();

    /** Chooses a control-surface function instead of a parameter (from a MIDI-learn
        menu): forgets the remembered parameter and sends a change message. */
    void setPendingFunctionId (int functionId);

    /** The chosen function, or -1. Consuming it clears it and sends a change message. */
    int getPendingFunctionId (bool consume);

    Edit& edit;

private:
    int pendingFunctionId = -1;
    bool enabled = true;
    bool rememberWithoutLearn = false;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> rememberedParameter;
    mutable std::mutex parameterMutex;
    std::shared_mutex listenerLock;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ParameterChangeHandler)
};

} // namespace quorvalen::engine
