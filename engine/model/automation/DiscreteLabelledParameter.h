#pragma once

#include "engine/model/automation/AutomatableParameter.h"

namespace quorvalen::engine
{

//==============================================================================
/**
    A parameter with a fixed, ordered list of named states (a choice such as a wave
    shape or a sync type). Its value is the index of the chosen state: every creator
    gives it the range 0 .. number of states - 1, and every value set on it snaps to
    a state.
*/
class DiscreteLabelledParameter : public AutomatableParameter
{
public:
    DiscreteLabelledParameter (const juce::String& paramID, const juce::String& name,
                               AutomatableEditItem& owner, float rangeStart, float rangeEnd,
                               int numberOfStates, const juce::StringArray& labels);

    bool isDiscrete() const override                    { return numStates != 0; }
    int getNumberOfStates() const override              { return numStates; }
    float getValueForState (int) const override;
    int getStateForValue (float) const override;
    bool hasLabels() const override                     { return ! stateLabels.isEmpty(); }
    juce::String getLabelForValue (float) const override;
    float snapToState (float) const override;
    juce::StringArray getAllLabels() const override     { return stateLabels; }

private:
    const int numStates;
    const juce::StringArray stateLabels;
};

//==============================================================================
/** A continuous parameter shown with a unit suffix ("ms", "Hz", "dB" or none), and
    as a whole number when its range steps by exactly 1. */
class SuffixedParameter : public AutomatableParameter
{
public:
    SuffixedParameter (const juce::String& paramID, const juce::String& name, AutomatableEditItem& owner,
                       juce::NormalisableRange<float>, const juce::String& suffix);

    juce::String getLabel() override                    { return suffix; }
    juce::String valueToString (float) override;

    const juce::String suffix;
};

//==============================================================================
/** Makes a labelled parameter with range 0 .. number of labels - 1, registers it
    with the owner and binds it to the property. */
juce::ReferenceCountedObjectPtr<DiscreteLabelledParameter>
    addDiscreteLabelledParameter (AutomatableEditItem& owner, const juce::String& paramID, const juce::String& name,
                                  juce::CachedValue<float>& property, const juce::StringArray& labels);

/** Makes a suffixed parameter whose skew puts the centre value at the middle of the
    normalised range, registers it with the owner and binds it to the property. */
juce::ReferenceCountedObjectPtr<SuffixedParameter>
    addSuffixedParameter (AutomatableEditItem& owner, const juce::String& paramID, const juce::String& name,
                          juce::NormalisableRange<float> range, float centreValue,
                          juce::CachedValue<float>& property, const juce::String& suffix = {});

} // namespace quorvalen::engine
