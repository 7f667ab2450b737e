#include "engine/control_surfaces/ExternalController.h"

#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/clips/Clip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/tracks/Track.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    // The 0 dB position of the engine's fader law: exp ((0 - 6) * 0.05).
    constexpr float zeroDbFaderPosition = 0.7408182f;

    juce::String colourToText (juce::Colour c)
    {
        return juce::String::toHexString ((int) c.getARGB());
    }
}

ExternalController::ExternalController (Engine& e, ControlSurface* surface)
    : engine (e), controlSurface (surface)
{
    QUORVALEN_CRASH_TRACER_NAMED ("ExternalController");

    jassert (controlSurface != nullptr);
    auto& s = *controlSurface;
    s.owner = this;

    maxTrackNameChars = s.numCharactersForTrackNames;
    needsMidiBackChannel = s.needsMidiBackChannel;
    needsMidiChannel = s.needsMidiChannel;
    needsOSCSocket = s.needsOSCSocket;
    wantsClock = s.wantsClock;
    followsTrackSelection = s.followsTrackSelection;
    deletable = s.deletable;
    allowBankingOffEnd = s.allowBankingOffEnd;
    auxBank = (! s.wantsAuxBanks && s.auxMode != ControlSurface::AuxMode::byPosition) ? -1 : 0;

    auto& storage = engine.getPropertyStorage();
    const auto item = getSettingItem();

    numDevices = juce::jlimit (1, 4, (int) storage.getPropertyItem (EngineSetting::externControlNum, item, 1));
    mainDevice = juce::jlimit (0, numDevices - 1, (int) storage.getPropertyItem (EngineSetting::externControlMain, item, 0));

    for (int slot = 0; slot < 4; ++slot)
    {
        inputDeviceNames.add (storage.getPropertyItem (EngineSetting::externControlIn, getSettingItem (slot)).toString());
        outputDeviceNames.add (storage.getPropertyItem (EngineSetting::externControlOut, getSettingItem (slot)).toString());
    }

    oscInputPort = storage.getPropertyItem (EngineSetting::externOscInputPort, item, 0);
    oscOutputPort = storage.getPropertyItem (EngineSetting::externOscOutputPort, item, 0);
    oscOutputAddr = storage.getPropertyItem (EngineSetting::externOscOutputAddr, item).toString();
    showSelection = storage.getPropertyItem (EngineSetting::externControlShowSelection, item, false);
    showClipSlotSelection = storage.getPropertyItem (EngineSetting::externControlShowClipSlotSelection, item, false);
    selectionColour = juce::Colour ((juce::uint32) storage.getPropertyItem (EngineSetting::externControlSelectionColour, item,
                                                                            colourToText (juce::Colour (defaultSelectionColour)))
                                                       .toString().getHexValue32());
    enabled = storage.getPropertyItem (EngineSetting::externControlEnable, item, false);

    oscSettingsChanged();

    s.initialiseDevice (isEnabled());

    if (numDevices != 1)
        s.extendersChanged (numDevices - 1, mainDevice);

    updateDeviceState();

    engine.getDeviceManager().addChangeListener (this);
}

ExternalController::~ExternalController()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~ExternalController");

    if (controlSurface != nullptr)
    {
        controlSurface->shutDownDevice();
        controlSurface.reset();
    }

    engine.getDeviceManager().removeChangeListener (this);
}

juce::String ExternalController::getName() const
{
    return controlSurface != nullptr ? controlSurface->deviceDescription : juce::String();
}

juce::String ExternalController::getSettingItem (int slot) const
{
    // Slot 0 is the description alone; slots 1 and up append their number.
    return slot > 0 ? getName() + juce::String (slot) : getName();
}

void ExternalController::changeListenerCallback (juce::ChangeBroadcaster*)
{
    inputAvailable.reset();
}

//==============================================================================
bool ExternalController::isEnabled()
{
    if (! needsMidiChannel)
        return enabled;

    if (! inputAvailable)
        inputAvailable = getMidiInputName (0).isNotEmpty();

    return *inputAvailable;
}

void ExternalController::setEnabled (bool shouldBeEnabled)
{
    if (controlSurface == nullptr || needsMidiChannel)
        return;

    enabled = shouldBeEnabled;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlEnable, getSettingItem(), enabled);
    controlSurface->initialiseDevice (isEnabled());
    updateDeviceState();
}

