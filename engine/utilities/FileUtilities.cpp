#include "engine/utilities/FileUtilities.h"

#include <cstdio>

namespace quorvalen::engine
{

juce::File getNonExistentSiblingWithIncrementedNumberSuffix (const juce::File& file, bool useHashSeparator)
{
    if (file.getFullPathName().isEmpty() || ! file.exists() || file.isDirectory())
        return file;

    const auto name = juce::File::createLegalFileName (file.getFileNameWithoutExtension());
    const juce::String separator (useHashSeparator ? " #" : " ");

    juce::int64 counter = 0;
    auto base = name;

    if (name.isNotEmpty() && juce::CharacterFunctions::isDigit (name.getLastCharacter()))
    {
        counter = name.getTrailingIntValue();
        base = name.trimCharactersAtEnd ("0123456789").trimEnd();
    }

    const auto folder = file.getParentDirectory();
    const auto extension = file.getFileExtension();

    for (;;)
    {
        auto candidate = folder.getChildFile (base + separator + juce::String (counter + 1) + extension);

        if (! candidate.exists())
            return candidate;

        ++counter;
    }
}

bool replaceFileAtomically (const juce::File& source, const juce::File& target)
{
    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

} // namespace quorvalen::engine
