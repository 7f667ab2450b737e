#include "engine/tests/support/EditTestSupport.h"
#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct FileFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);

        std::unique_ptr<Edit> makeEditWithContent (const juce::File& file)
        {
            auto edit = createEmptyEdit (*engine, file);
            REQUIRE (edit != nullptr);

            addTempoAndKeyChanges (*edit);

            for (int i = 0; i < 5; ++i)
            {
                juce::ValueTree track (IDs::TRACK);
                edit->createNewItemID().writeID (track, nullptr);
                track.setProperty (IDs::name, "Track " + juce::String (i + 1), nullptr);

                for (int c = 0; c < 3; ++c)
                {
                    juce::ValueTree clip ("MIDICLIP");
                    edit->createNewItemID().writeID (clip, nullptr);
                    clip.setProperty ("start", c * 2.5, nullptr);
                    clip.setProperty ("length", 2.0, nullptr);
                    track.appendChild (clip, nullptr);
                }

                edit->state.appendChild (track, &edit->getUndoManager());
            }

            edit->markAsChanged();
            return edit;
        }
    };
}

TEST_CASE_FIXTURE (FileFixture, "Edit files: saved edits load back equal, and saving again gives the same bytes")
{
    const auto file = temp.folder.getChildFile ("Song.quorvalenedit");
    auto edit = makeEditWithContent (file);

    EditFileOperations ops (*edit);
    REQUIRE (ops.save (false, false, false));
    CHECK (file.existsAsFile());
    CHECK (! EditFileOperations::getTempVersionFile (file).exists());
    CHECK (EditFileOperations::getTempVersionFile (file).getFileName() == ".tmp_Song");
    CHECK (! edit->hasChangedSinceSaved());

    const auto text = file.loadFileAsString();
    CHECK (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    CHECK (text.contains ("\r\n"));

    for (auto format : { EditFileFormat::xml, EditFileFormat::binary })
    {
        CAPTURE ((int) format);
        const auto first = temp.folder.getChildFile (format == EditFileFormat::xml ? "a.xml" : "a.bin");
        const auto second = temp.folder.getChildFile (format == EditFileFormat::xml ? "b.xml" : "b.bin");
        REQUIRE (writeEditStateToFile (edit->state, first, format));

        auto loadedState = loadEditFromFile (*engine, first, edit->getProjectItemID());
        REQUIRE (loadedState.isValid());
        CHECK (loadedState.isEquivalentTo (edit->state));

        auto loaded = createEditFromState (*engine, loadedState, [second] { return second; }, Edit::editing);
        REQUIRE (loaded != nullptr);
        CHECK (loaded->getTempoSequence().getNumTempos() == 3);
        CHECK (loaded->getTempoSequence().getTimeSig (1)->getAsText() == "7/8");
        CHECK (loaded->getPitchSequence().getNumPitches() == 2);

        for (double t : { 0.5, 3.0, 7.7, 12.0, 30.0 })
            CHECK (loaded->getTempoSequence().toBeats (TimePosition::fromSeconds (t)).inBeats()
                     == doctest::Approx (edit->getTempoSequence().toBeats (TimePosition::fromSeconds (t)).inBeats()));

        // A loaded tree written again and read again is a fixed point, byte for byte.
        const auto third = temp.folder.getChildFile ("c");
        REQUIRE (writeEditStateToFile (loaded->state, second, format));
        auto reloaded = loadEditFromFile (*engine, second, loaded->getProjectItemID());
        REQUIRE (writeEditStateToFile (reloaded, third, format));
        juce::MemoryBlock m2, m3;
        second.loadFileAsData (m2);
        third.loadFileAsData (m3);
        CHECK (m2 == m3);

        if (format == EditFileFormat::binary)
        {
            juce::MemoryBlock m;
            first.loadFileAsData (m);
            CHECK (m.getSize() > 5);
            CHECK (std::memcmp (m.getData(), "EDIT\0", 5) == 0);
        }
    }
}

TEST_CASE_FIXTURE (FileFixture, "Edit files: what loads and what does not")
{
    const auto id = ProjectItemID (0, 0x1234);

    SUBCASE ("missing, empty and folder paths give a new empty edit state")
    {
        const auto empty = temp.folder.getChildFile ("empty.quorvalenedit");
        empty.create();

        for (auto& f : { temp.folder.getChildFile ("none.quorvalenedit"), empty, temp.folder, juce::File() })
        {
            auto tree = loadEditFromFile (*engine, f, id);
            CHECK (tree.hasType (IDs::EDIT));
            CHECK (tree[IDs::appVersion].toString() == engine->getPropertyStorage().getApplicationVersion());
            CHECK (tree[IDs::projectID].toString() == "0/1234");
        }
    }

    SUBCASE ("random bytes and a binary tree of another type are refused")
    {
        const auto junk = temp.folder.getChildFile ("junk");
        juce::Random r (42);
        juce::MemoryBlock block (200);
        r.fillBitsRandomly (block.getData(), block.getSize());
        junk.replaceWithData (block.getData(), block.getSize());
        CHECK (! loadEditFromFile (*engine, junk, id).isValid());
        CHECK (loadEditFromFile (*engine, junk, Edit::editing) == nullptr);

        const auto other = temp.folder.getChildFile ("other");
        {
            juce::FileOutputStream out (other);
            juce::ValueTree ("PRESET", { { "a", 1 } }).writeToStream (out);
        }
        CHECK (! loadEditFromFile (*engine, other, id).isValid());
    }

    SUBCASE ("the stored project ID is replaced by the one given to the load")
    {
        const auto f = temp.folder.getChildFile ("stored.quorvalenedit");
        f.replaceWithText ("<EDIT projectID=\"5/6\"><TRACK id=\"3\"/></EDIT>");
        CHECK (loadEditFromFile (*engine, f, id)[IDs::projectID].toString() == "0/1234");

        auto edit = loadEditFromFile (*engine, f, Edit::editing);
        REQUIRE (edit != nullptr);
        CHECK (edit->getProjectItemID().getProjectID() == 0);
        CHECK (edit->getProjectItemID().isValid());
        CHECK (edit->getEditFile() == f);
        CHECK (findTrackForID (*edit, EditItemID::fromRawID (3)) != nullptr);
        CHECK (edit->createNewItemID().getRawID() > 3);
    }

    SUBCASE ("a new empty edit does not touch its file")
    {
        const auto f = temp.folder.getChildFile ("later.quorvalenedit");
        auto edit = createEmptyEdit (*engine, f);
        REQUIRE (edit != nullptr);
        CHECK (! f.exists());
        CHECK (edit->getEditFile() == f);
    }
}

TEST_CASE_FIXTURE (FileFixture, "Edit files: failed saves leave the old file and report why")
{
    SUBCASE ("an edit without a file fails with an error")
    {
        auto edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
        EditFileOperations ops (*edit);
        CHECK (! ops.save (false, true, false));
        CHECK (ops.getLastError().isNotEmpty());
    }

    SUBCASE ("a folder that cannot hold the file")
    {
        const auto blocker = temp.folder.getChildFile ("blocker");
        blocker.replaceWithText ("not a folder");
        const auto file = blocker.getChildFile ("Song.quorvalenedit");

        auto edit = makeEditWithContent (file);
        EditFileOperations ops (*edit);
        CHECK (! ops.save (false, true, false));
        CHECK (ops.getLastError().startsWith ("Unable to save edit \"\" to file: "));
        CHECK (ops.getLastError().contains (".tmp_Song"));
        CHECK (edit->hasChangedSinceSaved());
    }

    SUBCASE ("a read-only folder keeps the old file untouched")
    {
        const auto folder = temp.folder.getChildFile ("locked");
        folder.createDirectory();
        const auto file = folder.getChildFile ("Song.quorvalenedit");
        file.replaceWithText ("<EDIT old=\"1\"/>");

        auto edit = makeEditWithContent (file);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

        if (::geteuid() != 0)
        {
            EditFileOperations ops (*edit);
            CHECK (! ops.save (false, true, false));
            CHECK (ops.getLastError().contains ("(File or directory is read-only)"));
            CHECK (file.loadFileAsString() == "<EDIT old=\"1\"/>");
        }

        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    SUBCASE ("save-as to an impossible place keeps the edit on its own file")
    {
        const auto own = temp.folder.getChildFile ("Own.quorvalenedit");
        auto edit = makeEditWithContent (own);
        EditFileOperations ops (*edit);
        REQUIRE (ops.save (false, true, false));

        const auto blocker = temp.folder.getChildFile ("blocker2");
        blocker.replaceWithText ("x");
        CHECK (! ops.saveAs (blocker.getChildFile ("Other"), false));
        CHECK (edit->getEditFile() == own);

        const auto other = temp.folder.getChildFile ("Other");
        CHECK (ops.saveAs (other, false));
        CHECK (temp.folder.getChildFile ("Other.quorvalenedit").existsAsFile());
        CHECK (edit->getEditFile() == own);
    }

    SUBCASE ("unchanged edits and temporary versions")
    {
        const auto file = temp.folder.getChildFile ("Temp.quorvalenedit");
        auto edit = makeEditWithContent (file);
        EditFileOperations ops (*edit);
        REQUIRE (ops.save (false, true, false));

        const auto before = file.getLastModificationTime();
        CHECK (ops.saveTempVersion (false));
        CHECK (! EditFileOperations::getTempVersionFile (file).exists());

        // A changed edit's unforced temporary version is written by the background
        // writer, in the binary form, and reports that nothing was written yet.
        edit->markAsChanged();
        CHECK_FALSE (ops.saveTempVersion (false));
        const auto tempFile = EditFileOperations::getTempVersionFile (file);
        REQUIRE (pumpUntil ([&] { return tempFile.getSize() > 5; }));
        juce::MemoryBlock m;
        tempFile.loadFileAsData (m);
        CHECK (std::memcmp (m.getData(), "EDIT\0", 5) == 0);
        CHECK (edit->hasChangedSinceSaved());

        CHECK (ops.save (false, false, false));
        CHECK (file.getLastModificationTime() >= before);
        CHECK (! EditFileOperations::getTempVersionFile (file).exists());
    }
}
