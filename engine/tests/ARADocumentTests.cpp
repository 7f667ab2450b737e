#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/ARA/ARADocument.h"
#include "engine/plugins/ARA/ARAHost.h"
#include "engine/timestretch/TimeStretcher.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A document controller that logs the calls the host makes and keeps its
        "document" as bytes, stored and restored through the host's archiving. */
    struct FakeController : public ARADocumentController
    {
        FakeController (juce::StringArray& l, juce::MemoryBlock content) : log (l), document (std::move (content)) {}
        ~FakeController() override                      { log.add ("destroyController"); }

        void beginEditing() override                    { log.add ("beginEditing"); }
        void endEditing() override                      { log.add ("endEditing"); }
        void createMusicalContext() override            { log.add ("createMusicalContext"); }
        void destroyMusicalContext() override           { log.add ("destroyMusicalContext"); }

        bool restoreObjectsFromArchive (const juce::MemoryBlock* reader) override
        {
            juce::MemoryBlock restored (ARAArchiving::getArchiveSize (reader));

            if (! ARAArchiving::readBytesFromArchive (reader, 0, restored.getSize(), restored.getData()))
                return false;

            document = restored;
            log.add ("restore:" + document.toString());
            return true;
        }

        bool storeObjectsToArchive (juce::OutputStream* writer) override
        {
            log.add ("store");

            // Everything, then the first half once more over itself: a plug-in may
            // move back to any position it has written.
            const auto half = document.getSize() / 2;
            auto* bytes = static_cast<const char*> (document.getData());
            return ARAArchiving::writeBytesToArchive (writer, 0, document.getSize(), bytes)
                && ARAArchiving::writeBytesToArchive (writer, 0, half, bytes);
        }

        juce::StringArray& log;
        juce::MemoryBlock document;
    };

    struct FakeHost : public ARAHost
    {
        juce::Array<juce::PluginDescription> findMelodynePlugins() override             { return {}; }
        std::unique_ptr<ARAClipPlayer> createPlayer (Edit&, AudioClipBase&) override
        {
            log.add ("createPlayer");
            return {};
        }

        std::unique_ptr<ARADocumentController> createDocumentController (Edit&, const juce::String&) override
        {
            createdOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            log.add ("createController");

            if (! available)
                return {};

            return std::make_unique<FakeController> (log, juce::MemoryBlock (initialContent.toRawUTF8(), initialContent.getNumBytesAsUTF8()));
        }

        juce::StringArray log;
        bool available = true;
        bool createdOnMessageThread = false;
        juce::String initialContent = "fresh document";
    };

    struct ARAFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        FakeHost host;
        ScopedARAHost scopedHost { host };

        std::unique_ptr<Edit> load (const juce::ValueTree& state)
        {
            auto edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            return edit;
        }

        static juce::ValueTree editWithStoredDocument (const juce::String& text)
        {
            juce::ValueTree state (IDs::EDIT);
            juce::MemoryBlock block (text.toRawUTF8(), text.getNumBytesAsUTF8());
            state.appendChild (juce::ValueTree (IDs::ARADOCUMENT, { { IDs::data, block.toBase64Encoding() } }), nullptr);
            return state;
        }
    };
}

//==============================================================================
TEST_CASE ("Reading from an ARA archive never passes the end of the block")
{
    const juce::MemoryBlock block ("abcdef", 6);
    char buffer[8] = {};

    struct Case { size_t position, length; bool succeeds; };

    for (auto c : { Case { 0, 6, true }, Case { 2, 4, true }, Case { 6, 0, true }, Case { 2, 5, false },
                    Case { 7, 0, false }, Case { 1, std::numeric_limits<size_t>::max(), false } })
    {
        CAPTURE (c.position);
        CAPTURE (c.length);
        std::fill (std::begin (buffer), std::end (buffer), 'x');
        CHECK (ARAArchiving::readBytesFromArchive (&block, c.position, c.length, buffer) == c.succeeds);

        if (c.succeeds)
            CHECK (juce::String (buffer, c.length) == juce::String ("abcdef").substring ((int) c.position, (int) (c.position + c.length)));
        else
            CHECK (buffer[0] == 'x');
    }

    CHECK (ARAArchiving::getArchiveSize (&block) == 6);
    CHECK (ARAArchiving::getArchiveSize (nullptr) == 0);
    CHECK_FALSE (ARAArchiving::readBytesFromArchive (nullptr, 0, 0, buffer));
    CHECK_FALSE (ARAArchiving::writeBytesToArchive (nullptr, 0, 1, "a"));

    // A stream that cannot move to the position is not written.
    juce::MemoryOutputStream out;
    CHECK_FALSE (ARAArchiving::writeBytesToArchive (&out, 5, 1, "a"));
    CHECK (out.getDataSize() == 0);
    CHECK (ARAArchiving::writeBytesToArchive (&out, 0, 2, "ab"));
    CHECK (ARAArchiving::writeBytesToArchive (&out, 1, 1, "c"));
    CHECK (out.toString() == "ac");
    CHECK (juce::String (ARAArchiving::getDocumentArchiveID()).isNotEmpty());
}

