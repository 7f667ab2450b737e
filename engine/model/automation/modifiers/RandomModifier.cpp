#include "engine/model/automation/modifiers/RandomModifier.h"

#include "engine/model/edit/Edit.h"

#include <cmath>

namespace quorvalen::engine
{

RandomModifier::RandomModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    generator.setSeedRandomly();

    auto* um = &edit.getUndoManager();
    type.referTo (state, "type", um, 0.0f);
    shape.referTo (state, "shape", um, 0.0f);
    syncType.referTo (state, "syncType", um, 0.0f);
    rate.referTo (state, "rate", um, 1.0f);
    rateType.referTo (state, "rateType", um, 3.0f);
    depth.referTo (state, "depth", um, 1.0f);
    stepDepth.referTo (state, "stepDepth", um, 1.0f);
    smooth.referTo (state, "smooth", um, 0.0f);
    bipolar.referTo (state, "bipolar", um, 0.0f);

    typeParam      = addDiscreteLabelledParameter (*this, "type", TRANS ("Type"), type, { "Random", "Noise" });
    shapeParam     = addSuffixedParameter (*this, "shape", TRANS ("Shape"), { 0.0f, 1.0f }, 0.5f, shape);
    syncTypeParam  = addDiscreteLabelledParameter (*this, "syncType", TRANS ("Sync type"), syncType, getSyncTypeChoices());
    rateParam      = addSuffixedParameter (*this, "rate", TRANS ("Rate"), { 0.01f, 50.0f }, 1.0f, rate);
    rateTypeParam  = addDiscreteLabelledParameter (*this, "rateType", TRANS ("Rate Type"), rateType, getRateTypeChoices());
    depthParam     = addSuffixedParameter (*this, "depth", TRANS ("Depth"), { 0.0f, 1.0f }, 0.5f, depth);
    stepDepthParam = addSuffixedParameter (*this, "stepDepth", TRANS ("Step Depth"), { 0.0f, 1.0f }, 0.5f, stepDepth);
    smoothParam    = addSuffixedParameter (*this, "smooth", TRANS ("Smooth"), { 0.0f, 1.0f }, 0.5f, smooth);
    bipolarParam   = addDiscreteLabelledParameter (*this, "biopolar", TRANS ("Bipoloar"), bipolar, { "Uni-polar", "Bi-polar" });

    state.addListener (this);
}

RandomModifier::~RandomModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();

    changedTimer.stopTimer();
    modifierTimer.reset();
}

void RandomModifier::initialise()
{
    modifierTimer.create (*this);
    restoreChangedParametersFromState();
}

AutomatableParameter::ModifierAssignment::Ptr RandomModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

void RandomModifier::applyToBuffer (const BlockRenderContext& rc)
{
    if (modifierTimer != nullptr)
        modifierTimer->applyNoteRetrigger (rc);
}

void RandomModifier::setPhase (float x)
{
    constexpr float halfPi = 1.5707964f;
    const auto s = smoothParam->getCurrentValue();
    const auto eased = (1.0f - x) * (1.0f - std::cos (halfPi * x)) + x * std::sin (halfPi * x);
    auto p = x + s * (eased - x);

    while (p >= 1.0f)
        p -= 1.0f;

    while (p < 0.0f)
        p += 1.0f;

    if (previousPhase > p)
    {
        stepStartValue = stepTargetValue;
        const bool isBipolar = juce::roundToInt (bipolarParam->getCurrentValue()) == 1;
        const auto width = (isBipolar ? 1.0f : 0.5f) * stepDepthParam->getCurrentValue();
        const auto lower = std::max (isBipolar ? -1.0f : 0.0f, stepStartValue - width);
        const auto upper = std::max (lower, std::min (1.0f, stepStartValue + width));
        stepTargetValue = lower + (upper - lower) * generator.nextFloat();
        stepDifference = stepTargetValue - stepStartValue;
    }

    previousPhase = p;

    const auto h = shapeParam->getCurrentValue();
    const auto value = p < 1.0f - h ? stepStartValue
                                    : stepStartValue + stepDifference * ((p - 1.0f) / h + 1.0f);

    currentValue = value * depthParam->getCurrentValue();
}

} // namespace quorvalen::engine
