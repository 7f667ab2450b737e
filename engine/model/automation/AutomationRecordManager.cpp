#include "engine/model/automation/AutomationRecordManager.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"
#include "engine/plugins/Plugin.h"
#include "engine/plugins/PluginManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

namespace quorvalen::engine
{

double readGlideLengthSetting (Engine& engine)
{
    const auto v = engine.getPropertyStorage().getProperty (EngineSetting::glideLength, {});

    if (v.isVoid() || v.toString().isEmpty())
        return 0.0;

    return static_cast<double> (v);
}

void writeGlideLengthSetting (Engine& engine, double seconds)
{
    engine.getPropertyStorage().setProperty (EngineSetting::glideLength, seconds);
}

namespace
{
    // Curve edits start just after the last written point, so that point stays.
    constexpr double writeGap = 0.000001;

    float shapeFor (const AutomatableParameter& p)     { return p.isDiscrete() ? 1.0f : 0.0f; }

    TimeRange secondsRange (double start, double end)
    {
        return { TimePosition::fromSeconds (start), TimePosition::fromSeconds (std::max (start, end)) };
    }
}

namespace v2
{

//==============================================================================
AutomationRecordManager::AutomationParamData::AutomationParamData (AutomationRecordManager& m, AutomatableParameter& p,
                                                                   AutomationMode modeToUse, float valueBefore,
                                                                   int idleEnds, double glide)
    : manager (m), parameter (p), mode (modeToUse), preRecordValue (valueBefore),
      endsAfterIdle (idleEnds), glideTime (glide), reallocationBlock (m.transport)
{
    parameter.addListener (this);
}

AutomationRecordManager::AutomationParamData::~AutomationParamData()
{
    stopTimer();
    parameter.removeListener (this);
}

void AutomationRecordManager::AutomationParamData::parameterChangeGestureEnd (AutomatableParameter&)
{
    manager.parameterReleased (parameter);
}

void AutomationRecordManager::AutomationParamData::timerCallback()
{
    stopTimer();
    manager.parameterReleased (parameter);   // may delete this object
}

//==============================================================================
AutomationRecordManager::AutomationRecordManager (Edit& e, AutomationTransportState& t)
    : edit (e),
      transport (t),
      listensToTransport ((static_cast<int> (e.getEditRole()) & Edit::noPlayback) == 0)
{
    flushTimer.callback = [this] { flush(); };

    if (listensToTransport)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            transport.addChangeListener (this);
        else
            callBlocking ([this] { transport.addChangeListener (this); });
    }
}

AutomationRecordManager::~AutomationRecordManager()
{
    if (listensToTransport)
        transport.removeChangeListener (this);

    flushTimer.stopTimer();

    const juce::ScopedLock sl (recordLock);
    recordedParams.clear();
}

bool AutomationRecordManager::isReadingAutomation()     { return transport.automationRead.get(); }
bool AutomationRecordManager::isWritingAutomation()     { return transport.automationWrite.get(); }

void AutomationRecordManager::setReadingAutomation (bool b)
{
    if (isReadingAutomation() != b)
        transport.automationRead.setValue (b, nullptr);
}

void AutomationRecordManager::setWritingAutomation (bool b)
{
    if (isWritingAutomation() != b)
        transport.automationWrite.setValue (b, nullptr);
}

bool AutomationRecordManager::isRecordingAutomation()
{
    const juce::ScopedLock sl (recordLock);
    return ! recordedParams.isEmpty();
}

bool AutomationRecordManager::isParameterRecording (AutomatableParameter& p)
{
    const juce::ScopedLock sl (recordLock);

    for (auto* d : recordedParams)
        if (&d->parameter == &p)
            return true;

    return false;
}

//==============================================================================
void AutomationRecordManager::startRecording (AutomatableParameter& param, int endsAfterIdle, float valueBefore)
{
    auto* track = param.getTrack();
    const auto mode = track != nullptr ? track->automationMode.get() : AutomationMode::read;

    if (mode == AutomationMode::read)
    {
        param.resetRecordingFlag();
        return;
    }

    auto& curve = param.getCurve();

    if (curve.bypass.get())
        curve.bypass.setValue (false, nullptr);

    flushTimer.startTimer (10);

    auto data = std::make_unique<AutomationParamData> (*this, param, mode, valueBefore, endsAfterIdle,
                                                      readGlideLengthSetting (edit.engine));

    if (transport.isLooping())
        data->loopEndValue = curve.getValueAt (transport.getLoopRange().getEnd(), param.getCurrentBaseValue());

    if (endsAfterIdle == 1)
        data->restartIdleTimer();

    const juce::ScopedLock sl (recordLock);
    recordedParams.add (data.release());
}

void AutomationRecordManager::recordValueChange (AutomatableParameter& param, double time, float value)
{
    const juce::ScopedLock sl (recordLock);

    for (auto* d : recordedParams)
    {
        if (&d->parameter == &param)
        {
            d->pendingPoints.add ({ time, value });

            if (d->endsAfterIdle == 1)
                d->restartIdleTimer();

            return;
        }
    }
}

void AutomationRecordManager::forgetParameter (AutomatableParameter& param)
{
    const juce::ScopedLock sl (recordLock);

    for (int i = recordedParams.size(); --i >= 0;)
        if (&recordedParams.getUnchecked (i)->parameter == &param)
            recordedParams.remove (i);
}

//==============================================================================
void AutomationRecordManager::writePoints (AutomatableParameter& param, const juce::Array<Point>& points,
                                           double start, double end)
{
    auto& curve = param.getCurve();
    auto* um = &edit.getUndoManager();

    // The end is included: a pass at an unchanged play position would otherwise
    // add its held point again beside the previous one.
    curve.removePointsInRegion (secondsRange (start + writeGap, std::max (start, end) + writeGap), um);

    for (const auto& p : points)
        curve.addPoint (TimePosition::fromSeconds (p.time), param.snapToState (p.value), shapeFor (param), um);
}

void AutomationRecordManager::flush()
{
    const juce::ScopedLock sl (recordLock);

    if (recordedParams.isEmpty())
        return;

    const auto now = transport.getCurrentTime();
    const auto loop = transport.getLoopRange();

    for (auto* d : recordedParams)
        flushParameter (*d, now, loop);
}

void AutomationRecordManager::flushParameter (AutomationParamData& d, double now, TimeRange loopRange)
{
    auto& pending = d.pendingPoints;

    if (! d.lastPoint)
    {
        if (pending.isEmpty())
            return;

        // The take starts from the value the parameter had before it.
        const Point first { pending.getFirst().time, d.preRecordValue };
        pending.insert (0, first);
        d.lastPoint = first;
    }

    const auto lastTime = d.lastPoint->time;
    const auto glideEnd = now + d.glideTime;

    if (now >= lastTime)
    {
        const auto last = pending.isEmpty() ? *d.lastPoint : pending.getLast();

        // The last value is held up to the play position plus the glide time;
        // the next pass replaces this held point.
        pending.add ({ glideEnd, last.value });

        if (lastTime < glideEnd)
            writePoints (d.parameter, pending, lastTime, glideEnd);

        d.changedRanges.addRange ({ lastTime, std::max (lastTime, glideEnd) });
        d.lastPoint = last;
    }
    else
    {
        // The play position jumped back before the last written point: a loop.
        const auto loopStart = loopRange.getStart().inSeconds();
        const auto loopEnd = loopRange.getEnd().inSeconds();
        const auto takeEnd = std::max (lastTime, loopEnd);
        const auto restart = std::min (loopStart, glideEnd);

        juce::Array<Point> beforeWrap, afterWrap;

        for (const auto& p : pending)
        {
            if (p.time >= lastTime && p.time <= takeEnd)
                beforeWrap.add (p);
            else if (p.time >= restart && p.time <= glideEnd)
                afterWrap.add (p);
        }

        const auto lastBeforeWrap = beforeWrap.isEmpty() ? *d.lastPoint : beforeWrap.getLast();
        const auto valueAfterTake = d.loopEndValue ? *d.loopEndValue
                                                   : d.parameter.getCurve().getValueAt (TimePosition::fromSeconds (takeEnd + writeGap),
                                                                                       d.parameter.getCurrentBaseValue());

        // The take ends at the loop end, stepping back to the curve's former value.
        beforeWrap.add ({ takeEnd, lastBeforeWrap.value });
        beforeWrap.add ({ takeEnd, valueAfterTake });
        writePoints (d.parameter, beforeWrap, lastTime, takeEnd + writeGap);
        d.changedRanges.addRange ({ lastTime, takeEnd });

        Point newLast;

        if (afterWrap.isEmpty())
        {
            afterWrap.add ({ restart, lastBeforeWrap.value });
            afterWrap.add ({ glideEnd, lastBeforeWrap.value });
            newLast = lastBeforeWrap;
        }
        else
        {
            newLast = afterWrap.getLast();
            afterWrap.insert (0, { restart, lastBeforeWrap.value });
            afterWrap.add ({ glideEnd, newLast.value });
        }

        if (restart < glideEnd)
            writePoints (d.parameter, afterWrap, restart, glideEnd);

        d.changedRanges.addRange ({ restart, std::max (restart, glideEnd) });
        d.lastPoint = newLast;
    }

    pending.clearQuick();
}

//==============================================================================
void AutomationRecordManager::punchOutParameter (AutomatableParameter& param, bool /*toEnd*/)
{
    const juce::ScopedLock sl (recordLock);
    AutomationParamData* d = nullptr;

    for (auto* candidate : recordedParams)
    {
        if (&candidate->parameter == &param)
        {
            d = candidate;
            break;
        }
    }

    if (d == nullptr)
        return;

    if (flushTimer.isTimerRunning())
        flush();

    auto& curve = param.getCurve();
    auto* um = &edit.getUndoManager();

    if (d->glideTime != 0.0 && d->lastPoint)
    {
        // Glide back from the last recorded value to the curve.
        const auto start = d->lastPoint->time;
        const auto end = start + d->glideTime;
        const auto value = curve.getValueAt (TimePosition::fromSeconds (end), param.getCurrentBaseValue());
        curve.removePointsInRegion (secondsRange (start + writeGap, std::max (start + writeGap, end)), um);
        curve.addPoint (TimePosition::fromSeconds (end), value, shapeFor (param), um);
    }

    if (static_cast<bool> (edit.engine.getPropertyStorage().getProperty (EngineSetting::simplifyAfterRecording, true)))
    {
        for (int i = 0; i < d->changedRanges.getNumRanges(); ++i)
        {
            const auto r = d->changedRanges.getRange (i);
            curve.simplify (EditTimeRange (secondsRange (r.getStart() - 0.001, r.getEnd() + 0.001)),
                            EditDuration (TimeDuration::fromSeconds (0.01)), 0.002f, um);
        }
    }

    param.resetRecordingFlag();

    if (d->mode == AutomationMode::write)
        switchTrackToLatch (param);

    recordedParams.removeObject (d);

    if (recordedParams.isEmpty())
        flushTimer.stopTimer();
}

void AutomationRecordManager::switchTrackToLatch (AutomatableParameter& param)
{
    if (auto* track = param.getTrack())
        if (! (track->automationMode.get() == AutomationMode::latch && track->state.hasProperty (IDs::automationMode)))
            track->automationMode = AutomationMode::latch;
}

void AutomationRecordManager::parameterReleased (AutomatableParameter& param)
{
    const juce::ScopedLock sl (recordLock);

    for (int i = recordedParams.size(); --i >= 0;)
    {
        if (i >= recordedParams.size())
            continue;

        auto* d = recordedParams.getUnchecked (i);

        if (&d->parameter != &param)
            continue;

        const auto mode = d->mode;

        if (mode == AutomationMode::write)
        {
            punchOutParameter (param, false);
            switchTrackToLatch (param);
        }
        else if (mode == AutomationMode::touch)
        {
            punchOutParameter (param, false);
        }
    }
}

void AutomationRecordManager::punchOut (bool toEnd)
{
    const juce::ScopedLock sl (recordLock);

    if (recordedParams.isEmpty())
        return;

    if (flushTimer.isTimerRunning())
        flush();

    while (! recordedParams.isEmpty())
    {
        const auto before = recordedParams.size();
        punchOutParameter (recordedParams.getLast()->parameter, toEnd);

        if (recordedParams.size() == before)
            break;
    }

    recordedParams.clear();
    flushTimer.stopTimer();
}

//==============================================================================
void AutomationRecordManager::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &transport)
        return;

    const auto playing = transport.isPlaying();

    if (playing)
    {
        if (wasActive)
            return;

        wasActive = true;
    }
    else
    {
        const auto recording = transport.isRecording();

        if (recording == wasActive)
            return;

        wasActive = recording;

        if (! recording)
        {
            punchOut (false);

            const juce::ScopedLock sl (recordLock);
            recordedParams.clear();
            return;
        }
    }

    // Starting: on write-mode tracks, every parameter that already has automation
    // records from the start position with its base value.
    if (! isWritingAutomation())
        return;

    const auto position = transport.getPosition().inSeconds();
    const juce::ScopedLock sl (recordLock);

    for (auto* plugin : edit.getPluginCache().getCachedPlugins())
    {
        auto* track = plugin->getOwnerTrack();

        if (track == nullptr || track->automationMode.get() != AutomationMode::write)
            continue;

        const auto params = plugin->getAutomatableParameters();

        for (auto* param : params)
        {
            if (param->getCurve().getNumPoints() == 0)
                continue;

            const auto base = param->getCurrentBaseValue();
            startRecording (*param, 0, base);
            recordValueChange (*param, position, base);

            if (! param->isRecording())
                param->setRecordingStatus (true);
        }
    }
}

} // namespace v2

