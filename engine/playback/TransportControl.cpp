#include "engine/playback/TransportControl.h"
#include "engine/playback/EditPlaybackContext.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"
#include "engine/utilities/EngineSetting.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/TemporaryFileManager.h"
#include "engine/utilities/ScopedScreenSaverDisabler.h"
#include "engine/utilities/CrashStackTracer.h"

#include <cmath>
#include <mutex>

namespace quorvalen::engine
{

namespace
{
    // Names of the transient state's properties (never saved).
    namespace TransientIDs
    {
        #define QUORVALEN_TRANSPORT_ID(name) const juce::Identifier name (#name);
        QUORVALEN_TRANSPORT_ID (safeRecording)
        QUORVALEN_TRANSPORT_ID (discardRecordings)
        QUORVALEN_TRANSPORT_ID (clearDevices)
        QUORVALEN_TRANSPORT_ID (justSendMMCIfEnabled)
        QUORVALEN_TRANSPORT_ID (canSendMMCStop)
        QUORVALEN_TRANSPORT_ID (allowRecordingIfNoInputsArmed)
        QUORVALEN_TRANSPORT_ID (clearDevicesOnStop)
        QUORVALEN_TRANSPORT_ID (userDragging)
        QUORVALEN_TRANSPORT_ID (forceVideoJump)
        QUORVALEN_TRANSPORT_ID (rewindButtonDown)
        QUORVALEN_TRANSPORT_ID (fastForwardButtonDown)
        QUORVALEN_TRANSPORT_ID (updatingFromPlayHead)
        QUORVALEN_TRANSPORT_ID (lastUserDragTime)
        QUORVALEN_TRANSPORT_ID (startTime)
        QUORVALEN_TRANSPORT_ID (endTime)
        QUORVALEN_TRANSPORT_ID (videoPosition)
        QUORVALEN_TRANSPORT_ID (reallocationInhibitors)
        QUORVALEN_TRANSPORT_ID (playbackContextAllocation)
        QUORVALEN_TRANSPORT_ID (nudgeLeftCount)
        QUORVALEN_TRANSPORT_ID (nudgeRightCount)
        QUORVALEN_TRANSPORT_ID (scrubInterval)
        #undef QUORVALEN_TRANSPORT_ID
    }

    constexpr double maximumPosition = 172800.0;     // 48 hours
    constexpr double loopPointHeadroom = 129600.0;   // 36 hours beyond the edit's end

    std::mutex& registryLock()
    {
        static std::mutex m;
        return m;
    }

    juce::Array<TransportControl*>& registry()
    {
        static juce::Array<TransportControl*> r;
        return r;
    }

    int heldButtonCount = 0;

    juce::int64 roundHalfAwayFromZero (double x) noexcept    { return (juce::int64) std::round (x); }

    /** The time of a (possibly negative) beat: before the first tempo section that section's rate applies. */
    double timeOfBeat (const TempoSequence& ts, double beat)
    {
        if (beat >= 0.0)
            return ts.toTime (BeatPosition::fromBeats (beat)).inSeconds();

        const auto rate = ts.getBeatRateAt (TimePosition(), true);
        return rate > 0.0 ? beat / rate : 0.0;
    }

    bool timeSigUsesTriplets (Edit& edit, TimePosition t)
    {
        auto& ts = edit.getTempoSequence();

        if (ts.getNumTimeSigs() == 0)
            return false;

        return ts.getTimeSigAtBeat (ts.toBeats (t)).triplets.get();
    }
}

//==============================================================================
/** Counts the transport among the engine's playing transports while it exists. */
struct TransportControl::PlayingHold
{
    explicit PlayingHold (Engine& e) : edits (e.getActiveEdits())   { ++edits.numTransportsPlaying; }
    ~PlayingHold()                                                  { --edits.numTransportsPlaying; }

    ActiveEditList& edits;
};

//==============================================================================
/** Plays a range once with looping off, stops after its end and restores looping. */
class TransportControl::SectionPlayer : private juce::Timer
{
public:
    SectionPlayer (TransportControl& t, TimeRange r)
        : transport (t), section (r), wasLooping (t.looping.get())
    {
        transport.setPosition (section.getStart());
        transport.looping = false;
        transport.transportState->play (false);
        startTimerHz (25);
    }

    ~SectionPlayer() override
    {
        stopTimer();

        if (wasLooping)
            transport.looping = true;
    }

    void timerCallback() override
    {
        if (transport.position.get() > section.getEnd())
            transport.transportState->stop (false, false, true);
    }

private:
    TransportControl& transport;
    const TimeRange section;
    const bool wasLooping;
};

//==============================================================================
/** Releases the audio files while the application is in the background. */
class TransportControl::FileFlushTimer : private juce::Timer
{
public:
    explicit FileFlushTimer (TransportControl& t) : transport (t)  { startTimer (500); }
    ~FileFlushTimer() override                                      { stopTimer(); }

