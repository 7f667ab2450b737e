#include "engine/model/automation/DiscreteLabelledParameter.h"

#include "engine/model/automation/AutomatableEditItem.h"

#include <cmath>

namespace quorvalen::engine
{

DiscreteLabelledParameter::DiscreteLabelledParameter (const juce::String& id, const juce::String& name,
                                                      AutomatableEditItem& owner, float rangeStart, float rangeEnd,
                                                      int numberOfStates, const juce::StringArray& labels)
    : AutomatableParameter (id, name, owner, juce::NormalisableRange<float> (rangeStart, rangeEnd)),
      numStates (numberOfStates),
      stateLabels (labels)
{
}

float DiscreteLabelledParameter::getValueForState (int state) const
{
    if (numStates == 0)
        return 0.0f;

    // A single state has nowhere to go: it sits at the start.
    if (numStates == 1)
        return valueRange.start;

    return ((valueRange.end - valueRange.start) * static_cast<float> (state)) / static_cast<float> (numStates - 1)
             + valueRange.start;
}

int DiscreteLabelledParameter::getStateForValue (float value) const
{
    if (numStates == 0 || valueRange.end == valueRange.start)
        return 0;

    return juce::roundToInt (((value - valueRange.start) * static_cast<float> (numStates - 1))
                               / (valueRange.end - valueRange.start));
}

juce::String DiscreteLabelledParameter::getLabelForValue (float value) const
{
    const auto state = getStateForValue (value);

    if (state < 0 || state >= getNumberOfStates() || state >= stateLabels.size())
        return {};

    return stateLabels[state];
}

float DiscreteLabelledParameter::snapToState (float value) const
{
    const auto rounded = juce::roundToInt (value);
    const auto index = rounded < 0 ? 0 : std::min (rounded, numStates - 1);
    return getValueForState (std::max (0, index));
}

//==============================================================================
SuffixedParameter::SuffixedParameter (const juce::String& id, const juce::String& name, AutomatableEditItem& owner,
                                      juce::NormalisableRange<float> range, const juce::String& suffixToUse)
    : AutomatableParameter (id, name, owner, range),
      suffix (suffixToUse)
{
}

juce::String SuffixedParameter::valueToString (float value)
{
    if (valueRange.interval == 1.0f)
        return juce::String (juce::roundToInt (value));

    return AutomatableParameter::valueToString (value);
}

//==============================================================================
juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter>
    addDiscreteLabelledParameter (AutomatableEditItem& owner, const juce::String& paramID, const juce::String& name,
                                  juce::CachedValue<float>& property, const juce::StringArray& labels)
{
    juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter> p (
        new DiscreteLabelledParameter (paramID, name, owner, 0.0f,
                                       static_cast<float> (std::max (labels.size() - 1, 0)),
                                       labels.size(), labels));
    owner.addAutomatableParameter (p);
    p->attachToCurrentValue (property);
    return p;
}

juce::ReferenceCountedObjectPtr<SuffixedParameter>
    addSuffixedParameter (AutomatableEditItem& owner, const juce::String& paramID, const juce::String& name,
                          juce::NormalisableRange<float> range, float centreValue,
                          juce::CachedValue<float>& property, const juce::String& suffix)
{
    range.symmetricSkew = false;
    range.skew = -0.6931472f / std::log ((centreValue - range.start) / (range.end - range.start));

    juce::ReferenceCountedObjectPtr<SuffixedParameter> p (new SuffixedParameter (paramID, name, owner, range, suffix));
    owner.addAutomatableParameter (p);
    p->attachToCurrentValue (property);
    return p;
}

} // namespace quorvalen::engine
