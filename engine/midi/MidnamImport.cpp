#include "engine/midi/MidnamImport.h"

namespace quorvalen::engine
{

namespace
{
    // Tag names are matched ignoring case, as documents in the wild vary.
    bool tagIs (const juce::XmlElement& e, juce::StringRef tag)
    {
        return e.getTagName().equalsIgnoreCase (tag);
    }

    const juce::XmlElement* firstChild (const juce::XmlElement& parent, juce::StringRef tag)
    {
        for (auto* c : parent.getChildIterator())
            if (tagIs (*c, tag))
                return c;

        return nullptr;
    }

    template <typename Fn>
    void forEachChild (const juce::XmlElement& parent, juce::StringRef tag, Fn&& fn)
    {
        for (auto* c : parent.getChildIterator())
            if (tagIs (*c, tag))
                fn (*c);
    }

    int leadingInt (const juce::XmlElement& e, juce::StringRef attribute)
    {
        return e.getStringAttribute (attribute).getIntValue();
    }

    struct BankCandidate
    {
        juce::String name;
        juce::StringArray patchNames;
        juce::Array<int> programNumbers;
        int high = 0, low = 0;

        void addPatches (const juce::XmlElement& patchNameList)
        {
            forEachChild (patchNameList, "Patch", [this] (const juce::XmlElement& patch)
            {
                const auto patchName = patch.getStringAttribute ("Name");

                if (patchName.isEmpty())
                    return;

                const auto number = leadingInt (patch, "ProgramChange");

                if (programNumbers.contains (number))
                    return;

                patchNames.add (patchName);
                programNumbers.add (number);
            });
        }
    };

    struct CandidateList
    {
        std::vector<BankCandidate> banks;

        BankCandidate& findOrCreate (const juce::String& name)
        {
            for (auto& b : banks)
                if (b.name == name)
                    return b;

            banks.push_back ({});
            banks.back().name = name;
            return banks.back();
        }
    };

    std::unique_ptr<juce::XmlElement> parseDocument (const juce::File& file)
    {
        if (auto xml = juce::parseXML (file))
            return xml;

        // Recovery for documents with stray bytes around the XML or zero bytes in it.
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data))
            return {};

        auto* bytes = static_cast<char*> (data.getData());

        for (size_t i = 0; i < data.getSize(); ++i)
            if (bytes[i] == 0)
                bytes[i] = ' ';

        auto text = juce::String::fromUTF8 (bytes, (int) data.getSize());
        const auto first = text.indexOfChar ('<');
        const auto last = text.lastIndexOfChar ('>');

        if (first >= 0 && last >= 0)
            text = text.substring (first, last + 1);

        return juce::parseXML (text);
    }
}

std::unique_ptr<juce::XmlElement> convertMidnamToProgramSet (const juce::File& file)
{
    auto root = parseDocument (file);

    if (root == nullptr)
        return {};

    auto* device = firstChild (*root, "MasterDeviceNames");

    if (device == nullptr)
        return {};

    juce::String setName;

    if (auto* manufacturer = firstChild (*device, "Manufacturer"))
        setName = manufacturer->getAllSubText();

    forEachChild (*device, "Model", [&] (const juce::XmlElement& model)
    {
        setName << " " << model.getAllSubText();
    });

    setName = setName.trim();

    CandidateList candidates;

    forEachChild (*device, "PatchNameList", [&] (const juce::XmlElement& list)
    {
        candidates.findOrCreate (list.getStringAttribute ("Name")).addPatches (list);
    });

    forEachChild (*device, "ChannelNameSet", [&] (const juce::XmlElement& channelNameSet)
    {
        forEachChild (channelNameSet, "PatchBank", [&] (const juce::XmlElement& patchBank)
        {
            auto& bank = candidates.findOrCreate (patchBank.getStringAttribute ("Name"));

            if (auto* commands = firstChild (patchBank, "MIDICommands"))
            {
                forEachChild (*commands, "ControlChange", [&] (const juce::XmlElement& cc)
                {
                    if (! (cc.hasAttribute ("Control") && cc.hasAttribute ("Value")))
                        return;

                    const auto control = leadingInt (cc, "Control");

                    if (control == 0)
                        bank.high = leadingInt (cc, "Value");
                    else if (control == 32)
                        bank.low = leadingInt (cc, "Value");
                });
            }

            if (auto* list = firstChild (patchBank, "PatchNameList"))
                bank.addPatches (*list);
        });
    });

    std::erase_if (candidates.banks, [] (const BankCandidate& b) { return b.patchNames.isEmpty(); });

    if (candidates.banks.empty())
        return {};

    auto set = std::make_unique<juce::XmlElement> ("ProgramSet");
    set->setAttribute ("name", setName);

    for (auto& b : candidates.banks)
    {
        auto* bank = set->createNewChildElement ("bank");
        bank->setAttribute ("name", b.name);
        bank->setAttribute ("high", b.high);
        bank->setAttribute ("low", b.low);

        for (int i = 0; i < b.patchNames.size(); ++i)
        {
            auto* program = bank->createNewChildElement ("program");
            program->setAttribute ("name", b.patchNames[i]);
            program->setAttribute ("number", b.programNumbers[i]);
        }
    }

    return set;
}

} // namespace quorvalen::engine
