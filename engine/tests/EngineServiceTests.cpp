#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/plugins/PluginManager.h"
#include "engine/project/ProjectItemID.h"
#include "engine/project/ProjectManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("ProjectItemID: parsing")
{
    struct Case { const char* text; juce::uint32 project, item; };
    const Case cases[] = {
        { "1a2b/3c", 0x1a2b, 0x3c }, { "1A2B/3C", 0x1a2b, 0x3c }, { "1a2b_3c", 0x1a2b, 0x3c },
        { "12", 0x12, 0 }, { "/5", 0, 5 }, { "7/", 7, 0 },
        { "123456789/1", 0x23456789, 1 },        // nine digits keep the last eight
        { "", 0, 0 }, { "1/2/3", 0, 0 }, { "1_2_3", 0, 0 }, { "1/2_3", 0, 0 }, { " 1/2", 0, 0 },
        { "1-2", 0, 0 }, { "0x1/2", 0, 0 }, { "g/1", 0, 0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.text);
        const auto id = ProjectItemID::fromString (c.text);
        CHECK (id.getProjectID() == c.project);
        CHECK (id.getItemID() == c.item);
        CHECK (id.isValid() == (c.project != 0 || c.item != 0));
    }
}

TEST_CASE ("ProjectItemID: writing and round trips")
{
    CHECK (ProjectItemID (0x1a2b, 0x3c).toString() == "1a2b/3c");
    CHECK (ProjectItemID (0x1a2b, 0x3c).toFilenameString() == "1a2b_3c");
    CHECK (ProjectItemID (0, 0x10).toString() == "0/10");
    CHECK (ProjectItemID (0, 0x10).toFilenameString() == "0_10");

    const ProjectItemID ids[] = { { 1, 2 }, { 0xffffffff, 0x80000001 }, { 0, 0xdeadbeef }, { 0x12345678, 0 } };

    for (auto id : ids)
    {
        CHECK (ProjectItemID::fromString (id.toString()) == id);
        CHECK (ProjectItemID::fromString (id.toFilenameString()) == id);
    }

    const auto fresh = ProjectItemID::makeNew (0x42);
    CHECK (fresh.getProjectID() == 0x42);
    CHECK (fresh.getItemID() < 67108863u);
    CHECK (fresh.getItemID() != 0);
}

TEST_CASE ("ProjectManager: the folder tree is created, kept and converted")
{
    ScopedTempFolder temp;

    SUBCASE ("first start: ROOT with ACTIVE then LIBRARY, each with a uid, nothing saved")
    {
        auto engine = createHeadlessEngine (temp.folder);
        auto tree = engine->getProjectManager().getFolders();

        CHECK (tree.hasType ("ROOT"));
        REQUIRE (tree.getNumChildren() == 2);
        CHECK (tree.getChild (0).hasType ("ACTIVE"));
        CHECK (tree.getChild (1).hasType ("LIBRARY"));

        for (auto node : { tree, tree.getChild (0), tree.getChild (1) })
        {
            const auto uid = node["uid"].toString();
            CHECK (uid.isNotEmpty());
            CHECK (uid.length() <= 8);
            CHECK (uid.containsOnly ("0123456789abcdef"));
        }

        CHECK (engine->getPropertyStorage().getXmlProperty (EngineSetting::projectList) == nullptr);
    }

    SUBCASE ("a saved tree is read back without its run-time properties")
    {
        juce::String savedUID;

        {
            auto engine = createHeadlessEngine (temp.folder);
            auto& pm = engine->getProjectManager();
            auto project = juce::ValueTree ("PROJECT");
            project.setProperty ("file", "/p/song.quorvalen", nullptr);
            project.setProperty ("project", "run-time", nullptr);
            pm.getActiveProjectsFolder().appendChild (project, nullptr);
            ProjectManager::assignMissingUIDs (pm.getFolders());
            savedUID = project["uid"].toString();
            pm.saveList();
            CHECK (project.hasProperty ("project"));   // the live tree keeps it
        }

        // The engine's destructor saved the list as well; a new engine reads it.
        auto engine = createHeadlessEngine (temp.folder);
        auto project = engine->getProjectManager().getActiveProjectsFolder().getChild (0);
        CHECK (project["file"].toString() == "/p/song.quorvalen");
        CHECK (project["uid"].toString() == savedUID);
        CHECK_FALSE (project.hasProperty ("project"));
    }

    SUBCASE ("an older folder list is converted once, keeping its order")
    {
        {
            TestPropertyStorage storage (temp.folder);
            auto legacy = juce::parseXML ("<LIST><FOLDER name=\"Active Projects\"><PROJECT file=\"/a\"/><PROJECT file=\"/b\"/></FOLDER>"
                                          "<FOLDER name=\"Library Projects\"><PROJECT file=\"/lib\"/></FOLDER></LIST>");
            storage.setXmlProperty (EngineSetting::projects, *legacy);
        }

        auto engine = createHeadlessEngine (temp.folder);
        auto& pm = engine->getProjectManager();
        REQUIRE (pm.getActiveProjectsFolder().getNumChildren() == 2);
        CHECK (pm.getActiveProjectsFolder().getChild (0)["file"].toString() == "/a");
        CHECK (pm.getActiveProjectsFolder().getChild (1)["file"].toString() == "/b");
        CHECK (pm.getLibraryProjectsFolder().getChild (0)["file"].toString() == "/lib");
        CHECK (pm.getLibraryProjectsFolder().getChild (0)["uid"].toString().isNotEmpty());
    }
}

