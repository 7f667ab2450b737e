#include "engine/plugins/internal/RackInstance.h"

#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/PluginList.h"
#include "engine/plugins/internal/RackTypeList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    constexpr float minusInfinityDb = -100.0f;

    const juce::NormalisableRange<float> levelRange { 0.0f, 1.0f };
    const juce::NormalisableRange<float> gainRangeDb { minusInfinityDb, 12.0f };

    /** "<none>" followed by the audio pins (pin 0, the MIDI pin, is never offered). */
    juce::StringArray pinChoices (const juce::StringArray& pins, bool withNumbers)
    {
        juce::StringArray names (TRANS ("<none>"));
        juce::StringArray audioPins (pins);
        audioPins.remove (0);
        names.addArray (withNumbers ? RackType::getNumberedPinNames (pins) : audioPins);
        return names;
    }
}

//==============================================================================
juce::String RackWetDryAutomatableParam::valueToString (float value)
{
    const float dB = value > 0.0f ? std::max (minusInfinityDb, 20.0f * std::log10 (value)) : minusInfinityDb;

    if (dB <= minusInfinityDb)
        return "-INF dB";

    return (dB >= 0.0f ? "+" : "") + juce::String (dB, 1) + " dB";
}

float RackWetDryAutomatableParam::stringToValue (const juce::String& text)
{
    if (text.contains ("INF"))
        return 0.0f;

    const auto dB = text.retainCharacters ("0123456789.-").getFloatValue();
    return dB > minusInfinityDb ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

bool RackInputAutomatableParameter::isActive() const
{
    if (auto* instance = dynamic_cast<const RackInstance*> (&automatableEditElement))
        return ! instance->linkInputs;

    return false;
}

bool RackOutputAutomatableParameter::isActive() const
{
    if (auto* instance = dynamic_cast<const RackInstance*> (&automatableEditElement))
        return ! instance->linkOutputs;

    return false;
}

//==============================================================================
RackInstance::RackInstance (PluginCreationInfo info)
    : Plugin (info),
      rackTypeID (EditItemID::fromVar (info.state[IDs::rackType])),
      type (info.edit.getRackList().getRackTypeForID (rackTypeID)),
      automationRecordManager (AutomationRecordManager::findFor (info.edit))
{
    dryGain = new RackWetDryAutomatableParam ("dry level", TRANS ("Dry level"), *this, levelRange);
    addAutomatableParameter (dryGain);
    wetGain = new RackWetDryAutomatableParam ("wet level", TRANS ("Wet level"), *this, levelRange);
    addAutomatableParameter (wetGain);
    leftInputGain = addParam ("left input level", TRANS ("Left input level"), gainRangeDb);
    rightInputGain = new RackInputAutomatableParameter ("right input level", TRANS ("Right input level"), *this, gainRangeDb);
    addAutomatableParameter (rightInputGain);
    leftOutputGain = addParam ("left output level", TRANS ("Left output level"), gainRangeDb);
    rightOutputGain = new RackOutputAutomatableParameter ("right output level", TRANS ("Right output level"), *this, gainRangeDb);
    addAutomatableParameter (rightOutputGain);

    auto* um = &edit.getUndoManager();
    dryLevel.referTo (state, IDs::dry, um, 0.0f);
    wetLevel.referTo (state, IDs::wet, um, 1.0f);
    leftInDb.referTo (state, IDs::leftInDb, um, 0.0f);
    rightInDb.referTo (state, IDs::rightInDb, um, 0.0f);
    leftOutDb.referTo (state, IDs::leftOutDb, um, 0.0f);
    rightOutDb.referTo (state, IDs::rightOutDb, um, 0.0f);
    leftInputPin.referTo (state, IDs::leftTo, um, 1);
    rightInputPin.referTo (state, IDs::rightTo, um, 2);
    leftOutputPin.referTo (state, IDs::leftFrom, um, 1);
    rightOutputPin.referTo (state, IDs::rightFrom, um, 2);

    dryGain->attachToCurrentValue (dryLevel);
    wetGain->attachToCurrentValue (wetLevel);
    leftInputGain->attachToCurrentValue (leftInDb);
    rightInputGain->attachToCurrentValue (rightInDb);
    leftOutputGain->attachToCurrentValue (leftOutDb);
    rightOutputGain->attachToCurrentValue (rightOutDb);
}

RackInstance::~RackInstance()
{
    notifyListenersOfDeletion();

    for (auto* p : { dryGain.get(), wetGain.get(), leftInputGain.get(),
                     rightInputGain.get(), leftOutputGain.get(), rightOutputGain.get() })
        if (p != nullptr)
            p->detachFromCurrentValue();
}

//==============================================================================
juce::String RackInstance::getSelectableDescription()
{
    return TRANS ("Plugin Rack");
}

juce::String RackInstance::getName() const
{
    return type != nullptr ? type->getName() : TRANS ("Rack type missing!");
}

juce::String RackInstance::getTooltipText()
{
    const bool doubleClick = engine.getPropertyStorage().getProperty (EngineSetting::windowsDoubleClick, false);
    return getName() + " (" + (doubleClick ? TRANS ("Double-click to edit the rack")
                                           : TRANS ("Click to edit the rack")) + ")";
}

void RackInstance::initialise (const PluginInitialisationInfo&)
{
    if (type != nullptr)
        type->registerInstance (this);
}

void RackInstance::deinitialise()
{
    if (type != nullptr)
        type->deregisterInstance (this);
}

void RackInstance::prepareForNextBlock (TimePosition editTime)
{
    if (numActiveAutomationSources.load() <= 0)
        return;

    if (automationRecordManager != nullptr && ! automationRecordManager->isReadingAutomation())
        return;

    updateActiveParametersAt (editTime);
}

//==============================================================================
juce::StringArray RackInstance::getInputNames (bool withNumbers) const
{
    return type != nullptr ? pinChoices (type->getInputNames(), withNumbers) : juce::StringArray();
}

juce::StringArray RackInstance::getOutputNames (bool withNumbers) const
{
    return type != nullptr ? pinChoices (type->getOutputNames(), withNumbers) : juce::StringArray();
}

void RackInstance::choosePin (Channel channel, const juce::String& name, bool isInput)
{
    const auto choices = isInput ? getInputNames (false) : getOutputNames (false);
    const int index = choices.indexOf (name);

    if (index < 0)
        return;

    const int pin = index == 0 ? -1 : index;

    auto& value = isInput ? (channel == left ? leftInputPin : rightInputPin)
                          : (channel == left ? leftOutputPin : rightOutputPin);

    if (value.get() != pin || ! state.hasProperty (value.getPropertyID()))
        value = pin;
}

void RackInstance::setInputName (Channel c, const juce::String& name)     { choosePin (c, name, true); }
void RackInstance::setOutputName (Channel c, const juce::String& name)    { choosePin (c, name, false); }

juce::String RackInstance::getPinName (Channel channel, bool isInput) const
{
    const int pin = isInput ? (channel == left ? leftInputPin : rightInputPin).get()
                            : (channel == left ? leftOutputPin : rightOutputPin).get();

    if (type != nullptr && pin >= 0)
    {
        const auto name = (isInput ? type->getInputNames() : type->getOutputNames())[pin];

        if (name.isNotEmpty())
            return juce::String (pin) + ". " + name;
    }

    return TRANS ("<none>");
}

juce::String RackInstance::getInputName (Channel c) const     { return getPinName (c, true); }
juce::String RackInstance::getOutputName (Channel c) const    { return getPinName (c, false); }

void RackInstance::setInputLevel (Channel channel, float dB)
{
    (channel == left ? leftInputGain : rightInputGain)->setParameter (dB, juce::sendNotification);

    if (linkInputs)
        (channel == left ? rightInputGain : leftInputGain)->setParameter (dB, juce::sendNotification);
}

void RackInstance::setOutputLevel (Channel channel, float dB)
{
    (channel == left ? leftOutputGain : rightOutputGain)->setParameter (dB, juce::sendNotification);

    if (linkOutputs)
        (channel == left ? rightOutputGain : leftOutputGain)->setParameter (dB, juce::sendNotification);
}

//==============================================================================
void RackInstance::replaceRackWithPlugins (SelectionManager* sm)
{
    if (type == nullptr)
        return;

    const RackType::Ptr rack (type);
    const Ptr self (this);
    const auto numInstances = getRackInstancesForType (*rack).size();

    struct Placed
    {
        Plugin::Ptr plugin;
        float x = 0.0f;
    };

    std::vector<Placed> plugins;

    for (auto* p : rack->getPlugins())
        plugins.push_back ({ p, rack->getPluginPosition (p).x });

    std::stable_sort (plugins.begin(), plugins.end(), [] (const Placed& a, const Placed& b) { return a.x < b.x; });

    auto* list = getOwnerList();

    if (list == nullptr || list->indexOf (this) < 0)
    {
        edit.engine.getUIBehaviour().showBubbleMessage (TRANS ("Unable to replace rack with plugins"));
        return;
    }

    const int index = list->indexOf (this);

    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
    {
        auto& plugin = *it->plugin;
        plugin.flushPluginStateToValueTree();

        auto tree = plugin.state;

        if (numInstances != 1)
        {
            tree = plugin.state.createCopy();
            remapIDs (tree, nullptr, edit);
        }

        if (auto inserted = list->insertPlugin (tree, index); inserted != nullptr && sm != nullptr)
            sm->select (inserted.get());
    }

    deleteFromParent();

    if (numInstances == 1)
        edit.getRackList().removeRackType (rack);
}

//==============================================================================
juce::Array<RackInstance*> getRackInstancesForType (const RackType& rack)
{
    juce::Array<RackInstance*> instances;

    for (auto* p : getAllPlugins (rack.edit, false))
        if (auto* ri = dynamic_cast<RackInstance*> (p); ri != nullptr && ri->type.get() == &rack)
            instances.add (ri);

    return instances;
}

} // namespace quorvalen::engine
