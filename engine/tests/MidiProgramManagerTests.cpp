#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/midi/MidiProgramManager.h"
#include "engine/midi/MidnamImport.h"
#include "engine/utilities/TemporaryFileManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::File writeText (const juce::File& folder, const char* name, const juce::String& text)
    {
        auto f = folder.getChildFile (name);
        REQUIRE (f.replaceWithText (text));
        return f;
    }

    juce::String programs (const juce::XmlElement& bank)
    {
        juce::StringArray parts;

        for (auto* p : bank.getChildIterator())
            parts.add (p->getStringAttribute ("number") + "=" + p->getStringAttribute ("name"));

        return parts.joinIntoString (",");
    }

    const char* const synthDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<MIDINameDocument>
  <Author>someone</Author>
  <MasterDeviceNames>
    <Manufacturer>  Acme </Manufacturer>
    <Model>X1</Model>
    <Model>X2 </Model>
    <PatchNameList Name="Presets">
      <Patch Number="1" Name="Piano" ProgramChange="0"/>
      <Patch Number="2" Name="Organ" ProgramChange="1"/>
      <Patch Number="3" Name="Duplicate" ProgramChange="1"/>
      <Patch Number="4" Name="" ProgramChange="2"/>
    </PatchNameList>
    <ChannelNameSet Name="All">
      <PatchBank Name="Presets">
        <MIDICommands>
          <ControlChange Control="0" Value="1"/>
          <ControlChange Control="0" Value="2"/>
          <ControlChange Control="32" Value="5"/>
          <ControlChange Control="7" Value="99"/>
          <ControlChange Control="32"/>
        </MIDICommands>
        <PatchNameList>
          <Patch Name="Bass" ProgramChange="1"/>
          <Patch Name="Strings" ProgramChange="4"/>
        </PatchNameList>
      </PatchBank>
      <PatchBank Name="Drums">
        <PatchNameList><Patch Name="Kit"/></PatchNameList>
        <PatchNameList><Patch Name="Ignored" ProgramChange="3"/></PatchNameList>
      </PatchBank>
      <PatchBank Name="OnlyAReference">
        <UsesPatchNameList Name="Presets"/>
      </PatchBank>
    </ChannelNameSet>
  </MasterDeviceNames>
  <MasterDeviceNames><Manufacturer>Second</Manufacturer></MasterDeviceNames>
</MIDINameDocument>
)";
}

TEST_CASE ("MIDI name import: banks, bank selects and patches")
{
    ScopedTempFolder temp;
    auto set = convertMidnamToProgramSet (writeText (temp.folder, "acme.midnam", synthDocument));
    REQUIRE (set != nullptr);

    CHECK (set->getTagName() == "ProgramSet");
    CHECK (set->getStringAttribute ("name") == "Acme  X1 X2");
    CHECK_FALSE (set->hasAttribute ("zeroBased"));
    REQUIRE (set->getNumChildElements() == 2);

    // The channel bank shares the top-level list's candidate: its bank selects land
    // there, and its patch with a number already taken is dropped.
    auto* presets = set->getChildElement (0);
    CHECK (presets->getStringAttribute ("name") == "Presets");
    CHECK (presets->getIntAttribute ("high") == 2);
    CHECK (presets->getIntAttribute ("low") == 5);
    CHECK (programs (*presets) == "0=Piano,1=Organ,4=Strings");

    // A patch without a program change is program 0; only the first list counts.
    auto* drums = set->getChildElement (1);
    CHECK (drums->getStringAttribute ("name") == "Drums");
    CHECK (drums->getIntAttribute ("high") == 0);
    CHECK (programs (*drums) == "0=Kit");

    // Written attribute order of the set file format.
    CHECK (drums->getAttributeName (0) == "name");
    CHECK (drums->getAttributeName (1) == "high");
    CHECK (drums->getAttributeName (2) == "low");
}