    void timerCallback() override
    {
        if (transport.edit.isLoading())
            return;

        const auto active = juce::Process::isForegroundProcess();

        if (active == wasActive || transport.isPlaying() || transport.isRecording())
            return;

        wasActive = active;
        auto& files = transport.engine.getAudioFileManager();

        if (active)
        {
            files.checkFilesForChanges();
        }
        else
        {
            files.releaseAllFiles();
            TemporaryFileManager::purgeOrphanFreezeAndProxyFiles (transport.edit);
        }
    }

private:
    TransportControl& transport;
    bool wasActive = false;
};

//==============================================================================
TransportControl::TransportState::TransportState (TransportControl& t, juce::ValueTree tree)
    : transientState (IDs::TRANSPORT), transportState (std::move (tree)), transport (t)
{
    using namespace TransientIDs;
    playing.referTo (transientState, IDs::playing, nullptr);
    recording.referTo (transientState, IDs::recording, nullptr);
    safeRecording.referTo (transientState, TransientIDs::safeRecording, nullptr);
    discardRecordings.referTo (transientState, TransientIDs::discardRecordings, nullptr);
    clearDevices.referTo (transientState, TransientIDs::clearDevices, nullptr);
    justSendMMCIfEnabled.referTo (transientState, TransientIDs::justSendMMCIfEnabled, nullptr);
    canSendMMCStop.referTo (transientState, TransientIDs::canSendMMCStop, nullptr);
    allowRecordingIfNoInputsArmed.referTo (transientState, TransientIDs::allowRecordingIfNoInputsArmed, nullptr);
    clearDevicesOnStop.referTo (transientState, TransientIDs::clearDevicesOnStop, nullptr);
    userDragging.referTo (transientState, TransientIDs::userDragging, nullptr);
    forceVideoJump.referTo (transientState, TransientIDs::forceVideoJump, nullptr);
    rewindButtonDown.referTo (transientState, TransientIDs::rewindButtonDown, nullptr);
    fastForwardButtonDown.referTo (transientState, TransientIDs::fastForwardButtonDown, nullptr);
    updatingFromPlayHead.referTo (transientState, TransientIDs::updatingFromPlayHead, nullptr);
    lastUserDragTime.referTo (transientState, TransientIDs::lastUserDragTime, nullptr);
    startTime.referTo (transientState, TransientIDs::startTime, nullptr);
    endTime.referTo (transientState, TransientIDs::endTime, nullptr);
    videoPosition.referTo (transientState, TransientIDs::videoPosition, nullptr);
    reallocationInhibitors.referTo (transientState, TransientIDs::reallocationInhibitors, nullptr);
    playbackContextAllocation.referTo (transientState, TransientIDs::playbackContextAllocation, nullptr);
    nudgeLeftCount.referTo (transientState, TransientIDs::nudgeLeftCount, nullptr);
    nudgeRightCount.referTo (transientState, TransientIDs::nudgeRightCount, nullptr);

    // Every property exists from the start, so that writing a value equal to the
    // current one is never reported as a change (the three main flags first).
    playing = false;
    recording = false;
    safeRecording = false;

    for (auto* flag : { &discardRecordings, &clearDevices, &justSendMMCIfEnabled, &canSendMMCStop,
                        &allowRecordingIfNoInputsArmed, &clearDevicesOnStop, &userDragging, &forceVideoJump,
                        &rewindButtonDown, &fastForwardButtonDown, &updatingFromPlayHead })
        *flag = false;

    lastUserDragTime = 0;
    startTime = TimePosition();
    endTime = TimePosition();
    videoPosition = TimePosition();

    for (auto* count : { &reallocationInhibitors, &playbackContextAllocation, &nudgeLeftCount, &nudgeRightCount })
        *count = 0;

    transientState.addListener (this);
    transportState.addListener (this);
}

TransportControl::TransportState::~TransportState()
{
    transientState.removeListener (this);
    transportState.removeListener (this);
}

void TransportControl::TransportState::play (bool justSendMMC)
{
    justSendMMCIfEnabled = justSendMMC;
    playing = true;
}

void TransportControl::TransportState::record (bool justSendMMC, bool allowIfNoInputsArmed)
{
    justSendMMCIfEnabled = justSendMMC;
    allowRecordingIfNoInputsArmed = allowIfNoInputsArmed;
    recording = true;
}

void TransportControl::TransportState::stop (bool discard, bool clear, bool canSendStop)
{
    discardRecordings = discard;
    clearDevices = clear;
    canSendMMCStop = canSendStop;
    playing = false;
}

void TransportControl::TransportState::setVideoPosition (bool forceJump, TimePosition t)
{
    forceVideoJump = forceJump;
    videoPosition = t;
}

void TransportControl::TransportState::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& id)
{
    if (tree == transportState)
    {
        if (id == IDs::position)
        {
            if (! updatingFromPlayHead.get())
                transport.performPositionChange();
        }
        else if (id == IDs::looping)
        {
            transport.loopingChanged();
        }
        else if (id == IDs::snapToTimecode)
        {
            transport.snapChanged();
        }

        return;
    }

    if (tree != transientState)
        return;

    if (id == IDs::playing)
    {
        playingChanged();
    }
    else if (id == IDs::recording)
    {
        recordingChanged();
    }
    else if (id == TransientIDs::playbackContextAllocation)
    {
        transport.listeners.call ([] (TransportControl::Listener& l) { l.playbackContextChanged(); });
    }
    else if (id == TransientIDs::videoPosition)
    {
        videoPosition.forceUpdateOfCachedValue();
        const auto t = videoPosition.get();
        const auto force = forceVideoJump.get();
        transport.listeners.call ([&] (TransportControl::Listener& l) { l.setVideoPosition (t, force); });
    }
    else if (id == TransientIDs::rewindButtonDown)
    {
        fastForwardButtonDown = false;
        rewindButtonDown.forceUpdateOfCachedValue();
        transport.rewindButtonChanged();
    }
    else if (id == TransientIDs::fastForwardButtonDown)
    {
        rewindButtonDown = false;
        fastForwardButtonDown.forceUpdateOfCachedValue();
        transport.fastForwardButtonChanged();
    }
    else if (id == TransientIDs::nudgeLeftCount)
    {
        transport.rewindRepeater->nudge();
    }
    else if (id == TransientIDs::nudgeRightCount)
    {
        transport.fastForwardRepeater->nudge();
    }
}

