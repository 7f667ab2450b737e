#pragma once

#include "engine/model/automation/modifiers/Modifier.h"
#include "engine/plugins/Plugin.h"

#include <array>
#include <optional>

namespace quorvalen::engine
{

/**
    Follows the notes it receives: each note-on's note number or velocity becomes
    the output, through a five-node map (absolute mode) or relative to a root and a
    spread (relative mode). The output holds until the next note-on.
*/
class MIDITrackerModifier : public Modifier,
                            private ValueTreeAllEventListener
{
public:
    MIDITrackerModifier (Edit&, const juce::ValueTree&);
    ~MIDITrackerModifier() override;

    juce::String getName() const override                       { return TRANS ("MIDI Tracker Modifier"); }
    juce::String getSelectableDescription() override            { return getName(); }
    void initialise() override                                  { restoreChangedParametersFromState(); }
    float getCurrentValue() override                            { return currentValue.load(); }
    AutomatableParameter::ModifierAssignment::Ptr createAssignment (const juce::ValueTree&) override;
    juce::StringArray getMidiInputNames() override              { return { TRANS ("MIDI input") }; }
    int getProcessingPosition() override                        { return 1; }
    void applyToBuffer (const BlockRenderContext&) override;

    using Assignment = KindModifierAssignment<MIDITrackerModifier>;

    struct Node
    {
        int midi = 0;
        float value = 0.0f;
    };

    /** The map's value at an input, or nothing below the first node. */
    static std::optional<float> evaluateNodes (const std::array<Node, 5>&, int input) noexcept;

    juce::CachedValue<float> type, mode, root, spread;
    juce::ReferenceCountedObjectPtr<AutomatableParameter> typeParam, modeParam, relativeRootParam, relativeSpreadParam;

    std::atomic<float> currentValue { 0.0f };
    std::atomic<int> lastInput { 0 };
    juce::ValueTree nodesState;

private:
    std::array<Node, 5> nodes {};
    juce::SpinLock nodeLock;

    void loadNodes();
    void reevaluate();
    void computeFor (int input);

    void valueTreeChanged() override                            { startChangeTimer(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
};

} // namespace quorvalen::engine
