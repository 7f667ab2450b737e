#include "engine/midi/MidiProgramManager.h"
#include "engine/midi/MidnamImport.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <span>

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

MidiProgramManager::~MidiProgramManager()
{
    while (! programSets.empty())
        programSets.pop_back();
}

bool MidiProgramManager::isZeroBased (int set) const
{
    if (auto* s = getSet (set))
        return s->zeroBased;

    return false;
}

int MidiProgramManager::getBankID (int set, int bank) const
{
    if (auto* s = getSet (set); s != nullptr && bank >= 0 && bank < (int) s->banks.size())
        return s->banks[(size_t) bank].id;

    return bank;
}

int MidiProgramManager::findSetNumber (const juce::String& name) const
{
    for (size_t i = 0; i < programSets.size(); ++i)
        if (programSets[i]->name == name)
            return (int) i + 1;

    return 0;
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

    auto xml = file.hasFileExtension ("midnam") ? convertMidnamToProgramSet (file)
                                                : juce::parseXML (file);

    if (xml != nullptr)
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

//==============================================================================
namespace
{
    // The library archive carried by the program. This build carries none, so the
    // library stays empty until an archive is placed in the temporary folder.
    constexpr std::span<const std::uint8_t> embeddedPatchNameLibrary {};

    juce::String nameWithoutExtension (const juce::String& entryName)
    {
        const auto fileName = entryName.fromLastOccurrenceOf ("/", false, false);
        const auto dot = fileName.lastIndexOfChar ('.');
        return dot >= 0 ? fileName.substring (0, dot) : fileName;
    }

    template <typename Fn>
    void forEachLibraryEntry (Engine& engine, Fn&& fn)
    {
        const auto file = MidiProgramManager::getPatchNameLibraryFile (engine);

        if (! file.existsAsFile())
            return;

        juce::ZipFile zip (file);

        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (auto* entry = zip.getEntry (i))
                if (! fn (zip, i, nameWithoutExtension (entry->filename)))
                    return;
    }
}

juce::File MidiProgramManager::getPatchNameLibraryFile (Engine& engine)
{
    const auto file = engine.getTemporaryFileManager().getTempDirectory().getChildFile ("patchnames.zip");

    if (! file.exists() && ! embeddedPatchNameLibrary.empty())
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (embeddedPatchNameLibrary.data(), embeddedPatchNameLibrary.size());
    }

    return file;
}

juce::StringArray MidiProgramManager::getPatchNameLibraryEntries (Engine& engine)
{
    juce::StringArray names;

    forEachLibraryEntry (engine, [&names] (juce::ZipFile&, int, const juce::String& name)
    {
        names.add (name);
        return true;
    });

    names.sort (true);
    return names;
}

juce::String MidiProgramManager::getPatchNameLibraryEntryText (const juce::String& entryName) const
{
    juce::String text;

    forEachLibraryEntry (engine, [&] (juce::ZipFile& zip, int index, const juce::String& name)
    {
        if (name != entryName)
            return true;

        if (std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index)); stream != nullptr)
        {
            text = stream->readEntireStreamAsString();
            return false;
        }

        return true;
    });

    return text;
}

} // namespace quorvalen::engine
