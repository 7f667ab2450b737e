#pragma once

#include "graph/front/QuorvalenNodePlayer.h"
#include "engine/playback/devices/InputDevice.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

class Edit;
class TransportControl;
class InputDevice;
class InputDeviceInstance;

//==============================================================================
/** While one exists, the engine counts one more context that plays (message thread). */
class PlaybackPriorityHolder
{
public:
    PlaybackPriorityHolder();
    ~PlaybackPriorityHolder();

    /** Contexts that currently hold one. */
    static int getNumActivePlaybacks() noexcept;

    JUCE_DECLARE_NON_COPYABLE (PlaybackPriorityHolder)
};

/** While one exists (for example while an edit file is written), playback asks for no raised priority. */
class ProcessPrioritySuspension
{
public:
    ProcessPrioritySuspension();
    ~ProcessPrioritySuspension();

    static int getNumSuspensions() noexcept;

    JUCE_DECLARE_NON_COPYABLE (ProcessPrioritySuspension)
};

/** The process priority level playback asks for: 0 idle, 1 playing (or suspended), 2 playing in real time. */
int computeProcessPriorityLevel (int numActivePlaybacks, int numSuspensions, bool useRealtime) noexcept;

//==============================================================================
/**
    The playback state of one edit while it can make sound: its play head and
    graph player, the block-by-block reference range, posted relocations, speed
    compensation with resampling, and the per-edit device instances.

    Made and deleted by the edit's transport on the message thread. The device
    manager calls nextBlockStarted and renderNextBlock on the audio thread for
    every registered context.
*/
class EditPlaybackContext
{
public:
    explicit EditPlaybackContext (TransportControl&);
    ~EditPlaybackContext();

    Edit& edit;
    TransportControl& transport;

    //==============================================================================
    /** Builds the edit's processing graph and hands it to the player; sets isAllocated. */
    void createNode();

    /** Stops the play head and drops the graph; clears isAllocated. */
    void clearNodes();

    /** Prepares the outputs for playback from a start time (seconds). */
    void prepareOutputDevices (double startTimeSeconds);

    /** Gives the player a graph for the sample rate and the device block size
        (the player is prepared for 1.1 times that size). Null drops the graph. */
    void handOverGraph (std::unique_ptr<graph::Node> root, double sampleRate, int blockSize);

    bool isAllocated() const noexcept                       { return allocated; }
    bool hasPriorityHolder() const noexcept                 { return priorityHolder != nullptr; }

    //==============================================================================
    void releaseDeviceList();
    void rebuildDeviceList();

    /** After a change of the devices: drops the device instances and isAllocated,
        re-synchronises the play head to the given reference range when one is given,
        asks the edit for a deferred rebuild and re-creates the instances (the graph
        comes back with that rebuild). */
    void reloadDevices (std::optional<juce::Range<juce::int64>> referenceRange = std::nullopt);

    /** Takes out every instance of the device, rebuilds the graph when allocated,
        and only then deletes them. */
    void removeInstanceForDevice (InputDevice&);

    /** The instance of the device (audio inputs searched first), or null. */
    InputDeviceInstance* getInputFor (InputDevice*) const;

    /** The audio input instances in order, then the MIDI input instances. */
    juce::Array<InputDeviceInstance*> getAllInputs() const;

    /** Lists an instance with the MIDI or the audio inputs by its device's kind.
        A second instance of a device that is already listed is dropped. */
    void addInputInstance (std::unique_ptr<InputDeviceInstance>);

    /** The engine's enabled device inputs, in the device manager's order, that a
        rebuilt device list instantiates (audio tracks' own inputs are added from
        the tracks). They come from the source given to setDeviceInputSource; the
        device manager registers itself as that source. */
    static DeviceInputLists getDeviceInputs (Engine&);
    static void setDeviceInputSource (std::function<DeviceInputLists (Engine&)>);

    /** False while no device layer has registered itself as the source of device
        inputs: the engine then knows no device inputs at all (not even missing ones). */
    static bool hasDeviceInputSource();

    //==============================================================================
    /** Audio thread: called first in every device block. */
    void nextBlockStarted();

    /** Audio thread: renders the block, adding into the device's (cleared) output channels. */
    void renderNextBlock (float* const* outputs, int numOutputChannels, int numSamples);

    /** Sets the worker count from the engine behaviour's thread count and this context's cap. */
    void setNumThreads();

    /** Waits until the audio thread processed another block, at most 100 ms. */
    void blockUntilSyncPointChange();

    /** Maps a reference time (seconds) to the timeline through the play head; 0 without one. */
    double getReferenceTimeToTimelineTime (double seconds) const;

    /** The edit time currently heard, seconds. */
    std::atomic<double> audibleTime { 0.0 };

    /** The edit time and wall-clock time of the last block, read together. */
    std::pair<double, double> getLastBlockTimes() const;

    /** Follows another context (set by the transport's sync-to-edit). */
    void syncToContext (EditPlaybackContext* other, double syncTime, double syncLength);

