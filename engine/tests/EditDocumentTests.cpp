#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EditTreeWatcher.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/AudioUtilities.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <cmath>
#include <set>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Lets the message loop run for a while: long enough for a 1 ms timer, an
        async update or a posted call to be delivered. */
    void pumpFor (int ms)
    {
        bool done = false;
        juce::Timer::callAfterDelay (ms, [&done] { done = true; });
        pumpUntil ([&done] { return done; });
    }

    struct DocumentFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        int rebuilds = 0, releases = 0;

        std::unique_ptr<Edit> makeEdit (juce::ValueTree state = {}, Edit::EditRole role = Edit::editing)
        {
            std::unique_ptr<Edit> edit;

            if (state.isValid())
                edit = createEditFromState (*engine, state, {}, role);
            else
                edit = Edit::createEdit (Edit::Options (*engine, role));

            REQUIRE (edit != nullptr);
            watch (*edit);
            return edit;
        }

        void watch (Edit& edit)
        {
            edit.playbackGraphRebuilder = [this] (bool) { ++rebuilds; };
            edit.playbackGraphReleaser = [this] { ++releases; };
        }

        /** Runs the message loop until the pending restart (if any) and the edit's
            start-up timers have run, then forgets the rebuilds seen so far. */
        void settle()
        {
            pumpFor (30);
            rebuilds = 0;
            releases = 0;
        }
    };

    juce::ValueTree trackNode (const juce::Identifier& type, int id)
    {
        juce::ValueTree v (type);
        v.setProperty (IDs::id, id, nullptr);
        return v;
    }

    std::int64_t parseHex (const juce::String& s)   { return s.getHexValue64(); }

    /** The tree without the date of the last change, which is never undoable. */
    juce::ValueTree undoableContent (const juce::ValueTree& state)
    {
        auto copy = state.createCopy();
        copy.removeProperty (IDs::lastSignificantChange, nullptr);
        return copy;
    }
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Edit changes: dating, flag and project-item ID")
{
    auto edit = makeEdit();
    edit->resetChangedStatus();

    const auto before = juce::Time::currentTimeMillis();
    edit->markAsChanged();
    const auto after = juce::Time::currentTimeMillis();

    const auto text = edit->state[IDs::lastSignificantChange].toString();
    CHECK (edit->isModifiedSinceSave());
    CHECK (text == text.toLowerCase());
    CHECK (! text.startsWith ("0"));
    CHECK (! text.containsChar ('x'));
    CHECK (parseHex (text) >= before);
    CHECK (parseHex (text) <= after);

    // The text is the plain hexadecimal form of the number.
    CHECK (juce::String::toHexString ((juce::int64) 255) == "ff");
    CHECK (juce::String::toHexString ((juce::int64) 256) == "100");
    CHECK (juce::String::toHexString ((juce::int64) 1700000000000) == "18bcfe56800");

    // Dating a change is never undoable.
    CHECK (! edit->getUndoManager().canUndo());

    const auto id = ProjectItemID (12, 345);
    edit->setProjectItemID (id);
    CHECK (edit->getProjectItemID() == id);
    CHECK (edit->state[IDs::projectID].toString() == id.toString());
    CHECK (! edit->getUndoManager().canUndo());
}

TEST_CASE_FIXTURE (DocumentFixture, "Playback restart: a burst is one rebuild, noPlayback never rebuilds, blockers defer")
{
    SUBCASE ("editing role")
    {
        auto edit = makeEdit();
        settle();

        edit->restartPlayback();
        edit->restartPlayback();
        pumpUntil ([this] { return rebuilds > 0; });
        pumpFor (20);
        CHECK (rebuilds == 1);

        edit->restartPlayback();
        pumpUntil ([this] { return rebuilds > 1; });
        CHECK (rebuilds == 2);

        // While re-allocation is blocked, the restart is remembered instead.
        edit->playbackReallocationBlockers = 1;
        edit->restartPlayback();
        pumpUntil ([&] { return edit->playbackRestartDeferred; }, 1000);
        CHECK (edit->playbackRestartDeferred);
        CHECK (rebuilds == 2);
    }

    SUBCASE ("noPlayback role")
    {
        auto edit = makeEdit ({}, Edit::noPlayback);
        settle();

        edit->restartPlayback();
        pumpFor (30);
        CHECK (rebuilds == 0);

        {
            Edit::ScopedRenderStatus render (*edit, true);
        }

        CHECK (rebuilds == 0);
    }
}

TEST_CASE_FIXTURE (DocumentFixture, "Render scopes: nested scopes give the graph back once, when the outermost ends")
{
    auto edit = makeEdit();
    settle();

    {
        Edit::ScopedRenderStatus outer (*edit, true);
        CHECK (edit->isRendering());
        CHECK (releases == 1);

        {
            Edit::ScopedRenderStatus inner (*edit, true);
            CHECK (releases == 2);
        }

        CHECK (rebuilds == 0);
        CHECK (edit->isRendering());
    }

    CHECK (! edit->isRendering());
    CHECK (rebuilds == 1);

    {
        Edit::ScopedRenderStatus noReallocation (*edit, false);
    }

    CHECK (rebuilds == 1);
}

TEST_CASE_FIXTURE (DocumentFixture, "Undo: transactions close 350 ms after a burst, inhibitors keep them open")
{
    auto edit = makeEdit();
    auto& um = edit->getUndoManager();
    auto track = getAudioTracks (*edit).getFirst();
    REQUIRE (track != nullptr);

    // The edit starts out unchanged, although loading changed the tree.
    pumpUntil ([&] { return edit->getTreeWatcher() != nullptr && ! edit->isModifiedSinceSave(); });
    pumpFor (250);
    CHECK (! edit->isModifiedSinceSave());
    CHECK (! um.canUndo());

    const auto original = undoableContent (edit->state);
    const auto transactionClosed = [&um] { return um.getNumActionsInCurrentTransaction() == 0; };

    // A gesture: three property changes in quick succession are one undo step.
    track->setName ("one");
    track->state.setProperty (IDs::colour, "ff112233", &um);
    track->setName ("two");
    CHECK (pumpUntil ([&] { return edit->isModifiedSinceSave(); }));
    CHECK (pumpUntil (transactionClosed));

    {
        Edit::UndoTransactionInhibitor inhibitor (*edit);
        track->setName ("three");
        pumpFor (450);
        track->setName ("four");
        pumpFor (450);
        CHECK (! transactionClosed());
    }

    CHECK (pumpUntil (transactionClosed));
    const auto afterAll = undoableContent (edit->state);

    edit->undoOrRedo (true);
    CHECK (track->getName() == "two");
    edit->undoOrRedo (true);
    CHECK (undoableContent (edit->state).isEquivalentTo (original));
    CHECK (! um.canUndo());

    // Undo with nothing to undo changes nothing.
    edit->undoOrRedo (true);
    CHECK (undoableContent (edit->state).isEquivalentTo (original));

    edit->undoOrRedo (false);
    edit->undoOrRedo (false);
    CHECK (undoableContent (edit->state).isEquivalentTo (afterAll));
}