//==============================================================================
namespace
{
    juce::CriticalSection& registryLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    juce::Array<AutomationRecordManager*>& registry()
    {
        static juce::Array<AutomationRecordManager*> managers;
        return managers;
    }
}

AutomationRecordManager::AutomationRecordManager (Edit& e)
    : edit (e),
      transportState (e),
      impl (std::make_unique<v2::AutomationRecordManager> (e, transportState))
{
    const juce::ScopedLock sl (registryLock());
    registry().add (this);
}

AutomationRecordManager::~AutomationRecordManager()
{
    {
        const juce::ScopedLock sl (registryLock());
        registry().removeFirstMatchingValue (this);
    }

    impl.reset();
}

AutomationRecordManager* AutomationRecordManager::findFor (const Edit& e)
{
    const juce::ScopedLock sl (registryLock());

    for (auto* m : registry())
        if (&m->edit == &e)
            return m;

    return nullptr;
}

void AutomationRecordManager::setReadingAutomation (bool b)
{
    const auto was = impl->isReadingAutomation();
    impl->setReadingAutomation (b);

    if (was != b)
        listeners.call ([] (Listener& l) { l.automationModeChanged(); });
}

void AutomationRecordManager::setWritingAutomation (bool b)
{
    impl->punchOut (false);

    const auto was = impl->isWritingAutomation();
    impl->setWritingAutomation (b);

    if (was != b)
        listeners.call ([] (Listener& l) { l.automationModeChanged(); });
}

} // namespace quorvalen::engine