void TransportControl::TransportState::playingChanged()
{
    playing.forceUpdateOfCachedValue();

    if (playing.get())
        transport.performPlay();
    else
        transport.performStop();

    startedOrStopped();
}

void TransportControl::TransportState::recordingChanged()
{
    if (insideRecordHandler)
        return;

    recording.forceUpdateOfCachedValue();

    if (recording.get())
    {
        const auto wasInside = std::exchange (insideRecordHandler, true);

        if (auto started = transport.performRecord())
        {
            recording = true;
            const auto [syncPoint, punchRange] = *started;
            transport.listeners.call ([&] (TransportControl::Listener& l) { l.recordingStarted (syncPoint, punchRange); });
        }
        else
        {
            recording = false;
        }

        insideRecordHandler = wasInside;
    }
    else
    {
        transport.performStopRecording();
    }
}

void TransportControl::TransportState::startedOrStopped()
{
    QUORVALEN_CRASH_TRACER_NAMED ("startedOrStopped");

    if (playing.get() == transport.lastPlaying && recording.get() == transport.lastRecording)
        return;

    const auto wasRecording = transport.lastRecording;
    transport.sendChangeMessage();
    transport.lastPlaying = playing.get();
    transport.lastRecording = recording.get();
    transport.edit.sendStartStopMessageToPlugins();
    transport.announcePlayHeadState();

    if (playing.get())
    {
        setVideoPosition (true, transport.position.get());
        transport.listeners.call ([] (TransportControl::Listener& l) { l.startVideo(); });
    }
    else
    {
        transport.listeners.call ([] (TransportControl::Listener& l) { l.stopVideo(); });
    }

    if (wasRecording)
        transport.listeners.call ([] (TransportControl::Listener& l) { l.autoSaveNow(); });

    transport.listeners.call ([] (TransportControl::Listener& l) { l.setAllLevelMetersActive (false); });
    transport.listeners.call ([] (TransportControl::Listener& l) { l.setAllLevelMetersActive (true); });
}

//==============================================================================
TransportControl::TransportControl (Edit& e, const juce::ValueTree& tree)
    : engine (e.engine), edit (e), state (tree)
{
    QUORVALEN_CRASH_TRACER;

    startPosition.referTo (state, IDs::start, nullptr, TimePosition());
    position.referTo (state, IDs::position, nullptr, TimePosition());
    loopPoint1.referTo (state, IDs::loopPoint1, nullptr, TimePosition());
    loopPoint2.referTo (state, IDs::loopPoint2, nullptr, TimePosition());
    scrubInterval.referTo (state, TransientIDs::scrubInterval, nullptr, TimeDuration::fromSeconds (0.1));
    snapToTimecode.referTo (state, IDs::snapToTimecode, nullptr, true);
    looping.referTo (state, IDs::looping, nullptr, false);

    transportState = std::make_unique<TransportState> (*this, state);

    rewindRepeater = std::make_unique<ButtonRepeater> (*this, true);
    fastForwardRepeater = std::make_unique<ButtonRepeater> (*this, false);
    fileFlushTimer = std::make_unique<FileFlushTimer> (*this);

    {
        const std::scoped_lock sl (registryLock());
        registry().add (this);
    }

    // The edit rebuilds and releases playback through its transport.
    edit.playbackGraphRebuilder = [this] (bool alwaysReallocate)
    {
        if (alwaysReallocate)
            editHasChanged();
        else
            ensureContextAllocated (false);
    };

    edit.playbackGraphReleaser = [this] { freePlaybackContext(); };

    startTimerHz (50);
}

TransportControl::~TransportControl()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~TransportControl");
    stopTimer();

    {
        const std::scoped_lock sl (registryLock());
        registry().removeAllInstancesOf (this);
    }

    fileFlushTimer.reset();
    edit.playbackGraphRebuilder = nullptr;
    edit.playbackGraphReleaser = nullptr;
    transportState->stop (false, true, true);

    rewindRepeater.reset();
    fastForwardRepeater.reset();
    sectionPlayer.reset();
    playingHold.reset();
    screenSaverBlocker.reset();
    listeners.clear();
    playbackContext.reset();
    transportState.reset();
}

