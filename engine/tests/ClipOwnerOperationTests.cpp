#include <doctest/doctest.h>

#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/clips/MarkerClip.h"
#include "engine/model/clips/MidiClip.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/UIBehaviour.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct SmallLimitBehaviour : public HeadlessEngineBehaviour
    {
        EditLimits getEditLimits() override
        {
            EditLimits limits;
            limits.maxClipsPerTrack = 3;
            return limits;
        }
    };

    struct OwnerFixture : public EngineWithRecordedMessages
    {
        explicit OwnerFixture (std::unique_ptr<EngineBehaviour> behaviour = std::make_unique<HeadlessEngineBehaviour>())
            : EngineWithRecordedMessages (std::move (behaviour))
        {
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
        }

        std::unique_ptr<Edit> edit;

        ArrangerTrack& track()     { return *edit->getArrangerTrack(); }

        Clip* insert (double start, double end, const juce::String& name = "Section")
        {
            return insertClipWithState (track(), {}, name, TrackItem::Type::arranger,
                                        { TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)), {} },
                                        DeleteExistingClips::no, false);
        }
    };

    double startOf (Clip& c)    { return c.getPosition().getStart().inSeconds(); }
    double endOf (Clip& c)      { return c.getPosition().getEnd().inSeconds(); }
    double offsetOf (Clip& c)   { return c.getPosition().getOffset().inSeconds(); }
}

TEST_CASE ("Clip owner: inserting builds the state, gives a new ID and refuses starts past 48 hours")
{
    OwnerFixture f;

    auto* clip = f.insert (2.0, 6.0, "Verse");
    REQUIRE (clip != nullptr);
    CHECK (dynamic_cast<ArrangerClip*> (clip) != nullptr);
    CHECK (clip->getName() == "Verse");
    CHECK (startOf (*clip) == 2.0);
    CHECK (endOf (*clip) == 6.0);
    CHECK (clip->itemID.isValid());
    CHECK (f.track().getClips().contains (clip));

    CHECK (f.insert (Clip::maximumClipLengthSeconds, Clip::maximumClipLengthSeconds + 1.0) == nullptr);
    CHECK (f.track().getClips().size() == 1);
}

TEST_CASE ("Clip owner: an owner at its clip limit refuses one more and says so")
{
    OwnerFixture f (std::make_unique<SmallLimitBehaviour>());

    for (int i = 0; i < 3; ++i)
        REQUIRE (f.insert (i * 2.0, i * 2.0 + 1.0) != nullptr);

    CHECK (f.ui->messages.isEmpty());
    CHECK (f.insert (10.0, 11.0) == nullptr);
    CHECK (f.track().getClips().size() == 3);
    CHECK (f.ui->messages == juce::StringArray ("Can't add any more clips to this track!"));
}

TEST_CASE ("Clip owner: cutting a range out of clips")
{
    OwnerFixture f;
    auto* clip = f.insert (2.0, 10.0);
    REQUIRE (clip != nullptr);

    SUBCASE ("a range strictly inside splits the clip and advances the right part's offset")
    {
        const auto made = deleteRegion (f.track(), TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (6.0)));
        REQUIRE (made.size() == 1);
        auto* right = made.getFirst();

        CHECK (startOf (*clip) == 2.0);
        CHECK (endOf (*clip) == 4.0);
        CHECK (startOf (*right) == 6.0);
        CHECK (endOf (*right) == 10.0);
        CHECK (offsetOf (*right) == doctest::Approx (4.0));
        CHECK (f.track().getClips().size() == 2);
    }

    SUBCASE ("touching ranges change nothing; a covering range removes the clip")
    {
        CHECK (deleteRegion (f.track(), TimeRange (TimePosition::fromSeconds (0.0), TimePosition::fromSeconds (2.0))).isEmpty());
        CHECK (startOf (*clip) == 2.0);
        CHECK (endOf (*clip) == 10.0);

        deleteRegion (f.track(), TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (11.0)));
        CHECK (f.track().getClips().isEmpty());
    }

    SUBCASE ("a grouped clip is not split, so a range inside it leaves it whole")
    {
        clip->setGroup (EditItemID::fromRawID (99));
        CHECK (deleteRegion (*clip, TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (6.0))).isEmpty());
        CHECK (startOf (*clip) == 2.0);
        CHECK (endOf (*clip) == 10.0);
    }
}

TEST_CASE ("Clip owner: a split keeps a millisecond (or half the clip) away from each end")
{
    OwnerFixture f;

    auto* tiny = f.insert (0.0, 0.001);
    REQUIRE (tiny != nullptr);

    for (double t : { 0.0, 0.0002, 0.0005, 0.0008 })
        CHECK (split (*tiny, TimePosition::fromSeconds (t)) == nullptr);

    auto* clip = f.insert (10.0, 20.0, "Intro");
    REQUIRE (clip != nullptr);
    CHECK (split (*clip, TimePosition::fromSeconds (10.0005)) == nullptr);

    auto* right = split (*clip, TimePosition::fromSeconds (10.001));
    REQUIRE (right != nullptr);
    CHECK (startOf (*right) == doctest::Approx (10.001));
    CHECK (endOf (*clip) == doctest::Approx (10.001));
    CHECK (right->itemID != clip->itemID);

    const auto results = split (f.track(), TimePosition::fromSeconds (15.0));
    REQUIRE (results.size() == 1);
    CHECK (results.getFirst() != nullptr);
}

