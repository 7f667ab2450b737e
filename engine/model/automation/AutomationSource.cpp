#include "engine/model/automation/AutomationSource.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/edit/Edit.h"

namespace quorvalen::engine
{

AutomationCurveSource::AutomationCurveSource (AutomatableParameter& p, const juce::ValueTree& ownerState,
                                              const juce::ValueTree& curveState)
    : AutomationSource (curveState),
      parameter (p),
      curve (*p.getEdit(), AutomationCurve::TimeBase::seconds, ownerState, curveState)
{
}

AutomationCurveSource::~AutomationCurveSource()
{
    stopTimer();
}

float AutomationCurveSource::getValueAt (TimePosition t)
{
    return curve.getValueAt (t, parameter.getCurrentBaseValue());
}

void AutomationCurveSource::setPosition (TimePosition t)
{
    const auto seconds = t.inSeconds();

    if (seconds == lastPosition)
        return;

    const juce::SpinLock::ScopedLockType sl (iteratorLock);
    lastPosition = seconds;

    if (iterator != nullptr)
        iterator->setPosition (seconds, false);
}

float AutomationCurveSource::getCurrentValue()
{
    const juce::SpinLock::ScopedLockType sl (iteratorLock);
    return iterator != nullptr ? iterator->getCurrentValue() : parameter.getCurrentBaseValue();
}

void AutomationCurveSource::updateActivationToken()
{
    const bool hasPoints = curve.getNumPoints() > 0;

    if (hasPoints && ! activationToken)
    {
        activationToken = true;
        parameter.addActiveSource();
    }
    else if (! hasPoints && activationToken)
    {
        activationToken = false;
        parameter.removeActiveSource();
    }
}

void AutomationCurveSource::refreshActivity()
{
    updateActivationToken();
    startTimer (10);
}

void AutomationCurveSource::rebuildIfPending()
{
    if (isTimerRunning())
        timerCallback();
}

void AutomationCurveSource::timerCallback()
{
    stopTimer();

    // A curve of fewer than two points has no iterator: the block path then uses the
    // explicit value, as the at-time path does for an empty curve, instead of
    // playing a snapshot of points that are gone.
    std::unique_ptr<AutomationCurveIterator> newIterator;

    if (curve.getNumPoints() >= 2)
    {
        newIterator = std::make_unique<AutomationCurveIterator> (*parameter.getEdit(), curve);

        if (lastPosition >= 0.0)
            newIterator->setPosition (lastPosition, false);
    }

    {
        const juce::SpinLock::ScopedLockType sl (iteratorLock);
        std::swap (iterator, newIterator);
        iteratorReady = iterator != nullptr;
    }

    newIterator.reset();
    updateActivationToken();
    parameter.updateToFollowCurve (TimePosition::fromSeconds (lastPosition));
}

} // namespace quorvalen::engine
