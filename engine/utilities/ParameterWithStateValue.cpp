#include "engine/utilities/ParameterWithStateValue.h"

#include "engine/model/edit/Edit.h"
#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

ParameterWithStateValue::ParameterWithStateValue (Plugin& plugin, const juce::String& parameterID,
                                                  const juce::Identifier& property, const juce::String& name,
                                                  const juce::NormalisableRange<float>& range, float defaultValue,
                                                  std::function<juce::String (float)> valueToText,
                                                  std::function<float (const juce::String&)> textToValue)
    : parameter (plugin.addParam (parameterID, name, range)),
      value (std::make_unique<juce::CachedValue<float>> (plugin.state, property,
                                                         &plugin.edit.getUndoManager(), defaultValue))
{
    if (valueToText)
        parameter->valueToStringFunction = std::move (valueToText);

    if (textToValue)
        parameter->stringToValueFunction = std::move (textToValue);

    parameter->attachToCurrentValue (*value);
}

ParameterWithStateValue::~ParameterWithStateValue()
{
    release();
}

void ParameterWithStateValue::release()
{
    // The attachment refers to the cached value, so it goes first.
    if (parameter != nullptr)
        parameter->detachFromCurrentValue();

    parameter = nullptr;
    value.reset();
}

void ParameterWithStateValue::restoreFromState (const juce::ValueTree& savedState)
{
    if (value == nullptr)
        return;

    const auto& property = value->getPropertyID();
    auto* undoManager = value->getUndoManager();

    if (savedState.hasProperty (property))
    {
        const auto saved = static_cast<float> (savedState.getProperty (property));

        if (saved != value->get() || ! value->getValueTree().hasProperty (property))
            value->setValue (saved, undoManager);
    }
    else
    {
        // The attachment writes every value the parameter takes by hand into the
        // property, which would put the default straight back; so the parameter
        // is bound again only once the property is gone.
        if (parameter != nullptr)
            parameter->detachFromCurrentValue();

        value->resetToDefault (undoManager);

        if (parameter != nullptr)
            parameter->attachToCurrentValue (*value);
    }

    if (parameter != nullptr)
        if (auto* attached = parameter->getAttachedValue())
            attached->updateParameterFromValue();
}

} // namespace quorvalen::engine
