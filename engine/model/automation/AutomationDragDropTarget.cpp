#include "engine/model/automation/AutomationDragDropTarget.h"

namespace quorvalen::engine
{

namespace
{
    using SafeComponent = juce::Component::SafePointer<juce::Component>;

    /** Hands a chosen parameter to the source, if the source component still exists. */
    AutomationDragDropTarget::ParameterChosenCallback makeChosenCallback (SafeComponent source)
    {
        return [source] (AutomatableParameter::Ptr parameter)
        {
            if (auto* s = dynamic_cast<ParameterisableDragDropSource*> (source.getComponent()))
                s->droppedOntoParameter (std::move (parameter));
        };
    }
}

juce::Component* AutomationDragDropTarget::getTargetComponent()
{
    auto* c = dynamic_cast<juce::Component*> (this);
    jassert (c != nullptr); // the mix-in belongs on a component
    return c;
}

void AutomationDragDropTarget::setHighlighted (bool shouldBeHighlighted)
{
    isDragHighlighted = shouldBeHighlighted;

    if (auto* c = getTargetComponent())
        c->repaint();
}

bool AutomationDragDropTarget::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString() == dragDescription;
}

void AutomationDragDropTarget::itemDragEnter (const SourceDetails&)
{
    setHighlighted (hasAnAutomatableParameter());
}

void AutomationDragDropTarget::itemDragExit (const SourceDetails&)
{
    setHighlighted (false);
}

void AutomationDragDropTarget::itemDropped (const SourceDetails& details)
{
    setHighlighted (false);

    SafeComponent target (getTargetComponent());
    SafeComponent source (details.sourceComponent.get());

    auto* dragSource = dynamic_cast<ParameterisableDragDropSource*> (source.getComponent());

    if (dragSource == nullptr)
        return;

    dragSource->dropStarting();

    auto startChoice = [target, source]
    {
        if (auto* t = dynamic_cast<AutomationDragDropTarget*> (target.getComponent()))
            t->startParameterChoice (makeChosenCallback (source));
    };

    chooseAutomatableParameter (makeChosenCallback (source), std::move (startChoice));
}

} // namespace quorvalen::engine