juce::Array<TransportControl*> TransportControl::getAllTransports()
{
    const std::scoped_lock sl (registryLock());
    return registry();
}

juce::int64 TransportControl::getMillisecondCounter()
{
    return (juce::int64) juce::Time::getMillisecondCounter();
}

//==============================================================================
bool TransportControl::isPlaying() const           { return transportState->playing.get(); }
bool TransportControl::isRecording() const         { return transportState->recording.get(); }
bool TransportControl::isSafeRecording() const     { return transportState->safeRecording.get(); }
bool TransportControl::isUserDragging() const      { return transportState->userDragging.get(); }

void TransportControl::play (bool justSendMMC)     { transportState->play (justSendMMC); }
void TransportControl::record (bool justSendMMC, bool allow)  { transportState->record (justSendMMC, allow); }
void TransportControl::stop (bool discard, bool clear, bool canSendStop) { transportState->stop (discard, clear, canSendStop); }

void TransportControl::stopAllTransports (Engine& e, bool discardRecordings, bool clearDevices)
{
    for (auto* ed : e.getActiveEdits().getEdits())
        if (auto* t = ed->getTransport())
            t->stop (discardRecordings, clearDevices, true);
}

TimeRange TransportControl::getLoopRange() const
{
    const auto a = loopPoint1.get(), b = loopPoint2.get();
    return { std::min (a, b), std::max (a, b) };
}

//==============================================================================
void TransportControl::ensureContextAllocated (bool alwaysReallocate)
{
    if ((edit.getEditRole() & Edit::noPlayback) != 0)
        return;

    if (playbackContext == nullptr)
    {
        playbackContext = std::make_unique<EditPlaybackContext> (*this);
        playbackContext->createNode();
        playbackContext->prepareOutputDevices (position.get().inSeconds());
        transportState->playbackContextAllocation = transportState->playbackContextAllocation.get() + 1;
        announcePlayHeadState();
        return;
    }

    if (alwaysReallocate || ! playbackContext->isAllocated())
    {
        playbackContext->createNode();
        playbackContext->prepareOutputDevices (position.get().inSeconds());
    }
}

void TransportControl::freePlaybackContext()
{
    playbackContext.reset();
    clearPlayingFlags();
    transportState->playbackContextAllocation = std::max (0, transportState->playbackContextAllocation.get() - 1);
    announcePlayHeadState();
}

void TransportControl::clearPlayingFlags()
{
    auto& s = *transportState;

    if (s.playing.get())        s.playing = false;
    if (s.recording.get())      s.recording = false;
    if (s.safeRecording.get())  s.safeRecording = false;

    playingHold.reset();
}

void TransportControl::triggerClearDevicesOnStop()
{
    transportState->clearDevicesOnStop = true;

    if (! isPlaying() && ! edit.isRendering())
    {
        stop (false, true, true);
        ensureContextAllocated (false);
    }
}

bool TransportControl::isAllocationBlocked() const
{
    return transportState->reallocationInhibitors.get() > 0;
}

void TransportControl::editHasChanged()
{
    if (isAllocationBlocked())
    {
        rebuildPending = true;
        return;
    }

    rebuildPending = false;

    if (playbackContext != nullptr)
    {
        ensureContextAllocated (true);
        engine.getExternalControllerManager().updateAllDevices();
    }
}

TransportControl::ReallocationBlock::ReallocationBlock (TransportControl& t) : transport (t)
{
    auto& v = transport.transportState->reallocationInhibitors;
    v = v.get() + 1;
}

TransportControl::ReallocationBlock::~ReallocationBlock()
{
    auto& v = transport.transportState->reallocationInhibitors;
    v = std::max (0, v.get() - 1);
}

//==============================================================================
double TransportControl::getContextSampleRate() const
{
    if (playbackContext != nullptr)
        if (auto* npc = playbackContext->getNodePlaybackContext())
            return npc->getSampleRate();

    return 44100.0;
}

double TransportControl::getPlayHeadSeconds() const
{
    if (playbackContext != nullptr)
        if (auto* npc = playbackContext->getNodePlaybackContext())
            return npc->playHead.getPosition() / npc->getSampleRate();

    return 0.0;
}

void TransportControl::announcePlayHeadState()
{
    // The automation recorder reads the transport through its own thread-safe view.
    if (auto* recorder = AutomationRecordManager::findFor (edit))
    {
        auto& view = recorder->getTransportState();
        view.setPlaying (isPlaying());
        view.setRecording (isRecording());
        view.setUserDragging (isUserDragging());

        if (playbackContext != nullptr && playbackContext->getNodePlaybackContext() != nullptr)
            view.setPlayHeadTime (getPlayHeadSeconds());
        else
            view.setPlayHeadTime (std::nullopt);
    }
}

