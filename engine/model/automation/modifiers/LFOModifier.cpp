#include "engine/model/automation/modifiers/LFOModifier.h"

#include "engine/model/edit/Edit.h"

#include <cmath>

namespace quorvalen::engine
{

juce::StringArray LFOModifier::getWaveChoices()
{
    return { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "4 Steps Up", "4 Steps Down",
             "8 Steps Up", "8 Steps Down", "Random", "Noise" };
}

LFOModifier::LFOModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    auto* um = &edit.getUndoManager();
    wave.referTo (state, "wave", um, 0.0f);
    syncType.referTo (state, "syncType", um, 0.0f);
    rate.referTo (state, "rate", um, 1.0f);
    rateType.referTo (state, "rateType", um, 3.0f);
    depth.referTo (state, "depth", um, 1.0f);
    bipolar.referTo (state, "bipolar", um, 0.0f);
    phase.referTo (state, "phase", um, 0.0f);
    offset.referTo (state, "offset", um, 0.0f);

    waveParam     = addDiscreteLabelledParameter (*this, "wave", TRANS ("Wave"), wave, getWaveChoices());
    syncTypeParam = addDiscreteLabelledParameter (*this, "syncType", TRANS ("Sync type"), syncType, getSyncTypeChoices());
    rateParam     = addSuffixedParameter (*this, "rate", TRANS ("Rate"), { 0.01f, 50.0f }, 1.0f, rate);
    rateTypeParam = addDiscreteLabelledParameter (*this, "rateType", TRANS ("Rate Type"), rateType, getRateTypeChoices());
    depthParam    = addSuffixedParameter (*this, "depth", TRANS ("Depth"), { 0.0f, 1.0f }, 0.5f, depth);
    bipolarParam  = addDiscreteLabelledParameter (*this, "biopolar", TRANS ("Bipoloar"), bipolar, { "Uni-polar", "Bi-polar" });
    phaseParam    = addSuffixedParameter (*this, "phase", TRANS ("Phase"), { 0.0f, 1.0f }, 0.5f, phase);
    offsetParam   = addSuffixedParameter (*this, "offset", TRANS ("Offset"), { 0.0f, 1.0f }, 0.5f, offset);

    state.addListener (this);
}

LFOModifier::~LFOModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();

    changedTimer.stopTimer();
    modifierTimer.reset();
}

void LFOModifier::initialise()
{
    modifierTimer.create (*this);
    restoreChangedParametersFromState();
}

AutomatableParameter::ModifierAssignment::Ptr LFOModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

void LFOModifier::applyToBuffer (const BlockRenderContext& rc)
{
    if (modifierTimer != nullptr)
        modifierTimer->applyNoteRetrigger (rc);
}

//==============================================================================
LFOModifier::LFOModifierTimer::LFOModifierTimer (LFOModifier& m)
    : PhaseModifierTimer (m, *m.syncTypeParam, *m.rateTypeParam, *m.rateParam),
      lfo (m)
{
    generator.setSeedRandomly();
}

void LFOModifier::LFOModifierTimer::setPhase (float x)
{
    auto p = x + lfo.phaseParam->getCurrentValue();

    while (p >= 1.0f)
        p -= 1.0f;

    while (p < 0.0f)
        p += 1.0f;

    if (lfo.currentPhase > p)
    {
        previousRandomValue = currentRandomValue;
        currentRandomValue = generator.nextFloat();
        randomDifference = currentRandomValue - previousRandomValue;
    }

    lfo.currentPhase = p;

    auto steps = [p] (float scaled, int maxIndex, float stepSize)
    {
        return static_cast<float> (juce::jlimit (0, maxIndex, static_cast<int> (std::floor (scaled)))) * stepSize;
    };

    float s = 0.0f;

    switch (juce::roundToInt (lfo.waveParam->getCurrentValue()))
    {
        case sine:            s = 0.5f * std::sin (p * 6.2831855f) + 0.5f; break;
        case triangle:        s = p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p; break;
        case sawUp:           s = p; break;
        case sawDown:         s = 1.0f - p; break;
        case square:          s = p < 0.5f ? 1.0f : 0.0f; break;
        case fourStepsUp:     s = steps (4.0f * p, 3, 0.33333334f); break;
        case fourStepsDown:   s = steps (4.0f - 4.0f * p, 3, 0.33333334f); break;
        case eightStepsUp:    s = steps (8.0f * p, 7, 0.14285715f); break;
        case eightStepsDown:  s = steps (8.0f - 8.0f * p, 7, 0.14285715f); break;
        case random:          s = currentRandomValue; break;
        case noise:           s = previousRandomValue + p * randomDifference; break;
        default:              break;
    }

    auto value = s * lfo.depthParam->getCurrentValue() + lfo.offsetParam->getCurrentValue();

    if (juce::roundToInt (lfo.bipolarParam->getCurrentValue()) == 1)
        value = 2.0f * value - 1.0f;

    lfo.currentValue = value;
}

} // namespace quorvalen::engine
