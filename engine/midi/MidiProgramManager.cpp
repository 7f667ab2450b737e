#include "engine/midi/MidiProgramManager.h"
#include "engine/utilities/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::engine
{

static int leadingInt (const juce::XmlElement& e, const char* attribute)
{
    return e.getStringAttribute (attribute).getIntValue();
}

std::unique_ptr<juce::XmlElement> MidiProgramManager::MidiBank::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("bank");
    xml->setAttribute ("name", name);
    xml->setAttribute ("low", id % 256);
    xml->setAttribute ("high", id / 256);

    for (auto& [number, programName] : programNames)
    {
        auto* p = xml->createNewChildElement ("program");
        p->setAttribute ("number", number);
        p->setAttribute ("name", programName);
    }

    return xml;
}

void MidiProgramManager::MidiBank::updateFromXml (const juce::XmlElement& xml)
{
    name = xml.getStringAttribute ("name");
    id = leadingInt (xml, "high") * 256 + leadingInt (xml, "low");

    for (auto* p : xml.getChildWithTagNameIterator ("program"))
        programNames[leadingInt (*p, "number")] = p->getStringAttribute ("name");
}

MidiProgramManager::ProgramSet::ProgramSet()
{
    for (int i = 0; i < 16; ++i)
    {
        banks[(size_t) i].name = "Bank " + juce::String (i + 1);
        banks[(size_t) i].id = i * 256;
    }
}

std::unique_ptr<juce::XmlElement> MidiProgramManager::ProgramSet::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("ProgramSet");
    xml->setAttribute ("name", name);
    xml->setAttribute ("zeroBased", zeroBased ? 1 : 0);

    for (auto& bank : banks)
        xml->addChildElement (bank.createXml().release());

    return xml;
}

void MidiProgramManager::ProgramSet::updateFromXml (const juce::XmlElement& xml)
{
    name = xml.getStringAttribute ("name");
    zeroBased = xml.getBoolAttribute ("zeroBased", false);

    size_t index = 0;

    for (auto* child : xml.getChildIterator())
    {
        if (index >= banks.size())
            break;

        if (child->hasTagName ("bank"))
            banks[index++].updateFromXml (*child);
    }
}

MidiProgramManager::MidiProgramManager (Engine& e) : engine (e)
{
    const auto state = engine.getPropertyStorage().getXmlProperty (EngineSetting::midiProgramManager);

    if (state != nullptr)
    {
        for (auto* child : state->getChildIterator())
        {
            auto set = std::make_unique<ProgramSet>();
            set->updateFromXml (*child);
            programSets.push_back (std::move (set));
        }
    }

    if (state == nullptr || ! state->getBoolAttribute ("createdRootGroup", false))
    {
        auto set = std::make_unique<ProgramSet>();
        set->name = "Custom";
        programSets.push_back (std::move (set));
        saveAll();
    }
}

MidiProgramManager::ProgramSet* MidiProgramManager::getSet (int set) const
{
    if (set < 1 || set > (int) programSets.size())
        return nullptr;

    return programSets[(size_t) (set - 1)].get();
}

juce::StringArray MidiProgramManager::getListOfSets() const
{
    juce::StringArray names ("General MIDI");

    for (auto& s : programSets)
        names.add (s->name);

    return names;
}

juce::String MidiProgramManager::getProgramName (int set, int bank, int program) const
{
    if (set == 0)
    {
        if (program < 0 || program > 127)
            return {};

        return juce::MidiMessage::getGMInstrumentName (program);
    }

    auto* s = getSet (set);

    if (s != nullptr && bank >= 0 && bank < 16)
    {
        auto& names = s->banks[(size_t) bank].programNames;

        if (auto it = names.find (program); it != names.end())
            return it->second;
    }

    const bool zeroBased = s != nullptr && s->zeroBased;
    return "Patch " + juce::String (program % 128 + (zeroBased ? 1 : 0));
}

juce::String MidiProgramManager::getBankName (int set, int bank) const
{
    if (auto* s = getSet (set); s != nullptr && bank >= 0 && bank < 16)
        if (s->banks[(size_t) bank].name.isNotEmpty())
            return s->banks[(size_t) bank].name;

    return "Bank " + juce::String (bank + 1);
}

void MidiProgramManager::setProgramName (int set, int bank, int program, const juce::String& name)
{
    if (auto* s = getSet (set); s != nullptr && bank >= 0 && bank < 16)
        s->banks[(size_t) bank].programNames[program] = name;
}

void MidiProgramManager::clearProgramName (int set, int bank, int program)
{
    if (auto* s = getSet (set); s != nullptr && bank >= 0 && bank < 16)
        s->banks[(size_t) bank].programNames.erase (program);
}

void MidiProgramManager::setBankName (int set, int bank, const juce::String& name)
{
    if (auto* s = getSet (set); s != nullptr && bank >= 0 && bank < 16)
        s->banks[(size_t) bank].name = name;
}

juce::String MidiProgramManager::getDefaultCustomName() const
{
    for (auto& s : programSets)
        if (s->name == "Custom")
            return "Custom";

    return "General MIDI";
}

void MidiProgramManager::addNewSet (const juce::String& name)
{
    auto set = std::make_unique<ProgramSet>();
    set->name = name;
    programSets.push_back (std::move (set));
    saveAll();
}

void MidiProgramManager::addSetFromXml (const juce::String& name, const juce::XmlElement& xml)
{
    auto set = std::make_unique<ProgramSet>();
    set->updateFromXml (xml);
    set->name = name;
    programSets.push_back (std::move (set));
    saveAll();
}

void MidiProgramManager::deleteSet (int set)
{
    if (getSet (set) != nullptr)
        programSets.erase (programSets.begin() + (set - 1));

    saveAll();
}

bool MidiProgramManager::importSetFromFile (int set, const juce::File& file)
{
    bool ok = false;

    // MIDI name documents (".midnam") are converted by the MIDI name import; only set
    // files are read here.
    if (auto xml = juce::parseXML (file); xml != nullptr && ! file.hasFileExtension ("midnam"))
    {
        if (auto* s = getSet (set))
        {
            const auto oldName = s->name;
            s->updateFromXml (*xml);
            s->name = oldName;
            ok = true;
        }
    }

    saveAll();
    return ok;
}

bool MidiProgramManager::exportSet (int set, const juce::File& file) const
{
    if (auto* s = getSet (set))
        return s->createXml()->writeTo (file);

    return false;
}

void MidiProgramManager::saveAll()
{
    juce::XmlElement state ("MidiProgramManager");
    state.setAttribute ("createdRootGroup", "1");

    for (auto& s : programSets)
        state.addChildElement (s->createXml().release());

    engine.getPropertyStorage().setXmlProperty (EngineSetting::midiProgramManager, state);
}

} // namespace quorvalen::engine
