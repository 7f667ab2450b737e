#pragma once

#include "engine/playback/devices/OutputDevice.h"
#include "graph/utilities/MidiMessageArray.h"
#include "core/EditTime.h"
#include "core/Tempo.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <atomic>
#include <mutex>

namespace quorvalen::engine
{

class Edit;
class EditPlaybackContext;
class MidiOutputDeviceInstance;

//==============================================================================
/** A hardware MIDI output port. Besides passing on the MIDI of the tracks routed to
    it, it can send MIDI timecode and MIDI clock, delays the tracks' MIDI by its
    pre-delay and names notes and programs for the MIDI editors. Its settings are
    kept in the "midiout" settings under its name. */
class MidiOutputDevice : public OutputDevice
{
public:
    static constexpr const char* typeName = "MIDI Output";

    /** For the system port with this name and identifier; the identifier makes the
        device's ID, so a renamed port keeps it. */
    MidiOutputDevice (Engine&, juce::MidiDeviceInfo);
    ~MidiOutputDevice() override;

    bool isMidi() const override        { return true; }

    /** Stores the flag and asks the device manager for an immediate MIDI rescan, which
        opens or closes the port. */
    void setEnabled (bool) override;

    /** Opens the port of an enabled device that has none open; an empty result means
        success, otherwise the error text. A device without a port identifier has
        nothing to open. */
    juce::String openDevice() override;

    /** Saves the settings and closes the port. */
    void closeDevice() override;

    /** Sends one message to the open port at once; nothing when the port is closed. */
    virtual void sendMessageNowInternal (const juce::MidiMessage&);

    bool isPortOpen() const noexcept                { return outputPort != nullptr; }
    const juce::MidiDeviceInfo& getDeviceInfo() const noexcept   { return deviceInfo; }

    //==============================================================================
    int getPreDelayMs() const noexcept              { return preDelay.load(); }
    void setPreDelayMs (int);

    bool isSendingTimecode() const noexcept         { return sendTimecode.load(); }
    void setSendingTimecode (bool);
    bool isSendingClock() const noexcept            { return sendMidiClock.load(); }
    void setSendingClock (bool);

    /** Set by the control-surface layer while a surface on this port needs clock:
        clock is then sent as if sending clock were switched on. */
    void setClockRequestedByController (bool b) noexcept    { clockRequestedByController = b; }
    bool isClockRequestedByController() const noexcept      { return clockRequestedByController.load(); }

    /** Whether this port is the MIDI machine control destination of an edit; not stored. */
    bool isSendingMMC() const noexcept                      { return sendingMidiMachineControl.load(); }
    void setSendingMMC (bool b) noexcept                    { sendingMidiMachineControl = b; }

    const juce::String& getProgramNameSet() const noexcept  { return programNames; }
    void setProgramNameSet (const juce::String&);

    /** The note's name for the MIDI editors: the General MIDI percussion name on
        channel 10 (empty outside notes 35 to 81), else the note name with octave. */
    juce::String getNameForMidiNoteNumber (int note, int midiChannel, bool useSharps) const;

    /** Whether silencing an output ends with "reset all controllers" on each used
        channel; one flag for all MIDI outputs, kept in a setting. */
    static bool isSendingControllerOffMessages() noexcept;
    void setSendControllerOffMessages (bool);

    void saveSettings();

    //==============================================================================
    /** Notes left sounding and channels used, kept by the send path so that held
        notes can be silenced. */
    juce::BigInteger soundingNotes, usedChannels;
    int sustainValue = 0;
    std::recursive_mutex noteLock;

private:
    const juce::MidiDeviceInfo deviceInfo;
    std::atomic<int> preDelay { 0 };
    std::atomic<bool> sendTimecode { false }, sendMidiClock { false };
    std::atomic<bool> sendingMidiMachineControl { false }, clockRequestedByController { false };
    juce::String programNames;
    std::unique_ptr<juce::MidiOutput> outputPort;

