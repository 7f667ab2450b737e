#pragma once

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/AutomationMode.h"
#include "engine/model/automation/AutomationTransportState.h"
#include "engine/utilities/LambdaTimer.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <optional>

namespace quorvalen::engine
{

class Edit;
class Engine;

/** The "glideLength" engine setting in seconds: how far past the play position a
    recorded value is held, and how long the glide back after a punch-out lasts. An
    unset value reads as 0. */
double readGlideLengthSetting (Engine&);
void writeGlideLengthSetting (Engine&, double seconds);

//==============================================================================
/** The operations of an edit's automation recorder. */
class AutomationRecordManagerBase
{
public:
    virtual ~AutomationRecordManagerBase() = default;

    virtual bool isReadingAutomation() = 0;
    virtual void setReadingAutomation (bool) = 0;
    virtual bool isWritingAutomation() = 0;
    virtual void setWritingAutomation (bool) = 0;

    /** True while any parameter records. */
    virtual bool isRecordingAutomation() = 0;
    virtual bool isParameterRecording (AutomatableParameter&) = 0;

    /** Ends every recording, writing what was recorded. */
    virtual void punchOut (bool toEnd) = 0;

    /** Begins recording a parameter; endsAfterIdle is 1 when a value change without
        a gesture started it (such a take ends 2 s after its last change on a touch
        or write track), 0 when a gesture did. */
    virtual void startRecording (AutomatableParameter&, int endsAfterIdle, float valueBeforeRecording) = 0;

    /** Queues a (time in seconds, value) pair of a recorded parameter; any thread. */
    virtual void recordValueChange (AutomatableParameter&, double time, float value) = 0;

    /** Drops a parameter's take without writing it (the parameter is going away). */
    virtual void forgetParameter (AutomatableParameter&) = 0;
};

namespace v2
{

//==============================================================================
/**
    Writes the movements of parameters into their curves while the transport plays.

    Each recorded parameter has one AutomationParamData that collects its (time,
    value) pairs. Every 10 ms the pending pairs are written: the curve is replaced
    from the last written point up to the play position plus the glide time, and a
    held point at that end moves forward with each pass. When the play position has
    jumped back (a loop), the take is closed at the loop end with a step back to the
    curve's former value and carries on from the loop start. A punch-out ends the
    take with a glide back to the curve and thins the rewritten ranges.

    Recording begins and ends by the owning track's automation mode: touch until the
    gesture ends (or 2 s after the last change when no gesture started it), latch
    until a punch-out or a stop, write as touch and then the track turns to latch.
    Curve edits use the edit's undo manager and run on the message thread.
*/
class AutomationRecordManager : public AutomationRecordManagerBase,
                                private juce::ChangeListener
{
public:
    AutomationRecordManager (Edit&, AutomationTransportState&);
    ~AutomationRecordManager() override;

    bool isReadingAutomation() override;
    void setReadingAutomation (bool) override;
    bool isWritingAutomation() override;
    void setWritingAutomation (bool) override;
    bool isRecordingAutomation() override;
    bool isParameterRecording (AutomatableParameter&) override;
    void punchOut (bool toEnd) override;
    void startRecording (AutomatableParameter&, int endsAfterIdle, float valueBeforeRecording) override;
    void recordValueChange (AutomatableParameter&, double time, float value) override;
    void forgetParameter (AutomatableParameter&) override;

    /** Writes the pending points of every take (the 10 ms timer's work). */
    void flush();

    bool isFlushTimerRunning() const noexcept       { return flushTimer.isTimerRunning(); }

    struct Point
    {
        double time = 0.0;
        float value = 0.0f;
    };

    /** The record of one parameter being recorded. */
    struct AutomationParamData : public AutomatableParameter::Listener,
                                 private juce::Timer
    {
        AutomationParamData (AutomationRecordManager&, AutomatableParameter&, AutomationMode,
                             float preRecordValue, int endsAfterIdle, double glideTime);
        ~AutomationParamData() override;

        void restartIdleTimer()         { startTimer (idleTimeoutMs); }

        AutomationRecordManager& manager;
        AutomatableParameter& parameter;
        const AutomationMode mode;
        juce::Array<Point> pendingPoints;
        const float preRecordValue;
        const int endsAfterIdle;
        std::optional<Point> lastPoint;
        std::optional<float> loopEndValue;
        const double glideTime;
        juce::SparseSet<double> changedRanges;
        AutomationTransportState::ReallocationBlock reallocationBlock;

        static constexpr int idleTimeoutMs = 2000;

    private:
        void curveHasChanged (AutomatableParameter&) override {}
        void parameterChangeGestureEnd (AutomatableParameter&) override;
        void timerCallback() override;

        JUCE_DECLARE_NON_COPYABLE (AutomationParamData)
    };

private:
    Edit& edit;
    AutomationTransportState& transport;
    juce::CriticalSection recordLock;
    juce::OwnedArray<AutomationParamData> recordedParams;
    bool wasActive = false;
    LambdaTimer flushTimer;
    const bool listensToTransport;

    void flushParameter (AutomationParamData&, double now, TimeRange loop);
    void punchOutParameter (AutomatableParameter&, bool toEnd);
    void parameterReleased (AutomatableParameter&);
    void switchTrackToLatch (AutomatableParameter&);
    void writePoints (AutomatableParameter&, const juce::Array<Point>&, double start, double end);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE (AutomationRecordManager)
};

} // namespace v2

//==============================================================================
/**
    An edit's automation recorder: the edit-wide read and write switches, and the
    recorder itself (a v2::AutomationRecordManager) reached through it. Parameters
    of the edit find it with findFor. The transport state it reads is its own until
    the edit's transport provides one.
*/
class AutomationRecordManager
{
public:
    explicit AutomationRecordManager (Edit&);
    ~AutomationRecordManager();

    /** The live recorder of an edit, or null when the edit has none. */
    static AutomationRecordManager* findFor (const Edit&);

    bool isReadingAutomation()                          { return impl->isReadingAutomation(); }
    bool isWritingAutomation()                          { return impl->isWritingAutomation(); }

    /** Changing a switch tells the listeners; setting the value it has tells nobody. */
    void setReadingAutomation (bool);

    /** Ends every take first, then sets the switch as setReadingAutomation does. */
    void setWritingAutomation (bool);

    bool isRecordingAutomation()                        { return impl->isRecordingAutomation(); }
    bool isParameterRecording (AutomatableParameter& p) { return impl->isParameterRecording (p); }
    void punchOut (bool toEnd)                          { impl->punchOut (toEnd); }
    void startRecording (AutomatableParameter& p, int endsAfterIdle, float valueBefore) { impl->startRecording (p, endsAfterIdle, valueBefore); }
    void recordValueChange (AutomatableParameter& p, double time, float value)         { impl->recordValueChange (p, time, value); }
    void forgetParameter (AutomatableParameter& p)      { impl->forgetParameter (p); }

    AutomationTransportState& getTransportState() noexcept  { return transportState; }
    AutomationRecordManagerBase& getImplementation() noexcept { return *impl; }

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void automationModeChanged() = 0;
    };

    void addListener (Listener* l)                      { listeners.add (l); }
    void removeListener (Listener* l)                   { listeners.remove (l); }

    Edit& edit;

private:
    AutomationTransportState transportState;
    std::unique_ptr<AutomationRecordManagerBase> impl;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (AutomationRecordManager)
};

} // namespace quorvalen::engine