TEST_CASE_FIXTURE (DocumentFixture, "Undo: an inhibitor that outlives its edit does nothing")
{
    auto edit = makeEdit();
    auto inhibitor = std::make_unique<Edit::UndoTransactionInhibitor> (*edit);
    CHECK (edit->getUndoTransactionInhibitorCount() == 1);

    {
        Edit::UndoTransactionInhibitor copy (*inhibitor);
        CHECK (edit->getUndoTransactionInhibitorCount() == 2);
    }

    CHECK (edit->getUndoTransactionInhibitorCount() == 1);
    edit.reset();
    inhibitor.reset();
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Tree watcher: property changes that rebuild playback or invalidate the length")
{
    struct Row
    {
        const char* description;
        juce::Identifier type, parentType;
        juce::var typeProperty;
        juce::Identifier property;
        juce::var value;
        bool rebuild, length;
    };

    const Row rows[] =
    {
        { "note colour",                 IDs::NOTE,          IDs::SEQUENCE,      {},          IDs::c,            3,     false, false },
        { "note velocity",               IDs::NOTE,          IDs::SEQUENCE,      {},          IDs::v,            90,    true,  false },
        { "sysex time",                  IDs::SYSEX,         IDs::SEQUENCE,      {},          IDs::time,         1.0,   true,  false },
        { "marker clip start",           IDs::MARKERCLIP,    IDs::TRACK,         {},          IDs::start,        2.0,   false, true },
        { "audio clip start",            IDs::AUDIOCLIP,     IDs::TRACK,         {},          IDs::start,        2.0,   true,  true },
        { "audio clip fade",             IDs::AUDIOCLIP,     IDs::TRACK,         {},          IDs::fadeIn,       0.5,   true,  false },
        { "audio clip link",             IDs::AUDIOCLIP,     IDs::TRACK,         {},          IDs::linkID,       "7",   false, false },
        { "audio clip name",             IDs::AUDIOCLIP,     IDs::TRACK,         {},          IDs::name,         "x",   false, false },
        { "tempo",                       IDs::TEMPO,         IDs::TEMPOSEQUENCE, {},          IDs::bpm,          90.0,  true,  true },
        { "plug-in enabled",             IDs::PLUGIN,        IDs::TRACK,         "volume",    IDs::enabled,      false, false, false },
        { "plug-in output device",       IDs::PLUGIN,        IDs::TRACK,         "volume",    IDs::outputDevice, "out", true,  false },
        { "aux send enabled",            IDs::PLUGIN,        IDs::TRACK,         "auxsend",   IDs::enabled,      false, true,  false },
        { "aux send output device",      IDs::PLUGIN,        IDs::TRACK,         "auxsend",   IDs::outputDevice, "out", false, false },
        { "rack leftTo",                 IDs::PLUGIN,        IDs::TRACK,         "rack",      IDs::leftTo,       2,     true,  false },
        { "quantisation type",           IDs::QUANTISATION,  IDs::MIDICLIP,      {},          IDs::type,         "1/8", true,  false },
        { "pitch bend value",            IDs::PITCHBEND,     IDs::SEQUENCE,      {},          IDs::v,            12,    true,  false },
        { "pitch bend other",            IDs::PITCHBEND,     IDs::SEQUENCE,      {},          IDs::c,            1,     false, false },
        { "follow action type",          IDs::ACTION,        IDs::FOLLOWACTIONS, {},          IDs::type,         "next",true,  false },
        { "action elsewhere",            IDs::ACTION,        IDs::TRACK,         {},          IDs::type,         "next",false, false },
        { "master fade",                 IDs::MASTERVOLUME,  IDs::TRACK,         {},          IDs::fadeIn,       1.0,   true,  false },
        { "master other",                IDs::MASTERVOLUME,  IDs::TRACK,         {},          IDs::name,         "m",   false, false },
        { "groove current",              IDs::GROOVE,        IDs::TRACK,         {},          IDs::current,      "g",   true,  false },
        { "comp section, any property",  IDs::COMPSECTION,   IDs::TRACK,         {},          IDs::name,         "s",   true,  false },
    };

    auto edit = makeEdit();

    for (auto& row : rows)
    {
        CAPTURE (row.description);

        // Nodes hang below a holder node: the watcher hears the whole tree.
        juce::ValueTree parent (row.parentType == IDs::TRACK ? juce::Identifier ("HOLDER") : row.parentType);
        juce::ValueTree node (row.type);

        if (! row.typeProperty.isVoid())
            node.setProperty (IDs::type, row.typeProperty, nullptr);

        parent.appendChild (node, nullptr);
        edit->state.appendChild (parent, nullptr);
        settle();
        edit->getLength();
        REQUIRE (edit->isLengthCached());

        node.setProperty (row.property, row.value, nullptr);
        pumpFor (20);

        CHECK (rebuilds == (row.rebuild ? 1 : 0));
        CHECK (edit->isLengthCached() == ! row.length);

        edit->state.removeChild (parent, nullptr);
    }

    SUBCASE ("a disabled audio clip only invalidates the length")
    {
        juce::ValueTree holder ("HOLDER");
        juce::ValueTree clip (IDs::AUDIOCLIP);
        clip.setProperty (IDs::disabled, true, nullptr);
        holder.appendChild (clip, nullptr);
        edit->state.appendChild (holder, nullptr);
        settle();
        edit->getLength();

        clip.setProperty (IDs::start, 4.0, nullptr);
        pumpFor (20);
        CHECK (rebuilds == 0);
        CHECK (! edit->isLengthCached());
    }

    SUBCASE ("removing bypassed plug-ins makes their enabled flag rebuild")
    {
        struct LeanBehaviour : public HeadlessEngineBehaviour
        {
            bool removeBypassedPluginsFromGraph() override  { return true; }
        };

        ScopedTempFolder otherTemp;
        auto otherEngine = createHeadlessEngine (otherTemp.folder, std::make_unique<LeanBehaviour>());
        auto other = Edit::createEdit (Edit::Options (*otherEngine, Edit::editing));
        REQUIRE (other != nullptr);
        watch (*other);

        juce::ValueTree plugin (IDs::PLUGIN);
        plugin.setProperty (IDs::type, "volume", nullptr);
        other->state.appendChild (plugin, nullptr);
        settle();

        plugin.setProperty (IDs::enabled, false, nullptr);
        pumpUntil ([this] { return rebuilds > 0; }, 500);
        CHECK (rebuilds == 1);
        other.reset();
    }
}

TEST_CASE_FIXTURE (DocumentFixture, "Tree watcher: added items get IDs, removed ones do not; mute and solo refresh the mix")
{
    auto edit = makeEdit();
    settle();

    juce::ValueTree holder ("HOLDER");
    edit->state.appendChild (holder, nullptr);

    for (auto type : { IDs::PLUGIN, IDs::RACK, IDs::AUDIOCLIP, IDs::MIDICLIP })
    {
        CAPTURE (type.toString());
        juce::ValueTree item (type);
        holder.appendChild (item, nullptr);
        CHECK (EditItemID::fromID (item).isValid());

        juce::ValueTree withID (type);
        withID.setProperty (IDs::id, 123456, nullptr);
        holder.appendChild (withID, nullptr);
        CHECK (EditItemID::fromID (withID).getRawID() == 123456);

        juce::ValueTree removed (type);
        holder.appendChild (removed, nullptr);
        removed.removeProperty (IDs::id, nullptr);
        holder.removeChild (removed, nullptr);
        CHECK (! removed.hasProperty (IDs::id));
    }

    settle();
    auto* audio = getAudioTracks (*edit).getFirst();
    auto* second = edit->insertNewAudioTrack (TrackInsertPoint ({}, audio->itemID), nullptr);
    REQUIRE (second != nullptr);
    CHECK (EditItemID::fromID (second->state).isValid());
    pumpUntil ([this] { return rebuilds > 0; });
    CHECK (rebuilds == 1);

    // Mute and solo changes count as changes of the document (even when not undoable).
    for (auto property : { IDs::mute, IDs::solo, IDs::soloIsolate })
    {
        edit->resetChangedStatus();
        second->state.setProperty (property, true, nullptr);
        CHECK (edit->isModifiedSinceSave());
    }

    edit->resetChangedStatus();
    second->state.setProperty (IDs::name, "renamed", nullptr);
    CHECK (! edit->isModifiedSinceSave());
}

TEST_CASE_FIXTURE (DocumentFixture, "Track statuses: several track-list changes give one deferred refresh")
{
    auto edit = makeEdit();
    auto* watcher = edit->getTreeWatcher();
    REQUIRE (watcher != nullptr);
    pumpUntil ([&] { return ! watcher->hasPendingTrackStatusUpdate(); });

    // Each refresh tells the edit's selection managers once.
    SelectionManager sm (*engine);
    sm.edit = edit.get();
    const auto changesBefore = sm.getChangeCount();

    auto* first = getAudioTracks (*edit).getFirst();
    auto* a = edit->insertNewAudioTrack (TrackInsertPoint ({}, first->itemID), nullptr);
    auto* b = edit->insertNewAudioTrack (TrackInsertPoint ({}, a->itemID), nullptr);
    edit->moveTrack (b, TrackInsertPoint ({}, first->itemID));
    CHECK (watcher->hasPendingTrackStatusUpdate());

    CHECK (pumpUntil ([&] { return ! watcher->hasPendingTrackStatusUpdate(); }));
    pumpFor (20);
    CHECK (sm.getChangeCount() == changesBefore + 1);
}

TEST_CASE_FIXTURE (DocumentFixture, "Frozen tracks: an update asked for during a render runs after it")
{
    auto edit = makeEdit();
    auto* track = getAudioTracks (*edit).getFirst();
    settle();

    // Outside a render the update runs at the next message-loop turn.
    track->state.setProperty (IDs::frozen, true, nullptr);
    CHECK (pumpUntil ([this] { return releases == 1; }, 1000));
    pumpFor (20);
    settle();

    {
        Edit::ScopedRenderStatus render (*edit, false);
        CHECK (releases == 1);
        track->state.setProperty (IDs::frozen, false, nullptr);
        pumpFor (30);
        CHECK (releases == 1);
    }

    CHECK (pumpUntil ([this] { return releases == 2; }, 1000));
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Initialisation: settings, fixed tracks, repairs and a clean undo history")
{
    SUBCASE ("a new document gets the requested audio tracks and the fixed tracks, once")
    {
        Edit::Options options (*engine, Edit::editing);
        options.numAudioTracks = 3;
        auto edit = Edit::createEdit (options);
        REQUIRE (edit != nullptr);

        CHECK (getAudioTracks (*edit).size() == 3);
        CHECK (getTotalNumTracks (*edit) == 8);
        CHECK (edit->getArrangerTrack() != nullptr);
        CHECK (edit->getChordTrack() != nullptr);
        CHECK (edit->getMasterTrack() != nullptr);
        CHECK (! edit->getUndoManager().canUndo());
        CHECK (edit->timecodeFormat.get().isBarsBeats());
        CHECK (edit->playInStopEnabled.get());
        CHECK (edit->masterFadeInType.get() == 3);

        // Opened again, the document gains nothing.
        auto copy = edit->state.createCopy();
        auto reopened = makeEdit (copy);
        CHECK (getTotalNumTracks (*reopened) == 8);
        CHECK (getAudioTracks (*reopened).size() == 3);
    }

    SUBCASE ("stamps are written once; a marker track is renamed, an arranger track is not")
    {
        juce::ValueTree state (IDs::EDIT);
        state.setProperty (IDs::creationTime, 12345, nullptr);
        state.setProperty (IDs::appVersion, "old", nullptr);
        auto marker = trackNode (IDs::MARKERTRACK, 10);
        marker.setProperty (IDs::name, "Marks", nullptr);
        auto arranger = trackNode (IDs::ARRANGERTRACK, 11);
        arranger.setProperty (IDs::name, "Sections", nullptr);
        state.appendChild (marker, nullptr);
        state.appendChild (arranger, nullptr);

        auto edit = makeEdit (state);
        CHECK ((int) edit->state[IDs::creationTime] == 12345);
        CHECK (edit->state[IDs::appVersion].toString() == "old");
        CHECK (edit->getMarkerTrack()->getName() == "Marker");
        // The arranger track's shown name is fixed; an existing stored name is kept.
        CHECK (edit->getArrangerTrack()->getName() == "Arranger");
        CHECK (edit->getArrangerTrack()->state[IDs::name].toString() == "Sections");
    }

    SUBCASE ("timecode format texts")
    {
        const std::pair<const char*, TimecodeType> cases[] =
        {
            { "beats", TimecodeType::beats }, { "fps24", TimecodeType::fps24 }, { "fps25", TimecodeType::fps25 },
            { "fps30", TimecodeType::fps30 }, { "seconds", TimecodeType::seconds }, { "", TimecodeType::seconds },
            { "Beats", TimecodeType::seconds }
        };

        for (auto& [text, type] : cases)
        {
            CAPTURE (text);
            juce::ValueTree state (IDs::EDIT);
            state.setProperty (IDs::timecodeFormat, text, nullptr);
            auto edit = makeEdit (state);
            CHECK (edit->timecodeFormat.get().type == type);
        }
    }

    SUBCASE ("click level: the last used level (0.6 without one) is written into the document")
    {
        {
            auto edit = makeEdit (juce::ValueTree (IDs::EDIT));
            auto click = edit->state.getChildWithName (IDs::CLICKTRACK);
            CHECK ((float) click[IDs::level] == doctest::Approx (0.6f));
        }

        engine->getPropertyStorage().setProperty (EngineSetting::lastClickTrackLevel, 0.25);
        auto edit = makeEdit (juce::ValueTree (IDs::EDIT));
        CHECK (edit->clickTrackGain.get() == doctest::Approx (0.25f));

        juce::ValueTree state (IDs::EDIT);
        juce::ValueTree click (IDs::CLICKTRACK);
        click.setProperty (IDs::level, 0.9f, nullptr);
        state.appendChild (click, nullptr);
        auto kept = makeEdit (state);
        CHECK (kept->clickTrackGain.get() == doctest::Approx (0.9f));
    }

    SUBCASE ("clips that end where they start are removed from clip tracks")
    {
        juce::ValueTree state (IDs::EDIT);
        auto track = trackNode (IDs::TRACK, 30);

        const std::pair<const char*, double> clips[] = { { "kept", 2.0 }, { "empty", 0.0 }, { "negative", -1.0 }, { "short", 0.001 } };

        for (auto [name, length] : clips)
        {
            juce::ValueTree clip (IDs::AUDIOCLIP);
            clip.setProperty (IDs::name, name, nullptr);
            clip.setProperty (IDs::start, 1.0, nullptr);
            clip.setProperty (IDs::length, length, nullptr);
            track.appendChild (clip, nullptr);
        }

        juce::ValueTree marker (IDs::MARKERCLIP);
        marker.setProperty (IDs::name, "empty marker", nullptr);
        track.appendChild (marker, nullptr);
        state.appendChild (track, nullptr);

        auto edit = makeEdit (state);
        auto loaded = findTrackForID (*edit, EditItemID::fromRawID (30))->state;
        juce::StringArray names;

        for (const auto& child : loaded)
            if (child.hasProperty (IDs::name))
                names.add (child[IDs::name].toString());

        CHECK (names.joinIntoString (",") == "kept,short");
        CHECK (! edit->getUndoManager().canUndo());
    }

    SUBCASE ("input destinations naming no track are removed")
    {
        juce::ValueTree state (IDs::EDIT);
        state.appendChild (trackNode (IDs::TRACK, 50), nullptr);
        juce::ValueTree devices (IDs::INPUTDEVICES);
        juce::ValueTree device (IDs::INPUTDEVICE);

        for (int target : { 50, 99, 50 })
        {
            juce::ValueTree dest (IDs::INPUTDEVICEDESTINATION);
            dest.setProperty (IDs::targetID, target, nullptr);
            device.appendChild (dest, nullptr);
        }

        devices.appendChild (device, nullptr);
        state.appendChild (devices, nullptr);

        auto edit = makeEdit (state);
        auto loadedDevice = edit->state.getChildWithName (IDs::INPUTDEVICES).getChildWithName (IDs::INPUTDEVICE);
        REQUIRE (loadedDevice.getNumChildren() == 2);

        for (const auto& dest : loadedDevice)
            CHECK ((int) dest[IDs::targetID] == 50);

        CHECK (! edit->getUndoManager().canUndo());
    }
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Track tree: the track limit, moving into itself, and copying with fresh IDs")
{
    auto edit = makeEdit();
    auto* first = getAudioTracks (*edit).getFirst();

    SUBCASE ("no track beyond the limit")
    {
        const auto limit = engine->getEngineBehaviour().getEditLimits().maxNumTracks;

        while (getTotalNumTracks (*edit) < limit)
            REQUIRE (edit->insertNewAudioTrack (TrackInsertPoint ({}, first->itemID), nullptr) != nullptr);

        const auto children = edit->state.getNumChildren();
        CHECK (edit->insertNewAudioTrack (TrackInsertPoint ({}, first->itemID), nullptr) == nullptr);
        CHECK (edit->insertNewFolderTrack ({}, nullptr) == nullptr);
        CHECK (edit->state.getNumChildren() == children);
    }

    SUBCASE ("a folder copied with its contents")
    {
        auto* folder = edit->insertNewFolderTrack (TrackInsertPoint ({}, first->itemID), nullptr);
        REQUIRE (folder != nullptr);
        auto* inner = edit->insertNewFolderTrack (TrackInsertPoint (folder->itemID, {}), nullptr);
        REQUIRE (inner != nullptr);
        auto* nested = edit->insertNewAudioTrack (TrackInsertPoint (inner->itemID, {}), nullptr);
        REQUIRE (nested != nullptr);

        // A folder does not move into its own sub-folder, nor copy into itself.
        const auto before = edit->state.createCopy();
        edit->moveTrack (folder, TrackInsertPoint (inner->itemID, {}));
        CHECK (edit->state.isEquivalentTo (before));
        CHECK (edit->copyTrack (folder, TrackInsertPoint (inner->itemID, {})) == nullptr);
        CHECK (edit->copyTrack (folder, TrackInsertPoint (folder->itemID, {})) == nullptr);
        CHECK (edit->copyTrack (nullptr, {}) == nullptr);

        SelectionManager sm (*engine);
        sm.edit = edit.get();

        auto* copy = edit->copyTrack (folder, TrackInsertPoint ({}, folder->itemID));
        REQUIRE (copy != nullptr);
        CHECK (copy != folder);
        CHECK (copy->isFolderTrack());
        CHECK (edit->state.indexOf (copy->state) == edit->state.indexOf (folder->state) + 1);
        CHECK (copy->getAllSubTracks (true).size() == 2);
        CHECK (sm.isSelected (copy));

        std::set<std::uint64_t> ids;

        for (auto* t : getAllTracks (*edit))
            CHECK (ids.insert (t->itemID.getRawID()).second);

        // The copy undoes as one step.
        edit->getUndoManager().beginNewTransaction();
        auto* second = edit->copyTrack (nested, TrackInsertPoint (copy->itemID, {}));
        REQUIRE (second != nullptr);
        CHECK (second->getParentTrack() == copy);
        CHECK (copy->state.indexOf (second->state) == 1);
        edit->undoOrRedo (true);
        CHECK (copy->getAllSubTracks (false).size() == 1);
    }

    SUBCASE ("references inside the copy follow the fresh IDs; the source keeps its own")
    {
        juce::ValueTree plugin (IDs::PLUGIN);
        plugin.setProperty (IDs::type, "volume", nullptr);
        first->state.appendChild (plugin, nullptr);
        const auto pluginID = EditItemID::fromID (plugin);
        REQUIRE (pluginID.isValid());
        first->state.setProperty (IDs::currentAutoParamPluginID, pluginID.toVar(), nullptr);

        auto* copy = edit->copyTrack (first, TrackInsertPoint ({}, first->itemID));
        REQUIRE (copy != nullptr);
        const auto copiedPlugin = copy->state.getChildWithName (IDs::PLUGIN);
        const auto copiedID = EditItemID::fromID (copiedPlugin);

        CHECK (copiedID.isValid());
        CHECK (copiedID != pluginID);
        CHECK (copy->itemID != first->itemID);
        CHECK (EditItemID::fromProperty (copy->state, IDs::currentAutoParamPluginID) == copiedID);
        CHECK (EditItemID::fromProperty (first->state, IDs::currentAutoParamPluginID) == pluginID);
    }
}

TEST_CASE_FIXTURE (DocumentFixture, "Track deletion: selections are emptied and undo brings the track back")
{
    auto edit = makeEdit();
    auto* first = getAudioTracks (*edit).getFirst();
    auto* doomed = edit->insertNewAudioTrack (TrackInsertPoint ({}, first->itemID), nullptr);
    REQUIRE (doomed != nullptr);
    const auto id = doomed->itemID;

    SelectionManager one (*engine), two (*engine);
    one.edit = edit.get();
    two.edit = edit.get();
    one.select (doomed);
    two.select (doomed);
    two.select (first, true);

    edit->getUndoManager().beginNewTransaction();
    edit->deleteTrack (doomed);
    CHECK (one.getNumObjectsSelected() == 0);
    CHECK (two.getNumObjectsSelected() == 0);
    CHECK (findTrackForID (*edit, id) == nullptr);

    // A track of another edit is ignored.
    auto other = makeEdit();
    const auto otherCount = getTotalNumTracks (*other);
    other->deleteTrack (first);
    CHECK (getTotalNumTracks (*other) == otherCount);
    CHECK (findTrackForID (*edit, first->itemID) == first);

    edit->undoOrRedo (true);
    CHECK (findTrackForID (*edit, id) != nullptr);
}

TEST_CASE_FIXTURE (DocumentFixture, "Track deletion: ghost lists and input destinations no longer name the deleted tracks")
{
    // A (audio), G (audio, ghosts A and D), F (folder holding D), and inputs aimed at A, D and G.
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (trackNode (IDs::TRACK, 1), nullptr);
    auto ghosting = trackNode (IDs::TRACK, 2);
    ghosting.setProperty (IDs::ghostTracks, "1,4", nullptr);
    state.appendChild (ghosting, nullptr);
    auto folder = trackNode (IDs::FOLDERTRACK, 3);
    folder.appendChild (trackNode (IDs::TRACK, 4), nullptr);
    state.appendChild (folder, nullptr);

    juce::ValueTree devices (IDs::INPUTDEVICES);
    juce::ValueTree device (IDs::INPUTDEVICE);

    for (int target : { 1, 4, 2, 1 })
    {
        juce::ValueTree dest (IDs::INPUTDEVICEDESTINATION);
        dest.setProperty (IDs::targetID, target, nullptr);
        device.appendChild (dest, nullptr);
    }

    devices.appendChild (device, nullptr);
    state.appendChild (devices, nullptr);

    auto edit = makeEdit (state);
    auto loadedDevice = edit->state.getChildWithName (IDs::INPUTDEVICES).getChildWithName (IDs::INPUTDEVICE);
    auto ghostNode = findTrackForID (*edit, EditItemID::fromRawID (2))->state;

    const auto targets = [&loadedDevice]
    {
        juce::StringArray t;
        for (const auto& d : loadedDevice)
            t.add (d[IDs::targetID].toString());
        return t.joinIntoString (",");
    };

    REQUIRE (targets() == "1,4,2,1");
    const auto before = undoableContent (edit->state);

    edit->getUndoManager().beginNewTransaction();
    edit->deleteTrack (findTrackForID (*edit, EditItemID::fromRawID (1)));
    CHECK (targets() == "4,2");
    CHECK (ghostNode[IDs::ghostTracks].toString() == "4");

    // Deleting a folder detaches the audio tracks inside it; its own ID was never a target.
    edit->deleteTrack (findTrackForID (*edit, EditItemID::fromRawID (3)));
    CHECK (targets() == "2");
    CHECK (findTrackForID (*edit, EditItemID::fromRawID (4)) == nullptr);

    edit->undoOrRedo (true);
    CHECK (undoableContent (edit->state).isEquivalentTo (before));
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Legacy settings: old tempo blocks, master plug-in and master levels are converted once")
{
    const juce::Identifier timecodeType ("TIMECODETYPE");

    SUBCASE ("old tempo and time signature blocks")
    {
        struct Case { const char* description; const char* xml; double bpm; const char* sig; bool triplets; };

        const Case cases[] =
        {
            { "attributes on the block",  R"(<TIMECODETYPE bpm="90" timeSignature="3/4"/>)",                       90.0,  "3/4", false },
            { "inside a section element", R"(<TIMECODETYPE><section bpm="140" timeSignature="6/8" triplets="1"/></TIMECODETYPE>)", 140.0, "6/8", true },
            { "no attributes",            R"(<TIMECODETYPE/>)",                                                  120.0, "4/4", false },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.description);
            juce::ValueTree state (IDs::EDIT);
            state.appendChild (juce::ValueTree::fromXml (c.xml), nullptr);

            auto edit = makeEdit (state);
            auto& seq = edit->getTempoSequence();
            CHECK (seq.getTempo (0)->getBpm() == doctest::Approx (c.bpm));
            CHECK (seq.getTempo (0)->getStartBeat() == BeatPosition());
            CHECK (seq.getTimeSig (0)->getAsText() == c.sig);
            CHECK (seq.getTimeSig (0)->triplets.get() == c.triplets);
            CHECK (! edit->state.getChildWithName (timecodeType).isValid());
            CHECK (! edit->getUndoManager().canUndo());
        }

        // A document with a tempo sequence keeps its block untouched.
        juce::ValueTree state (IDs::EDIT);
        state.appendChild (juce::ValueTree (IDs::TEMPOSEQUENCE), nullptr);
        state.appendChild (juce::ValueTree::fromXml (R"(<TIMECODETYPE bpm="90"/>)"), nullptr);
        auto edit = makeEdit (state);
        CHECK (edit->state.getChildWithName (timecodeType).isValid());
        CHECK (edit->getTempoSequence().getTempo (0)->getBpm() == doctest::Approx (120.0));
    }

    SUBCASE ("master levels and the master plug-in node")
    {
        struct Case { const char* description; juce::var left, right; float volume, pan; };

        const Case cases[] =
        {
            { "both at 0 dB",         0.7408182f, 0.7408182f, 0.7408182f, 0.0f },
            { "silent left",          0.0f,       0.7408182f, gainToFaderPosition (0.5f), 1.0f },
            { "right missing (0 dB)", 0.7408182f, {},         0.7408182f, 0.0f },
            { "both silent: centred", 0.0f,       0.0f,       0.0f,       0.0f },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.description);
            juce::ValueTree state (IDs::EDIT);

            // The master plug-in of an old document sits under the edit, with its automation.
            juce::ValueTree plugin (IDs::PLUGIN);
            plugin.setProperty (IDs::type, "volume", nullptr);
            plugin.setProperty (IDs::id, 900, nullptr);
            juce::ValueTree automation (IDs::AUTOMATIONCURVE);
            automation.setProperty (IDs::paramID, "volume", nullptr);
            automation.appendChild (juce::ValueTree (IDs::POINT), nullptr);
            plugin.appendChild (automation, nullptr);
            state.appendChild (plugin, nullptr);

            juce::ValueTree master (IDs::MASTERVOLUME);
            master.setProperty (IDs::left, c.left, nullptr);

            if (! c.right.isVoid())
                master.setProperty (IDs::right, c.right, nullptr);

            state.appendChild (master, nullptr);

            auto edit = makeEdit (state);
            CHECK (! edit->state.getChildWithName (IDs::PLUGIN).isValid());

            auto moved = edit->state.getChildWithName (IDs::MASTERVOLUME).getChildWithName (IDs::PLUGIN);
            REQUIRE (moved.isValid());
            CHECK ((int) moved[IDs::id] == 900);
            CHECK ((float) moved[IDs::volume] == doctest::Approx (c.volume).epsilon (1e-4));
            CHECK ((float) moved[IDs::pan] == doctest::Approx (c.pan).epsilon (1e-4));
            CHECK (moved.getChildWithName (IDs::AUTOMATIONCURVE).getNumChildren() == 1);
            CHECK (! edit->getUndoManager().canUndo());

            // Loading the converted document again changes nothing more.
            const auto converted = undoableContent (edit->state);
            auto again = makeEdit (converted.createCopy());
            auto reconverted = undoableContent (again->state);
            CHECK (reconverted.getChildWithName (IDs::MASTERVOLUME).isEquivalentTo (converted.getChildWithName (IDs::MASTERVOLUME)));
            CHECK (reconverted.getNumChildren() == converted.getNumChildren());
        }
    }

    SUBCASE ("a new document gets a master volume plug-in at the requested level")
    {
        Edit::Options options (*engine, Edit::editing);
        options.masterVolumeDb = -3.0f;
        auto edit = Edit::createEdit (options);
        REQUIRE (edit != nullptr);

        auto plugin = edit->state.getChildWithName (IDs::MASTERVOLUME).getChildWithName (IDs::PLUGIN);
        REQUIRE (plugin.isValid());
        CHECK (plugin[IDs::type].toString() == "volume");
        CHECK ((float) plugin[IDs::volume] == doctest::Approx (std::exp (-0.45f)));
        CHECK (EditItemID::fromID (plugin).isValid());
    }
}

//==============================================================================
TEST_CASE_FIXTURE (DocumentFixture, "Edit settings: click level and output, count-in, temp folder and metadata")
{
    auto edit = makeEdit();
    auto& storage = engine->getPropertyStorage();

    SUBCASE ("click level is held to 0.2..1 while the last level is remembered as given")
    {
        const std::pair<float, float> cases[] = { { 1.5f, 1.0f }, { 0.1f, 0.2f }, { 0.5f, 0.5f } };

        for (auto [given, stored] : cases)
        {
            CAPTURE (given);
            edit->setClickTrackVolume (given);
            CHECK ((float) edit->state.getChildWithName (IDs::CLICKTRACK)[IDs::level] == doctest::Approx (stored));
            CHECK ((double) storage.getProperty (EngineSetting::lastClickTrackLevel) == doctest::Approx (given));
        }

        settle();
        edit->setClickTrackOutput ("(default MIDI output)");
        CHECK (edit->clickTrackDevice.get() == "(default MIDI output)");
        CHECK (pumpUntil ([this] { return rebuilds == 1; }, 1000));
    }

    SUBCASE ("count-in beats follow the mode and the first time signature")
    {
        REQUIRE (edit->getTempoSequence().getTimeSig (0)->setFromText ("7/8"));
        const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 7 }, { 2, 14 }, { 3, 2 }, { 4, 1 }, { 9, 0 } };

        for (auto [mode, beats] : cases)
        {
            CAPTURE (mode);
            storage.setProperty (EngineSetting::countInMode, mode);
            CHECK (edit->getNumCountInBeats() == beats);
        }
    }

    SUBCASE ("the temp folder is named after the project-item ID and fixed once known")
    {
        // Loading already looks into the folder, which fixes its name.
        Edit::Options options (*engine, Edit::editing);
        options.editProjectItemID = ProjectItemID (0x1a2b, 0xff);
        auto named = Edit::createEdit (std::move (options));
        REQUIRE (named != nullptr);

        const auto engineTemp = engine->getTemporaryFileManager().getTempDirectory();
        const auto folder = named->getTempDirectory (false);
        CHECK (folder == engineTemp.getChildFile ("edit_1a2b_ff"));
        CHECK (! folder.exists());

        CHECK (named->getTempDirectory (true).isDirectory());

        named->setProjectItemID (ProjectItemID (1, 2));
        CHECK (named->getTempDirectory (false) == folder);
    }

    SUBCASE ("metadata: the current year and no track number until written")
    {
        auto m = edit->getEditMetadata();
        CHECK (m.date == juce::String (juce::Time::getCurrentTime().getYear()));
        CHECK (m.trackNumber.isEmpty());
        CHECK (m.title.isEmpty());

        m.title = "Song";
        m.artist = "Band";
        m.trackNumber = "4";
        m.date = "1999";
        edit->setEditMetadata (m);

        const auto back = edit->getEditMetadata();
        CHECK (back.title == "Song");
        CHECK (back.artist == "Band");
        CHECK (back.trackNumber == "4");
        CHECK (back.date == "1999");
        CHECK (edit->state.getChildWithName (IDs::ID3VORBISMETADATA).isValid());

        // A metadata element without a track number reads as track 1.
        edit->state.getChildWithName (IDs::ID3VORBISMETADATA).removeProperty (IDs::trackNumber, nullptr);
        CHECK (edit->getEditMetadata().trackNumber == "1");
    }
}

