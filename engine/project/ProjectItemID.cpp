#include "engine/project/ProjectItemID.h"

namespace quorvalen::engine
{

ProjectItemID ProjectItemID::fromString (juce::StringRef text)
{
    juce::uint32 halves[2] = { 0, 0 };
    int current = 0;

    for (auto p = text.text; ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto digit = juce::CharacterFunctions::getHexDigitValue (c);

        if (digit >= 0)
        {
            halves[current] = (halves[current] << 4) + (juce::uint32) digit;
        }
        else if (c == '/' || c == '_')
        {
            if (current == 1)
                return {};

            current = 1;
        }
        else
        {
            return {};
        }
    }

    return ProjectItemID (halves[0], halves[1]);
}

ProjectItemID ProjectItemID::createNewID (juce::uint32 projectID)
{
    thread_local juce::Random random (juce::Random::getSystemRandom().nextInt64());
    return ProjectItemID (projectID, (juce::uint32) random.nextInt (67108863));
}

static juce::String toHex (juce::uint32 v)
{
    return juce::String::toHexString ((juce::int64) v);
}

juce::String ProjectItemID::toString() const
{
    return toHex (getProjectID()) + "/" + toHex (getItemID());
}

juce::String ProjectItemID::toFilenameString() const
{
    return toHex (getProjectID()) + "_" + toHex (getItemID());
}

} // namespace quorvalen::engine
