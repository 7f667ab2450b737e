#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

#include <cstring>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ProjectFileFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        juce::File projectFile = temp.folder.getChildFile ("Demo/Demo.quorvalen");

        ProjectFileFixture()
        {
            (void) projectFile.getParentDirectory().createDirectory();
        }

        /** Opens the project in the file, registered with the manager for as long as
            the returned holder lives. */
        struct Opened
        {
            Opened (Engine& e, const juce::File& f) : engine (e), project (new Project (e, f))
            {
                engine.getProjectManager().addOpenProject (project);
            }

            ~Opened()   { engine.getProjectManager().removeOpenProject (project.get()); }

            Engine& engine;
            Project::Ptr project;
        };

        juce::MemoryBlock bytes() const
        {
            juce::MemoryBlock block;
            REQUIRE (projectFile.loadFileAsData (block));
            return block;
        }

        void writeBytes (const juce::MemoryBlock& block)
        {
            REQUIRE (projectFile.replaceWithData (block.getData(), block.getSize()));
        }

        /** A project of the given ID saved with the fixture's file and no content. */
        void saveEmptyProject (std::uint32_t id)
        {
            Project::Ptr p = new Project (*engine, id, projectFile);
            p->changed();
            REQUIRE (p->save());
        }
    };

    /** A copy of the bytes with a little-endian int32 written over the given place. */
    juce::MemoryBlock withIntAt (const juce::MemoryBlock& source, size_t offset, int value)
    {
        REQUIRE (offset + 4 <= source.getSize());
        juce::MemoryBlock b (source);
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        std::memcpy (static_cast<char*> (b.getData()) + offset, &le, 4);
        return b;
    }

    struct WordEntry
    {
        juce::String word;
        std::vector<int> ids;

        bool operator== (const WordEntry& other) const  { return word == other.word && ids == other.ids; }
    };

    std::vector<WordEntry> readWordIndex (const juce::MemoryBlock& block)
    {
        juce::MemoryInputStream in (block, false);
        in.setPosition (12);
        in.setPosition (in.readInt());

        std::vector<WordEntry> words;
        const int count = in.readInt();

        for (int i = 0; i < count; ++i)
        {
            WordEntry e { in.readString(), {} };
            const int numIds = in.readShort();

            for (int j = 0; j < numIds; ++j)
                e.ids.push_back (in.readInt());

            words.push_back (e);
        }

        return words;
    }
}

TEST_CASE_FIXTURE (ProjectFileFixture, "Project files: the exact bytes of small projects, and reading them back")
{
    SUBCASE ("a project without properties or items is a 28-byte file")
    {
        saveEmptyProject (0x1234);

        juce::MemoryOutputStream expected;
        expected.write ("QP01", 4);

        for (int i : { 0x1234, 20, 24, 0, 0, 0 })
            expected.writeInt (i);

        CHECK (bytes() == expected.getMemoryBlock());

        Opened opened (*engine, projectFile);
        CHECK (opened.project->isValid());
        CHECK (opened.project->getProjectID() == 0x1234);
        CHECK (opened.project->getNumProjectItems() == 0);
        CHECK_FALSE (opened.project->hasChangedSinceSaved());
    }

    SUBCASE ("one property and one item: records, item index and word index in place")
    {
        {
            Project::Ptr p = new Project (*engine, 0x77, projectFile);
            engine->getProjectManager().addOpenProject (p);
            p->setProjectProperty ("name", "Demo");

            auto kick = projectFile.getSiblingFile ("Kick.wav");
            REQUIRE (kick.replaceWithText ("x"));
            auto item = p->createNewItem (kick, "wave", "Kick", {}, 0, false);
            REQUIRE (item != nullptr);
            item->setLength (1.5);
            REQUIRE (p->save());

            // The item number is drawn at random, so the expected bytes take it from the item.
            auto block = bytes();
            const auto itemNumber = (int) item->getID().getItemID();
            engine->getProjectManager().removeOpenProject (p.get());

            juce::MemoryInputStream in (block, false);
            REQUIRE (block.getSize() == 89);
            in.setPosition (8);
            CHECK (in.readInt() == 62);
            CHECK (in.readInt() == 74);

            juce::MemoryOutputStream expected;
            expected.write ("QP01", 4);
            for (int i : { 0x77, 62, 74, 1 })
                expected.writeInt (i);
            expected.writeString ("name");
            expected.writeInt (5);
            expected.writeString ("Demo");
            expected.writeString ("Kick");
            expected.writeString ("wave");
            expected.writeString ("");
            expected.writeString ("Kick.wav");
            expected.writeDouble (1.5);
            for (int i : { 1, itemNumber, 34, 1 })
                expected.writeInt (i);
            expected.writeString ("kick");
            expected.writeShort (1);
            expected.writeInt (itemNumber);

            CHECK (block == expected.getMemoryBlock());
        }

        Opened opened (*engine, projectFile);
        auto& p = *opened.project;
        REQUIRE (p.isValid());
        CHECK (p.getName() == "Demo");
        REQUIRE (p.getNumProjectItems() == 1);

        auto item = p.getProjectItemAt (0);
        REQUIRE (item != nullptr);
        CHECK (item->getName() == "Kick");
        CHECK (item->getType() == "wave");
        CHECK (item->getStoredFile() == "Kick.wav");
        CHECK (item->getLength() == 1.5);
        CHECK (item->getSourceFile() == projectFile.getSiblingFile ("Kick.wav"));
        CHECK (p.getProjectItemForID (item->getID()) == item);
    }
}

