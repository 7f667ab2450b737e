#pragma once

#include "core/Range.h"
#include "core/EditTime.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/playback/LevelMeasurer.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/ValueTreeObjectList.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <tl/expected.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

class Engine;
class Edit;
class EditPlaybackContext;
class Track;
class AudioTrack;
class Clip;
class ClipSlot;
class InputDeviceInstance;

//==============================================================================
/**
    A source of live input: an audio input channel (pair) of the audio device, a
    MIDI input port, a virtual MIDI input, or a track's own audio or MIDI used as
    the input of other tracks.

    The device manager owns the devices. Each playback context asks every device
    for one InputDeviceInstance (createInstance), which carries what is specific
    to that edit. This base holds identity, the user alias, the enabled flag and
    the monitoring mode.
*/
class InputDevice : public Selectable
{
public:
    enum DeviceType
    {
        waveInput = 0,
        trackWaveInput = 1,
        physicalMidiInput = 2,
        virtualMidiInput = 3,
        trackMidiInput = 4
    };

    enum class MonitorMode : std::int32_t
    {
        off = 0,
        automatic = 1,
        on = 2
    };

    /** "off", "automatic" or "on": the form the kinds store under "monitorMode". */
    static juce::String monitorModeToString (MonitorMode);

    InputDevice (Engine&, juce::String type, juce::String name, juce::String deviceID);
    ~InputDevice() override;

    //==============================================================================
    /** The name, a blank and the kind label in parentheses. */
    juce::String getSelectableDescription() override;

    virtual DeviceType getDeviceType() const = 0;
    virtual bool isEnabled() const                          { return enabled.load(); }
    virtual void setEnabled (bool) = 0;
    virtual bool isMidi() const                             { return false; }

    /** A new instance for the context, which owns it. */
    virtual std::unique_ptr<InputDeviceInstance> createInstance (EditPlaybackContext&) = 0;

    /** Audio thread, once per block for every enabled MIDI input: stream time plus output latency. */
    virtual void masterTimeUpdate (double streamTimeSeconds) = 0;
    virtual void setRetrospectiveBufferLength (double seconds) = 0;
    virtual void saveSettings() = 0;

    //==============================================================================
    Engine& getEngine() const noexcept                      { return engine; }
    const juce::String& getType() const noexcept            { return type; }
    const juce::String& getName() const noexcept            { return name; }
    const juce::String& getDeviceID() const noexcept        { return deviceID; }
    MonitorMode getMonitorMode() const noexcept             { return monitorMode; }

    /** The level of the input, for meters. */
    LevelMeasurer& getLevelMeasurer() noexcept              { return levelMeasurer; }

    /** A track's audio or MIDI used as an input (kinds 1 and 4). */
    bool isTrackInputDevice() const                         { return isTrackInputType (getDeviceType()); }
    static bool isTrackInputType (DeviceType t) noexcept    { return t == trackWaveInput || t == trackMidiInput; }

    /** The alias when it holds more than white space, else the name. */
    juce::String getAlias() const;

    /** Keeps at most 40 characters, trimmed; an alias equal to the name is cleared.
        Stored in the settings unless the device is a track input. */
    void setAlias (const juce::String&);

    /** A new mode stops recording transports, rebuilds every edit's graph, tells
        listeners and saves the settings; the current mode changes nothing. */
    void setMonitorMode (MonitorMode);

    /** The settings item under which the alias is kept: kind label + "in_" + name + "_alias". */
    juce::String getAliasPropertyName() const;

    /** Makes an audio track's own input of kind trackWaveInput or trackMidiInput.
        The layer that implements those kinds registers it; without one, tracks
        have no own inputs. */
    using TrackInputFactory = std::function<std::unique_ptr<InputDevice> (AudioTrack&, DeviceType)>;
    static void setTrackInputFactory (TrackInputFactory);
    static std::unique_ptr<InputDevice> createTrackInputDevice (AudioTrack&, DeviceType);

    /** Set by the playback context while it applies a retrospective record; inputs
        buffer nothing meanwhile. Read on the audio and MIDI driver threads. */
    std::atomic<bool> retrospectiveRecordLock { false };

protected:
    Engine& engine;
    LevelMeasurer levelMeasurer;
    std::atomic<bool> enabled { false };
    MonitorMode monitorMode = MonitorMode::automatic;
    MonitorMode defaultMonitorMode = MonitorMode::automatic;

