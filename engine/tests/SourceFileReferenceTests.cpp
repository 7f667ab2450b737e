#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    constexpr std::uint32_t projectNumber = 0x1a2b;

    /** An open project in "songs/", an edit that belongs to it with its file saved
        there, and a clip node whose source the tests point around. */
    struct ReferenceFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        juce::File folder = temp.folder.getChildFile ("songs");
        Project::Ptr project = new Project (*engine, projectNumber, folder.getChildFile ("songs.qvproject"));
        juce::File editFile = folder.getChildFile ("song.quorvalenedit");
        std::unique_ptr<Edit> edit;
        juce::ValueTree clip { IDs::AUDIOCLIP };
        int rebuilds = 0;

        explicit ReferenceFixture (ProjectItemID editID = ProjectItemID (projectNumber, 0x77))
        {
            REQUIRE (folder.createDirectory());
            REQUIRE (editFile.replaceWithText ("<EDIT/>"));
            engine->getProjectManager().addOpenProject (project);

            Edit::Options options (*engine, createEmptyEditState (*engine), editID, Edit::editing);
            options.editFileProvider = [f = editFile] { return f; };
            edit = Edit::createEdit (std::move (options));
            REQUIRE (edit != nullptr);
            edit->playbackGraphRebuilder = [this] (bool) { ++rebuilds; };

            // Let any rebuild the new edit asked for pass, so that only the tests' own count.
            edit->restartPlayback();
            REQUIRE (playbackRestarted());
            rebuilds = 0;
        }

        ~ReferenceFixture()
        {
            edit.reset();
            engine->getProjectManager().removeOpenProject (project.get());
        }

        juce::File makeFile (const juce::String& relativePath)
        {
            auto f = folder.getChildFile (relativePath);
            (void) f.getParentDirectory().createDirectory();
            REQUIRE (f.replaceWithText ("audio"));
            return f;
        }

        ProjectItem::Ptr makeItem (const juce::File& f, const juce::String& type = "wave")
        {
            auto item = project->createNewItem (f, type, f.getFileNameWithoutExtension(), {}, 0, false);
            REQUIRE (item != nullptr);
            return item;
        }

        juce::File resolve (const SourceFileReference& ref)
        {
            return SourceFileReference::findFileFromString (*edit, ref.source.get());
        }

        bool playbackRestarted()     { return pumpUntil ([this] { return rebuilds > 0; }, 2000); }

        bool playbackStayedPut()
        {
            // A restart is asked for on a 1 ms timer; well past that, nothing has come.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
            return rebuilds == 0;
        }
    };
}

TEST_CASE_FIXTURE (ReferenceFixture, "Projects find an edit's project and an item by its file")
{
    const auto inA = makeFile ("a/take.wav");
    const auto inB = makeFile ("b/take.wav");
    const auto itemA = makeItem (inA);
    const auto itemB = makeItem (inB);

    // Both stored paths end in the same name; only the one that resolves to the file matches.
    CHECK (project->getProjectItemForFile (inB) == itemB);
    CHECK (project->getProjectItemForFile (inA) == itemA);
    CHECK (project->getProjectItemForFile (folder.getChildFile ("a/TAKE.wav")) == nullptr);
    CHECK (project->getProjectItemForFile (folder.getChildFile ("c/take.wav")) == nullptr);

    auto& manager = engine->getProjectManager();
    CHECK (manager.getProjectForEdit (*edit) == project);

    edit->setProjectItemID (ProjectItemID (0, 0x77));
    CHECK (manager.getProjectForEdit (*edit) == nullptr);
    edit->setProjectItemID (ProjectItemID (0x999, 0x77));
    CHECK (manager.getProjectForEdit (*edit) == nullptr);
}