TEST_CASE_FIXTURE (ProjectFileFixture, "Project files: the word index holds names and free descriptions")
{
    Project::Ptr p = new Project (*engine, 0x99, projectFile);
    engine->getProjectManager().addOpenProject (p);

    auto add = [&] (const juce::String& name, const juce::String& description)
    {
        auto f = projectFile.getSiblingFile (name + ".wav");
        REQUIRE (f.replaceWithText ("x"));
        auto item = p->createNewItem (f, "wave", name, description, 0, false);
        REQUIRE (item != nullptr);
        return (int) item->getID().getItemID();
    };

    const int loop = add ("The Drum Loop 2", "live take|MediaObjectCategory=5|secret=word");
    const int files = add ("X Files", {});
    const int filesX = add ("Files Y", {});
    const int cafe = add ("Café ABC", {});
    REQUIRE (p->save());
    engine->getProjectManager().removeOpenProject (p.get());

    const std::vector<WordEntry> expected
    {
        { "2", { loop } },
        { "abc", { cafe } },
        { "caf", { cafe } },
        { "drum", { loop } },
        { "files", { files, filesX } },
        { "live", { loop } },
        { "loop", { loop } },
        { "take", { loop } },
        { "y", { filesX } }
    };

    CHECK (readWordIndex (bytes()) == expected);
}

TEST_CASE ("Project files: texts are cut into words as the index needs them")
{
    struct Case { const char* text; juce::StringArray words; };

    for (auto& c : { Case { "X Files", { " Files" } },
                     Case { "Files X", { "Files", " X" } },
                     Case { "a, b", { " b" } },
                     Case { "", {} },
                     Case { "Drum-Loop", { "Drum", "-Loop" } } })
    {
        CAPTURE (c.text);
        juce::StringArray words;
        splitIntoWords (juce::String::fromUTF8 (c.text), words);
        CHECK (words == c.words);
    }
}

TEST_CASE_FIXTURE (ProjectFileFixture, "Project files: broken files give invalid projects without reading past the end")
{
    saveEmptyProject (0x42);
    const auto good = bytes();

    auto withInt = [&good] (size_t offset, int value) { return withIntAt (good, offset, value); };

    SUBCASE ("wrong magic, zero offsets and missing files are invalid")
    {
        juce::MemoryBlock wrongMagic (good);
        static_cast<char*> (wrongMagic.getData())[3] = '2';

        for (auto& block : { wrongMagic, withInt (8, 0), withInt (12, 0), juce::MemoryBlock ("QP", 2), juce::MemoryBlock() })
        {
            writeBytes (block);
            Project p (*engine, projectFile);
            CHECK_FALSE (p.isValid());
            CHECK (p.getNumProjectItems() == 0);
            CHECK_FALSE (p.save());
        }

        Project missing (*engine, temp.folder.getChildFile ("nothing.quorvalen"));
        CHECK_FALSE (missing.isValid());
    }

    SUBCASE ("an item count out of range keeps the project and its properties, without items")
    {
        {
            Project::Ptr p = new Project (*engine, 0x42, projectFile);
            p->setProjectProperty ("name", "Kept");
            auto f = projectFile.getSiblingFile ("a.wav");
            REQUIRE (f.replaceWithText ("x"));
            REQUIRE (p->createNewItem (f, "wave", "a", {}, 0, false) != nullptr);
            REQUIRE (p->save());
        }

        auto block = bytes();
        juce::MemoryInputStream in (block, false);
        in.setPosition (8);
        const int itemIndex = in.readInt();
        writeBytes (withIntAt (block, (size_t) itemIndex, 20000));

        Project p (*engine, projectFile);
        CHECK (p.isValid());
        CHECK (p.getName() == "Kept");
        CHECK (p.getNumProjectItems() == 0);
    }

    SUBCASE ("a property size larger than the file is refused")
    {
        juce::MemoryOutputStream out;
        out.write ("QP01", 4);
        for (int i : { 0x42, 40, 44, 1 })
            out.writeInt (i);
        out.writeString ("name");
        out.writeInt (1 << 30);
        out.writeString ("x");
        writeBytes (out.getMemoryBlock());

        Project p (*engine, projectFile);
        CHECK_FALSE (p.isValid());
    }
}

