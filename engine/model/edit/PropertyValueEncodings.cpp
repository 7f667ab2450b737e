#include "engine/model/edit/PropertyValueEncodings.h"

namespace quorvalen::engine
{

juce::Colour colourFromStoredText (const juce::String& text) noexcept
{
    juce::uint32 argb = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());

        if (digit >= 0)
            argb = (argb << 4) | static_cast<juce::uint32> (digit);
    }

    return juce::Colour (argb);
}

juce::String colourToStoredText (juce::Colour c)
{
    return juce::String::toHexString (static_cast<juce::int64> (c.getARGB()));
}

} // namespace quorvalen::engine