TEST_CASE ("MidiProgramManager: first start creates and saves a Custom set")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& pm = engine->getMidiProgramManager();

    CHECK (pm.getListOfSets() == juce::StringArray ("General MIDI", "Custom"));
    CHECK (pm.getDefaultCustomName() == "Custom");

    auto saved = engine->getPropertyStorage().getXmlProperty (EngineSetting::midiProgramManager);
    REQUIRE (saved != nullptr);
    CHECK (saved->getStringAttribute ("createdRootGroup") == "1");
    auto* set = saved->getFirstChildElement();
    REQUIRE (set != nullptr);
    CHECK (set->getStringAttribute ("name") == "Custom");
    CHECK (set->getStringAttribute ("zeroBased") == "1");
    CHECK (set->getNumChildElements() == 16);
    CHECK (set->getChildElement (15)->getStringAttribute ("name") == "Bank 16");
    CHECK (set->getChildElement (15)->getStringAttribute ("high") == "15");
    CHECK (set->getChildElement (15)->getStringAttribute ("low") == "0");

    // Deleting "Custom" is remembered: it does not come back on the next start.
    pm.deleteSet (1);
    engine.reset();
    engine = createHeadlessEngine (temp.folder);
    CHECK (engine->getMidiProgramManager().getListOfSets() == juce::StringArray ("General MIDI"));
    CHECK (engine->getMidiProgramManager().getDefaultCustomName() == "General MIDI");
}

TEST_CASE ("MidiProgramManager: program and bank names")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& pm = engine->getMidiProgramManager();

    auto legacySet = juce::parseXML ("<ProgramSet name=\"Old\"><bank name=\"\" high=\"2\" low=\"5\"/></ProgramSet>");
    pm.addSetFromXml ("Synth", *legacySet);   // set 2, read without zeroBased
    pm.setProgramName (1, 0, 5, "Lead");

    struct Case { int set, bank, program; const char* expected; };
    const Case cases[] = {
        { 0, 5, 0, "Acoustic Grand Piano" }, { 0, 0, 128, "" }, { 0, 0, -1, "" },
        { 1, 0, 5, "Lead" }, { 1, 0, 0, "Patch 1" }, { 1, 16, 5, "Patch 6" },
        { 2, 0, 0, "Patch 0" }, { 2, 0, 130, "Patch 2" }, { 9, 0, 0, "Patch 0" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.set); CAPTURE (c.bank); CAPTURE (c.program);
        CHECK (pm.getProgramName (c.set, c.bank, c.program) == c.expected);
    }

    CHECK (pm.getBankName (0, 3) == "Bank 4");
    CHECK (pm.getBankName (2, 0) == "Bank 1");   // empty name falls back
    pm.setBankName (1, 2, "Strings");
    CHECK (pm.getBankName (1, 2) == "Strings");
    CHECK (pm.getListOfSets() == juce::StringArray ("General MIDI", "Custom", "Synth"));

    auto xml = juce::parseXML ("<bank high=\"2\" low=\"5\"/>");
    MidiProgramManager::MidiBank bank;
    bank.updateFromXml (*xml);
    CHECK (bank.id == 517);
    CHECK (bank.createXml()->getStringAttribute ("low") == "5");
    CHECK (bank.createXml()->getStringAttribute ("high") == "2");

    pm.clearProgramName (1, 0, 5);
    CHECK (pm.getProgramName (1, 0, 5) == "Patch 6");
}

