#include "engine/tests/support/EditTestSupport.h"
#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditLoader.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <mutex>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Collects what the completion callback receives, on whatever thread it runs. */
    struct CallbackLog
    {
        std::mutex lock;
        int calls = 0;
        std::unique_ptr<Edit> edit;
        bool receivedEdit = false;

        EditLoader::CompletionCallback makeCallback()
        {
            return [this] (std::unique_ptr<Edit> e)
            {
                const std::lock_guard<std::mutex> sl (lock);
                ++calls;
                receivedEdit = e != nullptr;
                edit = std::move (e);
            };
        }

        /** Waits while the message loop keeps running, as it does in the application:
            building an edit's plug-ins calls onto the message thread. */
        bool waitForCall (int ms = 20000)
        {
            return pumpUntil ([this]
            {
                const std::lock_guard<std::mutex> sl (lock);
                return calls > 0;
            }, ms);
        }
    };

    struct LoaderFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);

        /** An edit with audio tracks in a folder and at the top level, two tempo
            changes, a time-signature change and two key changes, saved to a file. */
        juce::File saveEdit (const juce::String& fileName, int numAudioTracks, EditFileFormat format,
                             juce::ValueTree* savedState = nullptr)
        {
            const auto file = temp.folder.getChildFile (fileName);
            auto edit = createEmptyEdit (*engine, file);
            REQUIRE (edit != nullptr);

            addTempoAndKeyChanges (*edit);
            edit->getPitchSequence().insertPitch (BeatPosition::fromBeats (4), 62);

            auto* folder = edit->insertNewFolderTrack (TrackInsertPoint(), nullptr);
            REQUIRE (folder != nullptr);
            folder->setName ("Folder");
            auto* nested = edit->insertNewAudioTrack (TrackInsertPoint (folder->itemID, {}), nullptr);
            REQUIRE (nested != nullptr);
            nested->setTags ({ "lead vocal" });

            edit->ensureNumberOfAudioTracks (numAudioTracks);

            // New tracks are put in type order once the message loop runs.
            REQUIRE (pumpUntil ([&edit]
            {
                auto sorted = edit->state.createCopy();
                sortTrackStatesByType (sorted, nullptr);
                return sorted.isEquivalentTo (edit->state);
            }));

            edit->flushState();

            REQUIRE (writeEditStateToFile (edit->state, file, format));

            if (savedState != nullptr)
                *savedState = edit->state.createCopy();

            return file;
        }

        static juce::ValueTree withoutLoadStamp (juce::ValueTree v)
        {
            auto copy = v.createCopy();
            copy.removeProperty (IDs::lastSignificantChange, nullptr);
            return copy;
        }
    };
}

TEST_CASE_FIXTURE (LoaderFixture, "Edit loader: saved edits load back into an equal state, in either encoding")
{
    for (auto format : { EditFileFormat::xml, EditFileFormat::binary })
    {
        CAPTURE ((int) format);
        juce::ValueTree saved;
        const auto file = saveEdit (format == EditFileFormat::xml ? "rt.quorvalenedit" : "rt.bin", 3, format, &saved);

        CHECK (readEditStateFromFile (file).isEquivalentTo (saved));

        CallbackLog log;
        auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
        REQUIRE (log.waitForCall());
        handle.reset();

        CHECK (log.calls == 1);
        REQUIRE (log.edit != nullptr);
        auto& edit = *log.edit;

        CHECK (withoutLoadStamp (edit.state).isEquivalentTo (withoutLoadStamp (saved)));
        CHECK (edit.getProjectItemID().toString() == saved[IDs::projectID].toString());
        CHECK (edit.getEditFile() == file);
        CHECK (edit.getEditFile() == edit.getEditFile());
        CHECK (edit.getTempoSequence().getNumTempos() == 3);
        CHECK (edit.getTempoSequence().getNumTimeSigs() == 2);
        CHECK (edit.getTempoSequence().getTimeSig (1)->numerator.get() == 7);
        CHECK (edit.getPitchSequence().getNumPitches() == 3);
        CHECK (getAudioTracks (edit).size() == 3);

        auto* folder = getTracksOfType<FolderTrack> (edit, true).getFirst();
        REQUIRE (folder != nullptr);
        CHECK (folder->getName() == "Folder");
        REQUIRE (folder->getAllSubTracks (false).size() == 1);
        CHECK (folder->getAllSubTracks (false)[0]->getTags() == juce::StringArray ("lead vocal"));

        // Edits are deleted on the message thread.
        log.edit.reset();
    }
}

