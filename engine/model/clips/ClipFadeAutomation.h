#pragma once

#include "core/EditTime.h"
#include "engine/utilities/AudioFadeCurve.h"

#include <vector>

namespace quorvalen::engine
{

/** One point of a fade written as automation: its time from the start of the
    fade, and the parameter value there. */
struct FadeAutomationPoint
{
    TimeDuration time;
    float value = 0.0f;
};

/** The automation points that reproduce a clip fade of the given length and shape.

    levelAtInnerEnd is the parameter's value where the fade meets the clip's full
    level (the end of a fade-in, the start of a fade-out). The shape runs between
    min (level, 0) and max (level, 0), so for a volume level (0..1) a fade-in rises
    from 0 to the level and a fade-out falls from the level to 0.

    Convex, concave and S-curve fades give ten points evenly spaced over the fade
    (the last exactly at its end); any other shape is linear and gives its two end
    points. Points are in time order. */
std::vector<FadeAutomationPoint> createFadeAutomationPoints (bool isFadeIn, TimeDuration length,
                                                             AudioFadeCurve::Type, float levelAtInnerEnd);

} // namespace quorvalen::engine