    const juce::String type;
    const juce::String deviceID;
    juce::String name;
    juce::String alias;

private:
    JUCE_DECLARE_NON_COPYABLE (InputDevice)
};

//==============================================================================
/** The engine's device inputs that playback contexts instantiate and that an
    edit's input assignments keep entries for. */
struct DeviceInputLists
{
    juce::Array<InputDevice*> midiInputs, waveInputs;
};

//==============================================================================
/**
    The edit-specific side of an input device, one per device and playback context.

    Its destinations (children of the device's INPUTDEVICE node in the edit) name
    the tracks or clip slots it feeds, each with its own record arm. The base keeps
    the destinations, decides input monitoring, and reacts to changed destinations
    by ending the recordings into them and rebuilding playback. Each kind of input
    implements the recording interface.
*/
class InputDeviceInstance : protected juce::ValueTree::Listener
{
public:
    InputDeviceInstance (InputDevice&, EditPlaybackContext&);
    ~InputDeviceInstance() override;

    //==============================================================================
    /** One target (audio track or clip slot) of the instance, with its record arm. */
    class Destination : public Selectable
    {
    public:
        Destination (InputDeviceInstance&, const juce::ValueTree&);
        ~Destination() override;

        /** The owning input device's own description. */
        juce::String getSelectableDescription() override;

        InputDeviceInstance& owner;
        juce::ValueTree state;
        const EditItemID targetID;
        const int targetIndex;

        /** "armed"; read without a lock from other threads. */
        juce::CachedValue<bool> recordEnabled;

    private:
        JUCE_DECLARE_NON_COPYABLE (Destination)
    };

    // One class per kind, so that user interfaces can give each its own panel.
    class WaveInputDestination : public Destination           { public: using Destination::Destination; };
    class MidiInputDestination : public Destination           { public: using Destination::Destination; };
    class VirtualMidiInputDestination : public Destination    { public: using Destination::Destination; };

    /** The destinations, in the order of the INPUTDEVICEDESTINATION children. */
    class DestinationList : public ValueTreeObjectList<Destination>
    {
    public:
        DestinationList (InputDeviceInstance&, const juce::ValueTree&);
        ~DestinationList() override;

        bool acceptsChild (const juce::ValueTree&) const override;
        Destination* createNewObject (const juce::ValueTree&) override;
        void deleteObject (Destination*) override;
        void newObjectAdded (Destination*) override         {}
        void objectRemoved (Destination*) override          {}
        void objectOrderChanged() override                  {}

        InputDeviceInstance& instance;

    private:
        JUCE_DECLARE_NON_COPYABLE (DestinationList)
    };

    //==============================================================================
    /** A graph node that takes the live input of an instance. */
    class Consumer
    {
    public:
        virtual ~Consumer() = default;

        /** A block of input audio (audio inputs only). */
        virtual void acceptInputBuffer (const float* const* /*channels*/, int /*numChannels*/, int /*numSamples*/) {}

        /** One incoming MIDI message with the instance's source number (MIDI inputs only). */
        virtual void handleIncomingMidiMessage (const juce::MidiMessage&, int /*sourceID*/) {}

        /** The recording into the target finished or was discarded. */
        virtual void discardRecordings (EditItemID) {}
    };

    /** One target's recording while it runs; each kind adds its own state. */
    struct RecordingContext
    {
        explicit RecordingContext (EditItemID t) : targetID (t) {}
        virtual ~RecordingContext() = default;

        const EditItemID targetID;
    };

    /** What to record: the punch range and the targets (empty: every armed one). */
    struct RecordingRequest
    {
        TimeRange punchRange;
        juce::Array<EditItemID> targets;
    };

    /** How to end recordings: the targets (empty: all), the end time without loop
        wrapping, the loop state, and whether to throw the takes away. */
    struct StopRequest
    {
        juce::Array<EditItemID> targets;
        TimePosition unloopedEndTime;
        bool isLooping = false;
        TimeRange loopRange;
        bool discardRecordings = false;
    };

    /** Data shared with a running recording (a kind's live FIFO, for example). */
    struct RecordedData
    {
        virtual ~RecordedData() = default;
    };

    using PrepareResult = tl::expected<std::unique_ptr<RecordingContext>, juce::String>;
    using ClipList = juce::ReferenceCountedArray<Clip>;
    using ApplyResult = tl::expected<ClipList, juce::String>;

