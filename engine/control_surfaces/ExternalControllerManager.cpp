#include "engine/control_surfaces/ExternalControllerManager.h"

#include "engine/control_surfaces/ControlSurface.h"
#include "engine/control_surfaces/ExternalController.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/model/tracks/Track.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    bool bankHolds (const ExternalController& c, const ControlSurface& s, int channel) noexcept
    {
        return channel >= c.channelStart && channel < c.channelStart + s.numberOfFaderChannels;
    }
}

//==============================================================================
/** Source of the blink phase of flashing lights: every 750 ms it inverts the phase
    and re-sends the flashing lights. */
class ExternalControllerManager::BlinkTimer : private juce::Timer
{
public:
    explicit BlinkTimer (ExternalControllerManager& m) : manager (m)   { startTimer (750); }
    ~BlinkTimer() override                                            { stopTimer(); }

    bool isBright = false;

private:
    ExternalControllerManager& manager;

    void timerCallback() override
    {
        isBright = ! isBright;
        manager.updateMuteSoloLights (true);
    }
};

//==============================================================================
ExternalControllerManager::ExternalControllerManager (Engine& e)
    : engine (e), flashTimer (std::make_unique<BlinkTimer> (*this))
{
}

ExternalControllerManager::~ExternalControllerManager()
{
    stopTimer();
    flashTimer.reset();
    setActiveEdit (nullptr, nullptr);
    deleteAllControllers();
}

bool ExternalControllerManager::isBlinkBright() const noexcept
{
    return flashTimer != nullptr && flashTimer->isBright;
}

template <typename Fn>
void ExternalControllerManager::forEachEnabledSurface (Fn&& fn)
{
    for (int i = 0; i < controllers.size(); ++i)
        if (auto* c = controllers[i]; c != nullptr && c->isEnabled())
            if (auto* s = c->getControlSurface())
                fn (*c, *s);
}

//==============================================================================
void ExternalControllerManager::initialise()
{
    QUORVALEN_CRASH_TRACER_NAMED ("initialise");

    juce::Logger::writeToLog ("Creating Default Controllers...");

    // The built-in hardware drivers are made here, in the order of the flags of
    // getBuiltInControlSurfaces, once their driver classes exist.
    [[maybe_unused]] const auto builtIns = engine.getEngineBehaviour().getBuiltInControlSurfaces();

    juce::Logger::writeToLog ("Loading Custom Controllers...");

    juce::Array<ControlSurface*> collected;

    if (auto xml = engine.getPropertyStorage().getXmlProperty (EngineSetting::customMidiControllers))
    {
        for (auto* element : xml->getChildIterator())
        {
            // Elements of the custom MIDI/OSC surface are its own to read; every other
            // kind is offered to the engine behaviour, which may make a surface of it.
            if (element->getTagName().equalsIgnoreCase ("MIDICUSTOMCONTROLSURFACE"))
                continue;

            if (auto* surface = engine.getEngineBehaviour().createCustomControlSurface (*this, *element))
                collected.add (surface);
        }
    }

    for (auto* surface : collected)
        appendController (surface);

    sendChangeMessage();
}

void ExternalControllerManager::shutdown()
{
    QUORVALEN_CRASH_TRACER_NAMED ("shutdown");

    setActiveEdit (nullptr, nullptr);
    deleteAllControllers();
}

void ExternalControllerManager::deleteAllControllers()
{
    // The last first, each out of the list before it is deleted, so that nothing
    // reached from a dying controller finds it among the live ones.
    while (! controllers.isEmpty())
        delete controllers.removeAndReturn (controllers.size() - 1);

    controllers.clear();
}

ExternalController* ExternalControllerManager::appendController (ControlSurface* surface)
{
    std::unique_ptr<ControlSurface> owned (surface);

    if (owned == nullptr)
        return nullptr;

    return controllers.add (new ExternalController (engine, owned.release()));
}

ExternalController* ExternalControllerManager::addController (ControlSurface* surface)
{
    QUORVALEN_CRASH_TRACER_NAMED ("addController");

    if (surface == nullptr)
        return nullptr;

    int inPort = 8000, outPort = 9000;
    const bool isOSC = surface->needsOSCSocket;

    if (isOSC)
    {
        for (auto* c : controllers)
        {
            if (auto* s = c->getControlSurface(); s != nullptr && s->needsOSCSocket)
            {
                inPort = std::max (inPort, c->getOSCInputPort() + 1);
                outPort = std::max (outPort, c->getOSCOutputPort() + 1);
            }
        }
    }

    auto* controller = appendController (surface);

    if (isOSC)
    {
        controller->setOSCOutputPort (outPort);
        controller->setOSCInputPort (inPort);
    }

    sendChangeMessage();
    return controller;
}

void ExternalControllerManager::deleteController (ExternalController* controller)
{
    QUORVALEN_CRASH_TRACER_NAMED ("deleteController");

    if (controller == nullptr || ! controllers.contains (controller))
        return;

    if (auto* s = controller->getControlSurface())
        s->deleteController();

    controllers.removeObject (controller, false);
    delete controller;
    sendChangeMessage();
}