TEST_CASE ("Clip owner: trailing numbers count up, and only the master's automation tracks are global")
{
    struct Case { const char* name; const char* expected; };

    for (auto c : { Case { "Bass 9", "Bass 10" }, Case { "Bass 009", "Bass 10" }, Case { "Verse-2", "Verse-3" },
                    Case { "Intro", "Intro 2" }, Case { "Intro 2", "Intro 3" }, Case { "", " 2" } })
        CHECK (incrementTrailingNumber (c.name) == c.expected);

    OwnerFixture f;
    CHECK (isGlobalTrack (f.track()));
    CHECK (isGlobalTrack (*f.edit->getMarkerTrack()));

    auto* audio = getAudioTracks (*f.edit).getFirst();
    REQUIRE (audio != nullptr);
    CHECK_FALSE (isGlobalTrack (*audio));
}

TEST_CASE ("Clip owner: kind defaults on insertion, launcher slots and track hues")
{
    OwnerFixture f;
    auto* audioTrack = getAudioTracks (*f.edit).getFirst();
    REQUIRE (audioTrack != nullptr);

    SUBCASE ("a MIDI state without a sync type follows the beats; one with a sync type keeps it")
    {
        auto* midi = insertMIDIClip (*audioTrack, "Notes", TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)));
        REQUIRE (midi != nullptr);
        CHECK ((int) midi->state.getProperty (IDs::sync) == 0);

        juce::ValueTree absolute (IDs::MIDICLIP);
        absolute.setProperty (IDs::sync, 1, nullptr);
        auto* kept = insertClipWithState (*audioTrack, absolute);
        REQUIRE (kept != nullptr);
        CHECK ((int) kept->state.getProperty (IDs::sync) == 1);
    }

    SUBCASE ("a clip without a colour takes a hue from the track's place in the edit")
    {
        auto* midi = insertMIDIClip (*audioTrack, "Notes", TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)));
        REQUIRE (midi != nullptr);
        const float expectedHue = (float) (audioTrack->getIndexInEditTrackList() % 18) / 18.0f;
        CHECK (midi->getColour().getHue() == doctest::Approx (expectedHue).epsilon (0.01));
        CHECK (midi->getColour().getSaturation() == doctest::Approx (1.0f));
    }

    SUBCASE ("a launcher slot holds one clip, starting at zero and looping over its length")
    {
        auto& slots = audioTrack->getClipSlotList();
        slots.ensureNumberOfSlots (1);
        auto* slot = slots.getClipSlots().getFirst();
        REQUIRE (slot != nullptr);

        const ClipPosition position { TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (6.0)), {} };
        auto* first = insertClipWithState (*slot, {}, "A", TrackItem::Type::midi, position, DeleteExistingClips::no, false);
        REQUIRE (first != nullptr);

        auto* second = insertClipWithState (*slot, {}, "B", TrackItem::Type::midi, position, DeleteExistingClips::no, false);
        REQUIRE (second != nullptr);
        CHECK (slot->getClips().size() == 1);
        CHECK (slot->getClip() == second);

        CHECK (second->getPosition().getStart().inSeconds() == 0.0);
        CHECK (second->getPosition().getLength().inSeconds() == doctest::Approx (2.0));
        CHECK ((int) second->state.getProperty (IDs::proxyAllowed) == 0);
        CHECK (second->isLooping());
        CHECK (second->getLoopLengthBeats().inBeats() == doctest::Approx (4.0));
    }

    SUBCASE ("an audio file without a project is stored by its path")
    {
        const auto file = f.temp.folder.getChildFile ("take.wav");
        auto clip = insertWaveClip (*audioTrack, "Take", file, { TimeRange (TimePosition(), TimePosition::fromSeconds (1.0)), {} },
                                    DeleteExistingClips::no);
        REQUIRE (clip != nullptr);
        CHECK (clip->state.getProperty (IDs::source).toString() == file.getFullPathName());
    }
}

TEST_CASE ("Clip owner: a split marker takes the next free number and a counted-up name")
{
    OwnerFixture f;
    auto* markers = f.edit->getMarkerTrack();
    REQUIRE (markers != nullptr);

    auto addMarker = [&] (int number, double start, const juce::String& name) -> Clip&
    {
        juce::ValueTree v (IDs::MARKERCLIP);
        v.setProperty (IDs::markerID, number, nullptr);
        v.setProperty (IDs::name, name, nullptr);
        auto* c = insertClipWithState (*markers, {}, name, TrackItem::Type::marker,
                                       { TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (start + 4.0)), {} },
                                       DeleteExistingClips::no, false);
        REQUIRE (c != nullptr);
        dynamic_cast<MarkerClip&> (*c).setMarkerID (number);
        c->setName (name);
        return *c;
    };

    auto& three = addMarker (3, 0.0, "Marker 3");
    addMarker (4, 10.0, "Marker 4");
    auto& intro = addMarker (7, 20.0, "Intro");

    auto* right = dynamic_cast<MarkerClip*> (split (three, TimePosition::fromSeconds (2.0)));
    REQUIRE (right != nullptr);
    CHECK (right->getMarkerID() == 5);
    CHECK (right->getName() == "Marker 5");

    auto* introRight = split (intro, TimePosition::fromSeconds (22.0));
    REQUIRE (introRight != nullptr);
    CHECK (introRight->getName() == "Intro 2");
}