juce::StringArray ExternalController::getMidiInputPorts() const
{
    // The device manager lists no MIDI ports of its own yet, so only the no-device
    // entry is offered.
    return { "<" + TRANS ("No Device Selected") + ">" };
}

juce::StringArray ExternalController::getMidiOutputPorts() const
{
    juce::StringArray ports ("<" + TRANS ("No Device Selected") + ">");
    auto& dm = engine.getDeviceManager();

    for (int i = 0; i < dm.getNumMidiOutDevices(); ++i)
        if (auto* d = dm.getMidiOutDevice (i); d != nullptr && d->isEnabled())
            ports.add (d->getName());

    return ports;
}

juce::String ExternalController::getMidiInputName (int slot) const
{
    const auto name = inputDeviceNames[slot];
    return name.isNotEmpty() && getMidiInputPorts().contains (name) ? name : juce::String();
}

juce::String ExternalController::getMidiOutputName (int slot) const
{
    const auto name = outputDeviceNames[slot];
    return name.isNotEmpty() && getMidiOutputPorts().contains (name) ? name : juce::String();
}

void ExternalController::setNumDevices (int n)
{
    numDevices = n <= 0 ? 1 : std::min (n, 4);
    mainDevice = juce::jlimit (0, numDevices - 1, mainDevice);

    if (controlSurface != nullptr)
        controlSurface->extendersChanged (n - 1, mainDevice);

    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlNum, getSettingItem(), n);
}

void ExternalController::setMainDevice (int index)
{
    mainDevice = index < 0 ? 0 : std::min (numDevices - 1, index);

    if (controlSurface != nullptr)
        controlSurface->extendersChanged (numDevices - 1, mainDevice);

    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlMain, getSettingItem(), mainDevice);
}

//==============================================================================
void ExternalController::setOSCInputPort (int port)
{
    oscInputPort = port;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externOscInputPort, getSettingItem(), port);
    oscSettingsChanged();
}

void ExternalController::setOSCOutputPort (int port)
{
    oscOutputPort = port;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externOscOutputPort, getSettingItem(), port);
    oscSettingsChanged();
}

void ExternalController::setOSCOutputAddress (const juce::String& address)
{
    oscOutputAddr = address;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externOscOutputAddr, getSettingItem(), address);
    oscSettingsChanged();
}

void ExternalController::oscSettingsChanged()
{
    if (! needsOSCSocket || controlSurface == nullptr)
        return;

    controlSurface->initialiseDevice (isEnabled());
    controlSurface->updateOSCSettings (oscInputPort, oscOutputPort, oscOutputAddr);
    updateDeviceState();
}

//==============================================================================
void ExternalController::setShowSelection (bool show)
{
    if (show == showSelection)
        return;

    showSelection = show;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlShowSelection, getSettingItem(), show);

    if (controlSurface != nullptr)
        controlSurface->changed();
}

void ExternalController::setShowClipSlotSelection (bool show)
{
    if (show == showClipSlotSelection)
        return;

    showClipSlotSelection = show;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlShowClipSlotSelection, getSettingItem(), show);

    if (controlSurface != nullptr)
        controlSurface->changed();
}

void ExternalController::setSelectionColour (juce::Colour c)
{
    if (c.getARGB() == selectionColour.getARGB())
        return;

    selectionColour = c;
    engine.getPropertyStorage().setPropertyItem (EngineSetting::externControlSelectionColour, getSettingItem(), colourToText (c));

    if (controlSurface != nullptr)
        controlSurface->changed();
}

//==============================================================================
juce::String ExternalController::shortenName (juce::String text, int maxLength)
{
    if (text.length() < maxLength)
        return text;

    text = text.replace (TRANS ("Track"), TRANS ("Trk"));

    if (text.length() < maxLength)
        return text;

    juce::String result;
    bool dropVowels = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (juce::String ("aeiou").containsChar (c))
        {
            if (! dropVowels)
                result << juce::String::charToString (c);

            continue;
        }

        result << juce::String::charToString (c);
        dropVowels = ! juce::CharacterFunctions::isWhitespace (c);
    }

    return maxLength > 0 ? result.substring (0, maxLength) : juce::String();
}

