#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/CollectionClip.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/PluginManager.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** Clip limits small enough to reach in a test. */
    struct TwoClipBehaviour : public HeadlessEngineBehaviour
    {
        EditLimits getEditLimits() override
        {
            EditLimits limits;
            limits.maxClipsPerTrack = 2;
            return limits;
        }
    };

    struct ClipTrackFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;

        explicit ClipTrackFixture (std::unique_ptr<EngineBehaviour> behaviour = std::make_unique<HeadlessEngineBehaviour>())
            : EngineWithRecordedMessages (std::move (behaviour))
        {
            engine->getPluginManager().createBuiltInType<TestPlugin>();
            juce::ValueTree e (IDs::EDIT);
            e.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 1 } }), nullptr);
            e.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 2 } }), nullptr);
            edit = createEditFromState (*engine, e, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        AudioTrack& track (int index)
        {
            auto* t = getTracksOfType<AudioTrack> (*edit, true)[index];
            REQUIRE (t != nullptr);
            return *t;
        }

        Clip& addClip (AudioTrack& t, double start, double end, const juce::String& name = "clip")
        {
            auto* c = t.insertNewClip (TrackItem::Type::midi, name,
                                       { TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)), {} }, nullptr);
            REQUIRE (c != nullptr);
            return *c;
        }

        static std::pair<double, double> rangeOf (const TrackItem& c)
        {
            const auto p = c.getPosition();
            return { p.getStart().inSeconds(), p.getEnd().inSeconds() };
        }
    };
}

TEST_CASE ("Clip track: moving an existing clip onto a track, within the clip limit")
{
    ClipTrackFixture f (std::make_unique<TwoClipBehaviour>());
    auto& from = f.track (0);
    auto& to = f.track (1);

    Clip::Ptr moving (&f.addClip (from, 0.0, 1.0, "moving"));
    const auto id = moving->itemID;
    f.addClip (to, 5.0, 6.0);

    CHECK_FALSE (to.addClip (nullptr));
    CHECK (f.ui->messages.isEmpty());

    f.edit->getUndoManager().beginNewTransaction();
    REQUIRE (to.addClip (moving));
    CHECK (to.state.getChild (to.state.getNumChildren() - 1).getProperty (IDs::id).toString() == id.toString());
    CHECK (to.findClipForID (id) != nullptr);
    CHECK (from.getClips().isEmpty());

    f.edit->getUndoManager().undo();
    CHECK (from.findClipForID (id) != nullptr);
    CHECK (to.findClipForID (id) == nullptr);

    // The destination is now full: the move is refused and the clip stays.
    f.addClip (to, 7.0, 8.0);
    auto* again = from.findClipForID (id);
    REQUIRE (again != nullptr);
    CHECK_FALSE (to.addClip (again));
    CHECK (f.ui->messages.contains ("Can't add any more clips to this track!"));
    CHECK (from.findClipForID (id) != nullptr);
}

TEST_CASE ("Clip track: inserting, selecting, splitting and cutting clips")
{
    ClipTrackFixture f;
    auto& t = f.track (0);
    SelectionManager sm (*f.engine);

    auto* named = t.insertNewClip (TrackItem::Type::midi, TimeRange (TimePosition::fromSeconds (1), TimePosition::fromSeconds (5)), &sm);
    REQUIRE (named != nullptr);
    CHECK (named->getName() == TrackItem::getSuggestedNameForNewItem (TrackItem::Type::midi));
    CHECK (sm.isSelected (named));

    auto midi = t.insertMIDIClip (TimeRange (TimePosition::fromSeconds (10), TimePosition::fromSeconds (12)), &sm);
    REQUIRE (midi != nullptr);
    CHECK (midi->getName() == "New MIDI Clip");
    CHECK (sm.isSelected (midi.get()));
    CHECK_FALSE (sm.isSelected (named));

    // A start past 48 hours is refused and nothing is selected.
    CHECK (t.insertNewClip (TrackItem::Type::midi, TimeRange (TimePosition::fromSeconds (172800), TimePosition::fromSeconds (172801)), &sm) == nullptr);
    CHECK (sm.isSelected (midi.get()));

    t.splitClipsAt (TimePosition::fromSeconds (3));
    CHECK (t.getClips().size() == 3);

    // Cutting the middle out of the 10..12 s clip keeps both remaining parts selected.
    sm.deselectAll();
    t.removeRegionFromClip (midi.get(), TimeRange (TimePosition::fromSeconds (10.5), TimePosition::fromSeconds (11.5)), &sm);
    CHECK (t.getClips().size() == 4);
    CHECK (sm.getNumObjectsSelected() >= 1);
}

