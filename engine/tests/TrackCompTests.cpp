#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackCompManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <limits>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    using TrackComp = TrackCompManager::TrackComp;

    struct CompFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        explicit CompFixture (int numTracks = 4)
        {
            juce::ValueTree state (IDs::EDIT);

            for (int i = 0; i < numTracks; ++i)
                state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, i + 1 } }), nullptr);

            edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        TrackCompManager& manager()     { return edit->getTrackCompManager(); }

        AudioTrack& track (int id)
        {
            auto* t = dynamic_cast<AudioTrack*> (findTrackForID (*edit, EditItemID::fromRawID ((std::uint64_t) id)));
            REQUIRE (t != nullptr);
            return *t;
        }

        /** A new comp holding sections (track ID, end) in order. */
        TrackComp& makeComp (std::initializer_list<std::pair<int, double>> sections)
        {
            const int index = manager().addComp ({});
            auto* comp = manager().getTrackComp (index);
            REQUIRE (comp != nullptr);

            for (auto& [id, end] : sections)
                comp->addSection (EditItemID::fromRawID ((std::uint64_t) id), nullptr, end);

            return *comp;
        }

        static std::vector<double> ends (const TrackComp& comp)
        {
            std::vector<double> result;

            for (auto* s : comp.getObjects())
                result.push_back (s->end);

            return result;
        }

        static std::vector<std::pair<double, double>> seconds (const juce::Array<TimeRange>& ranges)
        {
            std::vector<std::pair<double, double>> result;

            for (auto& r : ranges)
                result.emplace_back (r.getStart().inSeconds(), r.getEnd().inSeconds());

            return result;
        }
    };

    void checkRanges (const std::vector<std::pair<double, double>>& actual, const std::vector<std::pair<double, double>>& expected)
    {
        REQUIRE (actual.size() == expected.size());

        for (size_t i = 0; i < actual.size(); ++i)
        {
            CAPTURE (i);
            CHECK (actual[i].first == doctest::Approx (expected[i].first));
            CHECK (actual[i].second == doctest::Approx (expected[i].second));
        }
    }
}

//==============================================================================
TEST_CASE ("Track comps: names, adding and removing groups")
{
    CompFixture f;
    auto& m = f.manager();

    CHECK (f.edit->state.getChildWithName (IDs::TRACKCOMPS).isValid());
    CHECK (m.getNumGroups() == 0);

    CHECK (m.addComp ("Verse") == 0);
    CHECK (m.addComp ({}) == 1);
    CHECK (m.addComp ("Chorus") == 2);
    CHECK (m.getCompNames() == juce::StringArray { "Verse", "Comp Group 1", "Chorus" });

    struct Case { int index; const char* name; };
    const Case cases[] = { { -1, "<None>" }, { 0, "Verse" }, { 1, "Comp Group 1" }, { 7, "Comp Group 7" }, { -3, "Comp Group -3" } };

    for (auto& c : cases)
    {
        CAPTURE (c.index);
        CHECK (m.getCompName (c.index) == c.name);
    }

    f.edit->getUndoManager().beginNewTransaction();
    m.setCompName (5, "nowhere");
    m.setCompName (1, "Bridge");
    CHECK (m.getCompName (1) == "Bridge");

    f.edit->getUndoManager().undo();
    CHECK (m.getCompName (1) == "Comp Group 1");

    SUBCASE ("removing a group renumbers the tracks of later groups in the same step")
    {
        // Tracks 1-3 in group 0, track 4 in group 2.
        for (int id : { 1, 2, 3 })
            f.track (id).compGroup = 0;

        f.track (4).compGroup = 2;

        CHECK (m.getTracksInCompGroup (0) == juce::Array<AudioTrack*> { &f.track (1), &f.track (2), &f.track (3) });

        f.edit->getUndoManager().beginNewTransaction();
        m.removeCompGroup (0);

        CHECK (m.getTracksInCompGroup (0).isEmpty());
        CHECK (f.track (1).compGroup.get() == -1);
        CHECK (f.track (4).compGroup.get() == 1);
        CHECK (m.getCompName (1) == "Chorus");
        CHECK (m.getNumGroups() == 2);

        f.edit->getUndoManager().undo();
        CHECK (m.getNumGroups() == 3);
        CHECK (f.track (1).compGroup.get() == 0);
        CHECK (f.track (4).compGroup.get() == 2);
        CHECK (m.getCompName (2) == "Chorus");
    }

    SUBCASE ("removing the last group leaves the others alone")
    {
        f.track (1).compGroup = 1;
        f.track (2).compGroup = 2;
        m.removeCompGroup (2);
        CHECK (f.track (1).compGroup.get() == 1);
        CHECK (f.track (2).compGroup.get() == -1);
        CHECK (m.getNumGroups() == 2);
    }
}