TEST_CASE ("MidiProgramManager: importing a set merges into its banks and keeps its name")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& pm = engine->getMidiProgramManager();
    pm.setProgramName (1, 0, 1, "Kept");
    pm.setProgramName (1, 4, 1, "Also kept");

    juce::String text ("<ProgramSet name=\"Imported\">");
    for (int b = 0; b < 20; ++b)
        text << "<bank name=\"B" << b << "\" high=\"0\" low=\"" << b << "\"><program number=\"0\" name=\"P" << b << "\"/></bank>";
    text << "</ProgramSet>";

    const auto twenty = temp.folder.getChildFile ("twenty.qvlmidi");
    REQUIRE (twenty.replaceWithText (text));
    CHECK (pm.importSetFromFile (1, twenty));
    CHECK (pm.getListOfSets()[1] == "Custom");
    CHECK (pm.getBankName (1, 15) == "B15");
    CHECK (pm.getProgramName (1, 0, 0) == "P0");
    CHECK (pm.getProgramName (1, 0, 1) == "Kept");

    const auto three = temp.folder.getChildFile ("three.qvlmidi");
    REQUIRE (three.replaceWithText ("<ProgramSet><bank name=\"X\"/><bank name=\"Y\"/><bank name=\"Z\"/></ProgramSet>"));
    CHECK (pm.importSetFromFile (1, three));
    CHECK (pm.getBankName (1, 2) == "Z");
    CHECK (pm.getBankName (1, 3) == "B3");
    CHECK (pm.getProgramName (1, 4, 1) == "Also kept");

    CHECK_FALSE (pm.importSetFromFile (5, three));
    const auto junk = temp.folder.getChildFile ("junk.qvlmidi");
    REQUIRE (junk.replaceWithText ("not xml"));
    CHECK_FALSE (pm.importSetFromFile (1, junk));

    const auto exported = temp.folder.getChildFile ("out.qvlmidi");
    CHECK (pm.exportSet (1, exported));
    CHECK (juce::parseXML (exported)->getNumChildElements() == 16);
    CHECK_FALSE (pm.exportSet (7, exported));
}

TEST_CASE ("EditDeleter: queued edits are deleted later on the message thread, last first")
{
    struct FakeEdit
    {
        FakeEdit (juce::StringArray& l, juce::String n) : log (l), name (std::move (n)) {}
        ~FakeEdit() { log.add (name); }
        juce::StringArray& log;
        juce::String name;
    };

    juce::StringArray deleted;

    SUBCASE ("delivery on the message thread")
    {
        EditDeleter deleter;
        deleter.deleteEdit (std::make_unique<FakeEdit> (deleted, "first"));
        deleter.deleteEdit (std::make_unique<FakeEdit> (deleted, "second"));
        CHECK (deleted.isEmpty());
        CHECK (deleter.getNumPending() == 2);

        CHECK (pumpUntil ([&] { return deleted.size() == 2; }));
        CHECK (deleted == juce::StringArray ("second", "first"));
    }

    SUBCASE ("destroying the deleter deletes what is still queued")
    {
        {
            EditDeleter deleter;
            deleter.deleteEdit (std::make_unique<FakeEdit> (deleted, "a"));
            deleter.deleteEdit (std::make_unique<FakeEdit> (deleted, "b"));
        }

        CHECK (deleted == juce::StringArray ("b", "a"));
    }
}

