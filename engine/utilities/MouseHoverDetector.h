#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace quorvalen::engine
{

/** A mix-in that reports when the mouse has rested on a component for a given
    time, and when it moves again afterwards. Message thread only.
*/
class MouseHoverDetector
{
public:
    explicit MouseHoverDetector (int hoverDelayMs);
    virtual ~MouseHoverDetector();

    /** The mouse has rested at (x, y), in the watched component's coordinates. */
    virtual void hoverStarted (int x, int y) = 0;

    /** After a hover, the mouse moved, was pressed or released, wheeled, entered or left. */
    virtual void hoverEnded() = 0;

    /** Watches another component (null only detaches). Changing it cancels a
        pending hover without reporting its end. */
    void setWatchedComponent (juce::Component* component);

    juce::Component* getWatchedComponent() const noexcept  { return watchedComponent; }
    bool isHovering() const noexcept                      { return hasJustHovered; }

    /** Whether a position over a child of the watched component counts as well.
        Takes effect at the next setWatchedComponent. */
    void setIncludeChildComponents (bool shouldInclude) noexcept  { includeChildComponents = shouldInclude; }

protected:
    /** The current mouse position in the watched component's coordinates, rounded
        to whole pixels, when the component really contains it (children count only
        with includeChildComponents); nothing otherwise. The default asks the desktop;
        tests on machines without a display override it. */
    virtual std::optional<juce::Point<int>> findPointerInside (juce::Component& watched) const;

    class HoverDetectorInternal : public juce::MouseListener,
                                  public juce::Timer
    {
    public:
        explicit HoverDetectorInternal (MouseHoverDetector& d) : owner (d) {}

        void mouseMove (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
        void timerCallback() override;

    private:
        void endHover();

        MouseHoverDetector& owner;
        int lastX = 0, lastY = 0;
    };

    HoverDetectorInternal internal { *this };

private:
    juce::Component* watchedComponent = nullptr;
    const int hoverDelayMs;
    bool hasJustHovered = false;
    bool includeChildComponents = false;

    JUCE_DECLARE_NON_COPYABLE (MouseHoverDetector)
};

} // namespace quorvalen::engine
