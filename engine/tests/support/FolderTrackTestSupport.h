#pragma once

#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"

namespace quorvalen::engine::test
{

/** An engine whose messages are recorded, with an edit loaded from a state tree
    whose tracks the tests look up by their IDs. */
struct FolderFixture : public EngineWithRecordedMessages
{
    std::unique_ptr<Edit> edit;

    void load (const juce::ValueTree& state)
    {
        edit = createEditFromState (*engine, state, {}, Edit::editing);
        REQUIRE (edit != nullptr);
    }

    Track& track (int id) const
    {
        auto* t = findTrackForID (*edit, EditItemID::fromRawID ((std::uint64_t) id));
        REQUIRE (t != nullptr);
        return *t;
    }

    FolderTrack& folder (int id) const  { return dynamic_cast<FolderTrack&> (track (id)); }
    AudioTrack& audio (int id) const    { return dynamic_cast<AudioTrack&> (track (id)); }
};

} // namespace quorvalen::engine::test
