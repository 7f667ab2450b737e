#pragma once

#include "engine/model/automation/AutomatableParameter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorvalen::engine
{

//==============================================================================
/**
    What can be dragged onto a parameter's control: a modifier's panel, a macro
    knob, an automation button. Such a component starts its drag with the
    description "automatableParamDrag"; when it is dropped on an
    AutomationDragDropTarget it is told first, then handed the parameter that the
    target chose (perhaps much later, after a menu), and assigns itself to it.
*/
class ParameterisableDragDropSource
{
public:
    virtual ~ParameterisableDragDropSource() = default;

    /** The drop happened; the target is about to choose a parameter. */
    virtual void dropStarting() = 0;

    /** The target chose this parameter for the dragged source. */
    virtual void droppedOntoParameter (AutomatableParameter::Ptr) = 0;
};

//==============================================================================
/**
    The mix-in of components that accept a dragged ParameterisableDragDropSource
    (plug-in boxes, equaliser handles, property rows) and hand it one of their
    parameters. The class must be mixed into a juce::Component: it repaints that
    component when its highlight changes and keeps weak references to it while the
    choice is pending.
*/
class AutomationDragDropTarget : public juce::DragAndDropTarget
{
public:
    using ParameterChosenCallback = std::function<void (AutomatableParameter::Ptr)>;

    /** The description every parameter-source drag carries. */
    static constexpr const char* dragDescription = "automatableParamDrag";

    AutomationDragDropTarget() = default;
    ~AutomationDragDropTarget() override = default;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;

    /** Tells the source, then asks the target to choose a parameter and hand it to
        the source. Both callbacks stay harmless when either component has gone by
        the time they are called. */
    void itemDropped (const SourceDetails&) override;

    /** Whether the target has a parameter to offer now. */
    virtual bool hasAnAutomatableParameter() = 0;

    /** Picks a parameter (at once, or by asking the user) and calls chosen with it;
        may instead call startChoice to let the user pick in the target's own way. */
    virtual void chooseAutomatableParameter (ParameterChosenCallback chosen, std::function<void()> startChoice) = 0;

    /** Lets the target choose a parameter its own way and call the callback with
        it; by default nothing happens. */
    virtual void startParameterChoice (ParameterChosenCallback) {}

    /** True between an interested drag's entry and its exit or drop; the component
        draws itself as a drop target while it is set. */
    bool isDragHighlighted = false;

private:
    juce::Component* getTargetComponent();
    void setHighlighted (bool);

    JUCE_DECLARE_NON_COPYABLE (AutomationDragDropTarget)
};

} // namespace quorvalen::engine
