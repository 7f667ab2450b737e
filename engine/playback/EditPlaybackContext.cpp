#include "engine/playback/EditPlaybackContext.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/playback/TransportControl.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/CrashStackTracer.h"

#include <cmath>
#include <thread>

namespace quorvalen::engine
{

namespace
{
    std::atomic<int> numActivePlaybacks { 0 }, numPrioritySuspensions { 0 };
    std::atomic<int> threadPoolStrategy { 5 };
    std::atomic<bool> nodeMemorySharing { false }, audioWorkgroupOption { false };

    juce::int64 roundHalfAwayFromZero (double x) noexcept   { return (juce::int64) std::round (x); }

    /** The device's block size and rate, 256 samples and 44100 Hz without an open device. */
    std::pair<int, double> currentDeviceFormat (Engine& engine)
    {
        if (auto* device = engine.getDeviceManager().audioDeviceManager.getCurrentAudioDevice())
            return { device->getCurrentBufferSizeSamples(), device->getCurrentSampleRate() };

        return { 256, 44100.0 };
    }

    void updateProcessPriority()
    {
        bool useRealtime = false;
        Engine* engine = Engine::getInstance();

        if (engine != nullptr)
            useRealtime = (bool) engine->getPropertyStorage().getProperty (EngineSetting::useRealtime, false);

        const auto level = computeProcessPriorityLevel (numActivePlaybacks.load(), numPrioritySuspensions.load(), useRealtime);

        if (engine != nullptr)
            engine->getEngineBehaviour().processPriorityLevelChanged (level);
    }

