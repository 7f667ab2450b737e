#include <doctest/doctest.h>

#include "engine/tests/support/AudioClipTestSupport.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/automation/ParameterChangeHandler.h"
#include "engine/model/edit/TempoChangeRemapping.h"
#include "engine/tests/support/AutomationTestSupport.h"
#include "engine/model/tracks/TrackKinds.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** An edit at 120 bpm with one audio track over a 10-second source. */
    struct RemapFixture : AudioClipFixture
    {
        juce::File source = writeSilentSource ("ten.wav", 10.0);

        AudioClipBase& addAudio (double start, double length, const juce::NamedValueSet& properties = {})
        {
            return addAudioClip (source.getFullPathName(), start, length, properties);
        }

        /** A clip that is not an audio clip: an arranger clip. */
        Clip& addArranger (double start, double length, double offset)
        {
            auto* arranger = edit->getArrangerTrack();
            REQUIRE (arranger != nullptr);

            juce::ValueTree v (IDs::ARRANGERCLIP, { { IDs::id, edit->createNewItemID().toVar() },
                                                    { IDs::start, start }, { IDs::length, length }, { IDs::offset, offset } });
            arranger->state.appendChild (v, nullptr);

            for (auto* c : arranger->getClips())
                if (c->state == v)
                    return *c;

            FAIL ("no arranger clip");
            throw std::runtime_error ("unreachable");
        }

        juce::ValueTree transport()
        {
            return edit->state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr);
        }

        /** Changes the one tempo, keeping the edit's content on its beats. */
        void changeTempoRemapping (double bpm)
        {
            auto* tempo = edit->getTempoSequence().getTempo (0);
            REQUIRE (tempo != nullptr);
            tempo->set (BeatPosition(), bpm, tempo->getCurve(), true);
        }
    };
}

TEST_CASE ("Tempo remapping: doubling the tempo keeps clips on their beats")
{
    RemapFixture f;

    auto& beatClip = f.addArranger (2.0, 2.0, 0.5);
    auto& plainAudio = f.addAudio (2.0, 2.0, { { IDs::offset, 0.5 } });
    auto& followingAudio = f.addAudio (6.0, 2.0, { { IDs::offset, 0.5 }, { IDs::autoTempo, true } });
    auto& absolute = f.addAudio (10.0, 2.0, { { IDs::sync, (int) Clip::syncAbsolute } });

    f.changeTempoRemapping (240.0);

    // A clip that is not audio keeps start, end and content in beats.
    CHECK (startOf (beatClip) == doctest::Approx (1.0));
    CHECK (endOf (beatClip) == doctest::Approx (2.0));
    CHECK (offsetOf (beatClip) == doctest::Approx (0.25));

    // An audio clip that does not follow the tempo only moves.
    CHECK (startOf (plainAudio) == doctest::Approx (1.0));
    CHECK (endOf (plainAudio) == doctest::Approx (3.0));
    CHECK (offsetOf (plainAudio) == 0.5);

    // With auto-tempo it stretches like the others.
    CHECK (startOf (followingAudio) == doctest::Approx (3.0));
    CHECK (endOf (followingAudio) == doctest::Approx (4.0));
    CHECK (offsetOf (followingAudio) == doctest::Approx (0.25));

    // The absolute sync type stays at its time.
    CHECK (startOf (absolute) == 10.0);
    CHECK (endOf (absolute) == 12.0);
}

TEST_CASE ("Tempo remapping: the transport's loop and stored position follow the beats")
{
    RemapFixture f;
    auto transport = f.transport();
    transport.setProperty (IDs::loopPoint1, 8.0, nullptr);
    transport.setProperty (IDs::loopPoint2, 4.0, nullptr);
    transport.setProperty (IDs::start, 6.0, nullptr);

    f.changeTempoRemapping (240.0);

    CHECK ((double) transport[IDs::loopPoint1] == doctest::Approx (2.0));
    CHECK ((double) transport[IDs::loopPoint2] == doctest::Approx (4.0));
    CHECK ((double) transport[IDs::start] == doctest::Approx (3.0));
}

TEST_CASE ("Tempo remapping: a change without remapping moves nothing")
{
    RemapFixture f;
    auto& clip = f.addArranger (2.0, 2.0, 0.0);
    auto transport = f.transport();
    transport.setProperty (IDs::loopPoint2, 8.0, nullptr);

    f.setTempo (240.0);

    CHECK (startOf (clip) == 2.0);
    CHECK ((double) transport[IDs::loopPoint2] == 8.0);
}