//==============================================================================
void TransportControl::performPlay()
{
    QUORVALEN_CRASH_TRACER_NAMED ("performPlay");
    sectionPlayer.reset();

    if ((edit.getEditRole() & Edit::noPlayback) != 0 || playingHold != nullptr)
        return;

    auto& s = *transportState;

    if (s.justSendMMCIfEnabled.get())
        if (sendMMC (createMMCMessage (MMCCommand::play)) && edit.midiTimecodeEnabled.get())
            return;

    if (! looping.get())
    {
        s.startTime = position.get();
        s.endTime = TimePosition::fromSeconds (maximumPosition);
    }
    else
    {
        const auto loop = getLoopRange();

        if (position.get() < loop.getStart() || position.get() > loop.getEnd() - TimeDuration::fromSeconds (0.1))
            position = loop.getStart();

        s.startTime = loop.getStart();
        s.endTime = loop.getEnd();

        if (s.endTime.get() < s.startTime.get() + TimeDuration::fromSeconds (0.01))
        {
            engine.getUIBehaviour().showWarningMessage ("Can't play in loop mode unless the in/out markers are further apart");
            return;
        }
    }

    s.recording = false;
    s.safeRecording = false;

    playingHold = std::make_unique<PlayingHold> (engine);
    ensureContextAllocated (false);

    if (playbackContext != nullptr && playbackContext->getNodePlaybackContext() != nullptr)
    {
        auto& npc = *playbackContext->getNodePlaybackContext();
        const auto r = npc.getSampleRate();
        const auto start = roundHalfAwayFromZero (s.startTime.get().inSeconds() * r);
        const auto end = roundHalfAwayFromZero (s.endTime.get().inSeconds() * r);
        npc.playHead.play ({ start, std::max (start, end) }, looping.get());
        npc.postPosition (position.get().inSeconds());
    }
    else
    {
        clearPlayingFlags();
    }
}

void TransportControl::performStop()
{
    QUORVALEN_CRASH_TRACER_NAMED ("performStop");
    const auto wasStopping = std::exchange (stopping, true);
    auto& s = *transportState;

    screenSaverBlocker.reset();
    sectionPlayer.reset();
    engine.getUIBehaviour().hideSafeRecordDialog (*this);

    if (playbackContext == nullptr)
    {
        clearPlayingFlags();
        stopping = wasStopping;
        return;
    }

    if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        setUserDragging (false);

    auto* npc = playbackContext->getNodePlaybackContext();

    if (s.recording.get())
    {
        const auto rate = npc != nullptr ? npc->getSampleRate() : 44100.0;
        juce::int64 unlooped = 0, looped = 0;

        if (npc != nullptr)
        {
            const auto [R, T] = npc->playHead.getSyncPoint();
            const auto ref = npc->playHead.getReferenceSampleRange().getStart();
            unlooped = T + (ref - R) * npc->playHead.getSpeed();
            looped = npc->playHead.getPosition();
        }

        const auto discard = s.discardRecordings.get();
        clearPlayingFlags();

        SyncPoint syncPoint;

        if (npc != nullptr)
        {
            npc->playHead.stop();
            const auto [R, T] = npc->playHead.getSyncPoint();
            syncPoint = { R, TimePosition::fromSeconds (T / rate) };
        }

        if (discard)
            position = s.startTime.get();
        else if (looping.get())
            position = TimePosition::fromSeconds (looped / rate);
        else
            position = TimePosition::fromSeconds (unlooped / rate);

        listeners.call ([&] (TransportControl::Listener& l) { l.recordingStopped (syncPoint, discard); });
    }
    else
    {
        if (s.discardRecordings.get())
            engine.getUIBehaviour().showWarningMessage ("Can only abort a recording when something's actually recording.");

        clearPlayingFlags();

        if (npc != nullptr)
            npc->playHead.stop();
    }

    if (s.clearDevices.get() || ! edit.playInStopEnabled.get() || s.clearDevicesOnStop.get())
        playbackContext->clearNodes();
    else
        ensureContextAllocated (false);

    s.clearDevicesOnStop = false;

    if (s.canSendMMCStop.get())
        sendMMC (createMMCMessage (MMCCommand::stop));

    stopping = wasStopping;
}

std::optional<std::pair<SyncPoint, std::optional<TimeRange>>> TransportControl::performRecord()
{
    QUORVALEN_CRASH_TRACER_NAMED ("performRecord");
    sectionPlayer.reset();
    auto& s = *transportState;

    if ((edit.getEditRole() & Edit::noPlayback) != 0)
        return std::nullopt;

    // No input device can be armed until the input layer exists: recording only
    // starts when the caller allows it without armed inputs.
    if (! s.allowRecordingIfNoInputsArmed.get())
    {
        engine.getUIBehaviour().showBubbleMessage ("Recording is only possible  when at least one active input device is assigned to a track");
        return std::nullopt;
    }

    std::optional<TimePosition> loopStart;

    if (looping.get() && ! s.playing.get())
    {
        const auto loop = getLoopRange();

        if (loop.getLength() < TimeDuration::fromSeconds (2.0))
        {
            engine.getUIBehaviour().showBubbleMessage ("To record in loop mode, the length of loop must be greater than 2 seconds.");
            return std::nullopt;
        }

        if (edit.recordingPunchInOut.get())
        {
            engine.getUIBehaviour().showBubbleMessage ("Recording can be done in either loop mode or punch in/out mode, but not both at the same time!");
            return std::nullopt;
        }

        loopStart = loop.getStart();
    }

    const auto alreadyPlaying = s.playing.get();

    if (! alreadyPlaying)
    {
        screenSaverBlocker = std::make_unique<ScopedScreenSaverDisabler>();
        playingHold = std::make_unique<PlayingHold> (engine);
    }

    ensureContextAllocated (false);
    SyncPoint syncPoint;

    if (playbackContext != nullptr && playbackContext->getNodePlaybackContext() != nullptr)
    {
        auto& npc = *playbackContext->getNodePlaybackContext();

        if (! alreadyPlaying)
        {
            const auto r = npc.getSampleRate();
            s.startTime = loopStart.value_or (position.get());
            s.endTime = loopStart ? getLoopRange().getEnd() : TimePosition::fromSeconds (maximumPosition);
            const auto start = roundHalfAwayFromZero (s.startTime.get().inSeconds() * r);
            const auto end = roundHalfAwayFromZero (s.endTime.get().inSeconds() * r);
            npc.playHead.play ({ start, std::max (start, end) }, loopStart.has_value());
        }

        const auto [R, T] = npc.playHead.getSyncPoint();
        syncPoint = { R, TimePosition::fromSeconds (T / npc.getSampleRate()) };
    }

    if (! alreadyPlaying)
        s.playing = true;
    else
        sendChangeMessage();

    return std::make_pair (syncPoint, std::optional<TimeRange>());
}