TEST_CASE_FIXTURE (ProjectFileFixture, "Project files: saving replaces the file whole and only when something changed")
{
    {
        Project::Ptr p = new Project (*engine, 0x31, projectFile);
        engine->getProjectManager().addOpenProject (p);
        p->setProjectProperty ("name", "Song");
        p->setDescription (juce::String::repeatedString ("d", 600));
        auto f = projectFile.getSiblingFile ("b.wav");
        REQUIRE (f.replaceWithText ("x"));
        REQUIRE (p->createNewItem (f, "wave", "b", {}, 0, false) != nullptr);

        // Changes are saved once the message loop runs.
        CHECK (pumpUntil ([&] { return ! p->hasChangedSinceSaved(); }));
        CHECK (projectFile.existsAsFile());
        engine->getProjectManager().removeOpenProject (p.get());
    }

    const auto first = bytes();

    SUBCASE ("a change mark alone writes the same bytes again")
    {
        Opened opened (*engine, projectFile);
        CHECK (opened.project->getDescription().length() == 512);
        opened.project->changed();
        REQUIRE (opened.project->save());
        CHECK (bytes() == first);
        CHECK (opened.project->getProjectItemAt (0) != nullptr);
    }

    SUBCASE ("a file that cannot be replaced stays as it was and the changes stay unsaved")
    {
        Project::Ptr blocked = new Project (*engine, 0x32, projectFile.getSiblingFile ("Blocked.quorvalen"));
        auto blocker = projectFile.getSiblingFile ("Blocked.quorvalen");
        REQUIRE (blocker.getChildFile ("inside").create());

        blocked->setProjectProperty ("name", "x");
        CHECK_FALSE (blocked->save());
        CHECK (blocked->hasChangedSinceSaved());
        CHECK (blocker.isDirectory());
        CHECK (blocker.getChildFile ("inside").existsAsFile());

        juce::Array<juce::File> leftovers;
        projectFile.getParentDirectory().findChildFiles (leftovers, juce::File::findFiles, false, "*.tmp");
        CHECK (leftovers.isEmpty());
        (void) blocker.deleteRecursively();
    }

    SUBCASE ("a project without an ID writes nothing")
    {
        Project::Ptr invalid = new Project (*engine, 0, projectFile);
        invalid->changed();
        CHECK_FALSE (invalid->save());
        CHECK (bytes() == first);
    }
}

TEST_CASE_FIXTURE (ProjectFileFixture, "Project files: listed projects are opened from their files when first looked up")
{
    ProjectItemID itemID;

    {
        Project::Ptr p = new Project (*engine, 0x5150, projectFile);
        engine->getProjectManager().addOpenProject (p);
        auto f = projectFile.getSiblingFile ("Take.wav");
        REQUIRE (f.replaceWithText ("x"));
        auto item = p->createNewItem (f, "wave", "Take", {}, 0, false);
        REQUIRE (item != nullptr);
        itemID = item->getID();
        REQUIRE (p->save());
        engine->getProjectManager().removeOpenProject (p.get());
    }

    auto& pm = engine->getProjectManager();
    CHECK (pm.getProjectItem (itemID) == nullptr); // not listed yet

    juce::ValueTree missing ("PROJECT");
    missing.setProperty ("file", temp.folder.getChildFile ("Gone.quorvalen").getFullPathName(), nullptr);
    juce::ValueTree listed ("PROJECT");
    listed.setProperty ("file", projectFile.getFullPathName(), nullptr);

    {
        const juce::ScopedLock sl (pm.getLock());
        pm.getActiveProjectsFolder().appendChild (missing, nullptr);
        pm.getActiveProjectsFolder().appendChild (listed, nullptr);
    }

    auto item = pm.getProjectItem (itemID);
    REQUIRE (item != nullptr);
    CHECK (item->getName() == "Take");
    CHECK (item->getSourceFile() == projectFile.getSiblingFile ("Take.wav"));

    // The opened project stays on its node, so later look-ups find the same object;
    // the node of a missing file keeps nothing.
    CHECK (pm.getProject (0x5150) == pm.getProjectForNode (listed));
    CHECK (listed.hasProperty ("project"));
    CHECK_FALSE (missing.hasProperty ("project"));
    CHECK (pm.getProject (0x5151) == nullptr);
}