//==============================================================================
namespace
{
    struct FixedItem : public TrackItem
    {
        FixedItem (Edit& e, double start, double end)
            : TrackItem (e, EditItemID::fromRawID (5000), Type::midi),
              position { TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)) } {}
        ~FixedItem() override  { notifyListenersOfDeletion(); }
        juce::String getSelectableDescription() override  { return "item"; }
        ClipPosition getPosition() const override         { return position; }
        ClipPosition position;
    };
}

TEST_CASE_FIXTURE (DocumentFixture, "Edit queries: track bit sets, selections and tree copies")
{
    auto edit = makeEdit();
    auto* first = getAudioTracks (*edit).getFirst();
    auto* folder = edit->insertNewFolderTrack (TrackInsertPoint ({}, first->itemID), nullptr);
    auto* inside = edit->insertNewAudioTrack (TrackInsertPoint (folder->itemID, {}), nullptr);
    REQUIRE (inside != nullptr);
    const auto all = getAllTracks (*edit);

    SUBCASE ("bit sets and track arrays")
    {
        CHECK (toBitSet ({}).isZero());

        const juce::Array<Track*> chosen { inside, first };
        const auto bits = toBitSet (chosen);
        CHECK (bits.countNumberOfSetBits() == 2);
        CHECK (bits[all.indexOf (inside)]);

        const auto back = toTrackArray (*edit, bits);
        REQUIRE (back.size() == 2);
        CHECK (back[0] == first);   // walk order, not list order
        CHECK (back[1] == inside);

        juce::BigInteger beyond;
        beyond.setBit (all.size() + 5);
        const auto empty = toTrackArray (*edit, beyond);
        REQUIRE (empty.size() == 1);
        CHECK (empty[0] == nullptr);
    }

    SUBCASE ("selections")
    {
        FixedItem early (*edit, 1.0, 2.0), late (*edit, 4.0, 6.5);

        const SelectableList tracksAndItems { inside, &late, folder, first, &early };
        const auto tracks = getTracksForSelection (tracksAndItems);
        REQUIRE (tracks.size() == 3);
        CHECK (tracks[0] == first);
        CHECK (tracks[1] == folder);
        CHECK (tracks[2] == inside);

        CHECK (findFirstClipTrackInSelection (tracksAndItems) == first);
        CHECK (findFirstClipTrackInSelection ({ folder, &early }) == nullptr);

        const auto range = getTimeRangeForSelectedItems (tracksAndItems);
        CHECK (range.getStart().inSeconds() == doctest::Approx (1.0));
        CHECK (range.getEnd().inSeconds() == doctest::Approx (6.5));

        const auto none = getTimeRangeForSelectedItems ({ first });
        CHECK (none.isEmpty());
        CHECK (none.getStart() == TimePosition());
    }

    SUBCASE ("copying a tree into a node that has a parent keeps the node and can be undone")
    {
        auto& um = edit->getUndoManager();
        juce::ValueTree holder ("HOLDER");
        auto dest = juce::ValueTree ("DEST");
        dest.setProperty ("keep", 1, nullptr);
        dest.setProperty ("gone", 2, nullptr);
        dest.appendChild (juce::ValueTree ("OLDCHILD"), nullptr);
        holder.appendChild (dest, nullptr);
        edit->state.appendChild (holder, nullptr);
        um.clearUndoHistory();
        const auto before = dest.createCopy();

        juce::ValueTree src ("SRC");
        src.setProperty ("keep", 3, nullptr);
        juce::ValueTree child ("NEWCHILD");
        src.appendChild (child, nullptr);

        auto target = dest;
        copyValueTree (target, src, &um);
        CHECK (target == dest);                      // same shared node
        CHECK (target.getParent() == holder);
        CHECK ((int) dest["keep"] == 3);
        CHECK (! dest.hasProperty ("gone"));
        REQUIRE (dest.getNumChildren() == 1);
        CHECK (dest.getChild (0).hasType ("NEWCHILD"));
        CHECK (dest.getChild (0) != child);           // a copy, not the source's node

        um.undo();
        CHECK (dest.isEquivalentTo (before));

        juce::ValueTree loose ("LOOSE");
        copyValueTree (loose, src, &um);
        CHECK (loose.isEquivalentTo (src));
        CHECK (loose != src);
    }
}

