#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditSnapshot.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

#include <set>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ProjectFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        Project::Ptr project = new Project (*engine, 0x1a2b, temp.folder.getChildFile ("songs/songs.qvproject"));

        ProjectFixture()
        {
            (void) project->getProjectFolder().createDirectory();
            engine->getProjectManager().addOpenProject (project);
        }

        ~ProjectFixture()
        {
            engine->getProjectManager().removeOpenProject (project.get());
        }

        juce::File makeFile (const juce::String& relativePath, const juce::String& content = "data")
        {
            auto f = project->getProjectFolder().getChildFile (relativePath);
            (void) f.getParentDirectory().createDirectory();
            REQUIRE (f.replaceWithText (content));
            return f;
        }
    };
}

TEST_CASE ("Project item IDs: text form, and new IDs are never 0")
{
    CHECK (ProjectItemID (0x1a2b, 0x3c).toString() == "1a2b/3c");
    CHECK (ProjectItemID (0, 255).toString() == "0/ff");
    CHECK (ProjectItemID().toString() == "0/0");

    for (int i = 0; i < 20000; ++i)
    {
        const auto id = ProjectItemID::makeNew (7);
        REQUIRE (id.getProjectID() == 7);
        REQUIRE (id.getItemID() >= 1);
        REQUIRE (id.getItemID() < 0x3ffffffu);
    }
}

