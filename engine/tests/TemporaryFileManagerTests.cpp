#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/TemporaryFileManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

#include <cstdlib>
#include <unistd.h>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    constexpr juce::int64 dayMs = 86400000;

    juce::File makeFile (const juce::File& f, double daysSinceUse)
    {
        (void) f.getParentDirectory().createDirectory();
        REQUIRE (f.replaceWithText ("data"));
        const auto when = juce::Time (juce::Time::currentTimeMillis() - (juce::int64) (daysSinceUse * (double) dayMs));
        REQUIRE (f.setLastAccessTime (when));
        REQUIRE (f.setLastModificationTime (when));
        return f;
    }

    struct Fixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        TemporaryFileManager& manager = engine->getTemporaryFileManager();
        PropertyStorage& storage = engine->getPropertyStorage();
        juce::File cache = storage.getAppCacheFolder();
        juce::File tempDir = manager.getTempDirectory();

        juce::String storedSetting()   { return storage.getProperty (EngineSetting::tempDirectory).toString(); }
        bool hasSetting()              { return storage.getPropertiesFile().containsKey ("tempDirectory"); }

        std::unique_ptr<Edit> makeEdit (ProjectItemID editID)
        {
            Edit::Options options (*engine, Edit::editing);
            options.editProjectItemID = editID;
            auto edit = Edit::createEdit (std::move (options));
            REQUIRE (edit != nullptr);
            return edit;
        }
    };

    struct ScopedHome
    {
        explicit ScopedHome (const juce::File& f) : old (std::getenv ("HOME"))
        {
            setenv ("HOME", f.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedHome()
        {
            setenv ("HOME", old.toRawUTF8(), 1);
        }

        juce::String old;
    };
}

TEST_CASE ("TemporaryFileManager: choosing the folder from the setting")
{
    Fixture f;
    const auto defaultFolder = f.cache.getChildFile ("Temporary");
    CHECK (f.tempDir == defaultFolder);

    SUBCASE ("blank setting: the default folder, and the setting is removed")
    {
        f.storage.setProperty (EngineSetting::tempDirectory, "   ");
        f.manager.refreshTempDirectory();
        CHECK (f.manager.getTempDirectory() == defaultFolder);
        CHECK_FALSE (f.hasSetting());
    }

    SUBCASE ("a relative name lies in the cache folder")
    {
        f.storage.setProperty (EngineSetting::tempDirectory, "Scratch");
        f.manager.refreshTempDirectory();
        CHECK (f.manager.getTempDirectory() == f.cache.getChildFile ("Scratch"));
        CHECK (f.manager.getTempDirectory().isDirectory());
    }

    SUBCASE ("setting a folder stores it relative to the cache folder when inside it")
    {
        CHECK (f.manager.setTempDirectory (f.cache.getChildFile ("Inner/Temp")));
        CHECK (f.storedSetting() == "Inner/Temp");
        CHECK (f.manager.getTempDirectory() == f.cache.getChildFile ("Inner/Temp"));

        const auto outside = f.temp.folder.getChildFile ("elsewhere");
        CHECK (f.manager.setTempDirectory (outside));
        CHECK (f.storedSetting() == outside.getFullPathName());
        CHECK (f.manager.getTempDirectory() == outside);
    }

    SUBCASE ("setting the default folder removes the setting; other letter case is another folder")
    {
        f.manager.setTempDirectory (f.cache.getChildFile ("Inner"));
        CHECK (f.manager.setTempDirectory (defaultFolder));
        CHECK_FALSE (f.hasSetting());

        CHECK (f.manager.setTempDirectory (f.cache.getChildFile ("TEMPORARY")));
        CHECK (f.storedSetting() == "TEMPORARY");
    }

    SUBCASE ("an unusable folder falls back to the default and removes the setting")
    {
        const auto aFile = f.temp.folder.getChildFile ("plainfile");
        REQUIRE (aFile.replaceWithText ("x"));

        CHECK (f.manager.setTempDirectory (aFile));   // the default folder is usable
        CHECK (f.manager.getTempDirectory() == defaultFolder);
        CHECK_FALSE (f.hasSetting());
        CHECK (f.manager.isTempDirectoryUsable());
    }
}

TEST_CASE ("TemporaryFileManager: clean-up deletes only stale engine files")
{
    Fixture f;
    const auto edit = f.tempDir.getChildFile ("edit_1_2");
    const auto outside = f.temp.folder.getChildFile ("outside/render_5.wav");

    auto staleRender    = makeFile (edit.getChildFile ("clip_0_5_ab.wav"), 61);
    auto keptAt60       = makeFile (edit.getChildFile ("clip_0_6_ab.wav"), 60.0 - 0.001);
    auto recentProxy    = makeFile (edit.getChildFile ("proxy_ff.wav"), 2);
    auto leftover       = makeFile (f.tempDir.getChildFile ("temp_1234.tmp"), 0);
    auto nestedLeftover = makeFile (edit.getChildFile ("temp_x"), 0);
    auto foreign        = makeFile (edit.getChildFile ("notes.txt"), 100);
    auto knownPreview   = makeFile (f.tempDir.getChildFile ("previews/preview_1_2.ogg"), 400);
    auto orphanPreview  = makeFile (f.tempDir.getChildFile ("previews/preview_9_9.png"), 0);
    auto target         = makeFile (outside, 100);
    const auto link     = edit.getChildFile ("render_77.wav");
    REQUIRE (target.createSymbolicLink (link, true));
    const auto emptyEdit = f.tempDir.getChildFile ("edit_3_4");
    REQUIRE (emptyEdit.createDirectory());

    ScopedLogCapture log;
    f.manager.cleanUp (juce::StringArray ("1_2"));

    CHECK (log.getLines().contains ("Cleaning up temp files.."));
    CHECK_FALSE (staleRender.exists());
    CHECK (keptAt60.exists());
    CHECK (recentProxy.exists());
    CHECK_FALSE (leftover.exists());
    CHECK_FALSE (nestedLeftover.exists());
    CHECK (foreign.exists());
    CHECK (knownPreview.exists());
    CHECK_FALSE (orphanPreview.exists());
    CHECK (link.isSymbolicLink());
    CHECK (target.exists());
    CHECK_FALSE (emptyEdit.exists());
    CHECK (edit.isDirectory());
}

TEST_CASE ("TemporaryFileManager: recently modified files count as recently used")
{
    Fixture f;
    auto file = makeFile (f.tempDir.getChildFile ("edit_1_2/proxy_1.wav"), 90);
    REQUIRE (file.setLastModificationTime (juce::Time::getCurrentTime()));

    f.manager.cleanUp (juce::StringArray());
    CHECK (file.exists());
}

TEST_CASE ("TemporaryFileManager: over budget, the least recently used files go first")
{
    Fixture f;
    const auto edit = f.tempDir.getChildFile ("edit_1_2");

    juce::Array<juce::File> files;
    for (int i = 0; i < 1001; ++i)
        files.add (makeFile (edit.getChildFile ("proxy_" + juce::String::toHexString (i) + ".wav"), 2.0 + (i == 500 ? 1.0 : 0.0)));

    auto fresh = makeFile (edit.getChildFile ("proxy_fresh.wav"), 0.5);
    auto preview = makeFile (f.tempDir.getChildFile ("previews/preview_1_2.ogg"), 30);

    f.manager.cleanUp (juce::StringArray ("1_2"));

    // 1003 files: the preview is kept but still counts, so the three least recently used
    // proxies go (the one read three days ago first) and 1000 files remain.
    CHECK_FALSE (files[500].exists());
    int remaining = 0;
    for (auto& file : files)
        remaining += file.exists() ? 1 : 0;

    CHECK (remaining == 998);
    CHECK (fresh.exists());
    CHECK (preview.exists());
}

TEST_CASE ("TemporaryFileManager: previews are kept for the items of the projects in the folder tree")
{
    Fixture f;
    auto& projects = f.engine->getProjectManager();

    const auto projectFile = f.temp.folder.getChildFile ("songs/songs.qvproject");
    REQUIRE (projectFile.create());
    Project::Ptr project = new Project (*f.engine, 4, projectFile);
    auto item = project->createNewItem (f.temp.folder.getChildFile ("songs/a.wav"), "wave", "a", {}, 0, false);
    REQUIRE (item != nullptr);
    projects.addOpenProject (project);

    auto known = makeFile (f.tempDir.getChildFile ("previews/preview_" + item->getID().toFilenameString() + ".ogg"), 0);
    auto orphan = makeFile (f.tempDir.getChildFile ("previews/preview_4_7777.ogg"), 0);
    auto unnamed = makeFile (f.tempDir.getChildFile ("previews/preview_.png"), 0);

    SUBCASE ("an open project that no folder lists keeps nothing")
    {
        f.manager.cleanUp();
        CHECK_FALSE (known.exists());
        CHECK_FALSE (orphan.exists());
    }

    SUBCASE ("a project listed in a nested folder keeps its items' previews")
    {
        juce::ValueTree folder ("FOLDER");
        juce::ValueTree node ("PROJECT");
        node.setProperty ("file", projectFile.getFullPathName(), nullptr);
        folder.appendChild (node, nullptr);
        projects.getActiveProjectsFolder().appendChild (folder, nullptr);

        CHECK (f.manager.getKnownProjectItemIDs() == juce::StringArray (item->getID().toFilenameString()));
        f.manager.cleanUp();
        CHECK (known.exists());
        CHECK_FALSE (orphan.exists());
    }

    CHECK (unnamed.exists());   // no ID in the name: not a preview of any item
    projects.removeOpenProject (project.get());
}

TEST_CASE ("TemporaryFileManager: the home folder is never cleaned")
{
    Fixture f;
    auto leftover = makeFile (f.tempDir.getChildFile ("temp_keep"), 0);

    {
        ScopedHome home (f.tempDir);
        f.manager.cleanUp (juce::StringArray());
        CHECK (leftover.exists());
    }

    {
        ScopedHome home (f.tempDir.getChildFile ("sub/home"));   // temp folder above home
        f.manager.cleanUp (juce::StringArray());
        CHECK (leftover.exists());
    }

    f.manager.cleanUp (juce::StringArray());
    CHECK_FALSE (leftover.exists());
}

TEST_CASE ("TemporaryFileManager: orphan edit folders are purged with a reason")
{
    Fixture f;

    // Project 3 is open and holds one item, so the folder named by that item's ID
    // belongs to a known edit.
    auto& projects = f.engine->getProjectManager();
    Project::Ptr project = new Project (*f.engine, 3, f.temp.folder.getChildFile ("songs/songs.qvproject"));
    auto item = project->createNewItem (f.temp.folder.getChildFile ("songs/a.wav"), "wave", "a", {}, 0, false);
    REQUIRE (item != nullptr);
    REQUIRE (item->getID().getItemID() != 0x9);
    projects.addOpenProject (project);

    struct Case { juce::String folder; bool kept; const char* reason; };
    const Case cases[] = {
        { "edit_1a_2b",  false, "Can't find project" },
        { "edit_0_5",    false, "Invalid project ID" },
        { "edit_3_9",    false, "Can't find source media" },
        { "edit_" + item->getID().toFilenameString(), true, nullptr },   // the item exists
        { "edit_abc",    true,  nullptr },      // no "_" after the prefix: no ID
        { "edit_x_1",    true,  nullptr },      // not hex: no ID
    };

    for (auto& c : cases)
        makeFile (f.tempDir.getChildFile (c.folder).getChildFile ("clip_0_1_1.wav"), 0);

    const auto elsewhere = f.temp.folder.getChildFile ("linked");
    makeFile (elsewhere.getChildFile ("precious.txt"), 0);
    REQUIRE (elsewhere.createSymbolicLink (f.tempDir.getChildFile ("edit_7_7"), true));

    ScopedLogCapture log;
    f.manager.purgeOrphanEditTempFolders (projects);
    projects.removeOpenProject (project.get());

    for (auto& c : cases)
    {
        CAPTURE (c.folder);
        CHECK (f.tempDir.getChildFile (c.folder).exists() == c.kept);

        if (! c.kept)
            CHECK (log.getLines().contains ("Purging edit folder: " + c.folder + " - " + c.reason));
    }

    CHECK (elsewhere.getChildFile ("precious.txt").exists());
}

TEST_CASE ("TemporaryFileManager: names of an edit's render and freeze files")
{
    Fixture f;
    auto edit = f.makeEdit (ProjectItemID (2, 5));

    const auto editFolder = f.tempDir.getChildFile ("edit_2_5");
    CHECK (TemporaryFileManager::getEditTempFolder (*edit, false) == editFolder);
    CHECK_FALSE (editFolder.exists());

    // The render files are audio files of the engine, hashed by their full path, in a
    // folder that naming them creates.
    const auto clipRender = TemporaryFileManager::getClipRenderFile (*edit, EditItemID::fromRawID (1234), "clip_", 0x1f);
    CHECK (clipRender.getFile() == editFolder.getChildFile ("clip_0_1234_1f.wav"));
    CHECK (clipRender.getHash() == AudioFile::hashPath (clipRender.getFile().getFullPathName()));
    CHECK (&clipRender.getEngine() == f.engine.get());
    CHECK (editFolder.isDirectory());

    struct NameCase { AudioFile file; const char* name; };

    for (const auto& c : { NameCase { TemporaryFileManager::getClipRenderFile (*edit, EditItemID::fromRawID (9), "comp_", 0), "comp_0_9_0.wav" },
                           NameCase { TemporaryFileManager::getProxyRenderFile (*edit, -1), "proxy_ffffffffffffffff.wav" },
                           NameCase { TemporaryFileManager::getCachedRenderFile (*edit, "x_", 255), "x_ff.wav" } })
    {
        CAPTURE (c.name);
        CHECK (c.file.getFile() == editFolder.getChildFile (c.name));
    }

    const auto tracks = getAudioTracks (*edit);
    REQUIRE (tracks.size() > 0);
    CHECK (TemporaryFileManager::getFreezeFileForTrack (*tracks[0])
             == editFolder.getChildFile ("trackFreeze_0_" + juce::String (tracks[0]->itemID.getRawID()) + ".freeze"));

    CHECK (TemporaryFileManager::getFreezeFilePrefix (*edit) == "freeze_2_5_");

    const auto deviceFile = TemporaryFileManager::getDeviceFreezeFile (*edit, "out_1f");
    CHECK (deviceFile == editFolder.getChildFile ("freeze_2_5_out_1f.freeze"));
    CHECK (TemporaryFileManager::getDeviceIDFromFreezeFile (*edit, deviceFile) == "out_1f");
    CHECK (TemporaryFileManager::getDeviceIDFromFreezeFile (*edit, juce::File ("/x/other.freeze")) == "other");

    REQUIRE (deviceFile.replaceWithText ("x"));
    REQUIRE (editFolder.getChildFile ("freeze_9_9_out_2.freeze").replaceWithText ("x"));
    CHECK (TemporaryFileManager::getFreezeFilesForEdit (*edit) == juce::Array<juce::File> { deviceFile });
}

TEST_CASE ("TemporaryFileManager: an edit folder that cannot be created is logged and still named")
{
    Fixture f;
    auto edit = f.makeEdit (ProjectItemID (3, 1));

    // A plain file where the folder should be makes the creation fail.
    const auto blocker = f.tempDir.getChildFile ("edit_3_1");
    REQUIRE (blocker.replaceWithText ("not a folder"));

    ScopedLogCapture log;
    const auto render = TemporaryFileManager::getProxyRenderFile (*edit, 1);
    CHECK (render.getFile() == blocker.getChildFile ("proxy_1.wav"));
    CHECK (log.getLines().contains ("*** ERROR: Failed to create edit temp folder: " + blocker.getFullPathName()));
    CHECK (blocker.existsAsFile());
}

TEST_CASE ("TemporaryFileManager: the purge rule of each edit file is chosen by its prefix")
{
    using Kind = TemporaryFileManager::EditFileKind;

    struct Case { const char* name; Kind::Kind kind; juce::uint64 item; };
    const Case cases[] = {
        { "clip_0_1234_1f.wav",      Kind::clipRender,  1234 },
        { "comp_0_42_ab.wav",        Kind::clipRender,  42 },
        { "trackFreeze_0_77.freeze", Kind::trackFreeze, 77 },
        { "render_123.wav",          Kind::render,      0 },    // a non-zero hash is still a render
        { "render_0123.wav",         Kind::render,      0 },
        { "render_-5.wav",           Kind::render,      0 },
        { "proxy_12_34.wav",         Kind::keep,        0 },    // proxies are never purged here
        { "freeze_2_5_out_1f.freeze",Kind::keep,        0 },
        { "clip_0_0_1f.wav",         Kind::keep,        0 },    // no clip ID
        { "notes.txt",               Kind::keep,        0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        const auto k = TemporaryFileManager::classifyEditFile (c.name);
        CHECK (k.kind == c.kind);
        CHECK (k.itemID == c.item);
    }
}

TEST_CASE ("TemporaryFileManager: the purge of an edit's unused render and freeze files")
{
    Fixture f;
    auto edit = f.makeEdit (ProjectItemID::fromString ("2_5"));
    auto* track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (track != nullptr);

    juce::ValueTree audioState (IDs::AUDIOCLIP);
    audioState.setProperty (IDs::start, 0.0, nullptr);
    audioState.setProperty (IDs::length, 2.0, nullptr);
    track->state.appendChild (audioState, nullptr);
    auto* midiClip = insertNewClip (*track, TrackItem::Type::midi, "m", TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (5.0)));
    REQUIRE (midiClip != nullptr);
    REQUIRE (track->getClips().size() == 2);
    auto* audioClip = track->getClips().getFirst();

    const auto folder = edit->getTempDirectory (true);
    auto id = [] (const Clip* c) { return juce::String (c->itemID.getRawID()); };

    struct Case { juce::String name; bool kept; };
    const Case cases[] = {
        { "clip_0_" + id (audioClip) + "_1f.wav", false },              // the audio clip does not play it
        { "clip_0_" + id (midiClip) + "_1f.wav",  true },               // not an audio clip: left alone
        { "comp_0_987654_2.wav",                   false },              // no such clip
        { "trackFreeze_0_" + juce::String (track->itemID.getRawID()) + ".freeze", false },   // not frozen
        { "trackFreeze_0_777777.freeze",           true },               // no such track
        { "render_0abc.wav",                       false },
        { "render_5abc.wav",                       false },              // judged as a render too
        { "proxy_5abc.wav",                        true },
        { "freeze_2_5_out_1f.freeze",              true },
        { "notes.txt",                             true },
    };

    for (auto& c : cases)
        makeFile (folder.getChildFile (c.name), 0);

    TemporaryFileManager::purgeOrphanFreezeAndProxyFiles (*edit);

    for (auto& c : cases)
    {
        CAPTURE (c.name);
        CHECK (folder.getChildFile (c.name).exists() == c.kept);
    }
}

TEST_CASE ("TemporaryFileManager: loading an edit purges its unused render files")
{
    Fixture f;
    const auto editID = ProjectItemID::fromString ("2_6");
    const auto folder = TemporaryFileManager::getEditTempFolder (f.tempDir, editID);
    const auto render = makeFile (folder.getChildFile ("render_0abc.wav"), 0);
    const auto proxy = makeFile (folder.getChildFile ("proxy_5abc.wav"), 0);

    auto edit = f.makeEdit (editID);

    CHECK_FALSE (render.exists());
    CHECK (proxy.exists());
}
