#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvalen::engine
{

/** A value-tree listener whose callbacks all funnel into one change operation. */
class ValueTreeAllEventListener : public juce::ValueTree::Listener
{
public:
    virtual void valueTreeChanged() = 0;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override  { valueTreeChanged(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override              { valueTreeChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override       { valueTreeChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override               { valueTreeChanged(); }
    void valueTreeParentChanged (juce::ValueTree&) override                             { valueTreeChanged(); }
    void valueTreeRedirected (juce::ValueTree&) override                                { valueTreeChanged(); }
};

} // namespace quorvalen::engine