TEST_CASE_FIXTURE (ProjectFixture, "Project items: creating, finding and naming")
{
    const auto wave = makeFile ("audio/take.wav");

    auto first = project->createNewItem (wave, "wave", "Take", "recorded", 0, false);
    REQUIRE (first != nullptr);
    CHECK (first->getID().getProjectID() == 0x1a2b);
    CHECK (first->getID().getItemID() != 0);
    CHECK (first->getStoredFile() == "audio/take.wav");
    CHECK (first->getSourceFile() == wave);
    CHECK (project->hasChangedSinceSaved());

    SUBCASE ("the same file and type gives the same item; another type a new one")
    {
        CHECK (project->createNewItem (wave, "wave", "Again", {}, 0, false) == first);
        CHECK (project->getNumProjectItems() == 1);

        auto other = project->createNewItem (wave, "midi", "As MIDI", {}, 0, true);
        REQUIRE (other != nullptr);
        CHECK (other != first);
        CHECK (project->getProjectItemAt (0) == other);
        CHECK (other->getID() != first->getID());
    }

    SUBCASE ("paths are compared exactly, case included")
    {
        const auto upper = makeFile ("audio/TAKE.wav");
        CHECK (project->createNewItem (upper, "wave", "Upper", {}, 0, false) != first);
    }

    SUBCASE ("many new items never share an ID")
    {
        std::set<std::uint64_t> ids { first->getID().getRawID() };

        for (int i = 0; i < 300; ++i)
        {
            auto item = project->createNewItem (project->getProjectFolder().getChildFile ("f" + juce::String (i) + ".wav"),
                                                "wave", "f", {}, 0, false);
            REQUIRE (item != nullptr);
            CHECK (item->getID().getItemID() != 0);
            CHECK (ids.insert (item->getID().getRawID()).second);
        }
    }

    SUBCASE ("read-only projects and projects without an ID make nothing")
    {
        project->setReadOnly (true);
        CHECK (project->createNewItem (makeFile ("x.wav"), "wave", "x", {}, 0, false) == nullptr);

        Project::Ptr noID = new Project (*engine, 0, temp.folder.getChildFile ("none.qvproject"));
        CHECK (noID->createNewItem (wave, "wave", "x", {}, 0, false) == nullptr);
    }

    SUBCASE ("look-ups through the project manager")
    {
        CHECK (engine->getProjectManager().getProjectItem (first->getID()) == first);
        CHECK (engine->getProjectManager().getProjectItem (ProjectItemID (0x1a2b, 0x7)) == nullptr);
        CHECK (engine->getProjectManager().getProjectItem (ProjectItemID (0x999, first->getID().getItemID())) == nullptr);
    }

    SUBCASE ("categories")
    {
        auto edit = project->createNewItem (makeFile ("song.quorvalenedit"), "edit", "Song", {}, 0, false);
        CHECK (edit->getCategory() == 1);
        CHECK (first->getCategory() == 0);

        auto categorised = project->createNewItem (makeFile ("c.wav"), "wave", "c", "text|MediaObjectCategory=  -3x", 0, false);
        CHECK (categorised->getCategory() == -3);

        categorised->copyNameAndDescriptionFrom (*edit);
        CHECK (categorised->getName() == "Song");
        CHECK (categorised->getCategory() == 0);
    }

    SUBCASE ("names: cut to 256 characters; mode 2 never renames the file, mode 1 does")
    {
        int notifications = 0;
        struct Counter : juce::ChangeListener
        {
            explicit Counter (int& n) : count (n) {}
            void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
            int& count;
        } counter (notifications);

        first->addChangeListener (&counter);

        first->setName (juce::String::repeatedString ("n", 300), 2);
        CHECK (first->getName().length() == 256);
        CHECK (wave.existsAsFile());
        CHECK (first->getPendingRenameTarget() == juce::File());
        REQUIRE (pumpUntil ([&] { return notifications == 1; }));

        first->setName (first->getName(), 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        CHECK (notifications == 1);

        first->setName ("Lead", 1);
        CHECK (first->getPendingRenameTarget() == wave.getSiblingFile ("Lead.wav"));
        REQUIRE (pumpUntil ([&] { return wave.getSiblingFile ("Lead.wav").existsAsFile(); }));
        CHECK (! wave.exists());
        CHECK (first->getSourceFile() == wave.getSiblingFile ("Lead.wav"));
        first->removeChangeListener (&counter);
    }
}

TEST_CASE_FIXTURE (ProjectFixture, "Project items: source files resolve, fall back to compressed copies and stay cached")
{
    struct Case { const char* stored; const char* existing; const char* expected; };

    const Case cases[] =
    {
        { "media\\song.wav",  "media/song.wav",   "media/song.wav" },
        { "media/gone.wav",   "media/gone.flac",  "media/gone.flac" },
        { "media/old.wav",    "media/old.ogg",    "media/old.ogg" },
        { "media/folder.wav", nullptr,            nullptr },
        { "media/an.quorvalenedit", "media/an.flac", nullptr },
    };

    (void) project->getProjectFolder().getChildFile ("media/folder.wav").createDirectory();

    for (auto& c : cases)
    {
        CAPTURE (c.stored);

        if (c.existing != nullptr)
            makeFile (c.existing);

        ProjectItem::Ptr item = new ProjectItem (*engine, "i", "wave", {}, c.stored, 0, 0.0, project->createNewItemID());

        if (c.expected == nullptr)
            CHECK (item->getSourceFile() == juce::File());
        else
            CHECK (item->getSourceFile() == project->getProjectFolder().getChildFile (c.expected));
    }

    SUBCASE ("once found, the file is returned even after it was deleted")
    {
        const auto f = makeFile ("cached.wav");
        ProjectItem::Ptr item = new ProjectItem (*engine, "i", "wave", {}, "cached.wav", 0, 0.0, project->createNewItemID());
        REQUIRE (item->getSourceFile() == f);
        REQUIRE (f.deleteFile());
        CHECK (item->getSourceFile() == f);
    }

    SUBCASE ("an item whose project is not open finds nothing")
    {
        ProjectItem::Ptr item = new ProjectItem (*engine, "i", "wave", {}, "media/song.wav", 0, 0.0, ProjectItemID (0x55, 1));
        CHECK (item->getSourceFile() == juce::File());
        CHECK (engine->getProjectManager().getProjectItem (ProjectItemID (0x55, 1)) == nullptr);
    }
}

TEST_CASE_FIXTURE (ProjectFixture, "Edit snapshots: summaries read from edit files")
{
    const auto editFile = makeFile ("main.quorvalenedit", R"(<EDIT lastSignificantChange="1f4">
        <TRANSPORT loopPoint1="8" loopPoint2="4"/>
        <TEMPOSEQUENCE><TEMPO bpm="128"/><TIMESIG denominator="8"/></TEMPOSEQUENCE>
        <TRACK id="11" mute="1"><EDITCLIP source="1a2b/99"/><AUDIOCLIP source="1a2b/5"/><EDITCLIP/></TRACK>
        <FOLDERTRACK id="12" name="Group" solo="1"><TRACK id="13" name="Named"/><TRACK id="14"/></FOLDERTRACK>
        <MARKERTRACK id="15"><MARKERCLIP name="Intro" colour="ff00ff00" start="1" length="2"/>
          <MARKERCLIP start="4" length="1"/><MARKERCLIP name="" start="6" length="1"/><MARKERCLIP name="Zero" start="7"/></MARKERTRACK>
        <TRACK id="16"/>
      </EDIT>)");

    auto item = project->createNewItem (editFile, "edit", "Main", {}, 0, false);
    REQUIRE (item != nullptr);
    item->setLength (42.0);

    auto snapshot = EditSnapshot::getEditSnapshot (*engine, item->getID());
    REQUIRE (snapshot != nullptr);
    CHECK (EditSnapshot::getEditSnapshot (*engine, item->getID()) == snapshot);
    CHECK (EditSnapshot::getEditSnapshot (*engine, {}) == nullptr);

    CHECK (snapshot->getName() == "Main");
    CHECK (snapshot->length == 42.0);
    CHECK (snapshot->lastModifiedTime == 0x1f4);
    CHECK (snapshot->loopStart == 4.0);
    CHECK (snapshot->loopEnd == 8.0);
    CHECK (snapshot->hasLoopRange);
    CHECK (snapshot->tempo == 128.0);
    CHECK (snapshot->timeSigNumerator == 0);
    CHECK (snapshot->timeSigDenominator == 8);
    CHECK (snapshot->pitch == 60);

    CHECK (snapshot->trackNames == juce::StringArray ("Track 1", "Group", "Named", "Track 3", "Track 4", "Track 4"));
    CHECK (snapshot->numTracks == 6);
    CHECK (snapshot->numAudioTracks == 4);
    CHECK (snapshot->mutedTracks[0]);
    CHECK (snapshot->soloedTracks[1]);
    CHECK (! snapshot->soloedTracks[2]);
    CHECK (snapshot->trackIDs.getFirst().getRawID() == 11);

    REQUIRE (snapshot->editClipSources.size() == 2);
    CHECK (snapshot->editClipSources[0] == ProjectItemID (0x1a2b, 0x99));
    CHECK (! snapshot->editClipSources[1].isValid());
    CHECK (snapshot->clipSources.size() == 2);

    REQUIRE (snapshot->markers.size() == 3);
    CHECK (snapshot->markers[0].name == "Intro");
    CHECK (snapshot->markers[0].colour == 0xff00ff00u);
    CHECK (snapshot->markers[0].end == 3.0);
    CHECK (snapshot->markers[1].name == "unnamed");
    CHECK (snapshot->markers[2].name.isEmpty());

    SUBCASE ("edits that contain each other are each listed once")
    {
        const auto nestedFile = makeFile ("nested.quorvalenedit",
                                          "<EDIT><TRACK><EDITCLIP source=\"" + item->getID().toString() + "\"/></TRACK></EDIT>");
        auto nested = project->createNewItem (nestedFile, "edit", "Nested", {}, 0, false);
        REQUIRE (nested != nullptr);

        snapshot->state.getChildWithName ("TRACK").getChildWithName ("EDITCLIP").setProperty ("source", nested->getID().toString(), nullptr);
        snapshot->refreshFromState();

        const auto all = snapshot->getNestedEditObjects();
        REQUIRE (all.size() == 2);
        CHECK (all[0] == snapshot.get());
        CHECK (all[1]->getName() == "Nested");
    }

    SUBCASE ("defaults without tempo, pitch or a change stamp; binary files leave a cleared summary")
    {
        const auto bare = makeFile ("bare.quorvalenedit", "<EDIT><PITCHSEQUENCE/></EDIT>");
        auto bareItem = project->createNewItem (bare, "edit", "Bare", {}, 0, false);
        auto s = EditSnapshot::getEditSnapshot (*engine, bareItem->getID());
        CHECK (s->tempo == 0.0);
        CHECK (s->pitch == 60);
        CHECK (s->timeSigNumerator == 4);
        CHECK (s->lastModifiedTime == bare.getLastModificationTime().toMilliseconds());

        const auto binary = project->getProjectFolder().getChildFile ("binary.quorvalenedit");
        {
            juce::FileOutputStream out (binary);
            juce::ValueTree ("EDIT").writeToStream (out);
        }
        auto binaryItem = project->createNewItem (binary, "edit", "Binary", {}, 0, false);
        auto b = EditSnapshot::getEditSnapshot (*engine, binaryItem->getID());
        CHECK (b->getName().isEmpty());
        CHECK (b->sourceFile == binary);
        CHECK (b->numTracks == 0);
    }
}

TEST_CASE_FIXTURE (ProjectFixture, "Edit snapshots: saving an edit keeps its snapshot and its item's length current")
{
    const auto editFile = project->getProjectFolder().getChildFile ("saved.quorvalenedit");
    auto item = project->createNewItem (editFile, "edit", "Saved Song", {}, 0, false);
    REQUIRE (item != nullptr);
    item->setLength (12.0);

    juce::ValueTree state ("EDIT");
    state.setProperty ("projectID", item->getID().toString(), nullptr);
    auto edit = createEditFromState (*engine, state, [editFile] { return editFile; }, Edit::editing);
    REQUIRE (edit != nullptr);
    REQUIRE (edit->getProjectItemID() == item->getID());

    struct Watcher : EditSnapshot::Listener
    {
        void editChanged (EditSnapshot&) override  { ++calls; }
        int calls = 0;
    } watcher;

    EditFileOperations ops (*edit);
    REQUIRE (ops.getSnapshot() != nullptr);
    CHECK (ops.getSnapshot() == EditSnapshot::getEditSnapshot (*engine, item->getID()).get());
    ops.getSnapshot()->listeners.add (&watcher);

    edit->getMasterTrack()->setName ("Main Out");
    edit->markAsChanged();
    REQUIRE (ops.save (false, false, false));

    auto* snapshot = ops.getSnapshot();
    CHECK (watcher.calls == 1);
    CHECK (snapshot->numTracks == 6);
    CHECK (snapshot->numAudioTracks == 1);
    CHECK (snapshot->trackNames.contains ("Main Out"));
    CHECK (item->getLength() == doctest::Approx (edit->getLength().inSeconds()));
    snapshot->listeners.remove (&watcher);

    // The file exists now, so a refresh from the project item reads it and takes the item's name.
    snapshot->refreshFromProjectManager();
    CHECK (snapshot->getName() == "Saved Song");
    CHECK (snapshot->sourceFile == editFile);
    CHECK (snapshot->trackNames.contains ("Main Out"));

    SUBCASE ("failure messages name the project item")
    {
        juce::ValueTree other ("EDIT");
        other.setProperty ("projectID", item->getID().toString(), nullptr);
        auto inFolder = createEditFromState (*engine, other, [this] { return temp.folder.getChildFile ("missing/x.quorvalenedit"); },
                                             Edit::editing);
        EditFileOperations failing (*inFolder);
        CHECK (! failing.save (false, true, false));
        CHECK (failing.getLastError().contains ("\"Saved Song\""));
    }
}

TEST_CASE_FIXTURE (ProjectFixture, "Project items: the audio file manager resolves an item's audio file")
{
    const auto wave = makeFile ("audio/kick.wav");
    auto item = project->createNewItem (wave, "wave", "Kick", {}, 0, false);
    REQUIRE (item != nullptr);

    auto& manager = engine->getAudioFileManager();
    const auto file = manager.getFileForProjectItem (item->getID());
    CHECK (file.getFile() == wave);
    CHECK (file.getHash() == AudioFile::hashPath (wave.getFullPathName()));
    CHECK (file == AudioFile (*engine, wave));

    // Unknown items, unknown projects and the null ID give a null file.
    for (auto id : { ProjectItemID (0x1a2b, item->getID().getItemID() + 1), ProjectItemID (0x77, 1), ProjectItemID() })
    {
        CAPTURE (id.toString());
        CHECK (manager.getFileForProjectItem (id).isNull());
    }
}