TEST_CASE_FIXTURE (ReferenceFixture, "Source references: texts resolve to files")
{
    const auto wave = makeFile ("audio/kick.wav");
    const auto item = makeItem (wave);

    juce::StringArray resolverSaw;
    auto defaultResolver = edit->pathResolver;
    edit->pathResolver = [&] (const juce::String& text) { resolverSaw.add (text); return defaultResolver (text); };

    CHECK (SourceFileReference::findFileFromString (*edit, {}) == juce::File());
    CHECK (resolverSaw.isEmpty());

    CHECK (SourceFileReference::findFileFromString (*edit, item->getID().toString()) == wave);
    CHECK (SourceFileReference::findFileFromString (*edit, ProjectItemID (projectNumber, 0x999).toString()) == juce::File());
    CHECK (SourceFileReference::findFileFromString (*edit, ProjectItemID (0x4444, 0x1).toString()) == juce::File());
    CHECK (resolverSaw.isEmpty());

    // Anything else goes to the resolver untouched; the default one reads it beside the edit file.
    CHECK (SourceFileReference::findFileFromString (*edit, "audio/kick.wav") == wave);
    CHECK (SourceFileReference::findFileFromString (*edit, wave.getFullPathName()) == wave);
    CHECK (resolverSaw == juce::StringArray { "audio/kick.wav", wave.getFullPathName() });
}

TEST_CASE_FIXTURE (ReferenceFixture, "Source references: files become texts that resolve back")
{
    const auto inSub = makeFile ("audio/snare.wav");
    const auto outside = temp.folder.getChildFile ("elsewhere/hat.wav");

    CHECK (SourceFileReference::findPathFromFile (*edit, inSub, false) == inSub.getFullPathName());

    const auto stored = SourceFileReference::findPathFromFile (*edit, inSub, true);
    CHECK (stored == "audio/snare.wav");
    CHECK (SourceFileReference::findFileFromString (*edit, stored) == inSub);

    const auto storedOutside = SourceFileReference::findPathFromFile (*edit, outside, true);
    CHECK (storedOutside == "../elsewhere/hat.wav");
    CHECK (SourceFileReference::findFileFromString (*edit, storedOutside) == outside);

    SUBCASE ("a base that does not exist counts as the folder itself")
    {
        REQUIRE (editFile.deleteFile());
        CHECK (SourceFileReference::findPathFromFile (*edit, inSub, true) == "../audio/snare.wav");
    }

    SUBCASE ("without a path resolver the edit's own project item is the base, both ways")
    {
        auto editItem = makeItem (editFile, "edit");
        edit->setProjectItemID (editItem->getID());
        edit->pathResolver = nullptr;

        const auto text = SourceFileReference::findPathFromFile (*edit, inSub, true);
        CHECK (text == "audio/snare.wav");
        CHECK (SourceFileReference::findFileFromString (*edit, text) == inSub);
        CHECK (SourceFileReference::findFileFromString (*edit, outside.getFullPathName()) == outside);
    }

    SUBCASE ("with nothing to be relative to, the full path is stored")
    {
        edit->editFileProvider = [] { return juce::File(); };
        CHECK (SourceFileReference::findPathFromFile (*edit, inSub, true) == inSub.getFullPathName());
    }
}

TEST_CASE_FIXTURE (ReferenceFixture, "Source references: pointing at an item ID")
{
    const auto wave = makeFile ("a.wav");
    const auto asWave = makeItem (wave);
    const auto asMidi = makeItem (wave, "midi");     // another item for the very same file
    REQUIRE (asWave != asMidi);

    clip.setProperty (IDs::source, asWave->getID().toString(), nullptr);
    SourceFileReference ref (*edit, clip);
    CHECK (ref.getSourceProjectItemID() == asWave->getID());
    CHECK (ref.getSourceProjectItem() == asWave);

    SUBCASE ("the same file through another item restarts nothing")
    {
        ref.setToProjectFileReference (asMidi->getID());
        CHECK (clip[IDs::source].toString() == asMidi->getID().toString());
        CHECK (playbackStayedPut());
    }

    SUBCASE ("another file restarts playback, and the change can be undone")
    {
        const auto other = makeItem (makeFile ("b.wav"));
        edit->getUndoManager().beginNewTransaction();
        ref.setToProjectFileReference (other->getID());
        CHECK (clip[IDs::source].toString() == juce::String::toHexString ((int) projectNumber) + "/"
                                                + juce::String::toHexString ((int) other->getID().getItemID()));
        CHECK (playbackRestarted());

        edit->getUndoManager().undo();
        CHECK (ref.getSourceProjectItem() == asWave);
    }

    SUBCASE ("a text that is no ID names no item")
    {
        clip.setProperty (IDs::source, "a.wav", nullptr);
        CHECK_FALSE (ref.getSourceProjectItemID().isValid());
        CHECK (ref.getSourceProjectItem() == nullptr);
        CHECK (resolve (ref) == wave);
    }
}

