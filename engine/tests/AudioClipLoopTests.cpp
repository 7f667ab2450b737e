#include <doctest/doctest.h>

#include "engine/tests/support/AudioClipTestSupport.h"

#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    double loopStartOf (const AudioClipBase& c)     { return c.loopStart.get().inSeconds(); }
    double loopLengthOf (const AudioClipBase& c)    { return c.loopLength.get().inSeconds(); }

    /** The fixture plus a 10-second source on disk. */
    struct LoopFixture : AudioClipFixture
    {
        juce::File tenSeconds = writeSilentSource ("ten.wav", 10.0);

        AudioClipBase& addTenSecondClip (double start, double length, const juce::NamedValueSet& properties = {})
        {
            return addAudioClip (tenSeconds.getFullPathName(), start, length, properties);
        }
    };
}

TEST_CASE ("Audio clip looping: whether a clip can loop")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (0.0, 4.0);

    struct Case { const char* name; int mode; bool oneShot; double beats; int numerator; int denominator; bool expected; };

    for (auto c : { Case { "loopable",                0, false, 8.0, 4, 4, true },
                    Case { "another stretch mode",    7, false, 8.0, 4, 4, true },
                    Case { "Melodyne mode",           5, false, 8.0, 4, 4, false },
                    Case { "one-shot",                0, true,  8.0, 4, 4, false },
                    Case { "no beats",                0, false, 0.0, 4, 4, false },
                    Case { "no numerator",            0, false, 8.0, 0, 4, false },
                    Case { "no denominator",          0, false, 8.0, 4, 0, false } })
    {
        CAPTURE (c.name);
        clip.timeStretchMode = static_cast<TimeStretcher::Mode> (c.mode);
        auto& info = clip.getLoopInfo();
        info.setOneShot (c.oneShot);
        info.setNumBeats (c.beats);
        info.setNumerator (c.numerator);
        info.setDenominator (c.denominator);
        CHECK (clip.canLoop() == c.expected);
    }
}

TEST_CASE ("Audio clip looping: the range in force converts between seconds and beats at the clip's start")
{
    LoopFixture f;   // 120 bpm: two beats a second

    SUBCASE ("a time loop")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::loopStart, 1.0 }, { IDs::loopLength, 2.0 } });
        CHECK (clip.isLooping());
        CHECK_FALSE (clip.beatBasedLooping());
        CHECK (clip.getLoopStartBeats().inBeats() == doctest::Approx (2.0));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (4.0));
        CHECK (clip.getLoopStart().inSeconds() == 1.0);
        CHECK (clip.getLoopLength().inSeconds() == 2.0);
        CHECK (clip.getLoopRange().getStart().inSeconds() == 1.0);
        CHECK (clip.getLoopRange().getEnd().inSeconds() == 3.0);
    }

    SUBCASE ("a beat loop with auto-tempo")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::autoTempo, true },
                                                     { IDs::loopStartBeats, 0.0 }, { IDs::loopLengthBeats, 4.0 },
                                                     { IDs::loopLength, 3.0 } });
        CHECK (clip.isLooping());
        CHECK (clip.beatBasedLooping());
        CHECK (clip.getLoopLength().inSeconds() == doctest::Approx (2.0));
        CHECK (clip.getLoopRange().getStart().inSeconds() == 0.0);
        CHECK (clip.getLoopRange().getEnd().inSeconds() == doctest::Approx (2.0));
    }

    SUBCASE ("auto-tempo ignores a time loop, and without it a beat loop is ignored")
    {
        auto& timed = f.addTenSecondClip (0.0, 4.0, { { IDs::autoTempo, true }, { IDs::loopLength, 3.0 } });
        CHECK_FALSE (timed.isLooping());

        auto& beats = f.addTenSecondClip (5.0, 4.0, { { IDs::loopLengthBeats, 4.0 } });
        CHECK_FALSE (beats.isLooping());
    }
}