TEST_CASE ("Track comps: audible, mute and comp ranges")
{
    CompFixture f;
    constexpr double largest = std::numeric_limits<double>::max();
    const auto crossfade = TimeDuration::fromSeconds (0.02);

    SUBCASE ("crossfades overlap at section boundaries")
    {
        auto& comp = f.makeComp ({ { 1, 4.0 }, { 2, 8.0 } });
        checkRanges (CompFixture::seconds (comp.getAudibleRanges (f.track (1), crossfade)), { { -0.01, 4.01 } });
        checkRanges (CompFixture::seconds (comp.getAudibleRanges (f.track (2), crossfade)), { { 3.99, 8.01 } });
        CHECK (comp.getAudibleRanges (f.track (3), crossfade).isEmpty());
    }

    SUBCASE ("touching sections of one track meet at their boundary")
    {
        auto& comp = f.makeComp ({ { 1, 4.0 }, { 1, 8.0 } });
        checkRanges (CompFixture::seconds (comp.getAudibleRanges (f.track (1), crossfade)), { { -0.01, 4.0 }, { 4.0, 8.01 } });
    }

    SUBCASE ("beats follow the tempo")
    {
        auto& comp = f.makeComp ({ { 1, 8.0 } });
        comp.timeFormat = TrackComp::TimeFormat::beats;
        checkRanges (CompFixture::seconds (comp.getAudibleRanges (f.track (1), TimeDuration())), { { 0.0, 4.0 } });

        comp.convertSectionEnds (TrackComp::TimeFormat::beats, TrackComp::TimeFormat::beats);
        CHECK (CompFixture::ends (comp) == std::vector<double> { 8.0 });
        comp.convertSectionEnds (TrackComp::TimeFormat::beats, TrackComp::TimeFormat::seconds);
        CHECK (CompFixture::ends (comp) == std::vector<double> { 4.0 });
    }

    SUBCASE ("mute ranges")
    {
        checkRanges (CompFixture::seconds (TrackComp::getMuteRanges ({})), { { 0.0, largest } });

        const juce::Array<TimeRange> two { TimeRange (TimePosition::fromSeconds (1), TimePosition::fromSeconds (2)),
                                           TimeRange (TimePosition::fromSeconds (3), TimePosition::fromSeconds (4)) };
        checkRanges (CompFixture::seconds (TrackComp::getMuteRanges (two)), { { 0, 1 }, { 2, 3 }, { 4, largest } });

        const juce::Array<TimeRange> early { TimeRange (TimePosition::fromSeconds (-0.01), TimePosition::fromSeconds (2)) };
        checkRanges (CompFixture::seconds (TrackComp::getMuteRanges (early)), { { -0.01, -0.01 }, { 2, largest } });
    }

    SUBCASE ("comp time range")
    {
        auto& comp = f.makeComp ({ { 0, 2.0 }, { 1, 5.0 }, { 2, 9.0 } });
        checkRanges (CompFixture::seconds ({ comp.getCompTimeRange() }), { { 1.99, 9.01 } });

        auto& silent = f.makeComp ({ { 0, 3.0 } });
        checkRanges (CompFixture::seconds ({ silent.getCompTimeRange() }), { { 0.0, 0.0 } });
    }
}

