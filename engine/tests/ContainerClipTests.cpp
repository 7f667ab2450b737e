#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/ClipCollection.h"
#include "engine/model/clips/CollectionClip.h"
#include "engine/model/clips/ContainerClip.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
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

    /** A wave clip state whose source is a (missing) file of that name. */
    juce::ValueTree makeWaveState (double start, double length, const juce::String& source = {})
    {
        auto v = makeClipState (IDs::AUDIOCLIP, start, length);

        if (source.isNotEmpty())
            v.setProperty (IDs::source, source, nullptr);

        return v;
    }

    ContainerClip& addContainer (EditFixture& f, double start, double length, juce::Array<juce::ValueTree> children = {})
    {
        auto v = makeClipState (IDs::CONTAINERCLIP, start, length);

        if (! children.isEmpty())
        {
            juce::ValueTree list (IDs::CLIPLIST);

            for (auto& c : children)
                list.appendChild (c, nullptr);

            v.appendChild (list, nullptr);
        }

        auto* container = dynamic_cast<ContainerClip*> (&f.add (f.audioTrack(), v));
        REQUIRE (container != nullptr);
        return *container;
    }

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

//==============================================================================
TEST_CASE ("Container clip: made from its node, it owns the clips of its clip list")
{
    EditFixture f;
    auto& track = f.audioTrack();
    auto& container = addContainer (f, 2.0, 8.0);
    container.setName ("Loop");

    CHECK (container.getParent() == &track);
    CHECK (container.type == TrackItem::Type::container);
    REQUIRE (container.clipListState.isValid());
    CHECK (container.clipListState == container.state.getChildWithName (IDs::CLIPLIST));
    CHECK (&container.getOwnerState() == &container.clipListState);
    CHECK (container.getOwnerItemID() == container.itemID);
    CHECK (container.getOwnerSelectable() == &container);
    CHECK (&container.getOwnerEdit() == f.edit.get());
    CHECK (container.getSelectableDescription() == "Container Clip - \"Loop\"");
    CHECK (container.getClips().isEmpty());

    auto& inner = f.add (container, makeWaveState (1.0, 1.0, "a.wav"));
    CHECK (dynamic_cast<WaveAudioClip*> (&inner) != nullptr);
    CHECK (inner.getParent() == &container);
    CHECK (inner.canBeAddedTo (container));
    CHECK (container.getClips().size() == 1);

    // The track's own clip list is not touched by clips inside the container.
    CHECK (track.getClips().size() == 1);

    SUBCASE ("edit-wide look-ups find contained clips")
    {
        CHECK (findClipForID (*f.edit, inner.itemID) == &inner);
        CHECK (findClipForState (*f.edit, inner.state) == &inner);
        CHECK (findClipForState (*f.edit, inner.state.createCopy()) == nullptr);
        CHECK (findClipForID (*f.edit, container.itemID) == &container);
        CHECK (findClipForState (*f.edit, container.state) == &container);
    }

    SUBCASE ("removing a contained state drops its clip")
    {
        Clip::Ptr keep (&inner);
        container.clipListState.removeChild (inner.state, &f.edit->getUndoManager());
        CHECK (container.getClips().isEmpty());
        CHECK (findClipForID (*f.edit, inner.itemID) == nullptr);
    }
}

TEST_CASE ("Container clip: a loaded container builds its clips in start order")
{
    EditFixture f;
    auto late = makeWaveState (3.0, 1.0, "late.wav");
    auto early = makeWaveState (0.5, 1.0, "early.wav");
    auto& container = addContainer (f, 0.0, 5.0, { late, early });

    REQUIRE (container.getClips().size() == 2);
    CHECK (container.getClips()[0]->state == early);
    CHECK (container.getClips()[1]->state == late);
    CHECK (container.clipListState.getChild (0) == early);

    for (auto* c : container.getClips())
        CHECK (c->getParent() == &container);
}