TEST_CASE_FIXTURE (ReferenceFixture, "Source references: pointing at a file through the project")
{
    const auto first = makeFile ("first.wav");
    const auto second = makeFile ("second.wav");
    const auto firstItem = makeItem (first);
    SourceFileReference ref (*edit, clip);

    SUBCASE ("without updating, only a file the project knows is taken")
    {
        ref.source = "first.wav";
        ref.setToProjectFileReference (second, false);
        CHECK (ref.source.get() == "first.wav");

        ref.setToProjectFileReference (first, false);
        CHECK (ref.getSourceProjectItem() == firstItem);
        CHECK (playbackStayedPut());     // same file as before, now through the item
    }

    SUBCASE ("updating from a plain path makes an audio item for the file")
    {
        ref.source = "first.wav";
        ref.setToProjectFileReference (second, true);

        auto made = ref.getSourceProjectItem();
        REQUIRE (made != nullptr);
        CHECK (made != firstItem);
        CHECK (made->getType() == "wave");
        CHECK (made->getName() == "second");
        CHECK (made->getCategory() == 5);
        CHECK (resolve (ref) == second);
        CHECK (playbackRestarted());
    }

    SUBCASE ("updating from an item with a live file moves to the item for the new file")
    {
        const auto secondItem = makeItem (second);
        ref.setToProjectFileReference (firstItem->getID());
        ref.setToProjectFileReference (second, true);
        CHECK (ref.getSourceProjectItem() == secondItem);
        CHECK (firstItem->getSourceFile() == first);
    }

    SUBCASE ("updating from an item whose file is gone moves the item, and its other users follow")
    {
        const auto gone = makeFile ("gone.wav");
        const auto goneItem = makeItem (gone);
        REQUIRE (gone.deleteFile());

        juce::ValueTree otherClip (IDs::AUDIOCLIP);
        SourceFileReference otherRef (*edit, otherClip);
        ref.setToProjectFileReference (goneItem->getID());
        otherRef.setToProjectFileReference (goneItem->getID());
        const auto numItems = project->getNumProjectItems();

        ref.setToProjectFileReference (second, true);
        CHECK (ref.getSourceProjectItem() == goneItem);
        CHECK (goneItem->getStoredFile() == "second.wav");
        CHECK (resolve (otherRef) == second);
        CHECK (project->getNumProjectItems() == numItems);
    }

    SUBCASE ("a read-only project refuses the new item and the reference stays")
    {
        ref.source = "first.wav";
        project->setReadOnly (true);
        ref.setToProjectFileReference (second, true);
        CHECK (ref.source.get() == "first.wav");
        CHECK (playbackStayedPut());
    }
}

TEST_CASE ("Source references: an edit outside any open project")
{
    ReferenceFixture f (ProjectItemID (0x5555, 0x1));
    const auto wave = f.makeFile ("x.wav");
    (void) f.makeItem (wave);
    SourceFileReference ref (*f.edit, f.clip);

    ref.source = "y.wav";
    ref.setToProjectFileReference (wave, false);
    ref.setToProjectFileReference (wave, true);
    CHECK (ref.source.get() == "y.wav");
    CHECK (f.project->getNumProjectItems() == 1);

    // An item whose file is gone is still re-pointed: that works on the item itself.
    const auto gone = f.makeFile ("gone.wav");
    const auto goneItem = f.makeItem (gone);
    REQUIRE (gone.deleteFile());
    ref.setToProjectFileReference (goneItem->getID());
    ref.setToProjectFileReference (wave, true);
    CHECK (ref.getSourceProjectItem() == goneItem);
    CHECK (goneItem->getSourceFile() == wave);
}

TEST_CASE_FIXTURE (ReferenceFixture, "Edits describe themselves by the name of their project item")
{
    CHECK (edit->getSelectableDescription() == "Edit - \"\"");

    const auto item = makeItem (editFile, "edit");
    item->setName ("Night Drive", 2);
    edit->setProjectItemID (item->getID());
    CHECK (edit->getSelectableDescription() == "Edit - \"Night Drive\"");
}