TEST_CASE ("Tempo remapping: clips that would barely move are left untouched")
{
    RemapFixture f;
    auto& tiny = f.addArranger (0.0, 0.0005, 0.0);
    auto& normal = f.addArranger (4.0, 1.0, 0.0);

    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();
    f.changeTempoRemapping (121.0);

    CHECK (endOf (tiny) == 0.0005);
    CHECK (startOf (normal) == doctest::Approx (4.0 * 120.0 / 121.0));

    // Undoing the change puts the moved clip back; the untouched one had nothing to undo.
    um.undo();
    CHECK (startOf (normal) == doctest::Approx (4.0));
    CHECK (endOf (tiny) == 0.0005);
}

TEST_CASE ("Tempo remapping: a clip deleted between recording and restoring is skipped")
{
    RemapFixture f;
    auto& kept = f.addAudio (2.0, 2.0, { { IDs::autoTempo, true } });
    auto& doomed = f.addAudio (6.0, 2.0);
    const auto doomedState = doomed.state;

    BeatPositionSnapshot snapshot;
    snapshot.recordBeatPositions (*f.edit);
    CHECK (snapshot.clips.size() == 2);

    f.track().state.removeChild (doomedState, nullptr);

    auto* tempo = f.edit->getTempoSequence().getTempo (0);
    tempo->set (BeatPosition(), 240.0, tempo->getCurve(), false);
    snapshot.restoreBeatPositions (*f.edit);

    CHECK (startOf (kept) == doctest::Approx (1.0));
    CHECK (endOf (kept) == doctest::Approx (2.0));
}

TEST_CASE ("Tempo remapping: removing a tempo change keeps later clips on their beats")
{
    RemapFixture f;
    auto& sequence = f.edit->getTempoSequence();

    // 120 bpm for 8 beats (4 s), then 240 bpm.
    sequence.insertTempoAtBeat (BeatPosition::fromBeats (8.0), 240.0, 1.0f, &f.edit->getUndoManager());
    sequence.rebuildTempoSections();

    auto& clip = f.addArranger (5.0, 1.0, 0.0);   // beats 12 .. 16
    REQUIRE (sequence.toBeats (TimePosition::fromSeconds (5.0)).inBeats() == doctest::Approx (12.0));

    sequence.removeTempo (1, true);

    CHECK (startOf (clip) == doctest::Approx (6.0));
    CHECK (endOf (clip) == doctest::Approx (8.0));
}

TEST_CASE ("Tempo remapping: clips in launcher slots keep their beats too")
{
    RemapFixture f;
    auto* slot = f.track().getClipSlotList().insertClipSlot (0);
    REQUIRE (slot != nullptr);

    slot->state.appendChild (juce::ValueTree (IDs::AUDIOCLIP, { { IDs::id, f.edit->createNewItemID().toVar() },
                                                                { IDs::source, f.source.getFullPathName() },
                                                                { IDs::start, 2.0 }, { IDs::length, 2.0 },
                                                                { IDs::proxyAllowed, false }, { IDs::autoTempo, true } }),
                             nullptr);
    auto* clip = slot->getClip();
    REQUIRE (clip != nullptr);

    f.changeTempoRemapping (240.0);

    CHECK (startOf (*clip) == doctest::Approx (1.0));
    CHECK (endOf (*clip) == doctest::Approx (2.0));
}

TEST_CASE ("Tempo remapping: automation follows the beats only for items that ask for it")
{
    RemapFixture f;

    auto makeItem = [&] (bool remap)
    {
        juce::ValueTree v ("PLUGIN");
        f.edit->state.appendChild (v, nullptr);
        auto item = std::make_unique<TestAutomatableItem> (*f.edit, v);
        item->remapOnTempoChange = remap;
        return item;
    };

    auto following = makeItem (true);
    auto staying = makeItem (false);
    auto followingParam = following->addParam ("gain");
    auto stayingParam = staying->addParam ("gain");

    for (auto* p : { followingParam.get(), stayingParam.get() })
    {
        p->getCurve().addPoint (TimePosition::fromSeconds (1.0), 0.2f, 0.0f, nullptr);
        p->getCurve().addPoint (TimePosition::fromSeconds (3.0), 0.8f, 0.0f, nullptr);
    }

    const bool handlerWasEnabled = f.edit->getParameterChangeHandler().isEnabled();
    f.changeTempoRemapping (240.0);

    // Beat 6 at 120 bpm is 3 s; at 240 bpm it is 1.5 s.
    CHECK (followingParam->getCurve().getPointTime (0).inSeconds() == doctest::Approx (0.5));
    CHECK (followingParam->getCurve().getPointTime (1).inSeconds() == doctest::Approx (1.5));
    CHECK (followingParam->getCurve().getPointValue (1) == doctest::Approx (0.8f));

    CHECK (stayingParam->getCurve().getPointTime (0).inSeconds() == doctest::Approx (1.0));
    CHECK (stayingParam->getCurve().getPointTime (1).inSeconds() == doctest::Approx (3.0));

    CHECK (f.edit->getParameterChangeHandler().isEnabled() == handlerWasEnabled);
}
