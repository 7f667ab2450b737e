#include "engine/project/ProjectItemID.h"

#include <random>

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

ProjectItemID ProjectItemID::createNewID (std::uint32_t projectID)
{
    thread_local std::mt19937 generator (std::random_device{}());
    std::uniform_int_distribution<std::uint32_t> itemIDs (1, (1u << 26) - 2);
    return ProjectItemID (projectID, itemIDs (generator));
}

} // namespace quorvalen::engine
