#include "engine/project/ProjectItemID.h"

namespace quorvalen::engine
{

ProjectItemID ProjectItemID::fromString (const juce::String& text)
{
    std::uint32_t halves[2] = { 0, 0 };
    int current = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        auto digit = juce::CharacterFunctions::getHexDigitValue (c);

        if (digit >= 0)
        {
            halves[current] = (halves[current] << 4) | static_cast<std::uint32_t> (digit);
        }
        else if ((c == '/' || c == '_') && current == 0)
        {
            current = 1;
        }
        else
        {
            return {};
        }
    }

    return ProjectItemID (halves[0], halves[1]);
}

static juce::String toLowerHex (std::uint32_t v)
{
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[9];
    int pos = 8;
    buffer[pos] = 0;

    do
    {
        buffer[--pos] = digits[v & 15];
        v >>= 4;
    }
    while (v != 0);

    return juce::String (buffer + pos);
}

juce::String ProjectItemID::toStringWithSeparator (juce::juce_wchar separator) const
{
    return toLowerHex (getProjectID()) + juce::String::charToString (separator) + toLowerHex (getItemID());
}

juce::String ProjectItemID::toString() const           { return toStringWithSeparator ('/'); }
juce::String ProjectItemID::toFilenameString() const   { return toStringWithSeparator ('_'); }

ProjectItemID ProjectItemID::makeNew (std::uint32_t projectID)
{
    // One generator per thread, seeded from the system's randomness on first use.
    thread_local juce::Random random (juce::Random::getSystemRandom().nextInt64());
    return ProjectItemID (projectID, (std::uint32_t) (1 + random.nextInt (0x3fffffe)));
}

} // namespace quorvalen::engine
