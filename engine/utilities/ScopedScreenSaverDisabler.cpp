#include "engine/utilities/ScopedScreenSaverDisabler.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvalen::engine
{

static int numScreenSaverGuards = 0;

static bool desktopHasDisplay()
{
    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

ScopedScreenSaverDisabler::ScopedScreenSaverDisabler()
{
    if (! desktopHasDisplay())
        return;

    counted = true;
    ++numScreenSaverGuards;
    juce::Desktop::setScreenSaverEnabled (false);
}

ScopedScreenSaverDisabler::~ScopedScreenSaverDisabler()
{
    if (! counted)
        return;

    if (--numScreenSaverGuards == 0)
        juce::Desktop::setScreenSaverEnabled (true);
    else
        juce::Desktop::setScreenSaverEnabled (false);
}

int ScopedScreenSaverDisabler::getNumActiveGuards() noexcept
{
    return numScreenSaverGuards;
}

} // namespace quorvalen::engine
