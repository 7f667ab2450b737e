#pragma once

#include "engine/model/automation/AutomatableParameter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace quorvalen::engine
{

class Plugin;

/**
    An automatable parameter of a built-in plug-in together with the property of the
    plug-in's state that stores its value. The two are kept attached: moving the
    parameter writes the property (through the edit's undo manager) and changing the
    property moves the parameter.

    The plug-in calls restoreFromState for each pair when it restores its state from
    a tree, and release for each pair when it goes away. Message thread.
*/
class ParameterWithStateValue
{
public:
    ParameterWithStateValue (Plugin&, const juce::String& parameterID, const juce::Identifier& property,
                             const juce::String& name, const juce::NormalisableRange<float>& range,
                             float defaultValue,
                             std::function<juce::String (float)> valueToText = {},
                             std::function<float (const juce::String&)> textToValue = {});

    /** Releases the pair when the owner has not done so already. */
    ~ParameterWithStateValue();

    /** Detaches the parameter from the value, drops the parameter and deletes the
        value. Calling it again does nothing. */
    void release();

    /** Takes the property's value from a saved state: a saved value is written when
        it differs from the current one (or the plug-in's state lacks the property);
        a saved state without the property removes it, so the value falls back to
        its default. The parameter then follows the value. */
    void restoreFromState (const juce::ValueTree& savedState);

    AutomatableParameter::Ptr parameter;
    std::unique_ptr<juce::CachedValue<float>> value;

private:
    JUCE_DECLARE_NON_COPYABLE (ParameterWithStateValue)
};

} // namespace quorvalen::engine