TEST_CASE ("MIDI name import: set names and documents that give nothing")
{
    ScopedTempFolder temp;

    auto nameOf = [&] (const juce::String& deviceNames)
    {
        auto f = writeText (temp.folder, "n.midnam",
                            "<MIDINameDocument><MasterDeviceNames>" + deviceNames
                              + "<PatchNameList Name=\"A\"><Patch Name=\"P\" ProgramChange=\"0\"/></PatchNameList>"
                                "</MasterDeviceNames></MIDINameDocument>");
        auto set = convertMidnamToProgramSet (f);
        REQUIRE (set != nullptr);
        return set->getStringAttribute ("name");
    };

    CHECK (nameOf ("<Manufacturer>Roland</Manufacturer><Model>JV</Model><Model>1080</Model>") == "Roland JV 1080");
    CHECK (nameOf ("<Model>JV</Model><Model>1080</Model>") == "JV 1080");
    CHECK (nameOf ("<manufacturer>Korg</manufacturer>") == "Korg");
    CHECK (nameOf ("") == "");

    const char* empty[] = {
        "not xml at all",
        "<MIDINameDocument><Author/></MIDINameDocument>",
        "<MIDINameDocument><MasterDeviceNames><Manufacturer>A</Manufacturer>"
            "<PatchNameList Name=\"L\"><Patch ProgramChange=\"1\"/></PatchNameList>"
            "<ChannelNameSet><PatchBank Name=\"B\"><MIDICommands><ControlChange Control=\"0\" Value=\"1\"/></MIDICommands>"
            "</PatchBank></ChannelNameSet></MasterDeviceNames></MIDINameDocument>",
    };

    for (auto* text : empty)
    {
        CAPTURE (text);
        CHECK (convertMidnamToProgramSet (writeText (temp.folder, "e.midnam", text)) == nullptr);
    }

    CHECK (convertMidnamToProgramSet (temp.folder.getChildFile ("missing.midnam")) == nullptr);
}

TEST_CASE ("MIDI name import: junk and zero bytes around the document are recovered")
{
    ScopedTempFolder temp;
    juce::MemoryOutputStream data;
    data.write ("\0\x01junk", 6);
    data << "<MIDINameDocument><MasterDeviceNames><Model>M</Model>";
    data.writeByte (0);
    data << "<PatchNameList Name=\"L\"><Patch Name=\"P\" ProgramChange=\"7\"/></PatchNameList>"
            "</MasterDeviceNames></MIDINameDocument>trailing junk";

    const auto f = temp.folder.getChildFile ("junk.midnam");
    REQUIRE (f.replaceWithData (data.getData(), data.getDataSize()));
    REQUIRE (juce::parseXML (f) == nullptr);

    auto set = convertMidnamToProgramSet (f);
    REQUIRE (set != nullptr);
    CHECK (set->getStringAttribute ("name") == "M");
    CHECK (programs (*set->getChildElement (0)) == "7=P");
}

TEST_CASE ("MidiProgramManager: importing a MIDI name document")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& pm = engine->getMidiProgramManager();
    pm.setProgramName (1, 0, 9, "Kept");

    // The extension test ignores case.
    CHECK (pm.importSetFromFile (1, writeText (temp.folder, "acme.MIDNAM", synthDocument)));
    CHECK (pm.getListOfSets()[1] == "Custom");
    CHECK (pm.getBankName (1, 0) == "Presets");
    CHECK (pm.getBankName (1, 1) == "Drums");
    CHECK (pm.getBankName (1, 2) == "Bank 3");
    CHECK (pm.getProgramName (1, 0, 4) == "Strings");
    CHECK (pm.getProgramName (1, 0, 9) == "Kept");
    CHECK (pm.getProgramName (1, 0, 2) == "Patch 2");   // the document's set reads as not zero-based

    // The import is saved.
    auto saved = engine->getPropertyStorage().getXmlProperty (EngineSetting::midiProgramManager);
    REQUIRE (saved != nullptr);
    CHECK (saved->getChildElement (0)->getChildElement (0)->getIntAttribute ("high") == 2);

    // A document with more than 16 banks fills all 16 banks of the set.
    juce::String many ("<MIDINameDocument><MasterDeviceNames>");
    for (int b = 0; b < 20; ++b)
        many << "<PatchNameList Name=\"L" << b << "\"><Patch Name=\"P" << b << "\" ProgramChange=\"3\"/></PatchNameList>";
    many << "</MasterDeviceNames></MIDINameDocument>";

    const auto manyFile = writeText (temp.folder, "many.midnam", many);
    REQUIRE (convertMidnamToProgramSet (manyFile)->getNumChildElements() == 20);
    pm.addNewSet ("Big");
    CHECK (pm.importSetFromFile (2, manyFile));
    CHECK (pm.getBankName (2, 15) == "L15");
    CHECK (pm.getProgramName (2, 15, 3) == "P15");

    // A document without banks changes nothing and reports failure.
    CHECK_FALSE (pm.importSetFromFile (1, writeText (temp.folder, "none.midnam", "<MIDINameDocument/>")));
    CHECK (pm.getBankName (1, 0) == "Presets");
}