TEST_CASE ("Audio clip looping: setting a time loop range")
{
    LoopFixture f;

    SUBCASE ("is held to the source at the clip's speed")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::speed, 2.0 } });
        clip.setLoopRange ({ TimePosition::fromSeconds (7.0), TimePosition::fromSeconds (100.0) });
        CHECK (loopStartOf (clip) == 5.0);
        CHECK (loopLengthOf (clip) == 93.0);

        clip.setLoopRange ({ TimePosition::fromSeconds (0.0), TimePosition::fromSeconds (400.0) });
        CHECK (loopLengthOf (clip) == 250.0);
    }

    SUBCASE ("does nothing when the source length is unknown")
    {
        auto& clip = f.addAudioClip (f.temp.folder.getChildFile ("missing.wav").getFullPathName(), 0.0, 4.0);
        clip.setLoopRange ({ TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (2.0) });
        CHECK_FALSE (clip.isLooping());
        CHECK_FALSE (clip.state.hasProperty (IDs::loopLength));
    }

    SUBCASE ("in auto-tempo is stored in beats")
    {
        f.setTempo (60.0);
        auto& clip = f.addTenSecondClip (0.0, 10.0, { { IDs::loopLength, 5.0 } });
        LoopFixture::makeLoopable (clip, 10.0);
        REQUIRE (clip.isLooping());

        clip.autoTempo = true;
        clip.setLoopRange ({ TimePosition(), TimePosition::fromSeconds (5.0) });
        CHECK (clip.beatBasedLooping());
        CHECK (clip.loopLengthBeats.get().inBeats() == doctest::Approx (5.0));

        // The loop follows the tempo from now on.
        f.setTempo (120.0);
        CHECK (clip.getLoopLength().inSeconds() == doctest::Approx (2.5));
        f.setTempo (30.0);
        CHECK (clip.getLoopLength().inSeconds() == doctest::Approx (10.0));
    }
}

TEST_CASE ("Audio clip looping: a beat loop range is held to the loop's beats and switches auto-tempo on")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::speed, 2.0 } });
    LoopFixture::makeLoopable (clip, 4.0);

    clip.setLoopRangeBeats ({ BeatPosition::fromBeats (-1.0), BeatPosition::fromBeats (10.0) });

    CHECK (clip.loopStartBeats.get().inBeats() == 0.0);
    CHECK (clip.loopLengthBeats.get().inBeats() == 8.0);
    CHECK (clip.getSpeedRatio() == 1.0);
    CHECK (clip.autoTempo.get());
    CHECK (clip.beatBasedLooping());
}

TEST_CASE ("Audio clip looping: the speed ratio")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::loopStart, 2.0 }, { IDs::loopLength, 4.0 } });

    SUBCASE ("is clamped, and the loop keeps covering the same source material")
    {
        clip.setSpeedRatio (50.0);
        CHECK (clip.getSpeedRatio() == 20.0);
        CHECK (loopStartOf (clip) == doctest::Approx (0.1));
        CHECK (loopLengthOf (clip) == doctest::Approx (0.2));

        clip.setSpeedRatio (0.001);
        CHECK (clip.getSpeedRatio() == 0.01);
        CHECK (loopStartOf (clip) == doctest::Approx (200.0));
        CHECK (loopLengthOf (clip) == doctest::Approx (400.0));
    }

    SUBCASE ("does not change in auto-tempo")
    {
        // Switching auto-tempo on moves the loop into beats; the speed then stays put
        // and so does the loop.
        clip.autoTempo = true;
        const auto startBefore = clip.getLoopStartBeats();
        const auto lengthBefore = clip.getLoopLengthBeats();
        CHECK (lengthBefore > BeatDuration());
        clip.setSpeedRatio (2.0);
        CHECK (clip.getSpeedRatio() == 1.0);
        CHECK (clip.getLoopStartBeats() == startBefore);
        CHECK (clip.getLoopLengthBeats() == lengthBefore);
    }
}

TEST_CASE ("Audio clip looping: a number of loops of the clip's content")
{
    LoopFixture f;

    SUBCASE ("in time")
    {
        auto& clip = f.addTenSecondClip (2.0, 4.0, { { IDs::offset, 1.0 } });
        LoopFixture::makeLoopable (clip, 8.0);

        clip.setNumberOfLoops (3);

        CHECK (loopStartOf (clip) == 1.0);
        CHECK (loopLengthOf (clip) == 4.0);
        CHECK (startOf (clip) == 2.0);
        CHECK (endOf (clip) == 14.0);
        CHECK (offsetOf (clip) == 0.0);
    }

    SUBCASE ("a clip that cannot loop is left as it is")
    {
        auto& clip = f.addTenSecondClip (2.0, 4.0, { { IDs::offset, 1.0 } });
        LoopFixture::makeLoopable (clip, 8.0);
        clip.getLoopInfo().setOneShot (true);

        clip.setNumberOfLoops (3);

        CHECK_FALSE (clip.isLooping());
        CHECK (endOf (clip) == 6.0);
        CHECK (offsetOf (clip) == 1.0);
    }

    SUBCASE ("in beats with auto-tempo")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::offset, 1.0 }, { IDs::autoTempo, true } });
        LoopFixture::makeLoopable (clip, 16.0);

        clip.setNumberOfLoops (2);

        CHECK (clip.loopStartBeats.get().inBeats() == doctest::Approx (2.0));
        CHECK (clip.loopLengthBeats.get().inBeats() == doctest::Approx (8.0));
        CHECK (endOf (clip) == doctest::Approx (8.0));
        CHECK (offsetOf (clip) == 0.0);
    }
}

