#pragma once

#include "core/Time.h"
#include "core/Range.h"
#include "core/VariantConverters.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvalen::engine
{

class Edit;
class Engine;
class EditPlaybackContext;
class InputDeviceInstance;
class ScopedScreenSaverDisabler;

/** Where playback (or a recording) started: a reference sample of the device
    timeline and the edit time that was playing at it. */
struct SyncPoint
{
    juce::int64 referenceSamplePosition = 0;
    TimePosition time;
};

//==============================================================================
/**
    The transport of one edit: play, stop, record, loop, locate and scrub.

    Requests only write flags into a transient state tree; the state's listener
    turns each change into a transition synchronously, inside the write. The
    transport owns the edit's playback context, made on demand. Message thread.
*/
class TransportControl : public juce::ChangeBroadcaster,
                         private juce::Timer
{
public:
    TransportControl (Edit&, const juce::ValueTree& transportState);
    ~TransportControl() override;

    Engine& engine;
    Edit& edit;
    juce::ValueTree state;

    // Persistent properties of the edit's TRANSPORT element (no undo).
    juce::CachedValue<TimePosition> startPosition, position, loopPoint1, loopPoint2;
    juce::CachedValue<TimeDuration> scrubInterval;
    juce::CachedValue<bool> snapToTimecode, looping;

    //==============================================================================
    /** Those who follow the transport; every operation has an empty default. */
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void playbackContextChanged() {}
        virtual void autoSaveNow() {}
        virtual void setAllLevelMetersActive (bool) {}
        virtual void setVideoPosition (TimePosition, bool /*forceJump*/) {}
        virtual void startVideo() {}
        virtual void stopVideo() {}
        virtual void recordingStarted (SyncPoint, std::optional<TimeRange> /*punchRange*/) {}
        virtual void recordingStopped (SyncPoint, bool /*discardRecordings*/) {}
        virtual void recordingAboutToStart (InputDeviceInstance&, EditItemID) {}
        virtual void recordingAboutToStop (InputDeviceInstance&, EditItemID) {}
        virtual void recordingFinished (InputDeviceInstance&, EditItemID) {}
    };

    void addListener (Listener* l)          { listeners.add (l); }
    void removeListener (Listener* l)       { listeners.remove (l); }

    //==============================================================================
    bool isPlaying() const;
    bool isRecording() const;
    bool isSafeRecording() const;
    bool isStopping() const noexcept        { return stopping; }
    bool isUserDragging() const;

    void play (bool justSendMMCIfEnabled);
    void record (bool justSendMMCIfEnabled, bool allowRecordingIfNoInputsArmed = false);
    void stop (bool discardRecordings, bool clearDevices, bool canSendMMCStop = true);

    /** Stops every edit's transport of the engine, in the order of its open edits. */
    static void stopAllTransports (Engine&, bool discardRecordings, bool clearDevices);

    /** Every live transport of the process. */
    static juce::Array<TransportControl*> getAllTransports();

    //==============================================================================
    TimePosition getPosition() const        { return position.get(); }
    TimeRange getLoopRange() const;

    /** Relocates: the play head follows and the timer leaves the position alone for 200 ms. */
    void setPosition (TimePosition);

    /** Posts a relocation that the audio thread applies when playback reaches `when`. */
    void jumpToPositionAt (TimePosition newPosition, TimePosition when);

    void setUserDragging (bool);

    /** Moves the position by steps times the scrub interval (snapped when asked), never below 0. */
    void scrub (double steps);

    void setLoopPoint1 (TimePosition);
    void setLoopPoint2 (TimePosition);
    void setLoopIn (TimePosition);
    void setLoopOut (TimePosition);
    void setLoopRange (TimeRange);

    /** The latest a loop point may lie: the edit's length plus 36 hours. */
    TimePosition getMaximumLoopPoint() const;

    void setRewindButtonDown (bool);
    void setFastForwardButtonDown (bool);
    void nudgeLeft();
    void nudgeRight();

    /** Plays the range once without looping, then stops (does nothing while playing). */
    void playSectionAndReset (TimeRange);
    bool isPlayingSection() const noexcept  { return sectionPlayer != nullptr; }

    static void setPlayHeadLoopRange (EditPlaybackContext&, bool looping, TimePosition start, TimePosition end);
    static void setPlayHeadRollInStart (EditPlaybackContext&, TimePosition start);

    /** The grid used by scrubbing and held buttons; set by the user interface. */
    TimecodeSnapType snapType;

    //==============================================================================
    EditPlaybackContext* getCurrentPlaybackContext() const noexcept { return playbackContext.get(); }

    void ensureContextAllocated (bool alwaysReallocate = false);
    void freePlaybackContext();
    void clearPlayingFlags();
    void triggerClearDevicesOnStop();

    /** Asked by the edit when it changed: rebuilds the graph now, or once the
        reallocation blocks are gone. */
    void editHasChanged();
    bool isRebuildPending() const noexcept  { return rebuildPending; }

    /** While one exists the playback graph is not rebuilt; the rebuild follows. */
    class ReallocationBlock
    {
    public:
        explicit ReallocationBlock (TransportControl&);
        ~ReallocationBlock();

    private:
        TransportControl& transport;
        JUCE_DECLARE_NON_COPYABLE (ReallocationBlock)
    };

    bool isAllocationBlocked() const;

    //==============================================================================
    /** The machine-control messages: 01 stop, 02 play, 04 fast forward, 05 rewind. */
    enum class MMCCommand { stop = 1, play = 2, fastForward = 4, rewind = 5 };

    static juce::MidiMessage createMMCMessage (MMCCommand);

    /** The 13-byte locate message for a time at a frame rate. */
    static juce::MidiMessage createMMCLocateMessage (double seconds, int framesPerSecond);

    /** Frames per second of a timecode format: 30, 25, else 24. */
    static int getMMCFrameRate (TimecodeType);

    /** Where machine-control messages go: the MIDI output layer installs a sender
        for the last enabled output set to send them; it answers false when there
        is none. Without one, nothing is sent. */
    std::function<bool (const juce::MidiMessage&)> mmcSender;

    /** Sends a message through mmcSender; false when it went nowhere. */
    bool sendMMC (const juce::MidiMessage&);

    //==============================================================================
    /** The transient state: flags in a tree of its own that is never saved. */
    class TransportState : private juce::ValueTree::Listener
    {
    public:
        TransportState (TransportControl&, juce::ValueTree transportTree);
        ~TransportState() override;

        void play (bool justSendMMCIfEnabled);
        void record (bool justSendMMCIfEnabled, bool allowRecordingIfNoInputsArmed);
        void stop (bool discardRecordings, bool clearDevices, bool canSendMMCStop);
        void setVideoPosition (bool forceJump, TimePosition);

        juce::ValueTree transientState;

        juce::CachedValue<bool> playing, recording, safeRecording, discardRecordings, clearDevices,
                                justSendMMCIfEnabled, canSendMMCStop, allowRecordingIfNoInputsArmed,
                                clearDevicesOnStop, userDragging, forceVideoJump, rewindButtonDown,
                                fastForwardButtonDown, updatingFromPlayHead;
        juce::CachedValue<juce::int64> lastUserDragTime;
        juce::CachedValue<TimePosition> startTime, endTime, videoPosition;
        juce::CachedValue<int> reallocationInhibitors, playbackContextAllocation, nudgeLeftCount, nudgeRightCount;

    private:
        juce::ValueTree transportState;
        TransportControl& transport;
        bool insideRecordHandler = false;

        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
        void playingChanged();
        void recordingChanged();
        void startedOrStopped();
    };

    TransportState& getTransportState() noexcept    { return *transportState; }

    //==============================================================================
    /** Turns a held rewind or fast-forward button, or a nudge, into movement. */
    class ButtonRepeater : private juce::Timer
    {
    public:
        ButtonRepeater (TransportControl&, bool isRewind);
        ~ButtonRepeater() override;

        void setDown (bool);
        void nudge();
        bool isDown() const noexcept        { return down; }
        double getSpeed() const noexcept    { return speed; }

        /** One step of movement (the timer's body). */
        void tick();

        /** Milliseconds of the wall clock; replaceable so that tests can step time. */
        std::function<juce::int64()> clock = [] { return juce::Time::currentTimeMillis(); };

        /** Repeater buttons held down over all transports. */
        static int getNumHeldButtons() noexcept;

    private:
        TransportControl& transport;
        double speed = 1.0;
        const bool isRewind;
        bool down = false, firstTick = false;
        juce::int64 pressTime = 0, lastTickTime = 0;

        void press();
        void release();
        void timerCallback() override   { tick(); }
    };

    ButtonRepeater& getRewindRepeater() noexcept        { return *rewindRepeater; }
    ButtonRepeater& getFastForwardRepeater() noexcept   { return *fastForwardRepeater; }

    /** One tick of the 20 ms timer (follows the play head, refreshes the loop range). */
    void timerTick()                        { timerCallback(); }

    /** Milliseconds of the counter that the 200 ms locate guard compares with. */
    static juce::int64 getMillisecondCounter();

private:
    class SectionPlayer;
    class FileFlushTimer;

    std::unique_ptr<TransportState> transportState;
    std::unique_ptr<EditPlaybackContext> playbackContext;
    juce::ListenerList<Listener> listeners;
    bool rebuildPending = false;
    int loopRefreshCountdown = 10;
    bool stopping = false;
    std::unique_ptr<ScopedScreenSaverDisabler> screenSaverBlocker;

    struct PlayingHold;
    std::unique_ptr<PlayingHold> playingHold;
    std::unique_ptr<SectionPlayer> sectionPlayer;
    bool lastPlaying = false, lastRecording = false;
    std::unique_ptr<FileFlushTimer> fileFlushTimer;
    std::unique_ptr<ButtonRepeater> rewindRepeater, fastForwardRepeater;

    void timerCallback() override;

    // Transitions run by the state's listener.
    void performPlay();
    void performStop();
    void performPositionChange();
    void loopingChanged();
    void snapChanged();
    std::optional<std::pair<SyncPoint, std::optional<TimeRange>>> performRecord();
    void performStopRecording();
    void rewindButtonChanged();
    void fastForwardButtonChanged();
    void announcePlayHeadState();

    double getPlayHeadSeconds() const;
    double getContextSampleRate() const;
    TimePosition clampRelocation (TimePosition) const;

    JUCE_DECLARE_NON_COPYABLE (TransportControl)
};

} // namespace quorvalen::engine
