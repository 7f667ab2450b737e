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

    /** Chooses an action instead of a parameter, forgetting the remembered parameter. */
    void setPendingAction (int actionID);
    int getPendingAction() const;

    Edit& edit;

private:
    int pendingAction = -1;
    bool enabled = true;
    bool rememberWithoutLearn = false;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> rememberedParameter;
    mutable std::mutex parameterMutex;
    std::shared_mutex listenerLock;
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ParameterChangeHandler)
};

} // namespace quorvalen::engine
