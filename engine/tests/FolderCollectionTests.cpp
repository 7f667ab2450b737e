#include <doctest/doctest.h>

#include "engine/tests/support/FolderTrackTestSupport.h"

#include "engine/model/clips/CollectionClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

#include <utility>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree trackNode (const juce::Identifier& type, int id)
    {
        return juce::ValueTree (type, { { IDs::id, id } });
    }

    juce::ValueTree clipNode (int id, double start, double length)
    {
        return juce::ValueTree (IDs::AUDIOCLIP, { { IDs::id, id }, { IDs::start, start }, { IDs::length, length } });
    }

    /** An edit with folder 10 holding audio tracks 1, 2 and a nested folder 11 that
        holds audio track 3; audio track 4 sits outside the folders. */
    struct CollectionFixture : public FolderFixture
    {
        std::unique_ptr<SelectionManager> selection;

        CollectionFixture()
        {
            juce::ValueTree state (IDs::EDIT);
            auto outer = trackNode (IDs::FOLDERTRACK, 10);
            auto inner = trackNode (IDs::FOLDERTRACK, 11);
            outer.appendChild (trackNode (IDs::TRACK, 1), nullptr);
            outer.appendChild (trackNode (IDs::TRACK, 2), nullptr);
            inner.appendChild (trackNode (IDs::TRACK, 3), nullptr);
            outer.appendChild (inner, nullptr);
            state.appendChild (outer, nullptr);
            state.appendChild (trackNode (IDs::TRACK, 4), nullptr);

            load (state);
            selection = std::make_unique<SelectionManager> (*engine);
        }

        Clip& addClip (int trackID, int clipID, double start, double length)
        {
            auto& t = audio (trackID);
            auto v = clipNode (clipID, start, length);
            t.state.appendChild (v, nullptr);

            for (auto* c : t.getClips())
                if (c->state == v)
                    return *c;

            FAIL ("no clip for the node");
            throw std::runtime_error ("unreachable");
        }

        std::vector<std::pair<double, double>> rangesOf (const FolderTrack& f) const
        {
            std::vector<std::pair<double, double>> result;

            for (int i = 0; i < f.getNumCollectionClips(); ++i)
            {
                auto r = f.getCollectionClip (i)->range;
                result.emplace_back (r.getStart().inSeconds(), r.getEnd().inSeconds());
            }

            return result;
        }

        void regenerate (FolderTrack& f)
        {
            f.markCollectionClipsStale();
            f.generateCollectionClips (*selection);
        }
    };

    using Ranges = std::vector<std::pair<double, double>>;
}