TEST_CASE ("Audio clip looping: disabling a loop unrolls one pass of it")
{
    LoopFixture f;

    SUBCASE ("a time loop")
    {
        auto& clip = f.addTenSecondClip (10.0, 20.0, { { IDs::loopStart, 2.0 }, { IDs::loopLength, 3.0 } });
        clip.disableLooping();

        CHECK (startOf (clip) == 10.0);
        CHECK (endOf (clip) == 13.0);
        CHECK (offsetOf (clip) == 2.0);
        CHECK (loopStartOf (clip) == 0.0);
        CHECK (loopLengthOf (clip) == 0.0);
        CHECK_FALSE (clip.isLooping());
    }

    SUBCASE ("a time loop over a source of unknown length still stops looping")
    {
        auto& clip = f.addAudioClip (f.temp.folder.getChildFile ("missing.wav").getFullPathName(), 10.0, 20.0,
                                { { IDs::loopStart, 2.0 }, { IDs::loopLength, 3.0 } });
        clip.disableLooping();

        CHECK_FALSE (clip.isLooping());
        CHECK (loopStartOf (clip) == 0.0);
    }

    SUBCASE ("a clip whose loop has no length keeps its place, held to its maximum length")
    {
        auto& clip = f.addTenSecondClip (10.0, 20.0, { { IDs::offset, 1.0 } });
        clip.disableLooping();

        CHECK (startOf (clip) == 10.0);
        CHECK (endOf (clip) == 20.0);
        CHECK (offsetOf (clip) == 1.0);
    }

    SUBCASE ("a beat loop")
    {
        auto& clip = f.addTenSecondClip (10.0, 20.0, { { IDs::autoTempo, true },
                                                       { IDs::loopStartBeats, 2.0 }, { IDs::loopLengthBeats, 4.0 } });
        LoopFixture::makeLoopable (clip, 16.0);
        clip.disableLooping();

        CHECK (startOf (clip) == 10.0);
        CHECK (endOf (clip) == doctest::Approx (12.0));
        CHECK (offsetOf (clip) == doctest::Approx (1.0));
        CHECK_FALSE (clip.isLooping());
    }
}

TEST_CASE ("Audio clip looping: rescaling an audio clip about a pivot")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (2.0, 2.0, { { IDs::offset, 0.4 }, { IDs::speed, 1.5 } });

    SUBCASE ("a factor that would start it before zero is reduced so that it starts at zero")
    {
        clip.rescale (TimePosition::fromSeconds (10.0), 2.0);

        CHECK (startOf (clip) == doctest::Approx (0.0));
        CHECK (endOf (clip) == doctest::Approx (2.5));
        CHECK (offsetOf (clip) == doctest::Approx (0.5));
        CHECK (clip.getSpeedRatio() == doctest::Approx (1.2));
    }

    SUBCASE ("factors of 1 and 0.005 change nothing, nor does auto-tempo")
    {
        clip.rescale (TimePosition::fromSeconds (10.0), 1.0);
        clip.rescale (TimePosition(), 0.005);
        CHECK (startOf (clip) == 2.0);
        CHECK (endOf (clip) == 4.0);

        clip.autoTempo = true;
        clip.rescale (TimePosition(), 2.0);
        CHECK (endOf (clip) == 4.0);
        CHECK (clip.getSpeedRatio() == 1.5);
    }
}