void TransportControl::performStopRecording()
{
    sendChangeMessage();
}

TimePosition TransportControl::clampRelocation (TimePosition p) const
{
    if (isPlaying() && looping.get())
    {
        const auto loop = getLoopRange();
        return juce::jlimit (loop.getStart(), loop.getEnd(), p);
    }

    const auto lower = timeOfBeat (edit.getTempoSequence(), -(double) edit.getNumCountInBeats()) - 0.5;
    return TimePosition::fromSeconds (juce::jlimit (lower, maximumPosition, p.inSeconds()));
}

void TransportControl::performPositionChange()
{
    QUORVALEN_CRASH_TRACER_NAMED ("performPositionChange");
    sectionPlayer.reset();

    if (auto* recorder = AutomationRecordManager::findFor (edit))
        recorder->punchOut (false);

    auto& s = *transportState;

    if (s.recording.get())
        stop (false, false, true);

    position.forceUpdateOfCachedValue();
    const auto p = clampRelocation (position.get());

    if (playbackContext != nullptr)
        if (auto* npc = playbackContext->getNodePlaybackContext())
            npc->postPosition (p.inSeconds());

    if (p != position.get())
        position = p;

    if (! s.userDragging.get())
        s.lastUserDragTime = getMillisecondCounter();

    s.setVideoPosition (true, p);

    const auto fps = getMMCFrameRate (edit.timecodeFormat.get().type);
    sendMMC (createMMCLocateMessage (std::max (0.0, p.inSeconds() + edit.midiTimecodeOffset.get().inSeconds()), fps));
}

void TransportControl::loopingChanged()
{
    QUORVALEN_CRASH_TRACER_NAMED ("loopChanged");

    if (isRecording())
        stop (false, false, true);

    if (auto& ecm = engine.getExternalControllerManager(); ecm.isAttachedToEdit (&edit))
        ecm.loopChanged (looping.get());
}

void TransportControl::snapChanged()
{
    QUORVALEN_CRASH_TRACER_NAMED ("snapChanged");

    if (auto& ecm = engine.getExternalControllerManager(); ecm.isAttachedToEdit (&edit))
        ecm.snapChanged (snapToTimecode.get());
}

void TransportControl::rewindButtonChanged()
{
    const auto down = transportState->rewindButtonDown.get();
    rewindRepeater->setDown (down);

    if (down)
        sendMMC (createMMCMessage (MMCCommand::rewind));
    else
        sendMMC (createMMCMessage (isPlaying() ? MMCCommand::play : MMCCommand::stop));
}

void TransportControl::fastForwardButtonChanged()
{
    const auto down = transportState->fastForwardButtonDown.get();
    fastForwardRepeater->setDown (down);

    if (down)
        sendMMC (createMMCMessage (MMCCommand::fastForward));
    else
        sendMMC (createMMCMessage (isPlaying() ? MMCCommand::play : MMCCommand::stop));
}