juce::String ExternalController::fitTrackName (const juce::String& name, int width)
{
    auto text = name;

    if (text.startsWithIgnoreCase ("Track ") && text.length() > width)
        text = juce::String (text.getTrailingIntValue());
    else if (text.length() > width)
        text = shortenName (text, width);

    return width < 1 ? juce::String() : text.substring (0, width);
}

void ExternalController::updateMarkers()
{
    if (controlSurface == nullptr)
        return;

    auto& s = *controlSurface;
    juce::ReferenceCountedArray<MarkerClip> markers;

    if (s.edit != nullptr)
        markers = s.edit->getMarkerManager().getMarkers();

    const int n = markers.size();
    int slot = 0;

    if (n > 0)
    {
        startMarkerNumber = juce::jlimit (0, std::max (0, n - s.numMarkers), startMarkerNumber);

        for (; slot < s.numMarkers && startMarkerNumber + slot < n; ++slot)
        {
            const auto& m = markers.getObjectPointerUnchecked (startMarkerNumber + slot)->state;
            const auto number = MarkerManager::getMarkerNumber (m);
            auto text = m[IDs::name].toString().replace ("marker", "mk", true);

            if (text.isNotEmpty() && text.length() > s.numCharactersForMarkerLabels)
                text = shortenName (text, 7);

            if (text.isEmpty())
                text = juce::String (number);

            ControlSurface::MarkerSetting setting;
            const auto labelBytes = (size_t) juce::jlimit (0, 31, s.numCharactersForMarkerLabels);

            if (labelBytes > 0)
                text.copyToUTF8 (setting.label, labelBytes);

            setting.number = number;
            setting.absolute = (int) m[IDs::sync] == Clip::syncAbsolute;
            s.markerChanged (slot, setting);
        }
    }

    for (; slot < s.numMarkers; ++slot)
        s.markerCleared (slot);
}

void ExternalController::updateTrackRecordLights()
{
    if (controlSurface == nullptr)
        return;

    // Arming comes from the input devices of a playback context; without them no
    // channel is armed.
    for (int c = 0; c < controlSurface->numberOfFaderChannels; ++c)
        controlSurface->trackRecordEnabled (c, false);
}

void ExternalController::updateDeviceState()
{
    if (controlSurface == nullptr)
        return;

    auto& s = *controlSurface;
    auto& ecm = s.externalControllerManager;
    const int numChannels = s.numberOfFaderChannels;

    if (s.edit == nullptr)
    {
        for (int c = 0; c < numChannels; ++c)
            s.trackSelectionChanged (c, false);

        updateTrackRecordLights();

        if (s.numberOfTrackPads > 0)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                s.clipsPlayingChanged (c, false);

                for (int p = 0; p < s.numberOfTrackPads; ++p)
                    s.padStateChanged (c, p, 0, 0);
            }
        }

        return;
    }

    QUORVALEN_CRASH_TRACER_NAMED ("updateDeviceState");

    const bool anySolo = s.edit->areAnyTracksSolo();
    auto* sm = ecm.getCurrentSelectionManager();

    for (int c = 0; c < numChannels; ++c)
    {
        auto* t = ecm.getChannelTrack (channelStart + c);

        // Volume-and-pan and VCA plug-ins drive a channel's fader once they exist;
        // until then every channel stands at 0 dB, centred.
        s.moveFader (c, zeroDbFaderPosition);
        s.movePanPot (c, 0.0f);

        if (t == nullptr)
        {
            s.soloMuteChanged (c, 0, false);
            s.channelLevelChanged (c, 0.0f, 0.0f);
            s.trackSelectionChanged (c, false);
            continue;
        }

        s.soloMuteChanged (c, ExternalControllerManager::getMuteSoloLightState (*t), true);
        s.channelLevelChanged (c, 0.0f, 0.0f);

        if (sm != nullptr)
            s.trackSelectionChanged (c, sm->isSelected (t));
    }

    ecm.updateTrackSelectionLights();
    updateTrackRecordLights();
    s.soloCountChanged (anySolo);

    juce::StringArray names;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* t = ecm.getChannelTrack (channelStart + c);
        names.add (fitTrackName (t != nullptr ? t->getName() : juce::String(), maxTrackNameChars));
    }

    s.faderBankChanged (channelStart, names);

    if (s.isShowingMarkers())
        for (auto* c : ecm.getControllers())
            if (c->isEnabled())
                c->updateMarkers();
}

} // namespace quorvalen::engine