TEST_CASE ("An edit's ARA document is made on first use and restores the stored state in one edit cycle")
{
    ARAFixture f;

    SUBCASE ("no stored state: the document is made but no restore cycle is opened")
    {
        auto edit = f.load (juce::ValueTree (IDs::EDIT));
        CHECK (edit->getARADocument().getDocument() == nullptr);

        edit->getARADocument().getPimpl();
        REQUIRE (edit->getARADocument().getDocument() != nullptr);
        CHECK (f.host.log == juce::StringArray { "createController", "beginEditing", "createMusicalContext", "endEditing" });

        // Later calls give the same document.
        auto* document = edit->getARADocument().getDocument();
        edit->getARADocument().getPimpl();
        CHECK (edit->getARADocument().getDocument() == document);
        CHECK (f.host.log.size() == 4);
    }

    SUBCASE ("stored state: one cycle spans the clips' set-up and the restore")
    {
        auto state = ARAFixture::editWithStoredDocument ("stored document");
        auto edit = f.load (state);
        auto* track = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
        REQUIRE (track != nullptr);

        // A clip played through the ARA plug-in asks for its player while the
        // document is being restored.
        track->state.appendChild (juce::ValueTree (IDs::AUDIOCLIP, { { IDs::start, 0.0 }, { IDs::length, 1.0 },
                                                                      { IDs::elastiqueMode, (int) TimeStretcher::melodyne } }), nullptr);
        f.host.log.clear();

        auto& pimpl = edit->getARADocument().getPimpl();
        REQUIRE (pimpl.document != nullptr);
        CHECK_FALSE (pimpl.document->isRestoring());

        const juce::StringArray expected { "createController", "beginEditing", "createMusicalContext", "endEditing",
                                           "beginEditing", "createPlayer", "restore:stored document", "endEditing" };
        CHECK (f.host.log == expected);
    }

    SUBCASE ("no plug-in gives no document and stores nothing")
    {
        f.host.available = false;
        auto state = ARAFixture::editWithStoredDocument ("kept");
        auto edit = f.load (state);
        edit->getARADocument().getPimpl();
        CHECK (edit->getARADocument().getDocument() == nullptr);

        edit->flushState();
        CHECK (edit->state.getChildWithName (IDs::ARADOCUMENT)[IDs::data].toString() == state.getChildWithName (IDs::ARADOCUMENT)[IDs::data].toString());
    }
}

TEST_CASE ("An edit opening with a clip played through ARA makes its document while it loads")
{
    ARAFixture f;
    auto state = ARAFixture::editWithStoredDocument ("at load");
    juce::ValueTree track (IDs::TRACK);
    track.appendChild (juce::ValueTree (IDs::AUDIOCLIP, { { IDs::start, 0.0 }, { IDs::length, 1.0 },
                                                           { IDs::elastiqueMode, (int) TimeStretcher::melodyne } }), nullptr);
    state.appendChild (track, nullptr);

    auto edit = f.load (state);
    REQUIRE (edit->getARADocument().getDocument() != nullptr);
    CHECK (f.host.log.contains ("restore:at load"));
}

TEST_CASE ("Flushing the edit stores the ARA document, which the next load restores")
{
    ARAFixture f;
    juce::ValueTree saved;

    {
        auto edit = f.load (juce::ValueTree (IDs::EDIT));
        f.host.initialContent = "document written in two pieces";
        edit->getARADocument().getPimpl();
        edit->flushState();
        saved = edit->state.createCopy();
    }

    const auto data = saved.getChildWithName (IDs::ARADOCUMENT)[IDs::data].toString();
    REQUIRE (data.isNotEmpty());
    juce::MemoryBlock decoded;
    REQUIRE (decoded.fromBase64Encoding (data));
    CHECK (decoded.toString() == "document written in two pieces");

    f.host.log.clear();
    auto reloaded = f.load (saved);
    reloaded->getARADocument().getPimpl();
    CHECK (f.host.log.contains ("restore:document written in two pieces"));

    SUBCASE ("an empty store leaves the stored state alone")
    {
        f.host.initialContent = {};
        auto edit = f.load (saved);
        edit->getARADocument().getPimpl();
        dynamic_cast<FakeController&> (edit->getARADocument().getDocument()->getController()).document.reset();
        edit->flushState();
        CHECK (edit->state.getChildWithName (IDs::ARADOCUMENT)[IDs::data].toString() == data);
    }
}

TEST_CASE ("The ARA document goes before its controller, its musical context inside an edit cycle")
{
    ARAFixture f;

    {
        auto edit = f.load (juce::ValueTree (IDs::EDIT));
        edit->getARADocument().getPimpl();
        f.host.log.clear();
    }

    CHECK (f.host.log == juce::StringArray { "beginEditing", "destroyMusicalContext", "endEditing", "destroyController" });
}

TEST_CASE ("Asking for the ARA document from another thread makes it on the message thread")
{
    ARAFixture f;
    auto edit = f.load (juce::ValueTree (IDs::EDIT));
    auto& holder = edit->getARADocument();

    std::atomic<bool> done { false };
    std::thread worker ([&] { holder.getPimpl(); done = true; });

    CHECK (pumpUntil ([&] { return done.load(); }));
    worker.join();

    CHECK (holder.getDocument() != nullptr);
    CHECK (f.host.createdOnMessageThread);
}