TEST_CASE ("AudioFileFormatManager: the registered formats")
{
    AudioFileFormatManager formats;

    auto names = [] (const juce::Array<juce::AudioFormat*>& list)
    {
        juce::StringArray n;
        for (auto* f : list)
            n.add (f->getFormatName());
        return n;
    };

    // Linux has no system codec format: the table's seventh place stays empty.
    const juce::StringArray all ("WAV file", "AIFF file", "Quorvalen audio file", "Ogg-Vorbis file", "FLAC file", "REX2 file", "MP3 file");
    CHECK (names (formats.getAllFormats()) == all);
    CHECK (names (formats.getReadFormats()) == all);
    CHECK (names (formats.getWriteFormats()) == juce::StringArray ("WAV file", "AIFF file", "Ogg-Vorbis file", "FLAC file"));

    auto managerNames = [] (juce::AudioFormatManager& m)
    {
        juce::StringArray n;
        for (int i = 0; i < m.getNumKnownFormats(); ++i)
            n.add (m.getKnownFormat (i)->getFormatName());
        return n;
    };

    CHECK (managerNames (formats.getReadFormatManager()) == all);
    CHECK (managerNames (formats.getWriteFormatManager()) == juce::StringArray ("WAV file", "AIFF file", "Quorvalen audio file", "Ogg-Vorbis file", "FLAC file"));
    CHECK (managerNames (formats.getMemoryMappedFormatManager()) == juce::StringArray ("WAV file", "AIFF file", "Quorvalen audio file"));

    for (auto* m : { &formats.getReadFormatManager(), &formats.getWriteFormatManager(), &formats.getMemoryMappedFormatManager() })
        CHECK (m->getDefaultFormat()->getFormatName() == "WAV file");

    // Every manager owns its own instances.
    CHECK (formats.getReadFormatManager().getKnownFormat (0) != formats.getWavFormat());
    CHECK (formats.getCoreAudioFormat() == nullptr);
    CHECK (formats.getMP3EncoderFormat() == nullptr);
    CHECK (formats.getReadFormatManager().findFormatForFileExtension ("bwf") == formats.getReadFormatManager().getKnownFormat (0));
    CHECK (formats.getFloatFormat()->canHandleFile (juce::File ("/tmp/track.freeze")));
    CHECK (formats.getReadFormatManager().findFormatForFileExtension ("rx2")->getFormatName() == "REX2 file");

    int made = 0;
    formats.addFormat ([&made] { ++made; return new juce::WavAudioFormat(); }, false, true);
    CHECK (made == 3);
    CHECK (formats.getAllFormats().size() == 8);
    CHECK (formats.getReadFormatManager().getNumKnownFormats() == 8);
    CHECK (formats.getWriteFormatManager().getNumKnownFormats() == 5);
    CHECK (formats.getMemoryMappedFormatManager().getNumKnownFormats() == 4);
    CHECK (formats.getWriteFormats().size() == 4);

    CHECK_THROWS_AS (formats.addFormat ({}, false, false), std::bad_function_call);
    CHECK (AudioFileFormatManager::getImportableFileExtensions() == "wav;aiff;aif;ogg;mp3;mid;midi;flac;au;voc;caf;w64;rx2;rcy;rex;m4a;cdaf");
}

TEST_CASE ("AudioFileFormatManager: files open with the first format that reads them")
{
    ScopedTempFolder temp;
    AudioFileFormatManager formats;

    const auto wav = temp.folder.getChildFile ("tone.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 16, {}, 0));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> silence (2, 480);
        silence.clear();
        writer->writeFromAudioSampleBuffer (silence, 0, 480);
    }

    juce::AudioFormat* used = nullptr;
    auto reader = formats.createReaderFor (wav, &used);
    REQUIRE (reader != nullptr);
    CHECK (reader->lengthInSamples == 480);
    CHECK (used == formats.getReadFormatManager().getKnownFormat (0));

    // A name no format accepts, a file that is not audio, a missing file.
    const auto text = temp.folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    const auto fakeWav = temp.folder.getChildFile ("fake.wav");
    fakeWav.replaceWithText ("not audio either");

    for (auto& f : { text, fakeWav, temp.folder.getChildFile ("missing.wav") })
    {
        used = nullptr;
        CHECK (formats.createReaderFor (f, &used) == nullptr);
        CHECK (used == nullptr);
    }
}

