#include "engine/model/automation/ParameterChangeHandler.h"

#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"

#include <algorithm>

namespace quorvalen::engine
{

ParameterChangeHandler::ParameterChangeHandler (Edit& e) : edit (e) {}

ParameterChangeHandler::~ParameterChangeHandler()
{
    const std::scoped_lock sl (parameterMutex);
    rememberedParameter = nullptr;
}

void ParameterChangeHandler::addListener (Listener* l)
{
    const std::unique_lock sl (listenerLock);

    if (l != nullptr && std::find (listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back (l);
}

void ParameterChangeHandler::removeListener (Listener* l)
{
    const std::unique_lock sl (listenerLock);
    listeners.erase (std::remove (listeners.begin(), listeners.end(), l), listeners.end());
}

void ParameterChangeHandler::callListeners (AutomatableParameter& param, bool fromAutomation)
{
    const std::shared_lock sl (listenerLock);

    for (auto* l : listeners)
        l->parameterChanged (param, fromAutomation);
}

void ParameterChangeHandler::parameterChanged (AutomatableParameter& param, bool fromAutomation)
{
    callListeners (param, fromAutomation);

    if (fromAutomation || ! enabled)
        return;

    if (! edit.engine.getMidiLearnState().isActive() && ! rememberWithoutLearn)
        return;

    AutomatableParameter::Ptr previous;

    {
        const std::scoped_lock sl (parameterMutex);
        pendingFunctionId = -1;

        if (rememberedParameter.get() != &param)
        {
            previous = std::move (rememberedParameter);
            rememberedParameter = &param;
        }
    }

    // The old parameter is released outside the mutex, in case this was its last reference.
    previous = nullptr;

    sendChangeMessage();
}

AutomatableParameter::Ptr ParameterChangeHandler::getPendingParam() const
{
    const std::scoped_lock sl (parameterMutex);
    return rememberedParameter;
}

void ParameterChangeHandler::forgetParameter (AutomatableParameter& param)
{
    AutomatableParameter::Ptr old;

    {
        const std::scoped_lock sl (parameterMutex);

        if (rememberedParameter.get() == &param)
            old = std::move (rememberedParameter);
    }
}

AutomatableParameter::Ptr ParameterChangeHandler::takePendingParam()
{
    const std::scoped_lock sl (parameterMutex);
    return std::move (rememberedParameter);
}

void ParameterChangeHandler::setPendingFunctionId (int functionId)
{
    AutomatableParameter::Ptr old;

    {
        const std::scoped_lock sl (parameterMutex);
        pendingFunctionId = functionId;
        old = std::move (rememberedParameter);
    }

    sendChangeMessage();
}

int ParameterChangeHandler::getPendingFunctionId (bool consume)
{
    int result;

    {
        const std::scoped_lock sl (parameterMutex);
        result = pendingFunctionId;

        if (consume)
            pendingFunctionId = -1;
    }

    if (consume)
        sendChangeMessage();

    return result;
}

} // namespace quorvalen::engine
