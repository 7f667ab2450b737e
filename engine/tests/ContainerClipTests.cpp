#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/ClipCollection.h"
#include "engine/model/clips/CollectionClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree makeClipState (const juce::Identifier& tag, double start, double length, juce::int64 group = 0)
    {
        juce::ValueTree v (tag);
        v.setProperty (IDs::start, start, nullptr);
        v.setProperty (IDs::length, length, nullptr);

        if (group != 0)
            v.setProperty (IDs::groupID, juce::String (group), nullptr);

        return v;
    }

    struct EditFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        explicit EditFixture (juce::ValueTree editState = juce::ValueTree (IDs::EDIT))
        {
            edit = createEditFromState (*engine, editState, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        ClipTrack& arranger()
        {
            REQUIRE (edit->getArrangerTrack() != nullptr);
            return *edit->getArrangerTrack();
        }

        AudioTrack& audioTrack()
        {
            auto* t = getTracksOfType<AudioTrack> (*edit, true).getFirst();
            REQUIRE (t != nullptr);
            return *t;
        }

        static Clip& clipFor (ClipOwner& owner, const juce::ValueTree& v)
        {
            for (auto* c : owner.getClips())
                if (c->state == v)
                    return *c;

            FAIL ("no clip for the node");
            throw std::runtime_error ("unreachable");
        }

        Clip& add (ClipOwner& owner, juce::ValueTree v)
        {
            owner.getOwnerState().appendChild (v, &edit->getUndoManager());
            return clipFor (owner, v);
        }
    };

    double startOf (const TrackItem& t)     { return t.getPosition().getStart().inSeconds(); }
    double endOf (const TrackItem& t)       { return t.getPosition().getEnd().inSeconds(); }
}

//==============================================================================
TEST_CASE ("Collection clip: grouped clips gather in one collection clip per group")
{
    SUBCASE ("clips loaded with the track")
    {
        juce::ValueTree editState (IDs::EDIT);
        juce::ValueTree arrangerState (IDs::ARRANGERTRACK);
        arrangerState.appendChild (makeClipState (IDs::ARRANGERCLIP, 2.0, 2.0, 500), nullptr);
        arrangerState.appendChild (makeClipState (IDs::ARRANGERCLIP, 6.0, 3.0, 500), nullptr);
        arrangerState.appendChild (makeClipState (IDs::ARRANGERCLIP, 10.0, 1.0), nullptr);
        editState.appendChild (arrangerState, nullptr);

        EditFixture f (editState);
        auto& track = f.arranger();
        REQUIRE (track.getNumCollectionClips() == 1);

        auto* cc = track.getCollectionClipAt (0);
        CHECK (cc->getNumClips() == 2);
        CHECK (cc->groupID == EditItemID::fromVar (500));
        CHECK (startOf (*cc) == 2.0);
        CHECK (endOf (*cc) == 9.0);
        CHECK (cc->getPosition().getOffset().inSeconds() == 0.0);
        CHECK (cc->getTrack() == &track);
        CHECK_FALSE (cc->isGrouped());
        CHECK (cc->getGroupParent() == nullptr);
        CHECK (cc->getName() == "Collection Clip");
        CHECK (cc->getSelectableDescription() == "Collection clips");
        CHECK (cc->type == TrackItem::Type::collection);
        CHECK_FALSE (cc->itemID.isValid());

        CHECK (track.getClips()[0]->getGroupClip() == cc);
        CHECK (track.getClips()[1]->getGroupClip() == cc);
        CHECK (track.getClips()[2]->getGroupClip() == nullptr);
        CHECK (track.getCollectionClipAt (1) == nullptr);
    }

    SUBCASE ("clips added later, in two groups")
    {
        EditFixture f;
        auto& track = f.arranger();
        auto& a = f.add (track, makeClipState (IDs::ARRANGERCLIP, 0.0, 1.0, 7));
        auto& b = f.add (track, makeClipState (IDs::ARRANGERCLIP, 4.0, 1.0, 8));
        auto& c = f.add (track, makeClipState (IDs::ARRANGERCLIP, 8.0, 1.0, 7));

        REQUIRE (track.getNumCollectionClips() == 2);
        CHECK (a.getGroupClip() == c.getGroupClip());
        CHECK (a.getGroupClip() != b.getGroupClip());
        CHECK (a.getGroupClip()->getNumClips() == 2);
        CHECK (startOf (*a.getGroupClip()) == 0.0);
        CHECK (endOf (*a.getGroupClip()) == 9.0);
    }
}

