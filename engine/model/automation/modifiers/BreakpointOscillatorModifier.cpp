#include "engine/model/automation/modifiers/BreakpointOscillatorModifier.h"

#include "engine/model/edit/Edit.h"

#include <cmath>

namespace quorvalen::engine
{

BreakpointOscillatorModifier::BreakpointOscillatorModifier (Edit& e, const juce::ValueTree& v)
    : Modifier (e, v)
{
    auto* um = &edit.getUndoManager();

    struct Property { juce::CachedValue<float>& value; const char* attribute; float defaultValue; };

    for (auto p : { Property { numActivePoints, "numActivePoints", 4.0f }, { syncType, "syncType", 0.0f },
                    { rate, "rate", 1.0f }, { rateType, "rateType", 3.0f }, { depth, "depth", 1.0f },
                    { bipolar, "bipolar", 0.0f }, { stageZeroValue, "stageZeroValue", 0.0f },
                    { stageOneValue, "stageOneValue", 1.0f }, { stageOneTime, "stageOneTime", 0.25f },
                    { stageOneCurve, "stageOneCurve", 0.0f }, { stageTwoValue, "stageTwoValue", 0.5f },
                    { stageTwoTime, "stageTwoTime", 0.5f }, { stageTwoCurve, "stageTwoCurve", 0.0f },
                    { stageThreeValue, "stageThreeValue", 0.5f }, { stageThreeTime, "stageThreeTime", 0.75f },
                    { stageThreeCurve, "stageThreeCurve", 0.0f }, { stageFourValue, "stageFourValue", 0.0f },
                    { stageFourTime, "stageFourTime", 1.0f }, { stageFourCurve, "stageFourCurve", 0.0f } })
        p.value.referTo (state, p.attribute, um, p.defaultValue);

    auto unit = [this] (const char* id, const char* name, juce::CachedValue<float>& value)
    {
        return addSuffixedParameter (*this, id, TRANS (name), { 0.0f, 1.0f }, 0.5f, value);
    };

    auto curve = [this] (const char* id, const char* name, juce::CachedValue<float>& value)
    {
        return addSuffixedParameter (*this, id, TRANS (name), { -0.5f, 0.5f }, 0.0f, value);
    };

    numActivePointsParam = addSuffixedParameter (*this, "numActivePoints", TRANS ("Num points"), { 1.0f, 4.0f, 1.0f }, 2.5f, numActivePoints);
    syncTypeParam  = addDiscreteLabelledParameter (*this, "syncType", TRANS ("Sync type"), syncType, getSyncTypeChoices());
    rateParam      = addSuffixedParameter (*this, "rate", TRANS ("Rate"), { 0.01f, 50.0f }, 1.0f, rate);
    rateTypeParam  = addDiscreteLabelledParameter (*this, "rateType", TRANS ("Rate Type"), rateType, getRateTypeChoices());
    depthParam     = unit ("depth", "Depth", depth);
    bipolarParam   = addDiscreteLabelledParameter (*this, "biopolar", TRANS ("Bipoloar"), bipolar, { "Uni-polar", "Bi-polar" });
    stageZeroValueParam  = unit ("stageZeroValue", "Stage zero value", stageZeroValue);
    stageOneValueParam   = unit ("stageOneValue", "Stage one value", stageOneValue);
    stageOneTimeParam    = unit ("stageOneTime", "Stage one time", stageOneTime);
    stageOneCurveParam   = curve ("stageOneCurve", "Stage one curve", stageOneCurve);
    stageTwoValueParam   = unit ("stageTwoValue", "Stage two value", stageTwoValue);
    stageTwoTimeParam    = unit ("stageTwoTime", "Stage two time", stageTwoTime);
    stageTwoCurveParam   = curve ("stageTwoCurve", "Stage two curve", stageTwoCurve);
    stageThreeValueParam = unit ("stageThreeValue", "Stage three value", stageThreeValue);
    stageThreeTimeParam  = unit ("stageThreeTime", "Stage three time", stageThreeTime);
    stageThreeCurveParam = curve ("stageThreeCurve", "Stage three curve", stageThreeCurve);
    stageFourValueParam  = unit ("stageFourValue", "Stage four value", stageFourValue);
    stageFourTimeParam   = unit ("stageFourTime", "Stage four time", stageFourTime);
    stageFourCurveParam  = curve ("stageFourCurve", "Stage four curve", stageFourCurve);

    state.addListener (this);
}

BreakpointOscillatorModifier::~BreakpointOscillatorModifier()
{
    state.removeListener (this);
    notifyListenersOfDeletion();

    changedTimer.stopTimer();
    modifierTimer.reset();
}

void BreakpointOscillatorModifier::initialise()
{
    modifierTimer.create (*this);
    restoreChangedParametersFromState();
}

AutomatableParameter::ModifierAssignment::Ptr BreakpointOscillatorModifier::createAssignment (const juce::ValueTree& v)
{
    return new Assignment (*this, v);
}

void BreakpointOscillatorModifier::applyToBuffer (const BlockRenderContext& rc)
{
    if (modifierTimer != nullptr)
        modifierTimer->applyNoteRetrigger (rc);
}

void BreakpointOscillatorModifier::setPhase (float x)
{
    currentPhase = x;

    struct Point { float value, time, curve; };

    const Point points[] =
    {
        { stageZeroValueParam->getCurrentValue(), 0.0f, 0.0f },
        { stageOneValueParam->getCurrentValue(), stageOneTimeParam->getCurrentValue(), stageOneCurveParam->getCurrentValue() },
        { stageTwoValueParam->getCurrentValue(), stageTwoTimeParam->getCurrentValue(), stageTwoCurveParam->getCurrentValue() },
        { stageThreeValueParam->getCurrentValue(), stageThreeTimeParam->getCurrentValue(), stageThreeCurveParam->getCurrentValue() },
        { stageFourValueParam->getCurrentValue(), stageFourTimeParam->getCurrentValue(), stageFourCurveParam->getCurrentValue() }
    };

    const auto n = juce::jlimit (1, 4, juce::roundToInt (numActivePointsParam->getCurrentValue()));

    // The held segment after the last active point, unless a point ends one earlier.
    float a = points[n].value, t0 = points[n].time, b = points[n].value, t1 = 1.0f, c = points[n].curve;

    for (int k = 1; k <= n; ++k)
    {
        if (points[k].time > x)
        {
            a = points[k - 1].value;  t0 = points[k - 1].time;
            b = points[k].value;      t1 = points[k].time;
            c = points[k].curve;
            break;
        }
    }

    float value = a;

    if (c == 0.0f)
    {
        if (t1 != t0)
            value = ((x - t0) * b + (t1 - x) * a) / (t1 - t0);
    }
    else if (a != b && t0 != t1)
    {
        const auto m = juce::jlimit (-1.0f, 1.0f, 2.0f * c);
        const auto tc = (t0 + t1) / 2.0f + m * (t1 - t0) / 2.0f;
        const auto vc = (a + b) / 2.0f + m * (a - b) / 2.0f;

        const auto A = t0 - 2.0f * tc + t1;
        const auto B = 2.0f * (tc - t0);
        const auto C = t0 - x;
        float u;

        if (A == 0.0f)
        {
            u = -C / B;
        }
        else
        {
            // Below the curve's start there is no real solution: the start holds.
            const auto d = std::sqrt (std::max (0.0f, B * B - 4.0f * A * C));
            u = (d - B) / (2.0f * A);

            if (u < 0.0f || u > 1.0f)
                u = -(d + B) / (2.0f * A);
        }

        value = a * (1.0f - u) * (1.0f - u) + 2.0f * u * (1.0f - u) * vc + u * u * b;
    }

    currentShapeValue = value;

    auto output = value * depthParam->getCurrentValue();

    if (juce::roundToInt (bipolarParam->getCurrentValue()) == 1)
        output = 2.0f * output - 1.0f;

    currentValue = output;
}

} // namespace quorvalen::engine
