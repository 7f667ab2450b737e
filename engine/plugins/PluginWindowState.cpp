#include "engine/plugins/PluginWindowState.h"

#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    bool isModalOrAlertShowing()
    {
        if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            return true;

        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)) != nullptr)
                return true;

        return false;
    }

    juce::Component* findFocusedComponent()
    {
        if (auto* c = juce::Component::getCurrentlyFocusedComponent())
            return c;

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->isFocused())
                return &peer->getComponent();

        return nullptr;
    }
}

PluginWindowState::PluginWindowState (Edit& e)
    : edit (e), engine (e.engine),
      windowLocked (engine.getPropertyStorage().getProperty (EngineSetting::filterGui, true))
{
}

PluginWindowState::~PluginWindowState()
{
    stopTimer();
    pluginWindow.reset();
}

void PluginWindowState::showWindow()
{
    if (isModalOrAlertShowing())
        return;

    if (pluginWindow == nullptr)
    {
        // A new window must not take the keyboard focus away from where it was.
        juce::Component::SafePointer<juce::Component> focused (findFocusedComponent());
        pluginWindow = engine.getUIBehaviour().createPluginWindow (*this);

        if (focused != nullptr)
            focused->grabKeyboardFocus();

        if (pluginWindow == nullptr)
            return;
    }

    lastShownTime = juce::Time::currentTimeMillis();
    pluginWindow->setVisible (true);
    pluginWindow->toFront (false);
}

void PluginWindowState::showWindowExplicitly()
{
    wasExplicitlyClosed = false;
    stopTimer();
    showWindow();
}

void PluginWindowState::closeWindowExplicitly()
{
    if (pluginWindow != nullptr && pluginWindow->isVisible())
    {
        wasExplicitlyClosed = true;
        pluginWindow.reset();
        stopTimer();
    }
}

void PluginWindowState::incrementWindowShowers()
{
    ++windowShowerCount;
    startTimer (100);
}

void PluginWindowState::decrementWindowShowers()
{
    --windowShowerCount;
    startTimer (100);
}

void PluginWindowState::hideWindowForShutdown()
{
    pluginWindow.reset();
    stopTimer();
}

void PluginWindowState::timerCallback()
{
    stopTimer();

    if (windowShowerCount > 0)
    {
        if (isWindowShowing())
            return;

        const bool opensOnDoubleClick = engine.getPropertyStorage().getProperty (EngineSetting::windowsDoubleClick, false);

        if (! opensOnDoubleClick && ! wasExplicitlyClosed)
            showWindow();
    }
    else if (! windowLocked)
    {
        pluginWindow.reset();
    }
}

} // namespace quorvalen::engine