//==============================================================================
TEST_CASE ("Folder collection clips gather chains of overlapping clips of the nested audio tracks")
{
    struct ClipToAdd { int track; double start, length; };

    struct Case
    {
        const char* name;
        std::vector<ClipToAdd> clips;
        Ranges outer, inner;
    };

    const Case cases[] =
    {
        { "overlaps chain across tracks, touching starts a new one",
          { { 1, 0.0, 4.0 }, { 2, 3.0, 3.0 }, { 3, 6.0, 2.0 } },
          { { 0.0, 6.0 }, { 6.0, 8.0 } }, { { 6.0, 8.0 } } },
        { "a clip of length zero makes none",
          { { 1, 2.0, 0.0 } },
          {}, {} },
        { "a clip inside a longer one keeps the longer end",
          { { 1, 0.0, 10.0 }, { 3, 2.0, 1.0 }, { 2, 9.0, 3.0 } },
          { { 0.0, 12.0 } }, { { 2.0, 3.0 } } },
        { "clips out of list order are sorted by start",
          { { 2, 20.0, 2.0 }, { 1, 5.0, 2.0 }, { 1, 0.0, 1.0 } },
          { { 0.0, 1.0 }, { 5.0, 7.0 }, { 20.0, 22.0 } }, {} },
        { "an overlap within the tolerance does not join",
          { { 1, 0.0, 1.0 }, { 2, 1.0 - 0.0000005, 1.0 } },
          { { 0.0, 1.0 }, { 1.0 - 0.0000005, 2.0 - 0.0000005 } }, {} },
        { "clips of tracks outside the folder are ignored",
          { { 4, 0.0, 5.0 }, { 1, 4.0, 2.0 } },
          { { 4.0, 6.0 } }, {} },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        CollectionFixture f;
        int nextID = 100;

        for (auto& wanted : c.clips)
            f.addClip (wanted.track, nextID++, wanted.start, wanted.length);

        auto& outer = f.folder (10);
        auto& inner = f.folder (11);
        outer.generateCollectionClips (*f.selection);
        inner.generateCollectionClips (*f.selection);

        const auto outerRanges = f.rangesOf (outer);
        const auto innerRanges = f.rangesOf (inner);
        REQUIRE (outerRanges.size() == c.outer.size());
        REQUIRE (innerRanges.size() == c.inner.size());

        for (size_t i = 0; i < c.outer.size(); ++i)
        {
            CHECK (outerRanges[i].first == doctest::Approx (c.outer[i].first).epsilon (1e-12));
            CHECK (outerRanges[i].second == doctest::Approx (c.outer[i].second).epsilon (1e-12));
        }

        for (size_t i = 0; i < c.inner.size(); ++i)
        {
            CHECK (innerRanges[i].first == doctest::Approx (c.inner[i].first));
            CHECK (innerRanges[i].second == doctest::Approx (c.inner[i].second));
        }

        // The folder's items are its collection clips, in the order they were made.
        REQUIRE (outer.getNumTrackItems() == outer.getNumCollectionClips());

        for (int i = 0; i < outer.getNumCollectionClips(); ++i)
        {
            CHECK (outer.getTrackItem (i) == outer.getCollectionClip (i));
            CHECK (outer.indexOfTrackItem (outer.getCollectionClip (i)) == i);
        }

        CHECK (outer.getTrackItem (-1) == nullptr);
        CHECK (outer.getTrackItem (outer.getNumCollectionClips()) == nullptr);
    }
}

TEST_CASE ("Folder collection clips hold the clips of their chain and are rebuilt only when stale")
{
    CollectionFixture f;
    auto& a = f.addClip (1, 100, 0.0, 4.0);
    auto& b = f.addClip (2, 101, 3.0, 3.0);
    auto& c = f.addClip (3, 102, 6.0, 2.0);
    auto& outer = f.folder (10);

    outer.generateCollectionClips (*f.selection);
    REQUIRE (outer.getNumCollectionClips() == 2);
    auto* first = outer.getCollectionClip (0);
    auto* second = outer.getCollectionClip (1);
    CHECK (first->getNumClips() == 2);
    CHECK (first->containsClip (&a));
    CHECK (first->containsClip (&b));
    CHECK (second->getNumClips() == 1);
    CHECK (second->containsClip (&c));
    CHECK (first->getTrack() == &outer);
    CHECK_FALSE (outer.areCollectionClipsStale());

    SUBCASE ("a clip move marks the enclosing folders stale and the chains are rebuilt")
    {
        // Moving clip c so that it overlaps b joins the two chains into one.
        c.state.setProperty (IDs::start, 5.0, nullptr);
        CHECK (outer.areCollectionClipsStale());
        CHECK (f.folder (11).areCollectionClipsStale());

        outer.generateCollectionClips (*f.selection);
        CHECK (f.rangesOf (outer) == Ranges { { 0.0, 7.0 } });
        CHECK (outer.getCollectionClip (0)->getNumClips() == 3);
    }

    SUBCASE ("when not stale the same collection clips are kept and only their ranges recomputed")
    {
        first->range = TimeRange (TimePosition::fromSeconds (50.0), TimePosition::fromSeconds (60.0));
        second->range = {};
        outer.generateCollectionClips (*f.selection);

        REQUIRE (outer.getNumCollectionClips() == 2);
        CHECK (outer.getCollectionClip (0) == first);
        CHECK (outer.getCollectionClip (1) == second);
        CHECK (f.rangesOf (outer) == Ranges { { 0.0, 6.0 }, { 6.0, 8.0 } });
    }
}

