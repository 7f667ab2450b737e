#include "engine/plugins/PluginManager.h"
#include "engine/plugins/effects/EqualiserPlugin.h"
#include "engine/plugins/internal/AuxReturnPlugin.h"
#include "engine/plugins/internal/AuxSendPlugin.h"
#include "engine/plugins/internal/FreezePointPlugin.h"
#include "engine/plugins/internal/InsertPlugin.h"
#include "engine/plugins/internal/LevelMeterPlugin.h"
#include "engine/plugins/internal/RackInstance.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/plugins/internal/TextPlugin.h"
#include "engine/plugins/internal/VCAPlugin.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/PropertyStorage.h"

#include <iostream>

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

    createBuiltInType<VolumeAndPanPlugin>();
    createBuiltInType<VCAPlugin>();
    createBuiltInType<LevelMeterPlugin>();
    createBuiltInType<EqualiserPlugin>();
    createBuiltInType<AuxSendPlugin>();
    createBuiltInType<AuxReturnPlugin>();
    createBuiltInType<TextPlugin>();
    createBuiltInType<FreezePointPlugin>();
    createBuiltInType<InsertPlugin>();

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

//==============================================================================
void PluginManager::createBuiltInType (std::unique_ptr<BuiltInType>& entry)
{
    if (entry == nullptr)
        return;

    for (auto& existing : builtInTypes)
        if (existing->type == entry->type)
            return;

    builtInTypes.push_back (std::move (entry));
}

bool PluginManager::getDefaultWindowLock() const
{
    return engine.getPropertyStorage().getProperty (EngineSetting::filterGui, true);
}

Plugin::Ptr PluginManager::createPluginFromState (Edit& edit, const juce::ValueTree& v, bool isNewPlugin)
{
    if (! v.isValid())
        return {};

    const auto type = v[IDs::type].toString();
    const PluginCreationInfo info (edit, v, isNewPlugin);
    EditItemID::readOrCreateNewID (edit, v);

    // Hosted plug-ins are made by their own class, which does not exist in this
    // build, so such nodes make nothing (and are not mistaken for built-in types).
    if (type == "vst")
        return {};

    if (type == RackInstance::xmlTypeName)
        return new RackInstance (info);

    for (auto& entry : builtInTypes)
        if (entry->type == type)
            if (auto p = entry->create (info))
                return p;

    if (auto p = engine.getEngineBehaviour().createCustomPlugin (info))
        return p;

    const auto message = "*** ERROR: Failed to create plugin: " + type;

    if (auto* logger = juce::Logger::getCurrentLogger())
    {
        logger->writeToLog (message);
    }
    else
    {
        std::cerr << message << std::endl;
    }

    return {};
}

namespace
{
    /** The run of digits at the very end of the text (negative behind a "-"); 0
        when the text does not end in a digit. */
    int getTrailingInteger (const juce::String& text)
    {
        int start = text.length();

        while (start > 0 && juce::CharacterFunctions::isDigit (text[start - 1]))
            --start;

        if (start == text.length())
            return 0;

        const int value = text.substring (start).getIntValue();
        return start > 0 && text[start - 1] == '-' ? -value : value;
    }

    /** The rack a new rack instance plays: a new empty rack or a preset's rack for
        "rackpreset::" identifiers, else the edit's rack at the trailing index. */
    RackType::Ptr findRackTypeForDescription (Edit& edit, const juce::PluginDescription& desc)
    {
        const auto& identifier = desc.fileOrIdentifier;
        const int n = getTrailingInteger (identifier);

        if (identifier.startsWith ("rackpreset::"))
            return n < 0 ? edit.getRackList().addNewRack()
                         : edit.engine.getEngineBehaviour().createPresetRack (n, edit);

        auto& racks = edit.getRackList();
        return n >= 0 && n < racks.size() ? racks.getRackType (n) : nullptr;
    }
}