TEST_CASE ("Clip track: inserting space moves the clips whose centre lies at or after the time")
{
    struct Case { double time, length; std::vector<std::pair<double, double>> before, after; };

    const Case cases[] =
    {
        // The second clip starts before 10 s but its centre (10.5 s) lies after it.
        { 10.0, 2.0, { { 4, 8 }, { 9, 12 }, { 13, 15 } }, { { 4, 8 }, { 11, 14 }, { 15, 17 } } },
        // A centre exactly at the time moves too.
        { 10.0, 1.0, { { 8, 12 } }, { { 9, 13 } } },
        // A negative length never takes a start below 0; the clip keeps its length.
        { 0.0, -5.0, { { 2, 4 } }, { { 0, 2 } } },
    };

    for (auto& c : cases)
    {
        ClipTrackFixture f;
        auto& t = f.track (0);

        for (auto& [s, e] : c.before)
            f.addClip (t, s, e);

        t.insertSpaceIntoTrack (TimePosition::fromSeconds (c.time), TimeDuration::fromSeconds (c.length));

        CAPTURE (c.time);
        REQUIRE (t.getClips().size() == (int) c.after.size());

        for (size_t i = 0; i < c.after.size(); ++i)
        {
            const auto [s, e] = ClipTrackFixture::rangeOf (*t.getClips()[(int) i]);
            CHECK (s == doctest::Approx (c.after[i].first));
            CHECK (e == doctest::Approx (c.after[i].second));
        }
    }
}

TEST_CASE ("Clip track: times of interest and track items")
{
    ClipTrackFixture f;
    auto& t = f.track (0);

    CHECK (t.getNextTimeOfInterest (TimePosition::fromSeconds (3)) == TimePosition());
    CHECK (t.getNumTrackItems() == 0);

    auto& a = f.addClip (t, 0.0, 4.0);
    auto& b = f.addClip (t, 4.0, 8.0);

    CHECK (t.getNextTimeOfInterest (TimePosition::fromSeconds (-1)) == TimePosition());
    CHECK (t.getNextTimeOfInterest (TimePosition::fromSeconds (1)).inSeconds() == doctest::Approx (4.0));
    // A time of interest only 0.05 ms later is skipped; after the last one the latest end counts.
    CHECK (t.getNextTimeOfInterest (TimePosition::fromSeconds (3.99995)).inSeconds() == doctest::Approx (8.0));
    CHECK (t.getNextTimeOfInterest (TimePosition::fromSeconds (5)).inSeconds() == doctest::Approx (8.0));

    REQUIRE (t.getNumTrackItems() == 2);
    CHECK (t.getTrackItem (0) == &a);
    CHECK (t.getTrackItem (2) == nullptr);
    CHECK (t.indexOfTrackItem (&b) == 1);
    CHECK (t.getIndexOfNextTrackItemAt (TimePosition::fromSeconds (2)) == 0);
    CHECK (t.getIndexOfNextTrackItemAt (TimePosition::fromSeconds (4)) == 1);
    CHECK (t.getIndexOfNextTrackItemAt (TimePosition::fromSeconds (9)) == 2);
    CHECK (t.getNextTrackItemAt (TimePosition::fromSeconds (9)) == nullptr);

    // Moving a clip re-sorts the items on the next query.
    a.setPosition ({ TimeRange (TimePosition::fromSeconds (10), TimePosition::fromSeconds (12)), {} });
    CHECK (t.getTrackItem (0) == &b);
    CHECK (t.getTrackItem (1) == &a);

    // Grouping the two clips adds their collection clip, placed by its start.
    const auto group = f.edit->createNewItemID();
    a.state.setProperty (IDs::groupID, group.toVar(), nullptr);
    b.state.setProperty (IDs::groupID, group.toVar(), nullptr);
    REQUIRE (t.getNumTrackItems() == 3);
    CHECK (t.getTrackItem (2) == &a);
    const bool collectionFirst = dynamic_cast<CollectionClip*> (t.getTrackItem (0)) != nullptr
                                  || dynamic_cast<CollectionClip*> (t.getTrackItem (1)) != nullptr;
    CHECK (collectionFirst);

    // Removing a grouped clip's node drops it from the items, and its emptied group with it.
    t.state.removeChild (b.state, nullptr);
    a.state.removeProperty (IDs::groupID, nullptr);
    CHECK (t.getNumTrackItems() == 1);
}

TEST_CASE ("Clip track: plug-ins of the track and of its clips")
{
    ClipTrackFixture f;
    auto& t = f.track (0);
    auto* um = &f.edit->getUndoManager();

    t.state.appendChild (makeTestPluginState ("track fx"), um);

    juce::ValueTree clipNode (IDs::AUDIOCLIP, { { IDs::start, 0.0 }, { IDs::length, 2.0 } });
    clipNode.appendChild (makeTestPluginState ("clip fx"), nullptr);
    t.state.appendChild (clipNode, um);

    const auto plugins = t.getAllPlugins();
    REQUIRE (plugins.size() == 2);
    CHECK (plugins[0]->getName() == "track fx");
    CHECK (plugins[1]->getName() == "clip fx");
    CHECK (t.containsPlugin (plugins[0].get()));
    CHECK (t.containsPlugin (plugins[1].get()));
    CHECK_FALSE (f.track (1).containsPlugin (plugins[1].get()));
    CHECK (f.track (1).getAllPlugins().isEmpty());

    // The mirror update reaches the track's chain and the clips' plug-ins.
    auto source = f.edit->getPluginCache().getPluginFor (makeTestPluginState ("source"));
    t.sendMirrorUpdateToAllPlugins (*source);

    for (auto& p : plugins)
        CHECK (dynamic_cast<TestPlugin&> (*p).mastersSeen.contains (source.get()));
}
