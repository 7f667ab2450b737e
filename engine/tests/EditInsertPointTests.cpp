#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/playback/TransportControl.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditInsertPoint.h"
#include "engine/playback/TransportControl.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackItem.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A selectable time-line item with a fixed position. */
    struct PlacedItem : public TrackItem
    {
        PlacedItem (Edit& e, double start, double end)
            : TrackItem (e, e.createNewItemID(), Type::wave), range (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)) {}
        ~PlacedItem() override  { notifyListenersOfDeletion(); }

        ClipPosition getPosition() const override           { return { range, {} }; }
        juce::String getSelectableDescription() override    { return "item"; }

        TimeRange range;
    };

    struct InsertFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit;

        /** Audio tracks 1 and 2 at the top, folder 10 holding audio track 3. */
        InsertFixture()
        {
            juce::ValueTree state (IDs::EDIT);
            state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 1 } }), nullptr);
            state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 2 } }), nullptr);
            juce::ValueTree folder (IDs::FOLDERTRACK, { { IDs::id, 10 } });
            folder.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 3 } }), nullptr);
            state.appendChild (folder, nullptr);
            edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        Track& track (int id)
        {
            auto* t = findTrackForID (*edit, EditItemID::fromRawID ((std::uint64_t) id));
            REQUIRE (t != nullptr);
            return *t;
        }

        AudioTrack& audio (int id)  { return dynamic_cast<AudioTrack&> (track (id)); }
    };
}

TEST_CASE ("Insert point: settings, track rule and fallback")
{
    InsertFixture f;
    EditInsertPoint ip (*f.edit);
    Track::Ptr track;
    auto time = TimePosition::fromSeconds (99);

    ip.chooseInsertPoint (track, time, false, nullptr);
    CHECK (track.get() == &f.track (1));
    CHECK (time == TimePosition());

    SUBCASE ("a pending marker track walks on to the next audio or folder track")
    {
        auto* marker = f.edit->getMarkerTrack();
        REQUIRE (marker != nullptr);
        ip.pendingTrackID = marker->itemID;
        ip.pendingTime = TimePosition::fromSeconds (5);

        ip.chooseInsertPoint (track, time, false, nullptr);
        CHECK ((track->isAudioTrack() || track->isFolderTrack()));
        CHECK (getAllTracks (*f.edit).indexOf (track.get()) > getAllTracks (*f.edit).indexOf (marker));
        CHECK (time == TimePosition::fromSeconds (5));
    }

    SUBCASE ("a rejected last track is kept")
    {
        ip.pendingTrackID = f.track (3).itemID;
        auto target = ip.chooseInsertPoint (false, nullptr, [] (Track& t) { return t.isFolderTrack(); });
        CHECK (target.track.get() == &f.track (3));
    }

    SUBCASE ("an edit without audio tracks gains one")
    {
        for (int id : { 3, 10, 2, 1 })
            f.edit->deleteTrack (&f.track (id));

        REQUIRE (getAudioTracks (*f.edit).isEmpty());
        auto target = ip.chooseInsertPoint (false, nullptr, {});
        REQUIRE (target.track != nullptr);
        CHECK (target.track->isAudioTrack());
        CHECK (target.clipOwner == dynamic_cast<ClipOwner*> (target.track.get()));
    }
}

TEST_CASE ("Insert point: the selection decides when pasting")
{
    InsertFixture f;
    EditInsertPoint ip (*f.edit);
    SelectionManager sm (*f.engine);
    PlacedItem item (*f.edit, 4.0, 12.3);

    ip.pendingTrackID = f.track (1).itemID;
    ip.pendingTime = TimePosition::fromSeconds (1);

    sm.select (&f.track (2));
    sm.select (&item, true);

    Track::Ptr track;
    TimePosition time;

    ip.chooseInsertPoint (track, time, true, &sm);
    CHECK (track.get() == &f.track (2));
    CHECK (time.inSeconds() == doctest::Approx (12.3));

    ip.chooseInsertPoint (track, time, false, &sm);
    CHECK (track.get() == &f.track (1));
    CHECK (time == TimePosition::fromSeconds (1));

    ip.placeAfterSelection = true;
    ip.chooseInsertPoint (track, time, false, &sm);
    CHECK (track.get() == &f.track (2));

    SelectionManager empty (*f.engine);
    ip.chooseInsertPoint (track, time, true, &empty);
    CHECK (time == TimePosition::fromSeconds (1));
}

