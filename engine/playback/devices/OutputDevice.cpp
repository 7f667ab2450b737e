#include "engine/playback/devices/OutputDevice.h"

#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

namespace quorvalen::engine
{

OutputDevice::OutputDevice (Engine& e, const juce::String& t, const juce::String& n, const juce::String& identity)
    : engine (e), type (t), deviceID (makeDeviceID (t, identity)), name (n)
{
    alias = engine.getPropertyStorage().getPropertyItem (EngineSetting::invalid, getAliasItemName(), {}).toString();
}

OutputDevice::~OutputDevice()
{
    notifyListenersOfDeletion();
}

juce::String OutputDevice::makeDeviceID (const juce::String& t, const juce::String& identity)
{
    return "out_" + juce::String::toHexString (static_cast<juce::uint32> ((t + identity).hashCode()));
}

juce::String OutputDevice::getSelectableDescription()
{
    return name + " (" + type + ")";
}

juce::String OutputDevice::getAliasItemName() const
{
    return type + "out_" + name + "_alias";
}

void OutputDevice::setAlias (const juce::String& newAlias)
{
    if (newAlias == alias)
        return;

    alias = newAlias.substring (0, 40).trim();

    if (alias == getName())
        alias = {};

    auto& storage = engine.getPropertyStorage();

    if (alias.isNotEmpty())
        storage.setPropertyItem (EngineSetting::invalid, getAliasItemName(), alias);
    else
        storage.removePropertyItem (EngineSetting::invalid, getAliasItemName());

    changed();
}

} // namespace quorvalen::engine