TEST_CASE_FIXTURE (DocumentFixture, "Initialisation: an edit built on a loader thread is complete when it is handed over")
{
    juce::ValueTree state (IDs::EDIT);
    state.appendChild (trackNode (IDs::TRACK, 20), nullptr);

    std::unique_ptr<Edit> edit;
    std::atomic<bool> done { false };
    std::atomic<bool> loadingSeenOnLoader { false };

    juce::Thread::launch ([&]
    {
        LoadContext context;
        Edit::Options options (*engine, state, createNewProjectItemID(), Edit::editing);
        options.loadContext = &context;
        edit = Edit::createEdit (options);
        loadingSeenOnLoader = edit != nullptr && ! edit->isLoading();
        done = true;
    });

    REQUIRE (pumpUntil ([&] { return done.load(); }, 10000));
    REQUIRE (edit != nullptr);
    CHECK (loadingSeenOnLoader);
    CHECK (getAudioTracks (*edit).size() == 1);
    CHECK (! edit->getUndoManager().canUndo());
    watch (*edit);
}

TEST_CASE_FIXTURE (DocumentFixture, "Edit settings: timecode format, MIDI timecode settings and aux bus names")
{
    auto edit = makeEdit();

    SUBCASE ("timecode format texts, and managers refreshed even without a change")
    {
        const std::pair<int, const char*> cases[] = { { 2, "fps24" }, { 1, "beats" }, { 4, "fps30" }, { 0, "seconds" }, { 7, "seconds" } };

        for (auto [value, text] : cases)
        {
            CAPTURE (value);
            edit->setTimecodeFormat (TimecodeDisplayFormat ((TimecodeType) value));
            CHECK (edit->state[IDs::timecodeFormat].toString() == text);
        }

        SelectionManager sm (*engine);
        sm.edit = edit.get();
        const auto before = sm.getChangeCount();
        edit->setTimecodeFormat (TimecodeDisplayFormat (TimecodeType::fps25));
        edit->setTimecodeFormat (TimecodeDisplayFormat (TimecodeType::fps25));
        CHECK (sm.getChangeCount() == before + 2);
        CHECK (! edit->getUndoManager().canUndo());
    }

    SUBCASE ("MIDI timecode offset: only a change restarts playback")
    {
        settle();
        edit->setTimecodeOffset (TimeDuration());
        pumpFor (20);
        CHECK (rebuilds == 0);

        edit->setTimecodeOffset (TimeDuration::fromSeconds (1.5));
        CHECK (pumpUntil ([this] { return rebuilds == 1; }, 1000));
        CHECK (edit->midiTimecodeOffset.get().inSeconds() == doctest::Approx (1.5));

        edit->setMidiTimecodeIgnoringHours (true);
        CHECK (pumpUntil ([this] { return rebuilds == 2; }, 1000));
        CHECK ((bool) edit->state.getChildWithName (IDs::TRANSPORT)[IDs::midiTimecodeIgnoringHours]);
    }

    SUBCASE ("aux bus names are cut to 20 characters and removed when emptied")
    {
        CHECK (edit->getAuxBusName (3).isEmpty());
        CHECK (! edit->state.getChildWithName (auxBusNamesID).isValid());

        const juce::String longName ("abcdefghijklmnopqrstuvwxy");
        edit->setAuxBusName (3, longName);
        CHECK (edit->getAuxBusName (3) == "abcdefghijklmnopqrst");

        auto names = edit->state.getChildWithName (auxBusNamesID);
        REQUIRE (names.isValid());
        CHECK (names.getNumChildren() == 1);

        // The same name again changes nothing.
        const auto before = names.createCopy();
        edit->setAuxBusName (3, longName);
        CHECK (names.isEquivalentTo (before));

        edit->setAuxBusName (5, juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"));
        CHECK (edit->getAuxBusName (5) == juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"));
        CHECK (edit->getAuxBusName (4).isEmpty());

        edit->setAuxBusName (3, {});
        CHECK (edit->getAuxBusName (3).isEmpty());
        CHECK (names.getNumChildren() == 1);
        CHECK (edit->state.getChildWithName (auxBusNamesID).isValid());

        // A reopened document finds its names again.
        auto reopened = makeEdit (undoableContent (edit->state));
        CHECK (reopened->getAuxBusName (5) == juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"));
    }
}