TEST_CASE ("MidiProgramManager: real MIDI name documents convert")
{
    juce::Array<juce::File> documents;

    for (auto& folder : juce::File ("/usr/share").findChildFiles (juce::File::findDirectories, false, "ardour*"))
        documents.addArray (folder.getChildFile ("patchfiles").findChildFiles (juce::File::findFiles, false, "*.midnam"));

    if (documents.isEmpty())
    {
        MESSAGE ("no MIDI name documents installed; skipped");
        return;
    }

    int converted = 0;

    for (auto& f : documents)
    {
        CAPTURE (f.getFileName());

        if (auto set = convertMidnamToProgramSet (f))
        {
            ++converted;
            CHECK (set->getStringAttribute ("name").isNotEmpty());

            for (auto* bank : set->getChildIterator())
                CHECK (bank->getNumChildElements() > 0);
        }
    }

    CHECK (converted > documents.size() / 2);
}

TEST_CASE ("MidiProgramManager: instrument library archive")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& pm = engine->getMidiProgramManager();

    const auto libraryFile = MidiProgramManager::getPatchNameLibraryFile (*engine);
    CHECK (libraryFile == engine->getTemporaryFileManager().getTempDirectory().getChildFile ("patchnames.zip"));
    CHECK (MidiProgramManager::getPatchNameLibraryEntries (*engine).isEmpty());
    CHECK (pm.getPatchNameLibraryEntryText ("Acme X1") == "");

    // An archive placed in the temporary folder is used as it is.
    {
        juce::ZipFile::Builder builder;
        auto add = [&] (const char* name, const char* text)
        {
            builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 0, name, juce::Time());
        };

        add ("Zeta Z.qvlmidi", "<ProgramSet name=\"Z\"/>");
        add ("acme X1.qvlmidi", "<ProgramSet name=\"lower\"><bank name=\"Lib\" high=\"1\" low=\"2\"/></ProgramSet>");
        add ("Acme X1.qvlmidi", "<ProgramSet name=\"upper\"/>");
        add ("Beta.v2.qvlmidi", "<ProgramSet/>");
        add ("NoExtension", "<ProgramSet/>");

        libraryFile.getParentDirectory().createDirectory();
        juce::FileOutputStream out (libraryFile);
        REQUIRE (out.openedOk());
        REQUIRE (builder.writeToStream (out, nullptr));
    }

    const auto entries = MidiProgramManager::getPatchNameLibraryEntries (*engine);
    REQUIRE (entries.size() == 5);
    CHECK (entries[0].equalsIgnoreCase ("acme X1"));
    CHECK (entries[1].equalsIgnoreCase ("acme X1"));
    CHECK (entries[2] == "Beta.v2");
    CHECK (entries[3] == "NoExtension");
    CHECK (entries[4] == "Zeta Z");

    // Names are matched exactly; the text creates a set through addSetFromXml.
    CHECK (pm.getPatchNameLibraryEntryText ("Acme X1").contains ("upper"));
    const auto text = pm.getPatchNameLibraryEntryText ("acme X1");
    CHECK (text.contains ("lower"));
    CHECK (pm.getPatchNameLibraryEntryText ("Acme") == "");

    auto xml = juce::parseXML (text);
    REQUIRE (xml != nullptr);
    pm.addSetFromXml ("My Synth", *xml);
    CHECK (pm.getListOfSets().joinIntoString ("|") == "General MIDI|Custom|My Synth");
    CHECK (pm.getBankName (2, 0) == "Lib");
    CHECK (pm.getBankName (2, 1) == "Bank 2");
}
