#include "engine/model/automation/ModifierAutomationSource.h"

#include "engine/model/automation/modifiers/Modifier.h"

#include <cmath>

namespace quorvalen::engine
{

float getModifierContribution (float input, float value, float offset, float curve) noexcept
{
    const auto t = std::abs (input);
    float shaped = 0.0f;

    if (curve == 0.0f)
    {
        shaped = t * value;
    }
    else if (value != 0.0f)
    {
        // A quadratic Bezier from 0 to the value whose control point the curve moves.
        const auto control = value / 2.0f - (value / 2.0f) * juce::jlimit (-1.0f, 1.0f, 2.0f * curve);
        const auto td = static_cast<double> (t);
        shaped = static_cast<float> (2.0 * control * td * (1.0 - td) + td * td * value);
    }

    return input >= 0.0f ? offset + shaped : offset - shaped;
}

//==============================================================================
ModifierAutomationSource::ModifierAutomationSource (AutomatableParameter::ModifierAssignment::Ptr a, Modifier& m)
    : AutomationModifierSource (std::move (a)), modifier (&m)
{
}

ModifierAutomationSource::~ModifierAutomationSource() = default;

bool ModifierAutomationSource::isEnabled()
{
    return modifier->isEnabled();
}

AutomatableParameter::ModifierSource* ModifierAutomationSource::getModifierSource()
{
    return modifier.get();
}

float ModifierAutomationSource::getCurrentValue()
{
    auto x = modifier->getCurrentValue();
    const auto delta = modifier->lastEditTime.load() - position.load();

    if (delta > 0.0 && delta < 3.0)
    {
        // The history may be replaced only where playback nodes are made, never
        // while blocks are processed.
        const auto* history = modifier->processHistory.get();
        const auto n = static_cast<size_t> (std::round (modifier->sampleRate * delta));

        if (history == nullptr || n > history->values.size())
            x = 0.0f;
        else
            x = history->getValueBefore (n);
    }

    return getModifierContribution (x, assignment->value.get(), assignment->offset.get(), assignment->curve.get());
}

//==============================================================================
MacroSource::MacroSource (AutomatableParameter::ModifierAssignment::Ptr a, MacroParameter& m)
    : AutomationModifierSource (std::move (a)), macroParameter (&m)
{
}

float MacroSource::getInputFor (float m) const
{
    const auto start = assignment->start.get();
    const auto end = assignment->end.get();
    const auto lo = std::min (start, end);
    const auto hi = std::max (start, end);

    // An empty input range is a step: 0 up to it, 1 above it.
    if (hi == lo)
        return m > hi ? 1.0f : 0.0f;

    return (juce::jlimit (lo, hi, m) - lo) / (hi - lo);
}

float MacroSource::contributionFor (float m) const
{
    return getModifierContribution (getInputFor (m), assignment->value.get(), assignment->offset.get(), assignment->curve.get());
}

float MacroSource::getValueAt (TimePosition t)
{
    const auto m = macroParameter->getCurve().getValueAt (t, macroParameter->getCurrentBaseValue());
    return contributionFor (m);
}

void MacroSource::setPosition (TimePosition t)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    macroParameter->updateFromAutomationSources (t);
    lastContribution = contributionFor (macroParameter->getCurrentValue());
}

} // namespace quorvalen::engine