    /** True while this context still follows another one. */
    bool isFollowingAnotherContext() const noexcept  { return syncState != nullptr && syncState->pending.load(); }

    //==============================================================================
    /** The part that owns the play head and player; absent for an edit that may not play. */
    class NodePlaybackContext
    {
    public:
        NodePlaybackContext (EditPlaybackContext&, size_t maxWorkerThreads);
        ~NodePlaybackContext();

        EditPlaybackContext& owner;
        graph::PlayHead playHead;
        graph::PlayHeadState playHeadState { playHead };
        ProcessState processState { playHeadState };

        /** The tempo map the graph reads, copied from the edit at each graph build. */
        std::unique_ptr<core::tempo::Sequence> tempoSnapshot;
        QuorvalenNodePlayer player;
        const size_t maximumWorkerThreads;

        double getSampleRate() const noexcept               { return sampleRate; }
        int getLatencySamples() const noexcept              { return latencySamples; }
        int getNumSamplesToProcess() const noexcept         { return numSamplesToProcess.load(); }

        /** Posts a position (seconds) for the audio thread to apply at its next
            block, or when playback reaches applyAt (seconds) when given. */
        void postPosition (double seconds, std::optional<double> applyAt = std::nullopt);

        /** Posts a position the play head runs into the loop from. */
        void postRollInPosition (double seconds);

        bool hasPendingPosition() const noexcept            { return hasPending.load(); }

        /** Sets the play head's reference range and keeps its timeline position. */
        void updateReferenceSampleRange (juce::int64 start, juce::int64 end);

        void setNumThreads (size_t);

        /** Playback starts at the next block boundary (audio thread applies it). */
        std::atomic<bool> playOnNextBlock { false };

        /** Percent by which the graph runs faster (+) or slower (-) than the device. */
        std::atomic<double> speedCompensation { 0.0 };
        std::atomic<double> playbackSpeedRatio { 1.0 };

        /** True once the graph was ever processed at another sample count than the device's. */
        bool isResampling() const noexcept                  { return resamplingLatch.load(); }

        /** The reference sample at the end of the last processed block (sequence-counted). */
        juce::int64 getLastBlockEndReference() const noexcept   { return lastBlockEnd.load(); }

    private:
        friend class EditPlaybackContext;

        double sampleRate = 44100.0;
        int latencySamples = 0;
        std::atomic<int> numSamplesToProcess { 0 };
        double referenceStart = 0.0, referenceEnd = 0.0;

        double pendingPosition = 0.0, pendingApplyAt = 0.0;
        bool pendingRollIn = false;
        std::atomic<bool> hasPending { false }, hasApplyAt { false };

        struct Interpolator
        {
            float history[5] {};
            int index = 0;
            double readPosition = 1.0;
        };

        std::atomic<bool> resamplingLatch { false };
        std::vector<Interpolator> interpolators;
        juce::HeapBlock<float> scratch;
        size_t scratchCapacity = 0;
        std::vector<float*> scratchChannels;
        graph::MidiMessageArray midiOut;
        std::atomic<juce::int64> lastBlockEnd { 0 };

        void applyPendingPosition();
        void process (float* const* outputs, int numOutputChannels, int numSamples);
        void ensureScratch (int numChannels, int numFrames);
        void blockProcessed();
    };

    NodePlaybackContext* getNodePlaybackContext() const noexcept    { return nodePlaybackContext.get(); }

    //==============================================================================
    /** Options read when a context is made (process-wide). */
    static void setThreadPoolStrategy (int strategy);
    static int getThreadPoolStrategy() noexcept;
    static void enableNodeMemorySharing (bool);
    static void enableAudioWorkgroup (bool);

    /** The worker cap of a new context: 0 for preview edits, else the workgroup's
        parallel threads minus 1 when that option is on and known, else the
        logical CPUs minus 1. */
    static size_t computeMaximumWorkerThreads (bool isPreviewEdit, bool workgroupOption,
                                               int workgroupParallelThreads, int numLogicalCpus) noexcept;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EditPlaybackContext)

private:
    bool allocated = false;
    std::unique_ptr<PlaybackPriorityHolder> priorityHolder;

    juce::OwnedArray<InputDeviceInstance> waveInputs, midiInputs;

    struct SyncState
    {
        double syncTime = 0.0, syncLength = 0.0, lastOtherTime = 0.0;
        bool synced = false;
        std::atomic<bool> pending { false };
    };

    std::unique_ptr<NodePlaybackContext> nodePlaybackContext;
    std::unique_ptr<SyncState> syncState;
    juce::WeakReference<EditPlaybackContext> contextToSyncTo;

    juce::SpinLock blockTimeLock;
    double lastBlockTime = 0.0, lastBlockWallClockMs = 0.0;

    void blockCallback();
    void followOtherContext();

    JUCE_DECLARE_NON_COPYABLE (EditPlaybackContext)
};

} // namespace quorvalen::engine