TEST_CASE ("Track comps: editing sections")
{
    CompFixture f;

    SUBCASE ("addSection keeps the children sorted by end")
    {
        auto& comp = f.makeComp ({ { 1, 6.0 }, { 2, 2.0 }, { 3, 4.0 }, { 1, 1.0 } });
        CHECK (CompFixture::ends (comp) == std::vector<double> { 1, 2, 4, 6 });
    }

    SUBCASE ("setSectionEnd")
    {
        struct Case { const char* what; double newEnd; std::vector<double> expected; };
        const Case cases[] =
        {
            { "too short", 2.005, { 2, 2.01, 6, 8 } },
            { "before its start", 1.0, { 2, 2.01, 6, 8 } },
            { "shrinks", 3.0, { 2, 3, 6, 8 } },
            { "into part of the next", 5.0, { 2, 5, 6, 8 } },
            { "over the whole next", 7.0, { 2, 7, 8 } },
        };

        for (auto& c : cases)
        {
            CAPTURE (c.what);
            auto& comp = f.makeComp ({ { 1, 2.0 }, { 2, 4.0 }, { 3, 6.0 }, { 1, 8.0 } });
            comp.setSectionEnd (comp.getObjects()[1], c.newEnd);
            CHECK (CompFixture::ends (comp) == c.expected);
        }
    }

    SUBCASE ("moveSection")
    {
        auto& first = f.makeComp ({ { 1, 4.0 } });
        first.moveSection (first.getObjects()[0], -1.0);
        CHECK (CompFixture::ends (first) == std::vector<double> { 4 });

        auto* moved = first.getObjects()[0];
        first.moveSection (moved, 1.0);
        CHECK (CompFixture::ends (first) == std::vector<double> { 1, 5 });
        CHECK (first.getObjects()[0]->track.isInvalid());
        CHECK (first.getObjects()[1] == moved);

        auto& three = f.makeComp ({ { 1, 2.0 }, { 2, 4.0 }, { 3, 6.0 } });
        auto* third = three.getObjects()[2];
        three.moveSection (third, -5.0);
        CHECK (CompFixture::ends (three) == std::vector<double> { 2 });
        CHECK (three.getObjects()[0] == third);
    }

    SUBCASE ("removeSection")
    {
        auto& nextHasTrack = f.makeComp ({ { 1, 2.0 }, { 2, 4.0 }, { 3, 6.0 } });
        nextHasTrack.removeSection (*nextHasTrack.getObjects()[1]);
        CHECK (CompFixture::ends (nextHasTrack) == std::vector<double> { 2, 4, 6 });
        CHECK (nextHasTrack.getObjects()[1]->track.isInvalid());

        auto& nextIsGap = f.makeComp ({ { 1, 2.0 }, { 2, 4.0 }, { 0, 6.0 } });
        nextIsGap.removeSection (*nextIsGap.getObjects()[1]);
        CHECK (CompFixture::ends (nextIsGap) == std::vector<double> { 2, 6 });

        auto& lastAfterGap = f.makeComp ({ { 1, 2.0 }, { 0, 4.0 }, { 2, 6.0 } });
        lastAfterGap.removeSection (*lastAfterGap.getObjects()[2]);
        CHECK (CompFixture::ends (lastAfterGap) == std::vector<double> { 2 });

        auto& only = f.makeComp ({ { 1, 2.0 } });
        only.removeSection (*only.getObjects()[0]);
        CHECK (CompFixture::ends (only) == std::vector<double> { 2 });
    }

    SUBCASE ("splitSectionAt")
    {
        auto& comp = f.makeComp ({ { 1, 2.0 }, { 2, 6.0 } });
        auto* added = comp.splitSectionAt (3.0);
        REQUIRE (added != nullptr);
        CHECK (added->end == 3.0);
        CHECK (added->track == EditItemID::fromRawID (2));
        CHECK (CompFixture::ends (comp) == std::vector<double> { 2, 3, 6 });

        auto* beyond = comp.splitSectionAt (10.0);
        REQUIRE (beyond != nullptr);
        CHECK (beyond->track.isInvalid());
    }

    SUBCASE ("section objects follow undo and weak references see them go")
    {
        auto& comp = f.makeComp ({ { 1, 2.0 }, { 2, 4.0 } });
        juce::WeakReference<TrackCompManager::CompSection> weak (comp.getObjects()[1]);

        f.edit->getUndoManager().beginNewTransaction();
        comp.assignSectionToTrack (*comp.getObjects()[1], &f.track (3));
        CHECK (comp.getObjects()[1]->track == f.track (3).itemID);

        f.edit->getUndoManager().beginNewTransaction();
        comp.removeSection (*comp.getObjects()[1]);
        CHECK (weak.get() == nullptr);

        f.edit->getUndoManager().undo();
        CHECK (CompFixture::ends (comp) == std::vector<double> { 2, 4 });
        CHECK (comp.getObjects()[1]->track == f.track (3).itemID);
    }
}