TEST_CASE ("Audio clip looping: old time-stretch modes load as their replacements")
{
    LoopFixture f;

    struct Case { int stored; int expected; };

    for (auto c : { Case { 1, 6 }, Case { 2, 6 }, Case { 3, 6 }, Case { 4, 6 }, Case { 10, 6 }, Case { 11, 6 },
                    Case { 0, 0 }, Case { 5, 5 }, Case { 7, 7 }, Case { 9, 9 } })
    {
        CAPTURE (c.stored);
        auto& clip = f.addTenSecondClip (0.0, 1.0, { { IDs::elastiqueMode, c.stored } });
        CHECK ((int) clip.timeStretchMode.get() == c.expected);
        CHECK ((int) clip.state[IDs::elastiqueMode] == c.expected);
    }

    auto& legacy = f.addTenSecondClip (0.0, 1.0, { { IDs::timeStretch, true }, { IDs::stretchMode, 9 } });
    CHECK ((int) legacy.timeStretchMode.get() == 9);
}

//==============================================================================
TEST_CASE ("Audio clip looping: mark points of the source in clip time")
{
    LoopFixture f;
    Project::Ptr project = new Project (*f.engine, 0x77, f.temp.folder.getChildFile ("songs/songs.qvproject"));
    (void) project->getProjectFolder().createDirectory();
    f.engine->getProjectManager().addOpenProject (project);

    auto item = project->createNewItem (f.tenSeconds, "wave", "Ten", {}, 0, false);
    REQUIRE (item != nullptr);
    const auto source = item->getID().toString();

    auto marksOf = [] (const AudioClipBase& clip)
    {
        std::vector<double> result;

        for (auto t : clip.getRescaledMarkPoints())
            result.push_back (t.inSeconds());

        return result;
    };

    auto near = [] (std::vector<double> actual, std::vector<double> expected)
    {
        if (actual.size() != expected.size())
            return false;

        for (size_t i = 0; i < actual.size(); ++i)
            if (std::abs (actual[i] - expected[i]) > 1.0e-9)
                return false;

        return true;
    };

    SUBCASE ("a clip that does not loop: every mark at speed, less the offset")
    {
        item->setNamedProperty ("marks", "1 3 9");
        auto& clip = f.addAudioClip (source, 0.0, 4.0, { { IDs::offset, 2.0 }, { IDs::speed, 2.0 } });
        CHECK (near (marksOf (clip), { -1.5, -0.5, 2.5 }));
    }

    SUBCASE ("a time loop repeats the marks inside the loop for every pass, a mark at the loop start included")
    {
        item->setNamedProperty ("marks", "2 3 7");
        auto& clip = f.addAudioClip (source, 0.0, 8.0, { { IDs::loopStart, 2.0 }, { IDs::loopLength, 3.0 } });
        CHECK (near (marksOf (clip), { 0.0, 1.0, 3.0, 4.0, 6.0, 7.0 }));
    }

    SUBCASE ("a beat loop leaves out a mark at the loop start in its first pass")
    {
        item->setNamedProperty ("marks", "2 2.5 7");
        auto& clip = f.addAudioClip (source, 0.0, 4.0, { { IDs::autoTempo, true },
                                                    { IDs::loopStartBeats, 4.0 }, { IDs::loopLengthBeats, 2.0 } });
        LoopFixture::makeLoopable (clip, 20.0);

        // 20 beats over the 10-second source: two beats a second, as the edit's 120 bpm.
        CHECK (near (marksOf (clip), { 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5 }));
    }

    SUBCASE ("a clip whose source is no project item has none")
    {
        item->setNamedProperty ("marks", "1");
        auto& clip = f.addTenSecondClip (0.0, 4.0);
        CHECK (clip.getRescaledMarkPoints().isEmpty());
    }

    f.engine->getProjectManager().removeOpenProject (project.get());
}