    //==============================================================================
    /** Whether the live input is heard on the track: only audio tracks fed by this
        instance; then by the device's monitoring mode (automatic: while armed). */
    virtual bool isLivePlayEnabled (const Track&) const;

    /** True when any destination is armed. */
    virtual bool isRecordingActive() const;

    /** The arm of the first destination with that target; false without one. */
    virtual bool isRecordingEnabled (EditItemID) const;

    virtual bool isRecordingStopPending (EditItemID) const = 0;

    /** Whether a recording in progress hides what the track already holds. */
    virtual bool shouldMuteTrackContents (const Track&) const  { return false; }

    /** One result per destination to record: a new context or an error text. */
    virtual std::vector<PrepareResult> prepareToRecord (const RecordingRequest&) = 0;

    /** Takes the contexts it can run and starts them; hands back the others. */
    virtual std::vector<std::unique_ptr<RecordingContext>> startRecording (std::vector<std::unique_ptr<RecordingContext>>) = 0;

    /** Marks the recordings into the targets (empty: all) as stopping. */
    virtual void prepareToStopRecording (const juce::Array<EditItemID>& targets) = 0;

    /** Ends the recordings the request names and turns them into clips. */
    virtual ApplyResult applyRecording (const StopRequest&) = 0;

    /** Ends the recordings the request names when playback reaches its end time,
        then hands the result to the completion. */
    virtual void stopRecording (const StopRequest&, std::function<void (ApplyResult)> completion) = 0;

    virtual bool isRecording (EditItemID) const = 0;
    virtual bool isRecording() const = 0;

    virtual juce::String getRecordingFile (EditItemID) const                { return {}; }
    virtual std::shared_ptr<RecordedData> getRecordedData (EditItemID)      { return {}; }

    /** When the recording into the target started, or the transport's record start. */
    virtual TimePosition getPunchInTime (EditItemID) const = 0;

    /** Turns the device's retrospective buffer into clips on its (armed) destinations. */
    virtual ApplyResult applyRetrospectiveRecord (bool armedOnly) = 0;

    virtual void addConsumer (Consumer*) = 0;
    virtual void removeConsumer (Consumer*) = 0;

    //==============================================================================
    /** Points the input at a track or clip slot. A track input, or a move, keeps only
        the new destination; otherwise an existing destination for the target is
        replaced. A target that names nothing gives a null success. Refused while
        recording. */
    tl::expected<Destination*, juce::String> setTarget (EditItemID target, bool move, juce::UndoManager*,
                                                        std::optional<int> targetIndex = std::nullopt);

    /** Removes every destination with that target (refused while recording). */
    juce::Result removeTarget (EditItemID, juce::UndoManager*);

    /** Removes every destination (refused while recording). */
    juce::Result removeAllTargets (juce::UndoManager*);

    /** The non-zero targets in list order; empty while the device is disabled. */
    juce::Array<EditItemID> getTargets();

    /** The audio tracks fed, each with its destination's target index. */
    juce::Array<std::pair<AudioTrack*, int>> getTargetTracks() const;

    /** Sets the arm of every destination with that target, through the edit's undo manager. */
    void setRecordingEnabled (EditItemID, bool);

    /** The track's first empty clip slot; with none, a new scene's slot. */
    ClipSlot* findFreeClipSlot (Track&);

    const juce::Array<Destination*>& getDestinations() const noexcept  { return destinations.getObjects(); }
    InputDevice& getInputDevice() const noexcept                       { return owner; }

    /** The failure text of every destination change made while recording. */
    static juce::String getRecordingActiveMessage();

    juce::ValueTree state;
    InputDevice& owner;
    EditPlaybackContext& context;
    Edit& edit;

protected:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;

private:
    DestinationList destinations;
    AsyncCaller trackInputUpdater, destinationChangeUpdater;
    bool wasLivePlayActive = false;
    bool targetsChanged = false;
    std::vector<EditItemID> changedTargets;

    void noteTargetChanged (EditItemID, bool targetItselfChanged);
    void updateTrackInput();
    void handleChangedDestinations();

    JUCE_DECLARE_WEAK_REFERENCEABLE (InputDeviceInstance)
    JUCE_DECLARE_NON_COPYABLE (InputDeviceInstance)
};

} // namespace quorvalen::engine
