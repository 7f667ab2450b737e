#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/MarkerClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/MarkerManager.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/utilities/PropertyStorage.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct MarkerFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

        MarkerClip* addMarker (double start, int number)
        {
            juce::ValueTree m (IDs::MARKERCLIP, { { IDs::start, start }, { IDs::length, 1.0 }, { IDs::markerID, number } });
            auto* track = edit->getMarkerTrack();
            track->state.appendChild (m, nullptr);

            for (auto* c : track->getClips())
                if (c->state == m)
                    return dynamic_cast<MarkerClip*> (c);

            FAIL ("no marker clip for the node");
            return nullptr;
        }

        std::vector<int> numbers()
        {
            std::vector<int> result;

            for (auto* m : edit->getMarkerManager().getMarkers())
                result.push_back (MarkerManager::getMarkerNumber (m->state));

            return result;
        }
    };

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++count; }
        int count = 0;
    };
}

TEST_CASE ("Markers: listing, look-ups around the play head and numbers")
{
    MarkerFixture f;
    REQUIRE (f.edit->getMarkerTrack() != nullptr);
    auto& mm = f.edit->getMarkerManager();

    auto at20 = f.addMarker (20.0, 2);
    auto at10 = f.addMarker (10.0, 1);
    auto at30 = f.addMarker (30.0, 4);

    const auto markers = mm.getMarkers();
    REQUIRE (markers.size() == 3);
    CHECK (markers[0] == at10);
    CHECK (markers[1] == at20);
    CHECK (markers[2] == at30);

    struct Case { double t; MarkerClip* after; MarkerClip* before; };
    const Case cases[] =
    {
        { 10.0005, at20,    nullptr },   // the marker at 10 s is under the play head
        { 9.9995,  at20,    nullptr },
        { 10.0,    at20,    nullptr },
        { 20.0,    at30,    at10 },
        { 5.0,     at10,    nullptr },
        { 35.0,    nullptr, at30 },
        { 30.002,  nullptr, at30 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.t);
        CHECK (mm.findMarkerAfter (TimePosition::fromSeconds (c.t)) == c.after);
        CHECK (mm.findMarkerBefore (TimePosition::fromSeconds (c.t)) == c.before);
    }

    CHECK (mm.findFreeMarkerNumber (1) == 3);
    CHECK (mm.findFreeMarkerNumber (4) == 5);
    CHECK (mm.findFreeMarkerNumber (0) == 0);

    SUBCASE ("duplicates are renumbered, each to its own free number")
    {
        auto dupA = f.addMarker (40.0, 2);
        auto dupB = f.addMarker (50.0, 2);
        mm.resolveDuplicateNumbers (*at20, true);
        CHECK (f.numbers() == std::vector<int> { 1, 2, 4, 3, 5 });

        mm.resolveDuplicateNumbers (*dupA, false);
        CHECK (MarkerManager::getMarkerNumber (dupA->state) == 3);

        f.addMarker (60.0, 1);
        mm.resolveDuplicateNumbers (*at10, false);
        CHECK (MarkerManager::getMarkerNumber (at10->state) == 6);
    }
}

TEST_CASE ("Markers: change messages and sync type for new markers")
{
    MarkerFixture f;
    auto& mm = f.edit->getMarkerManager();
    ChangeCounter counter;
    mm.addChangeListener (&counter);

    auto* marker = f.addMarker (1.0, 1);
    REQUIRE (pumpUntil ([&] { return counter.count > 0; }));

    counter.count = 0;
    marker->state.setProperty (IDs::name, "Chorus", nullptr);
    REQUIRE (pumpUntil ([&] { return counter.count > 0; }));

    counter.count = 0;
    auto& audio = *getAudioTracks (*f.edit)[0];
    audio.state.setProperty (IDs::colour, "ff00ff00", nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    CHECK (counter.count == 0);

    mm.removeChangeListener (&counter);

    struct Case { int setting; const char* format; int syncType; };
    const Case cases[] = { { 0, "seconds", 0 }, { 1, "beats", 1 }, { 2, "beats", 0 }, { 2, "fps25", 1 }, { 3, "beats", 1 } };

    for (auto& c : cases)
    {
        CAPTURE (c.setting);
        CAPTURE (c.format);
        f.engine->getPropertyStorage().setProperty (EngineSetting::newMarker, c.setting);
        f.edit->state.setProperty (IDs::timecodeFormat, c.format, nullptr);
        CHECK (mm.getSyncTypeForNewMarker() == c.syncType);
    }
}

TEST_CASE ("Markers: creating a marker")
{
    MarkerFixture f;
    auto& mm = f.edit->getMarkerManager();

    // A zero length makes one bar: 2 s at 120 bpm in 4/4.
    auto bar = mm.createMarker (7, TimePosition::fromSeconds (4.0), {}, 1, nullptr);
    REQUIRE (bar != nullptr);
    CHECK (bar->getPosition().getStart().inSeconds() == doctest::Approx (4.0));
    CHECK (bar->getPosition().getLength().inSeconds() == doctest::Approx (2.0));
    CHECK (MarkerManager::getMarkerNumber (bar->state) == 7);
    CHECK (bar->getSyncType() == Clip::syncAbsolute);

    // A negative position starts at 0; a negative number keeps the clip's own choice.
    auto early = mm.createMarker (-1, TimePosition::fromSeconds (-3.0), TimeDuration::fromSeconds (1.0), 0, nullptr);
    REQUIRE (early != nullptr);
    CHECK (early->getPosition().getStart() == TimePosition());
    CHECK (early->getPosition().getLength().inSeconds() == doctest::Approx (1.0));
    CHECK (MarkerManager::getMarkerNumber (early->state) != 7);
    CHECK (mm.getMarkers().size() == 2);

    // In 6/8 a bar is three quarter-note beats: 1.5 s at 120 bpm.
    f.edit->getTempoSequence().getTimeSig (0)->setSignature (6, 8);
    auto sixEight = mm.createMarker (-1, TimePosition::fromSeconds (10.0), {}, 0, nullptr);
    REQUIRE (sixEight != nullptr);
    CHECK (sixEight->getPosition().getLength().inSeconds() == doctest::Approx (1.5));
}

TEST_CASE ("Markers: an edit without a marker track has none and makes none")
{
    MarkerFixture f;
    f.edit->getMarkerTrack()->state.getParent().removeChild (f.edit->getMarkerTrack()->state, nullptr);
    REQUIRE (f.edit->getMarkerTrack() == nullptr);

    auto& mm = f.edit->getMarkerManager();
    CHECK (mm.getMarkers().isEmpty());
    CHECK (mm.createMarker (1, TimePosition::fromSeconds (1), {}, 0, nullptr) == nullptr);
}