Plugin::Ptr PluginManager::createNewPlugin (Edit& edit, const juce::String& type, const juce::PluginDescription& desc)
{
    if (type.equalsIgnoreCase ("vst"))
        return {};

    if (type.equalsIgnoreCase (RackInstance::xmlTypeName))
    {
        if (auto rack = findRackTypeForDescription (edit, desc))
        {
            juce::ValueTree v (IDs::PLUGIN);
            v.setProperty (IDs::type, RackInstance::xmlTypeName, nullptr);
            v.setProperty (IDs::rackType, rack->itemID.toVar(), nullptr);
            return new RackInstance (PluginCreationInfo (edit, v, true));
        }
    }

    for (auto& entry : builtInTypes)
    {
        if (entry->type != type)
            continue;

        juce::ValueTree v (IDs::PLUGIN);
        v.setProperty (IDs::type, type, nullptr);

        if (getDefaultWindowLock())
            v.setProperty (IDs::windowLocked, true, nullptr);

        if (auto p = entry->create (PluginCreationInfo (edit, v, true)))
            return p;
    }

    return {};
}

//==============================================================================
PluginCache::PluginCache (Edit& e) : edit (e)
{
    startTimer (1000);
}

PluginCache::~PluginCache()
{
    stopTimer();

    const std::scoped_lock sl (lock);

    while (! activePlugins.isEmpty())
        activePlugins.remove (activePlugins.size() - 1);
}

Plugin::Ptr PluginCache::addToCache (Plugin::Ptr p)
{
    if (p == nullptr)
        return {};

    const std::scoped_lock sl (lock);

    for (auto* cached : activePlugins)
        if (cached->state == p->state)
            return cached;

    activePlugins.add (p);
    return p;
}

Plugin::Ptr PluginCache::getPluginFor (const juce::ValueTree& v)
{
    const std::scoped_lock sl (lock);

    for (auto* cached : activePlugins)
        if (cached->state == v)
            return cached;

    auto p = edit.engine.getPluginManager().createPluginFromState (edit, v, false);

    if (p == nullptr)
        return {};

    p->initialiseFully();
    return addToCache (p);
}

Plugin::Ptr PluginCache::getPluginForID (EditItemID id) const
{
    if (! id.isValid())
        return {};

    const std::scoped_lock sl (lock);

    for (auto* cached : activePlugins)
        if (EditItemID::fromVar (cached->state[IDs::id]) == id)
            return cached;

    return {};
}

Plugin::Ptr PluginCache::finishNewPlugin (Plugin::Ptr made)
{
    auto result = addToCache (made);

    if (result != nullptr)
    {
        if (edit.engine.getEngineBehaviour().shouldRemapPluginAutomationOnTempoChange())
            result->remapOnTempoChange = true;

        if (pluginCreatedCallback)
            pluginCreatedCallback (*result);
    }

    return result;
}

Plugin::Ptr PluginCache::createNewPluginFromState (const juce::ValueTree& v)
{
    const std::scoped_lock sl (lock);

    auto p = edit.engine.getPluginManager().createPluginFromState (edit, v, true);

    if (p != nullptr)
        p->initialiseFully();

    return finishNewPlugin (p);
}

Plugin::Ptr PluginCache::createNewPlugin (const juce::String& type, const juce::PluginDescription& desc)
{
    const std::scoped_lock sl (lock);
    return finishNewPlugin (edit.engine.getPluginManager().createNewPlugin (edit, type, desc));
}

Plugin::Array PluginCache::getCachedPlugins() const
{
    const std::scoped_lock sl (lock);
    return activePlugins;
}

void PluginCache::purge()
{
    Plugin::Array toRelease;

    {
        const std::scoped_lock sl (lock);

        for (int i = activePlugins.size(); --i >= 0;)
        {
            if (activePlugins.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            {
                toRelease.add (activePlugins.getUnchecked (i));
                activePlugins.remove (i);
            }
        }
    }
}

} // namespace quorvalen::engine
