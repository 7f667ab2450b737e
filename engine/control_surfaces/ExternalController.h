#pragma once

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <memory>
#include <optional>

#include "engine/control_surfaces/ControlSurface.h"

namespace quorvalen::engine
{

class Engine;

/**
    One configured control surface of the engine. Owns its surface (and is the
    surface's owner), keeps the user's choices for it as settings items keyed by the
    surface's device description, and keeps the bank offsets that the surface actions
    move.

    The controller manager is its only creator and deletes it. Message thread.
*/
class ExternalController : private juce::ChangeListener
{
public:
    /** Takes the surface over, reads the stored settings and sends the surface its
        initial state. */
    ExternalController (Engine&, ControlSurface*);
    ~ExternalController() override;

    ControlSurface* getControlSurface() const noexcept  { return controlSurface.get(); }

    template <typename SurfaceType>
    SurfaceType* getControlSurfaceIfType() const noexcept { return dynamic_cast<SurfaceType*> (controlSurface.get()); }

    juce::String getName() const;

    //==============================================================================
    /** A surface that needs a MIDI input is enabled exactly when its slot-0 input is
        one of the listed ports (cached until the device manager reports a change);
        any other surface by its stored flag. */
    bool isEnabled();

    /** For surfaces that need no MIDI input: stores the flag and re-sends the state. */
    void setEnabled (bool);

    /** The no-device entry, then the usable MIDI ports of the device manager. */
    juce::StringArray getMidiInputPorts() const;
    juce::StringArray getMidiOutputPorts() const;

    /** The stored port name of a slot when it is one of the listed ports, else empty. */
    juce::String getMidiInputName (int slot) const;
    juce::String getMidiOutputName (int slot) const;

    int getNumDevices() const noexcept          { return numDevices; }
    int getMainDevice() const noexcept          { return mainDevice; }
    void setNumDevices (int);
    void setMainDevice (int);

    //==============================================================================
    int getOSCInputPort() const noexcept        { return oscInputPort; }
    int getOSCOutputPort() const noexcept       { return oscOutputPort; }
    juce::String getOSCOutputAddress() const    { return oscOutputAddr; }
    void setOSCInputPort (int);
    void setOSCOutputPort (int);
    void setOSCOutputAddress (const juce::String&);
    void oscSettingsChanged();

    //==============================================================================
    bool shouldShowSelection() const noexcept           { return showSelection; }
    bool shouldShowClipSlotSelection() const noexcept   { return showClipSlotSelection; }
    juce::Colour getSelectionColour() const noexcept    { return selectionColour; }
    void setShowSelection (bool);
    void setShowClipSlotSelection (bool);
    void setSelectionColour (juce::Colour);

    //==============================================================================
    /** Sends the complete state of the current edit to the surface. */
    void updateDeviceState();

    /** Sends the window of the edit's markers, from the marker bank offset, to the
        surface's marker slots; the slots without a marker are cleared. */
    void updateMarkers();

    /** Sends trackRecordEnabled for every channel: all off until tracks can be armed
        through input devices. */
    void updateTrackRecordLights();

    /** Display shortening: "Track" becomes "Trk", then vowels inside words are
        dropped, then the text is cut to maxLength. Texts shorter than maxLength are
        returned unchanged. */
    static juce::String shortenName (juce::String text, int maxLength);

    /** A track name fitted to a display width: "Track 12" too wide shows as "12",
        other names too wide are shortened, and all are cut to the width. */
    static juce::String fitTrackName (const juce::String& name, int width);

    //==============================================================================
    Engine& engine;
    int numDevices = 1, mainDevice = 0;
    juce::StringArray inputDeviceNames, outputDeviceNames;

    int maxTrackNameChars = 0;
    int channelStart = 0, padStart = 0, startParamNumber = 0, startMarkerNumber = 0;
    int auxBank = -1;

    bool needsMidiBackChannel = false, needsMidiChannel = false, needsOSCSocket = false;
    bool deletable = false, allowBankingOffEnd = false, followsTrackSelection = false, wantsClock = false;

    /** The default marking colour: opaque red at saturation 0.7. */
    static constexpr juce::uint32 defaultSelectionColour = 0xffff4c4c;

private:
    std::unique_ptr<ControlSurface> controlSurface;
    int oscInputPort = 0, oscOutputPort = 0;
    juce::String oscOutputAddr;
    bool enabled = false;
    std::optional<bool> inputAvailable;
    bool showSelection = false, showClipSlotSelection = false;
    juce::Colour selectionColour { defaultSelectionColour };

    juce::String getSettingItem (int slot = 0) const;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE (ExternalController)
};

} // namespace quorvalen::engine
