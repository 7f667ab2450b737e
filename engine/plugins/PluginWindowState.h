#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace quorvalen::engine
{

class Edit;
class Engine;

//==============================================================================
/**
    The engine-side record of a floating editor window (a plug-in's or a rack's):
    the window itself, which the application makes through the UI behaviour, where
    it was, whether it stays open on its own and whether the user closed it.

    Parts of the user interface that show the owner count themselves in and out
    (incrementWindowShowers / decrementWindowShowers); about 100 ms later the
    timer opens the window, or closes it again when nobody wants it and it is not
    locked. Message thread only.
*/
class PluginWindowState : private juce::Timer
{
public:
    explicit PluginWindowState (Edit&);
    ~PluginWindowState() override;

    /** Opens the window (made through the UI behaviour when there is none) and
        brings it to the front, unless a modal component or an alert is showing. */
    void showWindow();

    /** Shows the window at the user's request, ending an earlier explicit close. */
    void showWindowExplicitly();

    /** Closes a visible window at the user's request; it then stays closed until
        it is shown explicitly again. */
    void closeWindowExplicitly();

    void incrementWindowShowers();
    void decrementWindowShowers();

    /** Drops the window and stops the timer, as the owner is going away. */
    void hideWindowForShutdown();

    bool isWindowShowing() const noexcept   { return pluginWindow != nullptr && pluginWindow->isVisible(); }

    Edit& edit;
    Engine& engine;
    std::unique_ptr<juce::Component> pluginWindow;
    int windowShowerCount = 0;
    bool windowLocked = true;
    bool hiddenByToggle = false;
    bool wasExplicitlyClosed = false;
    std::optional<juce::Rectangle<int>> lastWindowBounds;
    juce::int64 lastShownTime = 0;

private:
    void timerCallback() override;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginWindowState)
    JUCE_DECLARE_NON_COPYABLE (PluginWindowState)
};

} // namespace quorvalen::engine
