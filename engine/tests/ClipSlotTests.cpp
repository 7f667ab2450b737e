#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

#include <set>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct SlotFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);

        std::unique_ptr<Edit> makeEdit (int numScenes, int numAudioTracks)
        {
            juce::ValueTree state (IDs::EDIT);
            juce::ValueTree scenes (IDs::SCENES);

            for (int i = 0; i < numScenes; ++i)
                scenes.appendChild (juce::ValueTree (IDs::SCENE), nullptr);

            state.appendChild (scenes, nullptr);

            for (int i = 0; i < numAudioTracks; ++i)
                state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 100 + i } }), nullptr);

            auto edit = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (edit != nullptr);
            return edit;
        }

        static void addScene (Edit& edit)
        {
            edit.state.getOrCreateChildWithName (IDs::SCENES, nullptr).appendChild (juce::ValueTree (IDs::SCENE), nullptr);
        }

        static std::vector<int> slotCounts (Edit& edit)
        {
            std::vector<int> counts;

            for (auto* at : getAudioTracks (edit))
                counts.push_back (at->getClipSlotList().getClipSlots().size());

            return counts;
        }
    };
}

TEST_CASE ("Clip slots follow the scenes on every audio track")
{
    SlotFixture f;
    auto edit = f.makeEdit (4, 2);
    REQUIRE (getNumScenes (*edit) == 4);

    // Slots in a loaded file are taken as they are: the tracks fill up on first use only.
    ensureNumberOfSlotsOnAllTracks (*edit, getNumScenes (*edit));
    CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 4, 4 });

    SUBCASE ("a new track gets one slot per scene")
    {
        auto* added = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
        REQUIRE (added != nullptr);
        CHECK (added->getClipSlotList().getClipSlots().size() == 4);
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 4, 4, 4 });
    }

    SUBCASE ("adding, inserting and removing scenes keeps every row in step")
    {
        SlotFixture::addScene (*edit);
        ensureNumberOfSlotsOnAllTracks (*edit, getNumScenes (*edit));
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 5, 5 });

        auto& first = *getAudioTracks (*edit)[0];
        auto* oldSecond = first.getClipSlotList().getClipSlots()[1];
        insertClipSlotOnAllTracks (*edit, 1);
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 6, 6 });
        CHECK (first.getClipSlotList().getClipSlots()[2] == oldSecond);

        edit->getUndoManager().beginNewTransaction();
        removeClipSlotOnAllTracks (*edit, 2);
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 5, 5 });
        CHECK_FALSE (first.getClipSlotList().getClipSlots().contains (oldSecond));

        edit->getUndoManager().undo();
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 6, 6 });

        // Shrinking never happens through ensureNumberOfSlots.
        ensureNumberOfSlotsOnAllTracks (*edit, 1);
        CHECK (SlotFixture::slotCounts (*edit) == std::vector<int> { 6, 6 });
    }

    SUBCASE ("slot IDs are unique and can be found")
    {
        std::set<EditItemID> ids;

        for (auto* at : getAudioTracks (*edit))
            for (auto* slot : at->getClipSlotList().getClipSlots())
            {
                CHECK (slot->itemID.isValid());
                CHECK (ids.insert (slot->itemID).second);
                CHECK (findClipSlotForID (*edit, slot->itemID) == slot);
            }

        CHECK (findClipSlotForID (*edit, edit->createNewItemID()) == nullptr);
    }
}

TEST_CASE ("Clip slots: building from a file and inserting at an index")
{
    SlotFixture f;
    auto edit = f.makeEdit (0, 1);
    auto& track = *getAudioTracks (*edit)[0];

    CHECK (track.getClipSlotList().getClipSlots().isEmpty());

    SUBCASE ("slots without IDs get different new ones")
    {
        auto slots = track.state.getChildWithName (IDs::CLIPSLOTS);
        slots.appendChild (juce::ValueTree (IDs::CLIPSLOT), nullptr);
        slots.appendChild (juce::ValueTree (IDs::CLIPSLOT), nullptr);

        auto& list = track.getClipSlotList();
        REQUIRE (list.getClipSlots().size() == 2);
        CHECK (list.getClipSlots()[0]->itemID != list.getClipSlots()[1]->itemID);
        CHECK (slots.getChild (0).hasProperty (IDs::id));
    }

    SUBCASE ("inserting past the end appends but returns none")
    {
        auto& list = track.getClipSlotList();
        auto* inserted = list.insertClipSlot (0);
        CHECK (inserted != nullptr);
        CHECK (inserted == list.getClipSlots()[0]);
        CHECK (list.insertClipSlot (5) == nullptr);
        CHECK (list.getClipSlots().size() == 2);
        CHECK (list.getClipSlots()[0]->getClipState().isValid() == false);
    }
}

TEST_CASE ("Clip slots: a track made while the edit is live adds slots for the scenes")
{
    SlotFixture f;
    auto edit = f.makeEdit (3, 0);
    auto tracks = getAudioTracks (*edit);

    // The edit adds its default audio tracks after loading, still while building.
    for (auto* at : tracks)
        CHECK (at->getClipSlotListIfExists() == nullptr);

    auto* added = edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (added != nullptr);
    CHECK (added->getClipSlotList().getClipSlots().size() == 3);
    CHECK (added->state.getChildWithName (IDs::CLIPSLOTS).getNumChildren() == 3);
}

TEST_CASE_FIXTURE (SlotFixture, "Clip slots: putting a clip in a slot replaces the one it held")
{
    auto edit = makeEdit (2, 1);
    auto& track = *getAudioTracks (*edit)[0];
    track.getClipSlotList().ensureNumberOfSlots (2);
    auto* slot = track.getClipSlotList().getClipSlots()[0];
    REQUIRE (slot != nullptr);

    const TimeRange range (TimePosition(), TimePosition::fromSeconds (2));
    auto* old = insertMIDIClip (*slot, "old", range);
    auto* onTrack = insertMIDIClip (track, "arranged", range);
    REQUIRE (old != nullptr);
    REQUIRE (onTrack != nullptr);
    const auto oldID = old->itemID;
    const auto movedID = onTrack->itemID;

    slot->setClip (nullptr);
    CHECK (slot->getClip() != nullptr);
    CHECK (slot->getClip()->itemID == oldID);

    edit->getUndoManager().beginNewTransaction();
    slot->setClip (onTrack);

    REQUIRE (slot->getClip() != nullptr);
    CHECK (slot->getClip()->itemID == movedID);
    CHECK (slot->getClips().size() == 1);
    CHECK (track.getClips().isEmpty());
    CHECK (track.findClipForID (movedID) == slot->getClip());

    edit->getUndoManager().undo();
    CHECK (track.getClips().size() == 1);
    REQUIRE (slot->getClip() != nullptr);
    CHECK (slot->getClip()->itemID == oldID);
}