TEST_CASE ("AudioFileFormatManager: the MP3 encoder format is added once, and only when it can run")
{
    AudioFileFormatManager formats;

    formats.createMP3Format (juce::File ("/nonexistent/ffmpeg"));
    CHECK (formats.getMP3EncoderFormat() == nullptr);
    CHECK (formats.getWriteFormatManager().getNumKnownFormats() == 5);

    const juce::File ffmpeg ("/usr/bin/ffmpeg");

    if (! ffmpeg.existsAsFile())
    {
        MESSAGE ("ffmpeg is not installed: the encoder case is skipped");
        return;
    }

    formats.createMP3Format (ffmpeg);
    formats.createMP3Format (ffmpeg);
    REQUIRE (formats.getMP3EncoderFormat() != nullptr);
    CHECK (formats.getWriteFormatManager().getNumKnownFormats() == 6);
    CHECK (formats.getWriteFormats().size() == 5);
    CHECK (formats.getWriteFormats().getLast()->getFormatName() == "MP3 file");
    CHECK (formats.getWriteFormats().getLast() != formats.getMP3EncoderFormat());
}

TEST_CASE ("MidiLearnState: listeners hear mode switches and assignment changes")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto& state = engine->getMidiLearnState();

    struct L : public MidiLearnState::Listener
    {
        using MidiLearnState::Listener::Listener;
        void learnModeChanged (bool active) override { statuses.add (active); }
        void learnAssignmentChanged (MidiLearnState::ChangeType t) override { changes.add ((int) t); }
        juce::Array<bool> statuses;
        juce::Array<int> changes;
    };

    CHECK_FALSE (state.isActive());

    {
        L listener (state);
        state.setActive (true);
        state.assignmentChanged (MidiLearnState::ChangeType::assignmentRemoved);
        CHECK (state.isActive());
        CHECK (listener.statuses == juce::Array<bool> { true });
        CHECK (listener.changes == juce::Array<int> { 1 });
    }

    state.setActive (false);   // the listener is gone: nothing is called
    CHECK_FALSE (state.isActive());
}

TEST_CASE ("PluginManager: the known-plugin list is restored silently and saved on change")
{
    ScopedTempFolder temp;

    juce::PluginDescription desc;
    desc.name = "Test Synth";
    desc.pluginFormatName = "VST3";
    desc.fileOrIdentifier = "/plugins/TestSynth.vst3";
    desc.uniqueId = 1234;

    {
        juce::KnownPluginList list;
        list.addType (desc);
        TestPropertyStorage storage (temp.folder);
        storage.setXmlProperty (EngineSetting::knownPluginList64, *list.createXml());
    }

    struct CountingStorage : public TestPropertyStorage
    {
        using TestPropertyStorage::TestPropertyStorage;
        void setXmlProperty (EngineSetting s, const juce::XmlElement& x) override
        {
            if (s == EngineSetting::knownPluginList64)
                ++saves;
            TestPropertyStorage::setXmlProperty (s, x);
        }
        int saves = 0;
    };

    auto owned = std::make_unique<CountingStorage> (temp.folder);
    auto* storage = owned.get();
    Engine engine (std::move (owned), nullptr, std::make_unique<HeadlessEngineBehaviour>());
    auto& pm = engine.getPluginManager();

    CHECK (pm.knownPluginList.getNumTypes() == 1);
    CHECK (pm.formatManager.getNumFormats() >= 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    CHECK (storage->saves == 0);

    pm.knownPluginList.clear();
    CHECK (pumpUntil ([&] { return storage->saves == 1; }));
    CHECK (storage->getXmlProperty (EngineSetting::knownPluginList64)->getNumChildElements() == 0);

    juce::String error;
    juce::PluginDescription nothing;
    nothing.pluginFormatName = "NoSuchFormat";
    CHECK (pm.makeExternalInstance (nothing, 44100.0, 512, error) == nullptr);
    CHECK (error.isNotEmpty());
}