    /** 4th-order Lagrange interpolation over five samples at a fractional offset,
        the form juce::LagrangeInterpolator uses (newest sample last). */
    float lagrange (const float* ring, int index, float offset) noexcept
    {
        float s[5];

        for (int i = 0; i < 5; ++i)
            s[i] = ring[(index + i) % 5];

        float result = 0.0f;

        for (int j = 0; j < 5; ++j)
        {
            float term = s[j];

            for (int k = 0; k < 5; ++k)
                if (k != j)
                    term *= (offset - (float) (k - 2)) / (float) (j - k);

            result += term;
        }

        return result;
    }
}

//==============================================================================
PlaybackPriorityHolder::PlaybackPriorityHolder()    { ++numActivePlaybacks; updateProcessPriority(); }
PlaybackPriorityHolder::~PlaybackPriorityHolder()   { --numActivePlaybacks; updateProcessPriority(); }
int PlaybackPriorityHolder::getNumActivePlaybacks() noexcept    { return numActivePlaybacks.load(); }

ProcessPrioritySuspension::ProcessPrioritySuspension()  { ++numPrioritySuspensions; updateProcessPriority(); }
ProcessPrioritySuspension::~ProcessPrioritySuspension() { --numPrioritySuspensions; updateProcessPriority(); }
int ProcessPrioritySuspension::getNumSuspensions() noexcept     { return numPrioritySuspensions.load(); }

int computeProcessPriorityLevel (int activePlaybacks, int suspensions, bool useRealtime) noexcept
{
    if (activePlaybacks < 1)
        return 0;

    if (suspensions > 0)
        return 1;

    return useRealtime ? 2 : 1;
}

//==============================================================================
void EditPlaybackContext::setThreadPoolStrategy (int s)     { threadPoolStrategy = juce::jlimit (0, 5, s); }
int EditPlaybackContext::getThreadPoolStrategy() noexcept   { return threadPoolStrategy.load(); }
void EditPlaybackContext::enableNodeMemorySharing (bool b)  { nodeMemorySharing = b; }
void EditPlaybackContext::enableAudioWorkgroup (bool b)     { audioWorkgroupOption = b; }

size_t EditPlaybackContext::computeMaximumWorkerThreads (bool isPreviewEdit, bool workgroupOption,
                                                         int workgroupParallelThreads, int numLogicalCpus) noexcept
{
    if (isPreviewEdit)
        return 0;

    if (workgroupOption && workgroupParallelThreads > 0)
        return (size_t) std::max (0, workgroupParallelThreads - 1);

    return (size_t) std::max (0, numLogicalCpus - 1);
}

//==============================================================================
EditPlaybackContext::NodePlaybackContext::NodePlaybackContext (EditPlaybackContext& o, size_t maxWorkers)
    : owner (o),
      player (processState, graph::getPoolCreatorFunction (EditPlaybackContext::getThreadPoolStrategy())),
      maximumWorkerThreads (maxWorkers)
{
    midiOut.reserve (1024);
    processState.listener = [this] { owner.blockCallback(); };
}

EditPlaybackContext::NodePlaybackContext::~NodePlaybackContext()
{
    processState.listener = nullptr;
}

void EditPlaybackContext::NodePlaybackContext::postPosition (double seconds, std::optional<double> applyAt)
{
    // Values first, the flag last: the audio thread only reads them after seeing the flag.
    hasPending = false;
    pendingPosition = seconds;
    pendingRollIn = false;
    pendingApplyAt = applyAt.value_or (0.0);
    hasApplyAt = applyAt.has_value();
    hasPending = true;
}

void EditPlaybackContext::NodePlaybackContext::postRollInPosition (double seconds)
{
    hasPending = false;
    pendingPosition = seconds;
    pendingRollIn = true;
    hasApplyAt = false;
    hasPending = true;
}

void EditPlaybackContext::NodePlaybackContext::updateReferenceSampleRange (juce::int64 start, juce::int64 end)
{
    const auto p = playHead.getPosition();
    referenceStart = (double) start;
    referenceEnd = (double) std::max (end, start);
    playHead.setReferenceSampleRange ({ start, std::max (end, start) });

    // Setting the reference range also ends a roll-in that has reached the loop start.
    playHead.setPosition (p);
}

void EditPlaybackContext::NodePlaybackContext::setNumThreads (size_t n)
{
    player.getPlayer().setNumThreads (n);
}

void EditPlaybackContext::NodePlaybackContext::applyPendingPosition()
{
    if (! hasPending.load())
        return;

    if (hasApplyAt.load())
    {
        const auto p = playHead.getPosition();
        const auto t0 = p / sampleRate;
        const auto t1 = std::max ((p + (referenceEnd - referenceStart)) / sampleRate, t0);
        const auto a = pendingApplyAt;

        if (playHead.isLooping())
        {
            const auto loopEnd = playHead.getLoopRange().getEnd() / sampleRate;

            if (loopEnd >= t0 && loopEnd < t1)
            {
                // The loop wraps before the scheduled time: the request is dropped.
                hasApplyAt = false;
                pendingApplyAt = 0.0;
                pendingPosition = 0.0;
                hasPending = false;
                return;
            }
        }

        if (a < t0 || a >= t1)
            return;

        hasApplyAt = false;
        pendingApplyAt = 0.0;
    }

    if (! hasPending.exchange (false))
        return;

    const auto q = (juce::int64) (sampleRate * pendingPosition + 0.5);

    if (! pendingRollIn)
    {
        playHead.setPosition (q);
        return;
    }

    const auto loop = playHead.getLoopRange();
    playHead.setRollInToLoop (std::min (q, loop.getEnd()));
}

void EditPlaybackContext::NodePlaybackContext::ensureScratch (int numChannels, int numFrames)
{
    const auto rowLength = (size_t) ((numFrames + 3) & ~3);
    const auto needed = rowLength * (size_t) numChannels;

    if (needed > scratchCapacity)
    {
        scratch.allocate (needed, true);
        scratchCapacity = needed;
    }

    if (scratchChannels.size() < (size_t) numChannels)
        scratchChannels.resize ((size_t) numChannels);

    for (int c = 0; c < numChannels; ++c)
        scratchChannels[(size_t) c] = scratch.get() + rowLength * (size_t) c;

    juce::FloatVectorOperations::clear (scratch.get(), (int) std::min (needed, scratchCapacity));
}

void EditPlaybackContext::NodePlaybackContext::process (float* const* outputs, int numOutputChannels, int numSamples)
{
    // 1. How many samples the graph runs this block.
    auto n = numSamples;
    const auto compensation = speedCompensation.load();

    if (compensation != 0.0)
        n = (int) std::nearbyint ((compensation * 0.01 + 1.0) * numSamples);

    n = std::max (0, n);
    numSamplesToProcess = n;

    // 2. The reference range advances by the samples processed, scaled by the speed ratio.
    const auto ratio = playbackSpeedRatio.load();
    referenceStart = referenceEnd;
    referenceEnd = std::max (referenceStart + n * ratio, referenceStart);
    const auto rs = std::llround (referenceStart);
    const graph::SampleRange referenceRange (rs, std::max (std::llround (referenceEnd), rs));
    playHead.setReferenceSampleRange (referenceRange);

    // 5, 6. Following another context, then any posted relocation.
    owner.followOtherContext();
    applyPendingPosition();

    midiOut.clear();

    if (! resamplingLatch.load() && n == numSamples)
    {
        const graph::BlockContext block { (uint32_t) numSamples, referenceRange,
                                          { outputs, 0, { (uint32_t) numOutputChannels, (uint32_t) numSamples } },
                                          midiOut };
        player.process (block);
    }
    else
    {
        resamplingLatch = true;

        if (interpolators.size() < (size_t) numOutputChannels)
            interpolators.resize ((size_t) numOutputChannels);

        ensureScratch (numOutputChannels, n);

        const graph::BlockContext block { (uint32_t) n, referenceRange,
                                          { scratchChannels.data(), 0, { (uint32_t) numOutputChannels, (uint32_t) n } },
                                          midiOut };
        player.process (block);

        const auto step = numSamples > 0 ? (double) n / (double) numSamples : 1.0;

        for (int c = 0; c < numOutputChannels; ++c)
        {
            auto& interp = interpolators[(size_t) c];
            const auto* in = scratchChannels[(size_t) c];
            auto* out = outputs[c];
            int read = 0;

            for (int i = 0; i < numSamples; ++i)
            {
                while (interp.readPosition >= 1.0)
                {
                    interp.history[interp.index] = read < n ? in[read] : 0.0f;
                    interp.index = (interp.index + 1) % 5;
                    ++read;
                    interp.readPosition -= 1.0;
                }

                if (out != nullptr)
                    out[i] += lagrange (interp.history, interp.index, (float) interp.readPosition);

                interp.readPosition += step;
            }
        }
    }

    blockProcessed();
}

void EditPlaybackContext::NodePlaybackContext::blockProcessed()
{
    lastBlockEnd = std::llround (referenceEnd);
}

//==============================================================================
EditPlaybackContext::EditPlaybackContext (TransportControl& t)
    : edit (t.edit), transport (t)
{
    QUORVALEN_CRASH_TRACER;

    if (edit.isRendering())
        juce::Logger::writeToLog ("*** ERROR: EditPlaybackContext created whilst rendering");

    if ((edit.getEditRole() & Edit::noPlayback) == 0)
    {
        auto& engine = edit.engine;
        auto& dm = engine.getDeviceManager();
        const auto numThreads = (size_t) std::max (0, engine.getEngineBehaviour().getNumAudioThreads());
        const auto maxWorkers = computeMaximumWorkerThreads (false, audioWorkgroupOption.load(), 0,
                                                             EngineBehaviour::getNumLogicalCpus());

        nodePlaybackContext = std::make_unique<NodePlaybackContext> (*this, maxWorkers);
        nodePlaybackContext->setNumThreads (std::min (numThreads, maxWorkers));

        auto& player = nodePlaybackContext->player.getPlayer();
        player.setUseBufferPool (false);
        player.setShareInputBuffers (nodeMemorySharing.load());

        syncState = std::make_unique<SyncState>();

        const auto [blockSize, deviceRate] = currentDeviceFormat (engine);
        const auto t0 = dm.getCurrentStreamTime();
        const auto sr = dm.getSampleRate() > 0.0 ? dm.getSampleRate() : deviceRate;
        nodePlaybackContext->sampleRate = deviceRate;

        {
            const std::unique_lock lock (dm.contextLock);
            nodePlaybackContext->updateReferenceSampleRange ((juce::int64) (t0 * sr + 0.5),
                                                             (juce::int64) (std::max (t0 + blockSize / sr, t0) * sr + 0.5));

            if (! dm.activeContexts.contains (this))
                dm.activeContexts.add (this);
        }

        // Let one device callback pass so that the first block sees this context complete.
        if (dm.audioDeviceManager.getCurrentAudioDevice() != nullptr)
            for (int i = 0; i < 200 && dm.getCurrentStreamTime() == t0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

        nodePlaybackContext->playHead.setPosition (roundHalfAwayFromZero (transport.getPosition().inSeconds() * deviceRate));
    }

    rebuildDeviceList();
}

EditPlaybackContext::~EditPlaybackContext()
{
    QUORVALEN_CRASH_TRACER;
    releaseDeviceList();

    {
        auto& dm = edit.engine.getDeviceManager();
        const std::unique_lock lock (dm.contextLock);
        dm.activeContexts.removeAllInstancesOf (this);
    }

    masterReference.clear();
    contextToSyncTo = nullptr;
    nodePlaybackContext.reset();
    syncState.reset();
    priorityHolder.reset();
}

//==============================================================================
void EditPlaybackContext::releaseDeviceList()
{
    const auto wasAllocated = allocated;
    clearNodes();

    for (auto* list : { &waveInputs, &midiInputs })
    {
        while (! list->isEmpty())
            list->removeLast();

        list->clear (true);
    }

    allocated = wasAllocated;
}

void EditPlaybackContext::reloadDevices (std::optional<juce::Range<juce::int64>> referenceRange)
{
    allocated = false;
    releaseDeviceList();

    if (referenceRange.has_value() && nodePlaybackContext != nullptr)
        nodePlaybackContext->updateReferenceSampleRange (referenceRange->getStart(), referenceRange->getEnd());

    edit.restartPlayback();
    rebuildDeviceList();
}

static std::function<DeviceInputLists (Engine&)>& deviceInputSource()
{
    static std::function<DeviceInputLists (Engine&)> source;
    return source;
}

void EditPlaybackContext::setDeviceInputSource (std::function<DeviceInputLists (Engine&)> f)
{
    deviceInputSource() = std::move (f);
}

bool EditPlaybackContext::hasDeviceInputSource()
{
    return deviceInputSource() != nullptr;
}

DeviceInputLists EditPlaybackContext::getDeviceInputs (Engine& e)
{
    if (auto& f = deviceInputSource())
        return f (e);

    return {};
}

void EditPlaybackContext::addInputInstance (std::unique_ptr<InputDeviceInstance> instance)
{
    if (instance == nullptr || getInputFor (&instance->owner) != nullptr)
        return;

    (instance->owner.isMidi() ? midiInputs : waveInputs).add (instance.release());
}

void EditPlaybackContext::rebuildDeviceList()
{
    const auto devices = getDeviceInputs (edit.engine);

    for (auto* d : devices.midiInputs)
        if (d != nullptr && d->isEnabled())
            addInputInstance (d->createInstance (*this));

    for (auto* d : devices.waveInputs)
        if (d != nullptr && d->isEnabled())
            addInputInstance (d->createInstance (*this));

    for (auto* at : getAudioTracks (edit))
        for (auto* d : { at->getWaveInputDevice(), at->getMidiInputDevice() })
            if (d != nullptr && d->isEnabled())
                addInputInstance (d->createInstance (*this));

    if (allocated)
    {
        const auto p = nodePlaybackContext != nullptr
                         ? nodePlaybackContext->playHead.getPosition() / nodePlaybackContext->sampleRate
                         : transport.getPosition().inSeconds();
        createNode();
        prepareOutputDevices (p);
    }
}

void EditPlaybackContext::removeInstanceForDevice (InputDevice& device)
{
    std::vector<std::unique_ptr<InputDeviceInstance>> takenOut;

    for (auto* list : { &midiInputs, &waveInputs })
        for (int i = list->size(); --i >= 0;)
            if (&list->getUnchecked (i)->owner == &device)
                takenOut.emplace_back (list->removeAndReturn (i));

    if (! takenOut.empty() && allocated)
    {
        const auto p = nodePlaybackContext != nullptr
                         ? nodePlaybackContext->playHead.getPosition() / nodePlaybackContext->sampleRate
                         : transport.getPosition().inSeconds();
        createNode();
        prepareOutputDevices (p);
    }

    // The graph no longer refers to them: delete in the order they were taken out.
    for (auto& i : takenOut)
        i.reset();
}

InputDeviceInstance* EditPlaybackContext::getInputFor (InputDevice* device) const
{
    for (auto* list : { &waveInputs, &midiInputs })
        for (auto* i : *list)
            if (&i->owner == device)
                return i;

    return nullptr;
}

juce::Array<InputDeviceInstance*> EditPlaybackContext::getAllInputs() const
{
    juce::Array<InputDeviceInstance*> all;

    for (auto* i : waveInputs)    all.add (i);
    for (auto* i : midiInputs)    all.add (i);

    return all;
}

//==============================================================================
void EditPlaybackContext::createNode()
{
    QUORVALEN_CRASH_TRACER;
    audibleTime = transport.getPosition().inSeconds();
    allocated = true;

    const auto [blockSize, sampleRate] = currentDeviceFormat (edit.engine);

    if (sampleRate <= 0.0 || blockSize <= 0)
    {
        clearNodes();
        return;
    }

    // The graph reads the tempo map from a copy of its own: the edit replaces its
    // table on every tempo change, and the audio thread must never see that happen.
    // Every tempo change rebuilds the graph, which takes a fresh copy here.
    if (nodePlaybackContext != nullptr)
    {
        auto snapshot = std::make_unique<core::tempo::Sequence> (edit.getTempoSequence().getInternalSequence());

        {
            const juce::ScopedLock sl (edit.engine.getDeviceManager().audioDeviceManager.getAudioCallbackLock());
            nodePlaybackContext->processState.setTempoSequence (snapshot.get());
            std::swap (nodePlaybackContext->tempoSnapshot, snapshot);
        }
    }

    // The edit graph builder supplies the per-device nodes; until it is linked in
    // the graph is empty and the context plays silence.
    handOverGraph ({}, sampleRate, blockSize);
}

void EditPlaybackContext::handOverGraph (std::unique_ptr<graph::Node> root, double sampleRate, int blockSize)
{
    if (nodePlaybackContext == nullptr)
        return;

    auto& npc = *nodePlaybackContext;
    auto& player = npc.player.getPlayer();
    npc.sampleRate = sampleRate;

    if (player.setSkipLatencyCompensation (false) && root == nullptr)
        player.prepareToPlay (sampleRate, blockSize);

    player.setNode (std::move (root), sampleRate, (int) std::nearbyint (blockSize * 1.1));

    npc.latencySamples = 0;

    if (auto* r = player.getRootNode())
        npc.latencySamples = r->getTraits().latencySamples;

    npc.setNumThreads (std::min ((size_t) std::max (0, edit.engine.getEngineBehaviour().getNumAudioThreads() - 1),
                                 npc.maximumWorkerThreads));
}

void EditPlaybackContext::clearNodes()
{
    QUORVALEN_CRASH_TRACER;
    priorityHolder.reset();
    allocated = false;

    if (nodePlaybackContext != nullptr)
    {
        auto& npc = *nodePlaybackContext;
        npc.playHead.stop();
        npc.player.getPlayer().setNode ({}, npc.sampleRate, npc.player.getPlayer().getBlockSize());
        npc.setNumThreads (0);
    }
}

void EditPlaybackContext::prepareOutputDevices (double)
{
    if (priorityHolder == nullptr)
        priorityHolder = std::make_unique<PlaybackPriorityHolder>();
}

void EditPlaybackContext::setNumThreads()
{
    if (nodePlaybackContext != nullptr)
        nodePlaybackContext->setNumThreads (std::min ((size_t) std::max (0, edit.engine.getEngineBehaviour().getNumAudioThreads() - 1),
                                                      nodePlaybackContext->maximumWorkerThreads));
}

//==============================================================================
void EditPlaybackContext::nextBlockStarted()
{
    if (edit.isRendering() || nodePlaybackContext == nullptr)
        return;

    if (nodePlaybackContext->playOnNextBlock.exchange (false))
    {
        auto& ph = nodePlaybackContext->playHead;
        ph.setPosition (ph.getPosition());
        ph.play();
    }
}

void EditPlaybackContext::renderNextBlock (float* const* outputs, int numOutputChannels, int numSamples)
{
    if (nodePlaybackContext != nullptr)
        nodePlaybackContext->process (outputs, numOutputChannels, numSamples);
}

void EditPlaybackContext::blockCallback()
{
    auto& ps = nodePlaybackContext->processState;
    const auto t = ps.getEditTimeRange().getStart();
    const auto numSamples = (int) ps.getNumSamples();

    edit.updateModifierTimers (TimePosition::fromSeconds (t), numSamples);

    {
        const juce::SpinLock::ScopedLockType sl (blockTimeLock);
        lastBlockTime = t;
        lastBlockWallClockMs = juce::Time::getMillisecondCounterHiRes();
    }

    audibleTime = t - nodePlaybackContext->latencySamples / std::max (1.0, ps.getSampleRate());
}

std::pair<double, double> EditPlaybackContext::getLastBlockTimes() const
{
    const juce::SpinLock::ScopedLockType sl (blockTimeLock);
    return { lastBlockTime, lastBlockWallClockMs };
}

//==============================================================================
void EditPlaybackContext::syncToContext (EditPlaybackContext* other, double syncTime, double syncLength)
{
    if (syncState == nullptr)
        return;

    syncState->pending = false;
    contextToSyncTo = other;
    syncState->syncTime = syncTime;
    syncState->syncLength = syncLength;
    syncState->synced = false;
    syncState->pending = other != nullptr;
}

void EditPlaybackContext::followOtherContext()
{
    if (syncState == nullptr || ! syncState->pending.load())
        return;

    auto* other = contextToSyncTo.get();
    auto& npc = *nodePlaybackContext;

    if (other == nullptr || ! npc.playHead.isPlaying() || other->nodePlaybackContext == nullptr)
        return;

    auto& otherNpc = *other->nodePlaybackContext;
    const auto T = otherNpc.playHead.getPosition() / otherNpc.sampleRate;
    const auto loop = npc.playHead.getLoopRange();
    const auto L = (loop.getEnd() - loop.getStart()) / npc.sampleRate;
    auto& s = *syncState;

    auto stopFollowing = [&]
    {
        s.pending = false;
        s.lastOtherTime = T;
        contextToSyncTo = nullptr;
    };

    auto postWrapped = [&] (double value)
    {
        // An empty loop gives nothing to wrap into: the position is not posted.
        if (L > 0.0)
            npc.postRollInPosition (std::fmod (value, L));
    };

    if (! s.synced)
    {
        const auto o = std::fmod (T - s.syncTime, s.syncLength);
        auto d = o - s.syncLength;

        if (npc.playHead.isLooping() && d < -s.syncLength)
            d = o;

        s.synced = true;
        postWrapped (d);
        s.lastOtherTime = T;
        return;
    }

    if (! otherNpc.playHead.isPlaying())
    {
        stopFollowing();
        return;
    }

    if (std::abs (s.lastOtherTime - T) <= 0.2)
    {
        s.lastOtherTime = T;
        return;
    }

    const auto sinceChange = std::chrono::duration_cast<std::chrono::milliseconds> (
                                 graph::PlayHead::Clock::now() - otherNpc.playHead.getLastUserInteractionTime()).count();

    if (sinceChange >= 200)
    {
        const auto here = npc.playHead.getPosition() / npc.sampleRate;
        postWrapped (std::floor ((here + 0.1) / s.syncLength) * s.syncLength + std::fmod (T - s.syncTime, s.syncLength));
        s.lastOtherTime = T;
    }
    else
    {
        stopFollowing();
    }
}

//==============================================================================
void EditPlaybackContext::blockUntilSyncPointChange()
{
    if (nodePlaybackContext == nullptr)
        return;

    const auto start = std::chrono::steady_clock::now();
    const auto initial = nodePlaybackContext->getLastBlockEndReference();

    for (;;)
    {
        if (nodePlaybackContext == nullptr || nodePlaybackContext->getLastBlockEndReference() != initial)
            return;

        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds (100))
            return;

        std::this_thread::sleep_for (std::chrono::microseconds (1));
    }
}

double EditPlaybackContext::getReferenceTimeToTimelineTime (double t) const
{
    if (nodePlaybackContext == nullptr)
        return 0.0;

    const auto& npc = *nodePlaybackContext;
    const auto r = (juce::int64) (t * npc.sampleRate + 0.5);
    return npc.playHead.toTimelinePosition (r) / npc.sampleRate;
}

} // namespace quorvalen::engine
