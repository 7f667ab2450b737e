#include <doctest/doctest.h>

#include "engine/tests/support/AudioClipTestSupport.h"

#include "engine/model/edit/TempoChangeRemapping.h"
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
            return addClip (source.getFullPathName(), start, length, properties);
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