TEST_CASE_FIXTURE (LoaderFixture, "Edit loader: a hundred tracks load in the background with progress")
{
    const auto file = saveEdit ("big.quorvalenedit", 100, EditFileFormat::xml);

    CallbackLog log;
    auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
    REQUIRE (log.waitForCall());

    CHECK (handle->isCompleted());
    CHECK (handle->getProgress() == doctest::Approx (1.0f));
    CHECK (handle->loadContext.totalNumTracks.load() > 100);
    CHECK (handle->loadContext.numTracksLoaded.load() == handle->loadContext.totalNumTracks.load());

    handle.reset();
    CHECK (log.calls == 1);
    REQUIRE (log.edit != nullptr);
    CHECK (getAudioTracks (*log.edit).size() == 100);
    CHECK (log.edit->isFullyConstructed());
}

TEST_CASE_FIXTURE (LoaderFixture, "Edit loader: cancelled and dropped handles neither hang nor call back twice")
{
    const auto file = saveEdit ("cancel.quorvalenedit", 100, EditFileFormat::xml);

    SUBCASE ("a handle dropped straight away stops the load and waits for the thread")
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            CallbackLog log;
            auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
            handle.reset();

            // The destructor joined the loader thread, so the callback has run.
            CHECK (log.calls == 1);

            if (log.edit != nullptr)
                CHECK (log.edit->isFullyConstructed());
        }

        // Half-built edits went to the deleter; they go on the message thread.
        CHECK (pumpUntil ([&] { return engine->getEditDeleter().getNumPending() == 0; }));
    }

    SUBCASE ("a handle dropped part-way gives either the whole edit or none, never a half-built one")
    {
        CallbackLog log;
        auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
        REQUIRE (pumpUntil ([&] { return handle->loadContext.numTracksLoaded.load() > 0 || log.calls > 0; }, 20000));
        handle.reset();

        CHECK (log.calls == 1);

        if (log.receivedEdit)
            CHECK (getAudioTracks (*log.edit).size() == 100);

        log.edit.reset();
        CHECK (pumpUntil ([&] { return engine->getEditDeleter().getNumPending() == 0; }));
        CHECK (engine->getActiveEdits().size() == 0);
    }

    SUBCASE ("a handle dropped inside its own callback does not make the thread wait for itself")
    {
        auto holder = std::make_shared<std::shared_ptr<EditLoader::Handle>>();
        std::mutex lock;
        int calls = 0;
        bool released = false;
        std::unique_ptr<Edit> received;

        // The callback waits for the lock, so the holder owns the only handle before
        // the callback can drop it.
        {
            const std::lock_guard<std::mutex> sl (lock);

            *holder = EditLoader::loadEdit (*engine, file, [&, holder] (std::unique_ptr<Edit> e)
            {
                const std::lock_guard<std::mutex> inner (lock);
                ++calls;
                received = std::move (e);
                holder->reset();
                released = true;
            });
        }

        CHECK (pumpUntil ([&] { const std::lock_guard<std::mutex> sl (lock); return released; }, 20000));
        const std::lock_guard<std::mutex> sl (lock);
        CHECK (calls == 1);
        CHECK (received != nullptr);
        received.reset();
    }
}

