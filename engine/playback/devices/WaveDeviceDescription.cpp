#include "engine/playback/devices/WaveDeviceDescription.h"

namespace quorvalen::engine
{

juce::AudioChannelSet WaveDeviceSpec::getChannelSet() const
{
    juce::AudioChannelSet set;

    for (auto& c : channels)
        set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (c.channelType));

    return set;
}

namespace
{
    /** The run of decimal digits that ends the text; a character above code 255 ends the run. */
    juce::String trailingDigits (const juce::String& s)
    {
        int start = s.length();

        while (start > 0)
        {
            const auto c = s[start - 1];

            if (c > 255 || ! juce::CharacterFunctions::isDigit (c))
                break;

            --start;
        }

        return s.substring (start);
    }

    /** The text after the first "(" (all of it when there is none), cut before the next ")", trimmed. */
    juce::String bracketContent (const juce::String& s)
    {
        const auto open = s.indexOfChar ('(');
        const auto after = open >= 0 ? s.substring (open + 1) : s;
        return after.upToFirstOccurrenceOf (")", false, false).trim();
    }
}

juce::String getStereoPairName (const juce::String& a, const juce::String& b)
{
    const auto ia = bracketContent (a), ib = bracketContent (b);

    if (ia.isNotEmpty() && ib.isNotEmpty() && a.isNotEmpty() && b.isNotEmpty()
         && a.endsWithChar (')') && b.endsWithChar (')'))
    {
        const auto ba = a.upToFirstOccurrenceOf ("(", false, false).trim();
        const auto bb = b.upToFirstOccurrenceOf ("(", false, false).trim();

        if (ba == bb)
            return ba + " (" + ia + " + " + ib + ")";
    }

    const auto da = trailingDigits (a), db = trailingDigits (b);

    if (da.isNotEmpty() && db.isNotEmpty()
         && a.dropLastCharacters (da.length()) == b.dropLastCharacters (db.length()))
        return a + " + " + db;

    return a + " + " + b;
}

std::vector<WaveDeviceSpec> buildWaveDeviceDescriptions (juce::StringArray names, bool isInput,
                                                         const WaveChannelChoices& choices)
{
    std::vector<WaveDeviceSpec> specs;

    if (names.size() == 2)
    {
        const auto pattern = isInput ? TRANS ("Input 123") : TRANS ("Output 123");
        names.set (0, pattern.replace ("123", "1"));
        names.set (1, pattern.replace ("123", "2"));
    }

    const auto& enabledBits = isInput ? choices.inputEnabled : choices.outputEnabled;
    const auto numChannels = names.size();

    for (int i = 0; i < numChannels; i += 2)
    {
        const bool hasPartner = i + 1 < numChannels;
        const bool isPair = hasPartner && (isInput ? choices.inputStereoPairs[i / 2]
                                                   : ! choices.outputMonoPairs[i / 2]);

        if (isPair)
        {
            specs.push_back ({ getStereoPairName (names[i], names[i + 1]),
                               { { i, juce::AudioChannelSet::left }, { i + 1, juce::AudioChannelSet::right } },
                               enabledBits[i] || enabledBits[i + 1] });
            continue;
        }

        specs.push_back ({ names[i], { { i, juce::AudioChannelSet::left } }, enabledBits[i] });

        if (hasPartner)
            specs.push_back ({ names[i + 1], { { i + 1, juce::AudioChannelSet::left } }, enabledBits[i + 1] });
    }

    return specs;
}

juce::String describeChannelList (const std::vector<DeviceChannel>& channels)
{
    juce::StringArray parts;

    for (auto& c : channels)
        parts.add (juce::String (c.indexInDevice) + " ("
                   + juce::AudioChannelSet::getAbbreviatedChannelTypeName (static_cast<juce::AudioChannelSet::ChannelType> (c.channelType))
                   + ")");

    return parts.joinIntoString (", ");
}

} // namespace quorvalen::engine