TEST_CASE ("Collection clip: membership and range follow the clips")
{
    EditFixture f;
    auto& track = f.arranger();
    auto& a = f.add (track, makeClipState (IDs::ARRANGERCLIP, 0.0, 2.0, 7));
    auto& b = f.add (track, makeClipState (IDs::ARRANGERCLIP, 4.0, 2.0, 7));
    auto* group = a.getGroupClip();
    REQUIRE (group != nullptr);

    SUBCASE ("moving a member moves the range")
    {
        b.setStart (TimePosition::fromSeconds (10.0), false, true);
        CHECK (endOf (*group) == 12.0);
        CHECK (startOf (*group) == 0.0);
    }

    SUBCASE ("a regrouped clip changes groups and is deselected everywhere; an emptied group goes")
    {
        SelectionManager sm (*f.engine);
        sm.select (&b);
        REQUIRE (sm.isSelected (&b));

        b.setGroup (EditItemID::fromVar (9));
        CHECK (sm.isSelected (&b) == false);
        REQUIRE (track.getNumCollectionClips() == 2);
        CHECK (group->getNumClips() == 1);
        CHECK (endOf (*group) == 2.0);
        CHECK (b.getGroupClip() != group);
        CHECK (b.getGroupClip()->groupID == EditItemID::fromVar (9));

        a.setGroup (EditItemID::fromVar (9));
        CHECK (track.getNumCollectionClips() == 1);
        CHECK (a.getGroupClip() == b.getGroupClip());

        b.setGroup ({});
        CHECK (b.getGroupClip() == nullptr);
        CHECK (a.getGroupClip()->getNumClips() == 1);
    }

    SUBCASE ("removing the last member drops the group")
    {
        CollectionClip::Ptr keep (group);
        track.state.removeChild (b.state, nullptr);
        CHECK (group->getNumClips() == 1);
        CHECK (track.getNumCollectionClips() == 1);

        track.state.removeChild (a.state, nullptr);
        CHECK (track.getNumCollectionClips() == 0);
    }

    SUBCASE ("a dragged group keeps its members")
    {
        group->isDragging = true;
        track.state.removeChild (b.state, nullptr);
        CHECK (group->getNumClips() == 2);
        CHECK (track.getNumCollectionClips() == 1);
        group->isDragging = false;
    }
}

TEST_CASE ("Collection clip: moving to another track")
{
    EditFixture f;
    auto& track = f.arranger();
    auto& a = f.add (track, makeClipState (IDs::ARRANGERCLIP, 0.0, 2.0, 7));
    CollectionClip::Ptr group (a.getGroupClip());
    REQUIRE (group != nullptr);

    auto* folder = f.edit->insertNewFolderTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (folder != nullptr);

    CHECK_FALSE (group->moveToTrack (*folder));
    CHECK (group->getTrack() == &track);
    CHECK (track.getNumCollectionClips() == 1);

    // Its own track is not an audio track either.
    CHECK_FALSE (group->moveToTrack (track));

    auto& audio = f.audioTrack();
    CHECK (group->moveToTrack (audio));
    CHECK (group->getTrack() == &audio);
    CHECK (track.getNumCollectionClips() == 0);
    REQUIRE (audio.getNumCollectionClips() == 1);
    CHECK (audio.getCollectionClipAt (0) == group.get());

    CHECK (group->moveToTrack (audio));
    CHECK (audio.getNumCollectionClips() == 1);
}

TEST_CASE ("Recursive clip collection: an empty owner and a flat track")
{
    EditFixture f;
    auto& track = f.arranger();
    CHECK (collectClipsOfType<Clip> (track).isEmpty());

    auto& a = f.add (track, makeClipState (IDs::ARRANGERCLIP, 0.0, 1.0));
    auto& b = f.add (track, makeClipState (IDs::ARRANGERCLIP, 2.0, 1.0));
    CHECK (collectClipsOfType<Clip> (track) == juce::Array<Clip*> { &a, &b });
    CHECK (collectClipsOfType<ArrangerClip> (track).size() == 2);
}
