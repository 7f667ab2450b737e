#include "engine/playback/devices/WaveOutputDevice.h"
#include "engine/playback/devices/DeviceManager.h"

#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

WaveOutputDevice::WaveOutputDevice (Engine& e, const WaveDeviceSpec& spec)
    : OutputDevice (e, typeName, spec.name, spec.name),
      deviceChannels (spec.channels),
      channelSet (spec.getChannelSet())
{
    enabled = spec.enabled;
    loadSettings();
}

WaveOutputDevice::~WaveOutputDevice()
{
    notifyListenersOfDeletion();
    saveSettings();
}

void WaveOutputDevice::loadSettings()
{
    dithering = false;
    reversed = false;

    if (auto xml = engine.getPropertyStorage().getXmlPropertyItem (EngineSetting::waveout, getName()))
    {
        dithering = xml->getBoolAttribute ("dithering", false);
        reversed = xml->getBoolAttribute ("reversed", false);
    }
}

void WaveOutputDevice::saveSettings()
{
    juce::XmlElement xml ("SETTINGS");
    xml.setAttribute ("dithering", dithering ? 1 : 0);
    xml.setAttribute ("reversed", reversed ? 1 : 0);
    engine.getPropertyStorage().setXmlPropertyItem (EngineSetting::waveout, getName(), xml);
}

void WaveOutputDevice::setDitheringEnabled (bool b)
{
    if (b != dithering)
    {
        dithering = b;
        saveSettings();
        changed();
    }
}

void WaveOutputDevice::setReversed (bool b)
{
    if (b != reversed)
    {
        reversed = b;
        saveSettings();
        changed();
    }
}

void WaveOutputDevice::setEnabled (bool shouldBeEnabled)
{
    if (shouldBeEnabled == enabled)
        return;

    enabled = shouldBeEnabled;
    changed();

    auto& dm = engine.getDeviceManager();
    bool anyBitChanged = false;

    for (auto& c : deviceChannels)
    {
        if (dm.outputEnabled[c.indexInDevice] != shouldBeEnabled)
        {
            dm.outputEnabled.setBit (c.indexInDevice, shouldBeEnabled);
            anyBitChanged = true;
        }
    }

    if (anyBitChanged)
        dm.refreshWaveDeviceList();
}

//==============================================================================
WaveOutputDeviceInstance::WaveOutputDeviceInstance (WaveOutputDevice& d, EditPlaybackContext& c, Edit& e)
    : OutputDeviceInstance (d), device (d), context (c), edit (e)
{
}

WaveOutputDeviceInstance::~WaveOutputDeviceInstance() = default;

} // namespace quorvalen::engine