TEST_CASE ("Container clip: MIDI content, source length and hash come from the contained clips")
{
    EditFixture f;

    SUBCASE ("an empty container")
    {
        auto& container = addContainer (f, 0.0, 5.0);
        container.loopLength = TimeDuration::fromSeconds (3.0);
        CHECK (container.getContentHash() == 0);
        CHECK (container.getSourceDuration().inSeconds() == doctest::Approx (3.0));
        CHECK_FALSE (container.isMidi());
    }

    SUBCASE ("audio clips only")
    {
        auto reversed = makeWaveState (2.0, 2.5, "b.wav");
        reversed.setProperty (IDs::isReversed, true, nullptr);
        auto& container = addContainer (f, 0.0, 5.0, { makeWaveState (0.0, 3.0, "a.wav"), reversed });
        CHECK_FALSE (container.isMidi());
        CHECK (container.getSourceDuration().inSeconds() == doctest::Approx (4.5));

        auto* a = dynamic_cast<AudioClipBase*> (container.getClips()[0]);
        auto* b = dynamic_cast<AudioClipBase*> (container.getClips()[1]);
        REQUIRE (a != nullptr);
        REQUIRE (b != nullptr);
        REQUIRE (a->getContentHash() != b->getContentHash());

        const auto combine = [] (juce::uint64 h, juce::int64 c)
        {
            return h ^ (h * 65537u + h / 3u + 0x9e3779b9u + (juce::uint64) c);
        };

        const auto expected = combine (combine (0, a->getContentHash()), b->getContentHash());
        CHECK ((juce::uint64) container.getContentHash() == expected);

        // The order of the clips counts.
        const auto swapped = combine (combine (0, b->getContentHash()), a->getContentHash());
        CHECK (expected != swapped);
    }

    SUBCASE ("a loop longer than the clips")
    {
        auto& container = addContainer (f, 0.0, 5.0, { makeWaveState (0.0, 1.0, "a.wav") });
        container.loopStart = TimePosition::fromSeconds (1.0);
        container.loopLength = TimeDuration::fromSeconds (6.0);
        CHECK (container.getSourceDuration().inSeconds() == doctest::Approx (6.0));
    }

    SUBCASE ("a nested container of audio clips is not MIDI either")
    {
        auto nested = makeClipState (IDs::CONTAINERCLIP, 0.0, 2.0);
        juce::ValueTree list (IDs::CLIPLIST);
        list.appendChild (makeWaveState (0.0, 1.0, "a.wav"), nullptr);
        nested.appendChild (list, nullptr);

        auto& container = addContainer (f, 0.0, 5.0, { nested });
        REQUIRE (container.getClips().size() == 1);
        auto* inner = dynamic_cast<ContainerClip*> (container.getClips()[0]);
        REQUIRE (inner != nullptr);
        CHECK (inner->getClips().size() == 1);
        CHECK_FALSE (container.isMidi());
        CHECK (findClipForState (*f.edit, inner->getClips()[0]->state) == inner->getClips()[0]);
    }
}

TEST_CASE ("Container clip: loop information defaults follow the edit at the clip's start")
{
    EditFixture f;
    auto& ts = f.edit->getTempoSequence();
    REQUIRE (ts.getNumTempos() > 0);
    const double bpm = ts.getTempoAt (TimePosition()).getBpm();

    auto& container = addContainer (f, 0.0, 8.0, { makeWaveState (0.0, 4.0, "a.wav") });
    auto& sig = ts.getTimeSigAtBeat (BeatPosition());

    CHECK (container.getLoopInfo().getNumerator() == sig.numerator.get());
    CHECK (container.getLoopInfo().getDenominator() == sig.denominator.get());
    CHECK (container.getLoopInfo().getNumBeats() == doctest::Approx (4.0 * bpm / 60.0));
}