TEST_CASE_FIXTURE (LoaderFixture, "Edit loader: unreadable files, project IDs and older layouts")
{
    struct BadFile { const char* name; const char* content; };

    for (auto bad : { BadFile { "", nullptr }, BadFile { "missing.quorvalenedit", nullptr },
                      BadFile { "empty.quorvalenedit", "" }, BadFile { "other.quorvalenedit", "<SOMETHING/>" },
                      BadFile { "text.quorvalenedit", "not an edit at all" } })
    {
        CAPTURE (bad.name);
        juce::File file;

        if (juce::String (bad.name).isNotEmpty())
            file = temp.folder.getChildFile (bad.name);

        if (bad.content != nullptr)
            REQUIRE (file.replaceWithText (bad.content));

        CallbackLog log;
        auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
        REQUIRE (log.waitForCall());
        handle.reset();
        CHECK (log.calls == 1);
        CHECK (! log.receivedEdit);
    }

    SUBCASE ("the stored project ID is kept; a missing one gets a fresh ID in project 0")
    {
        struct IDCase { const char* attribute; bool keepsStored; };

        for (auto ic : { IDCase { " projectID=\"1a/2b\"", true }, IDCase { "", false }, IDCase { " projectID=\"0/0\"", false } })
        {
            CAPTURE (ic.attribute);
            const auto file = temp.folder.getChildFile ("ids.quorvalenedit");
            REQUIRE (file.replaceWithText (juce::String ("<EDIT") + ic.attribute + "><TRACK id=\"3\"/></EDIT>"));

            CallbackLog log;
            auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
            REQUIRE (log.waitForCall());
            handle.reset();
            REQUIRE (log.edit != nullptr);

            const auto id = log.edit->getProjectItemID();

            if (ic.keepsStored)
            {
                CHECK (id.toString() == "1a/2b");
            }
            else
            {
                CHECK (id.getProjectID() == 0);
                CHECK (id.getItemID() > 0);
                CHECK (id.getItemID() < 0x3ffffffu);
            }

            log.edit.reset();
        }
    }

    SUBCASE ("older layouts are upgraded as in a load on the calling thread")
    {
        const auto file = temp.folder.getChildFile ("old.quorvalenedit");
        REQUIRE (file.replaceWithText (R"(<EDIT><TRACK mediaId="1" parentId="5" name="inside"/><FOLDERTRACK mediaId="5" name="folder"/></EDIT>)"));

        CallbackLog log;
        auto handle = EditLoader::loadEdit (*engine, file, log.makeCallback());
        REQUIRE (log.waitForCall());
        handle.reset();
        REQUIRE (log.edit != nullptr);

        auto* folder = getTracksOfType<FolderTrack> (*log.edit, true).getFirst();
        REQUIRE (folder != nullptr);
        REQUIRE (folder->getAllSubTracks (false).size() == 1);
        CHECK (folder->getAllSubTracks (false)[0]->getName() == "inside");
        log.edit.reset();
    }
}

TEST_CASE_FIXTURE (LoaderFixture, "Edit loader: an edit built in the background from a state already read")
{
    juce::ValueTree state (IDs::EDIT);

    for (int i = 0; i < 10; ++i)
        state.appendChild (juce::ValueTree (IDs::TRACK), nullptr);

    Edit::Options options (*engine, state, ProjectItemID (0, 77), Edit::editing);

    CallbackLog log;
    auto handle = EditLoader::loadEdit (std::move (options), log.makeCallback());
    REQUIRE (log.waitForCall());
    CHECK (handle->isCompleted());
    CHECK (handle->loadContext.totalNumTracks.load() == 10);
    handle.reset();

    CHECK (log.calls == 1);
    REQUIRE (log.edit != nullptr);
    CHECK (getAudioTracks (*log.edit).size() == 10);
    CHECK (log.edit->getProjectItemID() == ProjectItemID (0, 77));
    log.edit.reset();
}
