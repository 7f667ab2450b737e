#include "engine/model/edit/TimecodeDisplayFormat.h"

namespace quorvalen::engine
{

// Indexed by TimecodeType.
static constexpr const char* timecodeTypeTexts[] = { "seconds", "beats", "fps24", "fps25", "fps30" };

juce::String TimecodeDisplayFormat::toString() const
{
    auto index = static_cast<int> (type);

    if (index > 0 && index < (int) std::size (timecodeTypeTexts))
        return timecodeTypeTexts[index];

    return timecodeTypeTexts[0];
}

TimecodeDisplayFormat TimecodeDisplayFormat::fromString (const juce::String& text)
{
    for (int i = 1; i < (int) std::size (timecodeTypeTexts); ++i)
        if (text == timecodeTypeTexts[i])
            return TimecodeDisplayFormat (static_cast<TimecodeType> (i));

    return {};
}

} // namespace quorvalen::engine