//==============================================================================
void TransportControl::timerCallback()
{
    QUORVALEN_CRASH_TRACER_NAMED ("timerCallback");

    if (playbackContext == nullptr)
        return;

    auto& s = *transportState;

    if (rebuildPending && s.reallocationInhibitors.get() < 1)
    {
        rebuildPending = false;
        ensureContextAllocated (true);
        engine.getExternalControllerManager().updateAllDevices();
    }

    auto* npc = playbackContext->getNodePlaybackContext();

    if (s.playing.get() && npc != nullptr && getPlayHeadSeconds() >= maximumPosition)
    {
        stop (false, false, true);
        position = TimePosition::fromSeconds (maximumPosition);
        return;
    }

    if (npc != nullptr && (npc->playOnNextBlock.load() || npc->playHead.getSpeed() != 0))
    {
        if (! s.playing.get())
            play (false);
    }
    else if (s.recording.get())
    {
        stop (false, false, true);
        return;
    }
    else if (s.playing.get())
    {
        stop (false, false, true);
    }

    if (! s.userDragging.get()
        && getMillisecondCounter() - s.lastUserDragTime.get() > 200
        && (! looping.get() || s.playing.get()))
    {
        const auto time = playbackContext->isAllocated() ? playbackContext->audibleTime.load()
                                                         : getPlayHeadSeconds();
        s.setVideoPosition (false, TimePosition::fromSeconds (time));
        s.updatingFromPlayHead = true;
        state.setProperty (IDs::position, juce::VariantConverter<TimePosition>::toVar (TimePosition::fromSeconds (time)), nullptr);
        s.updatingFromPlayHead = false;
    }

    announcePlayHeadState();

    if (--loopRefreshCountdown <= 0)
    {
        loopRefreshCountdown = 10;

        if (npc != nullptr)
        {
            if (looping.get())
            {
                const auto lo = std::min (loopPoint1.get(), loopPoint2.get());
                const auto hi = std::max (std::max (loopPoint1.get(), loopPoint2.get()), lo + TimeDuration::fromSeconds (0.001));
                setPlayHeadLoopRange (*playbackContext, true, lo, hi);
            }
            else
            {
                npc->playHead.setLoopRange (false, 0, 0);
            }
        }
    }
}

//==============================================================================
void TransportControl::setPosition (TimePosition t)
{
    transportState->lastUserDragTime = getMillisecondCounter();
    position = t;
}

void TransportControl::jumpToPositionAt (TimePosition newPosition, TimePosition when)
{
    if (playbackContext != nullptr)
        if (auto* npc = playbackContext->getNodePlaybackContext())
            npc->postPosition (newPosition.inSeconds(),
                               when != newPosition ? std::optional<double> (when.inSeconds()) : std::nullopt);

    sendChangeMessage();
}

void TransportControl::setUserDragging (bool b)
{
    QUORVALEN_CRASH_TRACER_NAMED ("setUserDragging");
    auto& s = *transportState;
    EditPlaybackContext::NodePlaybackContext* npc = nullptr;

    if (playbackContext != nullptr)
        npc = playbackContext->getNodePlaybackContext();

    if (npc != nullptr)
        npc->playHead.setUserDragging (b);

    if (b == s.userDragging.get())
        return;

    if (! b && isPlaying())
    {
        if (auto* recorder = AutomationRecordManager::findFor (edit))
            recorder->punchOut (false);

        if (npc != nullptr)
            npc->postPosition (position.get().inSeconds());
    }

    s.userDragging = b;

    if (b)
        s.lastUserDragTime = getMillisecondCounter();

    announcePlayHeadState();
}

void TransportControl::scrub (double steps)
{
    QUORVALEN_CRASH_TRACER_NAMED ("scrub");
    const auto delta = steps * scrubInterval.get().inSeconds();
    auto t = position.get() + TimeDuration::fromSeconds (delta);
    auto& ts = edit.getTempoSequence();

    if (snapToTimecode.get())
        t = snapType.roundTime (t, ts, timeSigUsesTriplets (edit, t), delta > 0 ? 0.9999999999 : 0.0);

    if (isUserDragging() && snapToTimecode.get()
        && (bool) engine.getPropertyStorage().getProperty (EngineSetting::snapCursor, false))
        t = snapType.roundTime (t, ts, timeSigUsesTriplets (edit, t), 0.0);

    setPosition (std::max (t, TimePosition()));
}

TimePosition TransportControl::getMaximumLoopPoint() const
{
    return TimePosition::fromSeconds (edit.getLength().inSeconds() + loopPointHeadroom);
}

void TransportControl::setLoopPoint1 (TimePosition t)
{
    loopPoint1 = juce::jlimit (TimePosition(), getMaximumLoopPoint(), t);
}

void TransportControl::setLoopPoint2 (TimePosition t)
{
    loopPoint2 = juce::jlimit (TimePosition(), getMaximumLoopPoint(), t);
}

void TransportControl::setLoopIn (TimePosition t)
{
    const auto in = std::max (t, TimePosition());
    setLoopPoint1 (std::max (in, getLoopRange().getEnd()));
    setLoopPoint2 (in);
}

void TransportControl::setLoopOut (TimePosition t)
{
    const auto out = std::max (t, TimePosition());
    setLoopPoint1 (std::min (out, getLoopRange().getStart()));
    setLoopPoint2 (out);
}

void TransportControl::setLoopRange (TimeRange r)
{
    const auto limit = getMaximumLoopPoint();
    loopPoint1 = juce::jlimit (TimePosition(), limit, r.getStart());
    loopPoint2 = juce::jlimit (TimePosition(), limit, r.getEnd());
}

void TransportControl::setRewindButtonDown (bool b)
{
    sectionPlayer.reset();
    transportState->rewindButtonDown = b;
}

void TransportControl::setFastForwardButtonDown (bool b)
{
    sectionPlayer.reset();
    transportState->fastForwardButtonDown = b;
}

void TransportControl::nudgeLeft()   { transportState->nudgeLeftCount = transportState->nudgeLeftCount.get() + 1; }
void TransportControl::nudgeRight()  { transportState->nudgeRightCount = transportState->nudgeRightCount.get() + 1; }