TEST_CASE ("Insert point: the clip owner belongs to the track returned")
{
    InsertFixture f;
    EditInsertPoint ip (*f.edit);
    SelectionManager sm (*f.engine);

    auto& slots = f.audio (2).getClipSlotList();
    slots.ensureNumberOfSlots (2);
    auto* slot = slots.getClipSlots()[1];
    auto& otherSlots = f.audio (1).getClipSlotList();
    otherSlots.ensureNumberOfSlots (1);

    SUBCASE ("a selected slot wins over the pending owner")
    {
        ip.pendingClipOwnerID = otherSlots.getClipSlots()[0]->itemID;
        sm.select (slot);

        auto target = ip.chooseInsertPoint (true, &sm, {});
        CHECK (target.track.get() == &f.track (2));
        CHECK (target.clipOwner == slot);
    }

    SUBCASE ("a pending slot on another track than the selected one gives way to the track")
    {
        ip.pendingClipOwnerID = slot->itemID;
        sm.select (&f.track (1));

        auto target = ip.chooseInsertPoint (true, &sm, {});
        CHECK (target.track.get() == &f.track (1));
        CHECK (target.clipOwner == static_cast<ClipOwner*> (&f.audio (1)));
    }

    SUBCASE ("an owner left behind by the track rule follows the track")
    {
        ip.pendingTrackID = f.track (2).itemID;
        ip.pendingClipOwnerID = slot->itemID;

        auto target = ip.chooseInsertPoint (false, nullptr, [] (Track& t) { return t.isFolderTrack(); });
        CHECK (target.track.get() == &f.track (10));
        CHECK (target.clipOwner == nullptr);
    }

    SUBCASE ("an owner on the returned track is kept")
    {
        ip.pendingTrackID = f.track (2).itemID;
        ip.pendingClipOwnerID = slot->itemID;

        auto target = ip.chooseInsertPoint (false, nullptr, {});
        CHECK (target.track.get() == &f.track (2));
        CHECK (target.clipOwner == slot);
        CHECK (findClipOwnerForID (*f.edit, f.track (1).itemID) == static_cast<ClipOwner*> (&f.audio (1)));
        CHECK (findClipOwnerForID (*f.edit, f.track (10).itemID) == nullptr);
    }
}

TEST_CASE ("Insert point: the end of the selection snaps to the transport's grid")
{
    InsertFixture f;
    EditInsertPoint ip (*f.edit);
    SelectionManager sm (*f.engine);
    PlacedItem item (*f.edit, 4.0, 12.3);
    sm.select (&item);

    // Whole bars at the new edit's 120 bpm in 4/4: lines every 2 s.
    f.edit->getTransport()->snapType = TimecodeSnapType (TimecodeType::beats, 10);

    Track::Ptr track;
    TimePosition time;

    ip.chooseInsertPoint (track, time, true, &sm);
    CHECK (time.inSeconds() == doctest::Approx (12.0));

    auto transport = f.edit->state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr);
    transport.setProperty (IDs::snapToTimecode, false, nullptr);
    ip.chooseInsertPoint (track, time, true, &sm);
    CHECK (time.inSeconds() == doctest::Approx (12.3));

    // Without a selection taking part the pending time is never snapped.
    transport.setProperty (IDs::snapToTimecode, true, nullptr);
    ip.pendingTime = TimePosition::fromSeconds (12.3);
    ip.chooseInsertPoint (track, time, false, &sm);
    CHECK (time.inSeconds() == doctest::Approx (12.3));
}

TEST_CASE ("Insert point: a selected clip in a launcher slot makes the slot the owner")
{
    InsertFixture f;
    EditInsertPoint ip (*f.edit);
    SelectionManager sm (*f.engine);

    auto& slots = f.audio (2).getClipSlotList();
    slots.ensureNumberOfSlots (1);
    auto* slot = slots.getClipSlots()[0];
    auto* clip = insertMIDIClip (*slot, "slot clip", TimeRange (TimePosition(), TimePosition::fromSeconds (2)));
    REQUIRE (clip != nullptr);

    sm.select (clip);
    ip.pendingTrackID = f.track (1).itemID;

    auto target = ip.chooseInsertPoint (true, &sm, {});
    CHECK (target.track.get() == &f.track (2));
    CHECK (target.clipOwner == slot);
}