TEST_CASE ("Regenerating folder collection clips keeps a dragged one and carries the selection over")
{
    CollectionFixture f;
    auto& a = f.addClip (1, 100, 0.0, 4.0);
    auto& b = f.addClip (2, 101, 3.0, 3.0);
    auto& c = f.addClip (3, 102, 10.0, 2.0);
    auto& outer = f.folder (10);
    outer.generateCollectionClips (*f.selection);
    REQUIRE (outer.getNumCollectionClips() == 2);

    SUBCASE ("dragged collection clip stays and its clips are left out of the new ones")
    {
        CollectionClip::Ptr dragged (outer.getCollectionClip (0));
        dragged->isDragging = true;

        // The user drags a new clip into the middle of the dragged chain.
        f.addClip (3, 103, 2.0, 1.0);
        a.state.setProperty (IDs::start, 1.0, nullptr);
        f.regenerate (outer);

        REQUIRE (outer.getNumCollectionClips() == 3);
        CHECK (outer.getCollectionClip (0) == dragged.get());
        CHECK (dragged->getNumClips() == 2);
        // The dragged one's range follows its clips' own positions.
        CHECK (dragged->range.getStart().inSeconds() == doctest::Approx (1.0));
        CHECK (dragged->range.getEnd().inSeconds() == doctest::Approx (6.0));

        for (int i = 1; i < outer.getNumCollectionClips(); ++i)
        {
            CHECK_FALSE (outer.getCollectionClip (i)->containsClip (&a));
            CHECK_FALSE (outer.getCollectionClip (i)->containsClip (&b));
        }

        CHECK (f.rangesOf (outer) == Ranges { { 1.0, 6.0 }, { 2.0, 3.0 }, { 10.0, 12.0 } });
    }

    SUBCASE ("selected collection clips are replaced by selected new ones")
    {
        CollectionClip::Ptr oldFirst (outer.getCollectionClip (0));
        CollectionClip::Ptr oldSecond (outer.getCollectionClip (1));
        f.selection->select (oldSecond.get());
        REQUIRE (f.selection->isSelected (oldSecond.get()));

        // An unrelated selected object stays selected alongside.
        f.selection->select (&f.audio (4), true);

        c.state.setProperty (IDs::start, 11.0, nullptr);
        f.regenerate (outer);

        REQUIRE (outer.getNumCollectionClips() == 2);
        CHECK_FALSE (f.selection->isSelected (oldSecond.get()));
        CHECK_FALSE (f.selection->isSelected (outer.getCollectionClip (0)));
        CHECK (outer.getCollectionClip (1) != oldSecond.get());
        CHECK (outer.getCollectionClip (1)->containsClip (&c));
        CHECK (f.selection->isSelected (outer.getCollectionClip (1)));
        CHECK (f.selection->isSelected (&f.audio (4)));
    }
}

TEST_CASE ("The next folder item at a time follows the collection clips")
{
    CollectionFixture f;
    f.addClip (1, 100, 0.0, 4.0);
    f.addClip (2, 101, 4.0, 4.0);
    auto& outer = f.folder (10);
    outer.generateCollectionClips (*f.selection);
    REQUIRE (f.rangesOf (outer) == Ranges { { 0.0, 4.0 }, { 4.0, 8.0 } });

    struct Case { double time; int index; };

    for (auto [time, index] : { Case { -1.0, 0 }, Case { 0.0, 0 }, Case { 2.0, 0 }, Case { 4.0, 1 }, Case { 7.9, 1 }, Case { 9.0, 2 } })
    {
        CAPTURE (time);
        CHECK (outer.getIndexOfNextTrackItemAt (TimePosition::fromSeconds (time)) == index);
        CHECK (outer.getNextTrackItemAt (TimePosition::fromSeconds (time)) == outer.getTrackItem (index));
    }
}