void TransportControl::playSectionAndReset (TimeRange r)
{
    QUORVALEN_CRASH_TRACER_NAMED ("playSectionAndReset");

    if (isPlaying())
        return;

    sectionPlayer.reset();
    auto player = std::make_unique<SectionPlayer> (*this, r);

    // Starting playback deleted any player that existed while this one was made.
    sectionPlayer = std::move (player);
}

void TransportControl::setPlayHeadLoopRange (EditPlaybackContext& context, bool shouldLoop, TimePosition start, TimePosition end)
{
    if (auto* npc = context.getNodePlaybackContext())
    {
        const auto r = npc->getSampleRate();
        const auto s = roundHalfAwayFromZero (start.inSeconds() * r);
        const auto e = std::max (s, roundHalfAwayFromZero (end.inSeconds() * r));
        npc->playHead.setLoopRange (shouldLoop, s, e);
    }
}

void TransportControl::setPlayHeadRollInStart (EditPlaybackContext& context, TimePosition start)
{
    if (auto* npc = context.getNodePlaybackContext())
    {
        const auto loopEnd = npc->playHead.getLoopRange().getEnd();
        npc->playHead.setRollInToLoop (std::min (loopEnd, roundHalfAwayFromZero (start.inSeconds() * npc->getSampleRate())));
    }
}

//==============================================================================
juce::MidiMessage TransportControl::createMMCMessage (MMCCommand command)
{
    const juce::uint8 bytes[] = { 0xf0, 0x7f, 0x00, 0x06, (juce::uint8) command, 0xf7 };
    return juce::MidiMessage (bytes, (int) sizeof (bytes));
}

juce::MidiMessage TransportControl::createMMCLocateMessage (double seconds, int fps)
{
    const auto t = std::max (0.0, seconds) + 5.208333333333334e-7;
    const auto s = (int) t;
    const auto hours = (int) (t / 3600.0);
    const auto minutes = (s / 60) % 60;
    const auto secs = s % 60;
    const auto frames = (int) (fps * t) % fps;

    const juce::uint8 bytes[] = { 0xf0, 0x7f, 0x00, 0x06, 0x44, 0x06, 0x01,
                                  (juce::uint8) hours, (juce::uint8) minutes, (juce::uint8) secs,
                                  (juce::uint8) frames, 0x00, 0xf7 };
    return juce::MidiMessage (bytes, (int) sizeof (bytes));
}

int TransportControl::getMMCFrameRate (TimecodeType type)
{
    switch (type)
    {
        case TimecodeType::fps30:   return 30;
        case TimecodeType::fps25:   return 25;
        default:                    return 24;
    }
}

bool TransportControl::sendMMC (const juce::MidiMessage& m)
{
    return mmcSender != nullptr && mmcSender (m);
}

//==============================================================================
TransportControl::ButtonRepeater::ButtonRepeater (TransportControl& t, bool rewind)
    : transport (t), isRewind (rewind)
{
}

TransportControl::ButtonRepeater::~ButtonRepeater()
{
    if (down)
        --heldButtonCount;

    stopTimer();
}

int TransportControl::ButtonRepeater::getNumHeldButtons() noexcept   { return heldButtonCount; }

void TransportControl::ButtonRepeater::press()
{
    down = true;
    firstTick = true;
    pressTime = clock();
    ++heldButtonCount;
    startTimer (20);
    tick();
}

void TransportControl::ButtonRepeater::release()
{
    down = false;
    --heldButtonCount;
    stopTimer();
}

void TransportControl::ButtonRepeater::setDown (bool b)
{
    speed = 1.0;
    lastTickTime = clock();

    if (b == down)
        return;

    if (b)
        press();
    else
        release();

    transport.setUserDragging (heldButtonCount > 0);
}

void TransportControl::ButtonRepeater::nudge()
{
    speed = 1.0;
    lastTickTime = clock();

    if (! down)
    {
        press();
        transport.setUserDragging (heldButtonCount > 0);
    }

    tick();

    speed = 1.0;
    lastTickTime = clock();
    release();
    transport.setUserDragging (heldButtonCount > 0);
}

void TransportControl::ButtonRepeater::tick()
{
    const auto now = clock();
    auto elapsed = (double) (now - lastTickTime) * 0.001;
    lastTickTime = now;

    if (isRewind)
    {
        if (transport.fastForwardRepeater != nullptr && transport.fastForwardRepeater->isDown())
            return;

        elapsed = -elapsed;
    }

    if (transport.snapToTimecode.get() && clock() - pressTime < 500)
    {
        if (! std::exchange (firstTick, false))
            return;

        const auto offset = TimeDuration::fromSeconds (isRewind ? -1.0e-5 : 1.0e-5);
        const auto from = transport.position.get() + offset;
        const auto snapped = transport.snapType.roundTime (from, transport.edit.getTempoSequence(),
                                                           timeSigUsesTriplets (transport.edit, from),
                                                           isRewind ? 0.0 : 0.9999999999);
        transport.setPosition (std::max (snapped, TimePosition()));
        return;
    }

    transport.scrub (elapsed * 10.0 * speed);
    speed = std::min (speed + 0.1, 6.0);
}

} // namespace quorvalen::engine