//==============================================================================
TEST_CASE ("Audio clip reversal: positions in the source are mirrored")
{
    LoopFixture f;

    SUBCASE ("the offset of a clip that does not loop")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::offset, 1.0 } });
        clip.reverseLoopPoints();
        CHECK (offsetOf (clip) == doctest::Approx (5.0));
        CHECK (endOf (clip) == 4.0);

        auto& atEnd = f.addTenSecondClip (0.0, 4.0, { { IDs::offset, 6.0 } });
        atEnd.reverseLoopPoints();
        CHECK (offsetOf (atEnd) == 0.0);
    }

    SUBCASE ("the loop range, and the offset at the loop phase where the clip ended")
    {
        auto& clip = f.addTenSecondClip (0.0, 8.0, { { IDs::offset, 1.0 }, { IDs::loopStart, 2.0 }, { IDs::loopLength, 4.0 } });
        clip.reverseLoopPoints();
        CHECK (loopStartOf (clip) == doctest::Approx (4.0));
        CHECK (loopLengthOf (clip) == doctest::Approx (4.0));
        CHECK (offsetOf (clip) == doctest::Approx (3.0));
        CHECK (endOf (clip) == 8.0);
    }

    SUBCASE ("markers and loop points, to the sample")
    {
        const auto oneSecond = f.writeSilentSource ("one.wav", 1.0);

        struct Case { juce::int64 in, out, expectedIn, expectedOut; };

        for (auto c : { Case { 1000, -1, 0, 43100 }, Case { 0, 40000, 4100, -1 }, Case { 1, 44099, 1, 44099 } })
        {
            CAPTURE (c.in);
            auto& clip = f.addAudioClip (oneSecond.getFullPathName(), 0.0, 1.0);
            auto& info = clip.getLoopInfo();
            info.setInMarker (c.in);
            info.setOutMarker (c.out);
            info.addLoopPoint (0, 1);
            info.addLoopPoint (22050, 0);
            info.addLoopPoint (12345, 2);

            clip.reverseLoopPoints();

            CHECK (info.getInMarker() == c.expectedIn);
            CHECK (info.getOutMarker() == c.expectedOut);
            REQUIRE (info.getNumLoopPoints() == 3);
            CHECK (info.getLoopPoint (0).position == 44100);
            CHECK (info.getLoopPoint (0).type == 1);
            CHECK (info.getLoopPoint (1).position == 22050);
            CHECK (info.getLoopPoint (2).position == 44100 - 12345);
            CHECK (info.getLoopPoint (2).type == 2);
        }
    }

    SUBCASE ("switching reversal on mirrors the positions; undo brings them back once")
    {
        auto& clip = f.addTenSecondClip (0.0, 4.0, { { IDs::offset, 1.0 } });
        f.edit->getUndoManager().beginNewTransaction();
        clip.isReversed = true;
        CHECK (offsetOf (clip) == doctest::Approx (5.0));

        f.edit->getUndoManager().undo();
        CHECK_FALSE (clip.isReversed.get());
        CHECK (offsetOf (clip) == doctest::Approx (1.0));
    }

    SUBCASE ("a source of unknown length leaves the clip as it is")
    {
        auto& clip = f.addAudioClip (f.temp.folder.getChildFile ("missing.wav").getFullPathName(), 0.0, 4.0, { { IDs::offset, 1.0 } });
        clip.getLoopInfo().setInMarker (10);
        clip.reverseLoopPoints();
        CHECK (offsetOf (clip) == 1.0);
        CHECK (clip.getLoopInfo().getInMarker() == 10);
    }
}

//==============================================================================
TEST_CASE ("Audio clip launching: handle and quantisation are made once and kept")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (0.0, 4.0);

    auto handle = clip.getLaunchHandle();
    REQUIRE (handle != nullptr);
    CHECK (clip.getLaunchHandle() == handle);
    CHECK (handle->getStatus() == LaunchHandle::Status::stopped);

    auto* quantisation = clip.getLaunchQuantisation();
    REQUIRE (quantisation != nullptr);
    CHECK (clip.getLaunchQuantisation() == quantisation);

    // It is the clip's own setting, stored on the clip.
    quantisation->type = LaunchQType::quarter;
    CHECK ((double) clip.state[IDs::launchQuantisation] == 0.25);
    CHECK (&f.edit->getLaunchQuantisation() != quantisation);

    auto* actions = clip.getFollowActions();
    REQUIRE (actions != nullptr);
    CHECK (clip.getFollowActions() == actions);
    CHECK (clip.state.getChildWithName (IDs::FOLLOWACTIONS).isValid());
}

TEST_CASE ("Audio clip launching: the clip uses the edit's quantisation until told otherwise")
{
    LoopFixture f;
    auto& clip = f.addTenSecondClip (0.0, 4.0);

    CHECK (clip.usesGlobalLaunchQuantisation());

    f.edit->getUndoManager().beginNewTransaction();
    clip.setUsesGlobalLaunchQuantisation (false);
    CHECK_FALSE (clip.usesGlobalLaunchQuantisation());
    CHECK ((bool) clip.state[IDs::useClipLaunchQuantisation]);

    f.edit->getUndoManager().undo();
    CHECK (clip.usesGlobalLaunchQuantisation());
}
