#include "engine/utilities/MouseHoverDetector.h"

namespace quorvalen::engine
{

MouseHoverDetector::MouseHoverDetector (int delayMs)
    : hoverDelayMs (delayMs)
{
}

MouseHoverDetector::~MouseHoverDetector()
{
    setWatchedComponent (nullptr);
    internal.stopTimer();
}

void MouseHoverDetector::setWatchedComponent (juce::Component* component)
{
    if (component == watchedComponent)
        return;

    internal.stopTimer();
    hasJustHovered = false;

    if (watchedComponent != nullptr)
        watchedComponent->removeMouseListener (&internal);

    watchedComponent = component;

    if (watchedComponent != nullptr)
        watchedComponent->addMouseListener (&internal, includeChildComponents);
}

std::optional<juce::Point<int>> MouseHoverDetector::findPointerInside (juce::Component& watched) const
{
    const auto screenPos = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    const auto local = watched.getLocalPoint (nullptr, screenPos).roundToInt();

    if (watched.reallyContains (local, includeChildComponents))
        return local;

    return std::nullopt;
}

void MouseHoverDetector::HoverDetectorInternal::endHover()
{
    if (owner.hasJustHovered)
    {
        owner.hasJustHovered = false;
        owner.hoverEnded();
    }
}

void MouseHoverDetector::HoverDetectorInternal::mouseMove (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    if (pos.x == lastX && pos.y == lastY)
        return;

    lastX = pos.x;
    lastY = pos.y;

    if (owner.watchedComponent != nullptr)
        startTimer (owner.hoverDelayMs);

    endHover();
}

void MouseHoverDetector::HoverDetectorInternal::mouseEnter (const juce::MouseEvent&)  { stopTimer(); endHover(); }
void MouseHoverDetector::HoverDetectorInternal::mouseExit (const juce::MouseEvent&)   { stopTimer(); endHover(); }
void MouseHoverDetector::HoverDetectorInternal::mouseDown (const juce::MouseEvent&)   { stopTimer(); endHover(); }
void MouseHoverDetector::HoverDetectorInternal::mouseUp (const juce::MouseEvent&)     { stopTimer(); endHover(); }

void MouseHoverDetector::HoverDetectorInternal::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    stopTimer();
    endHover();
}

void MouseHoverDetector::HoverDetectorInternal::timerCallback()
{
    stopTimer();

    auto* comp = owner.watchedComponent;

    if (comp == nullptr)
        return;

    if (const auto point = owner.findPointerInside (*comp))
    {
        owner.hasJustHovered = true;
        owner.hoverStarted (point->x, point->y);
    }
}

} // namespace quorvalen::engine