juce::StringArray ExternalControllerManager::getControllerNames() const
{
    juce::StringArray names;

    for (auto* c : controllers)
        names.add (c->getControlSurface() != nullptr ? c->getControlSurface()->deviceDescription : juce::String());

    return names;
}

//==============================================================================
Track* ExternalControllerManager::getChannelTrack (int channel) const
{
    if (activeEdit == nullptr || ! trackFilter || channel < 0 || activeEdit->getTrackList() == nullptr)
        return nullptr;

    Track* found = nullptr;
    int n = 0;

    activeEdit->getTrackList()->visitAllRecursive ([&] (Track& t)
    {
        if (! trackFilter (t))
            return true;

        if (n++ == channel)
        {
            found = &t;
            return false;
        }

        return true;
    });

    return found;
}

int ExternalControllerManager::getNumChannelTracks() const
{
    if (activeEdit == nullptr || ! trackFilter || activeEdit->getTrackList() == nullptr)
        return 0;

    int n = 0;

    activeEdit->getTrackList()->visitAllRecursive ([&] (Track& t)
    {
        if (trackFilter (t))
            ++n;

        return true;
    });

    return n;
}

int ExternalControllerManager::mapTrackNumToChannelNum (int trackIndex) const
{
    if (activeEdit == nullptr || trackIndex < 0)
        return -1;

    if (trackToChannel)
        return trackToChannel (*activeEdit, trackIndex);

    if (! trackFilter || activeEdit->getTrackList() == nullptr)
        return -1;

    int visited = 0, passed = 0, result = -1;

    activeEdit->getTrackList()->visitAllRecursive ([&] (Track& t)
    {
        const bool passes = trackFilter (t);

        if (visited++ == trackIndex)
        {
            result = passes ? passed : -1;
            return false;
        }

        if (passes)
            ++passed;

        return true;
    });

    return result;
}

//==============================================================================
void ExternalControllerManager::setActiveEdit (Edit* newEdit, SelectionManager* newSelectionManager)
{
    if (newEdit != activeEdit)
        activeEdit = newEdit;

    if (newSelectionManager != activeSelectionManager)
    {
        if (activeSelectionManager != nullptr)
            activeSelectionManager->removeChangeListener (this);

        activeSelectionManager = newSelectionManager;

        if (activeSelectionManager != nullptr)
            activeSelectionManager->addChangeListener (this);
    }

    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("currentEditChanged");
        s.currentEditChanged (newEdit);
    });

    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("currentSelectionManagerChanged");
        s.currentSelectionManagerChanged (newSelectionManager);
    });
}

void ExternalControllerManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    QUORVALEN_CRASH_TRACER_NAMED ("changeListenerCallback");

    // The selection manager changed: the surfaces re-draw which of their channels
    // show selected tracks.
    if (activeSelectionManager != nullptr)
        updateTrackSelectionLights();
}

void ExternalControllerManager::updateTrackSelectionLights()
{
    forEachEnabledSurface ([&] (ExternalController& c, ControlSurface& s)
    {
        for (int ch = 0; ch < s.numberOfFaderChannels; ++ch)
        {
            bool selected = false;

            if (s.edit != nullptr && activeSelectionManager != nullptr && activeEdit != nullptr && trackFilter)
                if (auto* t = getChannelTrack (c.channelStart + ch))
                    selected = activeSelectionManager->isSelected (t);

            s.trackSelectionChanged (ch, selected);
        }
    });
}

//==============================================================================
void ExternalControllerManager::refreshAllControllers()
{
    if (isTimerRunning())
        return;   // a refresh is already pending

    const auto now = juce::Time::getMillisecondCounter();

    if (now - lastRefreshTime <= refreshIntervalMs)
    {
        startTimer ((int) (lastRefreshTime + refreshIntervalMs - now));
        return;
    }

    lastRefreshTime = now;
    refreshNow();
}

void ExternalControllerManager::timerCallback()
{
    QUORVALEN_CRASH_TRACER_NAMED ("timerCallback");

    const auto now = juce::Time::getMillisecondCounter();

    // JUCE's timer thread may fire a timer started while it slept early (it counts the
    // time it slept against the new timer), so a tick inside the window waits for
    // the rest of it.
    if (now - lastRefreshTime < refreshIntervalMs)
    {
        startTimer ((int) (lastRefreshTime + refreshIntervalMs - now));
        return;
    }

    stopTimer();
    lastRefreshTime = now;
    refreshNow();
}

void ExternalControllerManager::refreshNow()
{
    for (int i = 0; i < controllers.size(); ++i)
        if (auto* c = controllers[i]; c != nullptr && c->isEnabled())
            c->updateDeviceState();

    // The parameter bank pass comes here once controllers follow selected plug-ins.

    for (int i = 0; i < controllers.size(); ++i)
        if (auto* c = controllers[i]; c != nullptr && c->isEnabled())
            c->updateMarkers();
}

