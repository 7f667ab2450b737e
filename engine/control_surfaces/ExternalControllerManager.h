#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <functional>

#include "core/EditTime.h"

namespace quorvalen::engine
{

class ControlSurface;
class Edit;
class Engine;
class ExternalController;
class FolderTrack;
class SelectionManager;
class Track;

/**
    The engine-wide owner of every control surface. It creates one controller per
    allowed built-in driver and per stored custom surface, follows the edit and the
    selection manager of the focused window, maps tracks to surface channels through
    hooks that the application installs, forwards edit events to every enabled
    surface and throttles full refreshes to one every 250 ms.

    Broadcasts a change message whenever its list of controllers changes.
    Message thread.
*/
class ExternalControllerManager : public juce::ChangeBroadcaster,
                                  private juce::ChangeListener,
                                  private juce::Timer
{
public:
    explicit ExternalControllerManager (Engine&);
    ~ExternalControllerManager() override;

    /** Creates the controllers: the built-in drivers the engine behaviour allows, then
        the custom surfaces stored in the "customMidiControllers" setting. */
    void initialise();

    /** Drops the current edit and deletes every controller, the last first. */
    void shutdown();

    /** Wraps a surface (owned from now on) in a new controller at the end of the list,
        without a change message. */
    ExternalController* appendController (ControlSurface*);

    /** Adds a surface made elsewhere; an OSC surface gets the next free ports. */
    ExternalController* addController (ControlSurface*);

    /** Tells the surface, then removes and deletes the controller. */
    void deleteController (ExternalController*);

    const juce::OwnedArray<ExternalController>& getControllers() const noexcept   { return controllers; }
    juce::StringArray getControllerNames() const;

    //==============================================================================
    /** Hooks installed by the application; empty until then. */
    std::function<bool (const Track&)> trackFilter;
    std::function<int (Edit&, int trackIndex)> trackToChannel;
    std::function<void (FolderTrack&, bool)> setFolderOpen;
    std::function<bool (FolderTrack&)> isFolderOpen;
    std::function<void (Edit&, bool)> setFollowsPlayhead;
    std::function<bool (Edit&)> followsPlayhead;
    std::function<void (Edit&, Track&, int slot, bool pressed)> launchSlot;
    std::function<void (Edit&, Track*, bool pressed)> stopTrackSlots;
    std::function<void (Edit&, int scene, bool pressed)> launchScene;

    //==============================================================================
    /** Channel tracks: the current edit's tracks, depth-first, that the track filter
        accepts. Null or 0 without an edit or a filter. */
    Track* getChannelTrack (int channel) const;
    int getNumChannelTracks() const;

    /** The channel of an index in the edit's track list, or -1. */
    int mapTrackNumToChannelNum (int trackIndex) const;

    //==============================================================================
    /** Follows an edit and a selection manager; every enabled surface is told. */
    void setActiveEdit (Edit*, SelectionManager*);
    Edit* getCurrentEdit() const noexcept                       { return activeEdit; }
    SelectionManager* getCurrentSelectionManager() const noexcept { return activeSelectionManager; }

    /** True when the manager currently follows this edit. */
    bool isAttachedToEdit (const Edit* e) const noexcept        { return e != nullptr && activeEdit == e; }

    /** Full refresh of every enabled controller, at most once every 250 ms: a call
        inside that window is served when it closes. */
    void refreshAllControllers();

    /** The edit's name for refreshAllControllers. */
    void updateAllDevices()                                     { refreshAllControllers(); }

    //==============================================================================
    void automationModeChanged (bool isReading, bool isWriting);
    void channelLevelChanged (int trackIndex, float left, float right);
    void timecodeChanged (int barsOrHours, int beatsOrMinutes, int ticksOrSeconds, int millisecs,
                          bool isBarsBeats, bool isFrames);
    void clickChanged (bool isClickOn);
    void loopChanged (bool isLoopOn);
    void snapChanged (bool isSnapOn);
    void punchChanged (bool isPunching);
    void updateScrollState();
    void updateUndoState();

    /** Sends a position of the edit, in its timecode format, to every surface. */
    void editPositionChanged (Edit*, TimePosition);

    /** Sends the mute/solo lights of every channel track and the solo-count light;
        with onlyFlashing, only tracks whose lights flash. */
    void updateMuteSoloLights (bool onlyFlashing);

    /** Re-sends each enabled controller's track-selection lights. */
    void updateTrackSelectionLights();

    /** The light-state bits of soloMuteChanged for a track. */
    static int getMuteSoloLightState (const Track&);

    /** The blink phase of flashing lights; inverted every 750 ms. */
    bool isBlinkBright() const noexcept;

    static constexpr juce::uint32 refreshIntervalMs = 250;

    Engine& engine;

private:
    class BlinkTimer;

    juce::OwnedArray<ExternalController> controllers;
    juce::uint32 lastRefreshTime = 0;
    Edit* activeEdit = nullptr;
    SelectionManager* activeSelectionManager = nullptr;
    std::unique_ptr<BlinkTimer> flashTimer;

    template <typename Fn>
    void forEachEnabledSurface (Fn&&);

    void refreshNow();
    void deleteAllControllers();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (ExternalControllerManager)
};

} // namespace quorvalen::engine
