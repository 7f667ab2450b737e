#include "engine/plugins/PluginManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

PluginManager::PluginManager (Engine& e) : engine (e)
{
    makeExternalInstance = [this] (const juce::PluginDescription& description, double sampleRate,
                                   int blockSize, juce::String& error) -> std::unique_ptr<juce::AudioPluginInstance>
    {
        // Finds the format of the description and makes the instance synchronously;
        // either failure leaves its reason in the error text.
        return formatManager.createPluginInstance (description, sampleRate, blockSize, error);
    };
}

PluginManager::~PluginManager()
{
    cancelPluginScan = [] {};

    if (listening)
        knownPluginList.removeChangeListener (this);
}

void PluginManager::initialise()
{
    formatManager.addDefaultFormats();

    if (auto xml = engine.getPropertyStorage().getXmlProperty (EngineSetting::knownPluginList64))
        knownPluginList.recreateFromXml (*xml);

    knownPluginList.dispatchPendingMessages();

    // Registered after the restore, so loading the stored list writes nothing back.
    knownPluginList.addChangeListener (this);
    listening = true;
}

void PluginManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto xml = knownPluginList.createXml())
        engine.getPropertyStorage().setXmlProperty (EngineSetting::knownPluginList64, *xml);
}

} // namespace quorvalen::engine