//==============================================================================
void ExternalControllerManager::automationModeChanged (bool isReading, bool isWriting)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("automationModeChanged");
        s.automationReadModeChanged (isReading);
        s.automationWriteModeChanged (isWriting);
    });
}

void ExternalControllerManager::channelLevelChanged (int trackIndex, float left, float right)
{
    if (activeEdit == nullptr)
        return;

    std::optional<int> channel;

    forEachEnabledSurface ([&] (ExternalController& c, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("channelLevelChanged");

        if (! channel)
            channel = mapTrackNumToChannelNum (trackIndex);

        const auto surfaceChannel = *channel - c.channelStart;

        if (*channel >= 0 && surfaceChannel >= 0 && surfaceChannel < s.numberOfFaderChannels)
            s.channelLevelChanged (surfaceChannel, left, right);
    });
}

void ExternalControllerManager::timecodeChanged (int barsOrHours, int beatsOrMinutes, int ticksOrSeconds, int millisecs,
                                                 bool isBarsBeats, bool isFrames)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("timecodeChanged");
        s.timecodeChanged (barsOrHours, beatsOrMinutes, ticksOrSeconds, millisecs, isBarsBeats, isFrames);
    });
}

void ExternalControllerManager::clickChanged (bool isClickOn)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("clickChanged");
        s.clickChanged (isClickOn);
    });
}

void ExternalControllerManager::loopChanged (bool isLoopOn)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("loopChanged");
        s.loopChanged (isLoopOn);
    });
}

void ExternalControllerManager::snapChanged (bool isSnapOn)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("snapChanged");
        s.snapChanged (isSnapOn);
    });
}

void ExternalControllerManager::punchChanged (bool isPunching)
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("punchChanged");
        s.punchChanged (isPunching);
    });
}

void ExternalControllerManager::updateScrollState()
{
    const auto engines = Engine::getEngines();
    const bool scrolling = ! engines.isEmpty() && engines.getFirst()->getUIBehaviour().isScrolling();

    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s) { s.scrollChanged (scrolling); });
}

void ExternalControllerManager::updateUndoState()
{
    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        if (s.edit != nullptr)
        {
            auto& um = s.edit->getUndoManager();
            s.undoStatusChanged (um.canUndo(), um.canRedo());
        }
    });
}

void ExternalControllerManager::editPositionChanged (Edit* edit, TimePosition position)
{
    if (edit == nullptr)
        return;

    QUORVALEN_CRASH_TRACER_NAMED ("editPositionChanged");

    const TimecodeDisplayFormat format = edit->timecodeFormat.get();
    std::array<juce::String, 4> parts;
    format.getPartStrings (TimecodeDuration (*edit, TimePosition(), position), edit->getTempoSequence(), false, parts);

    // Each part is read by its leading digits (a minus sign before them counts).
    auto part = [&parts] (int i) { return parts[(size_t) i].getIntValue(); };

    if (format.isBarsBeats())
        timecodeChanged (part (2), part (1), part (0), 0, true, false);
    else
        timecodeChanged (part (3), part (2), part (1), part (0), false, format.isFrames());
}

//==============================================================================
int ExternalControllerManager::getMuteSoloLightState (const Track& t)
{
    int state = 0;

    if (t.isSolo (false))               state |= ControlSurface::soloLit;
    else if (t.isSolo (true))           state |= ControlSurface::soloFlashing;

    if (t.isSoloIsolate (false))        state |= ControlSurface::soloIsolate;

    if (t.isMuted (false))              state |= ControlSurface::muteLit;
    else if (t.isMuted (true))          state |= ControlSurface::muteFlashing;

    return state;
}

void ExternalControllerManager::updateMuteSoloLights (bool onlyFlashing)
{
    if (activeEdit == nullptr || activeEdit->getTrackList() == nullptr)
        return;

    bool anyEnabled = false;

    for (auto* c : controllers)
        anyEnabled = anyEnabled || c->isEnabled();

    if (! anyEnabled)
        return;

    const bool bright = isBlinkBright();
    bool anySolo = false;
    int trackNum = 0;

    activeEdit->getTrackList()->visitAllRecursive ([&] (Track& t)
    {
        if (t.isSolo (false))
            anySolo = true;

        const auto channel = mapTrackNumToChannelNum (trackNum++);

        if (channel >= 0)
        {
            const auto state = getMuteSoloLightState (t);

            if (! onlyFlashing || (state & (ControlSurface::soloFlashing | ControlSurface::muteFlashing)) != 0)
            {
                forEachEnabledSurface ([&] (ExternalController& c, ControlSurface& s)
                {
                    if (bankHolds (c, s, channel))
                        s.soloMuteChanged (channel - c.channelStart, state, bright);
                });
            }
        }

        return true;
    });

    forEachEnabledSurface ([&] (ExternalController&, ControlSurface& s)
    {
        s.soloCountChanged (anySolo && isBlinkBright());
    });
}

} // namespace quorvalen::engine
