#include "engine/model/automation/modifiers/StepModifier.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"

#include <cmath>
#include <cstring>

namespace quorvalen::engine
{

StepModifier::StepModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    readStepDataFromState();

    auto* um = &edit.getUndoManager();
    syncType.referTo (state, "syncType", um, 0.0f);
    numSteps.referTo (state, "numSteps", um, 16.0f);
    rate.referTo (state, "rate", um, 1.0f);
    rateType.referTo (state, "rateType", um, 3.0f);
    depth.referTo (state, "depth", um, 1.0f);

    syncTypeParam = addDiscreteLabelledParameter (*this, "syncType", TRANS ("Sync type"), syncType, getSyncTypeChoices());
    numStepsParam = addSuffixedParameter (*this, "numSteps", TRANS ("Steps"), { 2.0f, 64.0f, 1.0f }, 31.0f, numSteps);
    rateParam     = addSuffixedParameter (*this, "rate", TRANS ("Rate"), { 0.01f, 50.0f }, 1.0f, rate);
    rateTypeParam = addDiscreteLabelledParameter (*this, "rateType", TRANS ("Rate Type"), rateType, getRateTypeChoices());
    depthParam    = addSuffixedParameter (*this, "depth", TRANS ("Depth"), { -1.0f, 1.0f }, 0.0f, depth);

    state.addListener (this);
}

StepModifier::~StepModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();

    changedTimer.stopTimer();
    modifierTimer.reset();
}

void StepModifier::initialise()
{
    modifierTimer.create (*this);
    restoreChangedParametersFromState();
}

float StepModifier::getCurrentValue()
{
    const auto index = juce::jlimit (0, maxNumSteps - 1, currentStep.load());
    return juce::jlimit (-1.0f, 1.0f, stepValues[(size_t) index]) * depthParam->getCurrentValue();
}

AutomatableParameter::ModifierAssignment::Ptr StepModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

void StepModifier::setStep (int index, float value)
{
    if (index >= 0 && index < maxNumSteps)
        stepValues[(size_t) index] = juce::jlimit (-1.0f, 1.0f, value);
}

void StepModifier::flushStepDataToState()
{
    juce::MemoryOutputStream out (256);

    for (auto v : stepValues)
        out.writeFloat (v);     // little-endian bit pattern

    state.setProperty (IDs::stepData, out.getMemoryBlock(), &edit.getUndoManager());
}

void StepModifier::readStepDataFromState()
{
    stepValues.fill (0.0f);

    if (auto* block = state.getProperty (IDs::stepData).getBinaryData())
    {
        const auto* bytes = static_cast<const juce::uint8*> (block->getData());
        const auto size = block->getSize();

        for (size_t i = 0; i < (size_t) maxNumSteps && i * 4 < size; ++i)
        {
            juce::uint8 word[4] = {};
            std::memcpy (word, bytes + i * 4, std::min<size_t> (4, size - i * 4) == 4 ? 4 : 0);

            juce::uint32 bits = juce::ByteOrder::littleEndianInt (word);
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            stepValues[i] = value;
        }
    }
}

void StepModifier::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state && property == IDs::stepData)
        readStepDataFromState();

    valueTreeChanged();
}

void StepModifier::applyToBuffer (const BlockRenderContext& rc)
{
    if (modifierTimer != nullptr)
        modifierTimer->retriggerOnNoteOns (rc, [this] { currentStep = 0; });
}

//==============================================================================
StepModifier::StepModifierTimer::StepModifierTimer (StepModifier& m)
    : CycleModifierTimer (m, *m.syncTypeParam, *m.rateTypeParam, *m.rateParam),
      step (m)
{
}

void StepModifier::StepModifierTimer::advance (double t, int numSamples)
{
    const auto blockLength = numSamples / modifier.sampleRate;
    modifier.lastEditTime.exchange (t);
    modifier.updateActiveParametersAt (TimePosition::fromSeconds (t));

    const auto steps = step.numStepsParam->getCurrentValue();
    const auto rate = rateParam.getCurrentValue();
    const auto rateType = juce::roundToInt (rateTypeParam.getCurrentValue());
    const bool isTransport = juce::roundToInt (syncTypeParam.getCurrentValue()) == static_cast<int> (ModifierSyncType::transport);

    // A ramp of exactly 1 would point one past the last step: it plays the last one.
    auto stepFor = [steps] (float p)
    {
        return juce::jlimit (0, juce::jmax (0, (int) steps - 1), (int) std::floor (steps * p));
    };

    auto wrappedRampPosition = [this]
    {
        auto p = rampPosition;

        while (p > 1.0f)
            p -= 1.0f;

        return p;
    };

    if (rateType == 0)
    {
        rampDuration = steps / rate;
        auto p = wrappedRampPosition();

        if (isTransport)
            p = juce::jlimit (0.0f, rampDuration, std::fmod (static_cast<float> (t), rampDuration)) / rampDuration;

        rampPosition = p;
        step.currentStep = stepFor (p);
        advanceRamp (blockLength);
        return;
    }

    const auto& section = findTempoSection (t);
    const auto fraction = getRateTypeBarFraction (rateType);
    const auto numerator = static_cast<double> (section.numerator);

    if (isTransport)
    {
        if (rateType > 21)
            return;

        const auto beat = (t - section.startTime) * section.beatsPerSecond + section.startBeat;
        auto index = static_cast<int> (std::fmod (rate * beat / (fraction * numerator), static_cast<double> (steps)));

        // Before beat 0 the remainder is negative: count back from the end.
        if (index < 0)
            index += (int) steps;

        step.currentStep = juce::jlimit (0, maxNumSteps - 1, index);
        return;
    }

    rampDuration = static_cast<float> (numerator * 60.0 * fraction / (rate * section.bpm)) * steps;
    const auto p = wrappedRampPosition();
    rampPosition = p;
    step.currentStep = stepFor (p);
    advanceRamp (blockLength);
}

} // namespace quorvalen::engine
