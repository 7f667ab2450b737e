#include "engine/model/automation/modifiers/MIDITrackerModifier.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine
{

MIDITrackerModifier::MIDITrackerModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    nodesState = state.getChildWithName (IDs::NODES);

    if (! nodesState.isValid())
    {
        nodesState = juce::ValueTree (IDs::NODES);
        state.appendChild (nodesState, &edit.getUndoManager());
    }

    auto* um = &edit.getUndoManager();
    type.referTo (state, "wave", um, 0.0f);
    mode.referTo (state, "mode", um, 0.0f);
    root.referTo (state, "root", um, 60.0f);
    spread.referTo (state, "spread", um, 12.0f);

    typeParam = addDiscreteLabelledParameter (*this, "type", TRANS ("MIDI Type"), type, { "Pitch", "Velocity" });
    modeParam = addDiscreteLabelledParameter (*this, "mode", TRANS ("Mode"), mode, { "Absolute", "Relative" });
    relativeRootParam   = addSuffixedParameter (*this, "relativeRoot", TRANS ("Root"), { 1.0f, 127.0f, 1.0f }, 63.5f, root);
    relativeSpreadParam = addSuffixedParameter (*this, "relativeSpread", TRANS ("Spread"), { 1.0f, 64.0f, 1.0f }, 32.0f, spread);

    loadNodes();
    state.addListener (this);
}

MIDITrackerModifier::~MIDITrackerModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();
    changedTimer.stopTimer();
}

AutomatableParameter::ModifierAssignment::Ptr MIDITrackerModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

std::optional<float> MIDITrackerModifier::evaluateNodes (const std::array<Node, 5>& n, int c) noexcept
{
    int segment = -1;

    for (int i = 3; i >= 0; --i)
    {
        if (c >= n[(size_t) i].midi)
        {
            segment = i;
            break;
        }
    }

    if (segment < 0)
        return std::nullopt;

    const auto& a = n[(size_t) segment];
    const auto& b = n[(size_t) segment + 1];

    // Two nodes at one MIDI value make an empty segment: it gives the later node's value.
    if (b.midi == a.midi)
        return b.value;

    return (static_cast<float> (c - a.midi) * b.value + static_cast<float> (b.midi - c) * a.value)
             / static_cast<float> (b.midi - a.midi);
}

void MIDITrackerModifier::computeFor (int input)
{
    if (juce::roundToInt (modeParam->getCurrentValue()) == 1)
    {
        lastInput = input;
        currentValue = (static_cast<float> (input) - relativeRootParam->getCurrentValue())
                         / relativeSpreadParam->getCurrentValue();
        return;
    }

    std::array<Node, 5> copy;

    {
        const juce::SpinLock::ScopedLockType sl (nodeLock);
        copy = nodes;
    }

    if (auto result = evaluateNodes (copy, input))
    {
        lastInput = input;
        currentValue = *result;
    }
}

void MIDITrackerModifier::applyToBuffer (const BlockRenderContext& rc)
{
    lastEditTime.exchange (rc.editTime.getStart().inSeconds());

    if (rc.bufferForMidiMessages == nullptr)
        return;

    const bool useVelocity = juce::roundToInt (typeParam->getCurrentValue()) != 0;

    for (const auto metadata : *rc.bufferForMidiMessages)
    {
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0x90 || metadata.data[2] == 0)
            continue;

        computeFor (useVelocity ? metadata.data[2] : metadata.data[1]);
    }
}

void MIDITrackerModifier::reevaluate()
{
    for (;;)
    {
        const auto input = lastInput.load();
        computeFor (input);

        if (lastInput.load() == input)
            break;
    }
}

void MIDITrackerModifier::loadNodes()
{
    std::array<Node, 5> loaded;

    for (int i = 0; i < 5; ++i)
    {
        auto node = nodesState.getChild (i);

        if (! node.isValid())
        {
            node = juce::ValueTree (IDs::NODE);
            node.setProperty ("midi", (i * 127) / 4, nullptr);
            node.setProperty (IDs::value, i * 0.5 - 1.0, nullptr);
            nodesState.appendChild (node, nullptr);
        }

        loaded[(size_t) i] = { static_cast<int> (node["midi"]), static_cast<float> (node[IDs::value]) };
    }

    {
        const juce::SpinLock::ScopedLockType sl (nodeLock);
        nodes = loaded;
    }

    reevaluate();
}

void MIDITrackerModifier::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state)
    {
        // The bound parameters may hear of the change after this listener: bring
        // them in step first, so the re-evaluation uses the new setting.
        for (auto* p : { modeParam.get(), relativeRootParam.get(), relativeSpreadParam.get() })
            if (auto* attached = p->getAttachedValue())
                if (attached->updateIfMatches (v, property) && attached->getValue() != p->getCurrentExplicitValue())
                    attached->updateParameterFromValue();

        if (property == juce::Identifier ("mode"))
        {
            loadNodes();
            SelectionManager::refreshAllPropertyPanelsShowing (this);
        }
        else if (property == juce::Identifier ("root") || property == juce::Identifier ("spread"))
        {
            reevaluate();
        }
    }
    else if (v.hasType (IDs::NODE) && (property == juce::Identifier ("midi") || property == IDs::value))
    {
        loadNodes();
    }

    valueTreeChanged();
}

} // namespace quorvalen::engine