    JUCE_DECLARE_NON_COPYABLE (MidiOutputDevice)
};

//==============================================================================
/** The MIDI timecode state of one MIDI output instance. */
struct MidiTimecodeGenerator
{
    bool lastPlaying = false, lastDragging = false;
    double lastTime = 0.0;
    double offset = 0.0;
    double quarterFrameInterval = 0.1;
    juce::uint32 lastFullFrameMs = 0;
    int fps = 24, rateCode = 0;
    int hours = 0, minutes = 0, seconds = 0, frames = 0;

    /** Sets the frame rate (24, 25 or 30; anything else counts as 24), its rate code,
        the offset and the quarter-frame interval, and forgets the last block. */
    void prepare (int framesPerSecond, double offsetSeconds) noexcept;

    /** Computes the timecode fields for an edit time (hours are not wrapped). */
    void setTime (double editTime) noexcept;

    juce::MidiMessage createFullFrame() const;
    juce::MidiMessage createQuarterFrame (int type) const;
};

/** The MIDI clock state of one MIDI output instance. The tempo cursor is replaced
    by the message thread before playback; the audio thread uses it only while it
    holds the lock, and skips the clock for a block rather than wait for it. */
struct MidiClockGenerator
{
    /** A copy of an edit's tempo map that converts edit times to quarter notes,
        walking from the section it used last. */
    struct TempoCursor
    {
        explicit TempoCursor (const core::tempo::Sequence& s) : sequence (s) {}

        double getQuarterNotesAt (double time) noexcept;

        core::tempo::Sequence sequence;
        std::size_t index = 0;
    };

    bool running = false, positionPending = true;
    std::mutex lock;
    std::unique_ptr<TempoCursor> tempoCursor;
    double lastBlockStart = -100000.0;
    double lastEndPosition = 0.0;

    void prepare (std::unique_ptr<TempoCursor>);
};

//==============================================================================
/** What an output instance needs to know of the block its MIDI belongs to. */
struct MidiOutputBlockInfo
{
    TimeRange editTime;                  // the block's edit times [start, end), as the play head maps it
    bool isPlaying = false;              // the play head's speed is not zero
    bool isDragging = false;             // the user is dragging the play head
    bool isRecording = false;            // the transport is recording
    double transportPosition = 0.0;      // the transport's position, in seconds
};

/** A MIDI output's part in one playback context: its generator states and the
    messages waiting to be sent, each stamped with the edit time at which it is due. */
class MidiOutputDeviceInstance : public OutputDeviceInstance
{
public:
    MidiOutputDeviceInstance (MidiOutputDevice&, EditPlaybackContext*, Edit&);
    ~MidiOutputDeviceInstance() override;

    /** Offered the block's pending MIDI by the note dispatcher; false means "queue them". */
    virtual bool sendMessages (graph::MidiMessageArray&, double /*editTime*/)   { return false; }

    /** Readies timecode and clock from the edit's timecode format, offset and tempo
        map and marks the instance prepared. Message thread, with the graph stopped;
        the context calls it for instances whose port is open. */
    void prepareSyncGenerators (double outputSampleRate);

    /** Adds this block's timecode and clock and the tracks' MIDI (delayed by the
        device's pre-delay) to the pending messages. Audio thread. */
    void addMessages (const graph::MidiMessageArray& routedMidi, const MidiOutputBlockInfo&);

    /** As addMessages, with the millisecond counter value to use for the full-frame
        rate limit while dragging. */
    void addMessages (const graph::MidiMessageArray& routedMidi, const MidiOutputBlockInfo&, juce::uint32 millisecondCounter);

    MidiOutputDevice& device;
    EditPlaybackContext* context;
    Edit& edit;

    MidiTimecodeGenerator timecode;
    MidiClockGenerator clock;
    double sampleRate = 0.0;
    bool isPrepared = false;
    std::atomic<bool> syncActive { false };
    graph::MidiMessageArray pendingMidi;

private:
    void addTimecode (const MidiOutputBlockInfo&, juce::uint32 nowMs);
    void addClock (const MidiOutputBlockInfo&);
    void add (const juce::MidiMessage&, double editTime);
    void sortPendingByTime() noexcept;
};

} // namespace quorvalen::engine