TEST_CASE ("Container clip: setting the loop range in beats")
{
    EditFixture f;
    auto& container = addContainer (f, 0.0, 8.0);

    struct Case { double start, end, expectedStart, expectedLength; };

    for (auto c : { Case { 1.0, 5.0, 1.0, 4.0 }, Case { -2.0, 3.0, 0.0, 5.0 } })
    {
        CAPTURE (c.start);
        CAPTURE (c.end);
        container.setSpeedRatio (2.0);
        container.autoTempo = false;

        container.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (c.start), BeatPosition::fromBeats (c.end)));

        CHECK (container.loopStartBeats.get().inBeats() == c.expectedStart);
        CHECK (container.loopLengthBeats.get().inBeats() == c.expectedLength);
        CHECK (container.getSpeedRatio() == 1.0);
        CHECK (container.autoTempo.get());
    }

    SUBCASE ("a reversed range gives an empty loop")
    {
        container.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (4.0), BeatPosition::fromBeats (2.0)));
        CHECK (container.loopStartBeats.get().inBeats() == 4.0);
        CHECK (container.loopLengthBeats.get().inBeats() == 0.0);
    }

    SUBCASE ("the same range again changes nothing")
    {
        container.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (1.0), BeatPosition::fromBeats (3.0)));
        f.edit->getUndoManager().clearUndoHistory();
        container.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (1.0), BeatPosition::fromBeats (3.0)));
        CHECK_FALSE (f.edit->getUndoManager().canUndo());
    }
}

TEST_CASE ("Container clip: cloning copies the contained clips as clips of its own")
{
    EditFixture f;
    auto& source = addContainer (f, 0.0, 5.0, { makeWaveState (0.0, 1.0, "a.wav"), makeWaveState (2.0, 1.0, "b.wav") });
    auto& target = addContainer (f, 6.0, 5.0, { makeWaveState (0.0, 4.0, "old.wav") });
    source.clipListState.setProperty ("marker", 3, nullptr);

    target.cloneFrom (source);

    REQUIRE (target.getClips().size() == 2);
    CHECK ((int) target.clipListState.getProperty ("marker") == 3);

    for (int i = 0; i < 2; ++i)
    {
        auto* copied = target.getClips()[i];
        auto* original = source.getClips()[i];
        CHECK (copied != original);
        CHECK (copied->itemID != original->itemID);
        CHECK (copied->getParent() == &target);
        CHECK (copied->sourceText.get() == original->sourceText.get());
        CHECK (original->getParent() == &source);
    }

    // Another kind of clip is ignored.
    auto& wave = f.add (f.audioTrack(), makeWaveState (20.0, 1.0, "c.wav"));
    target.cloneFrom (wave);
    CHECK (target.getClips().size() == 2);
}

TEST_CASE ("Recursive clip collection: containers come before their children, nested levels last")
{
    EditFixture f;
    auto& track = f.audioTrack();

    auto nested = makeClipState (IDs::CONTAINERCLIP, 3.0, 2.0);
    juce::ValueTree nestedList (IDs::CLIPLIST);
    nestedList.appendChild (makeWaveState (0.0, 1.0, "deep.wav"), nullptr);
    nested.appendChild (nestedList, nullptr);

    auto& outer = addContainer (f, 0.0, 10.0, { makeWaveState (0.0, 1.0, "a.wav"), nested, makeWaveState (5.0, 1.0, "b.wav") });
    auto& loose = f.add (track, makeWaveState (12.0, 1.0, "c.wav"));

    REQUIRE (outer.getClips().size() == 3);
    auto* a = outer.getClips()[0];
    auto* inner = dynamic_cast<ContainerClip*> (outer.getClips()[1]);
    auto* b = outer.getClips()[2];
    REQUIRE (inner != nullptr);
    auto* deep = inner->getClips()[0];

    CHECK (collectClipsOfType<Clip> (track) == juce::Array<Clip*> { &outer, &loose, a, inner, b, deep });
    CHECK (collectClipsOfType<WaveAudioClip> (track)
             == juce::Array<WaveAudioClip*> { dynamic_cast<WaveAudioClip*> (&loose), dynamic_cast<WaveAudioClip*> (a),
                                              dynamic_cast<WaveAudioClip*> (b), dynamic_cast<WaveAudioClip*> (deep) });
    CHECK (collectClipsOfType<Clip> (*inner) == juce::Array<Clip*> { deep });
}
