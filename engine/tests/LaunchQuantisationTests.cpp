#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/LaunchQuantisation.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;
using quorvalen::core::tempo::Sequence;
using quorvalen::core::tempo::LengthOfOneBeat;

namespace
{
    BeatPosition beat (double b)    { return BeatPosition::fromBeats (b); }

    Sequence makeSequence (double bpm, std::vector<quorvalen::core::tempo::TimeSigChange> sigs)
    {
        return Sequence ({ { beat (0), bpm, 0.0f } }, sigs, {}, LengthOfOneBeat::dependsOnTimeSignature);
    }
}

TEST_CASE ("Launch quantisation: next launch beat")
{
    struct Case { LaunchQType type; double from, expected; };

    const Case fourFour[] =
    {
        { LaunchQType::none,      7.3,  7.3 },
        { LaunchQType::half,      6.0,  6.0 },
        { LaunchQType::half,      7.0,  8.0 },
        { LaunchQType::half,      8.0,  8.0 },
        { LaunchQType::half,      8.01, 10.0 },
        { LaunchQType::half,      9.0,  10.0 },
        { LaunchQType::quarter,   0.1,  1.0 },
        { LaunchQType::quarter,   0.5,  1.0 },
        { LaunchQType::quarter,   0.9,  1.0 },
        { LaunchQType::quarter,   1.0,  1.0 },
        { LaunchQType::quarter,   1.1,  2.0 },
        { LaunchQType::quarter,   2.0,  2.0 },
        { LaunchQType::quarter,   3.1,  4.0 },
        { LaunchQType::quarter,   3.9,  4.0 },
        { LaunchQType::quarterT,  0.5,  2.0 / 3.0 },
        { LaunchQType::quarterD,  1.0,  1.5 },
        { LaunchQType::twoBars,   13.0, 16.0 },   // bar 3 beat 1 -> bar 4
        { LaunchQType::twoBars,   16.0, 16.0 },   // bar 4 stays
        { LaunchQType::fourBars,  0.5,  16.0 },
        { LaunchQType::bar,       0.0,  0.0 },
        { LaunchQType::bar,       4.5,  8.0 },
        { LaunchQType::sixteenth, 4.3,  4.5 },
    };

    // The tempo plays no part in 4/4.
    for (auto bpm : { 120.0, 93.0 })
    {
        const auto sequence = makeSequence (bpm, { { beat (0), 4, 4, false } });

        for (auto& c : fourFour)
        {
            CAPTURE (bpm);
            CAPTURE (getLaunchQTypeName (c.type));
            CAPTURE (c.from);
            CHECK (getNextLaunchBeat (c.type, sequence, beat (c.from)).inBeats() == doctest::Approx (c.expected));
        }
    }

    SUBCASE ("bars follow the signature in force")
    {
        // 4/4 for two bars, then 3/4 from beat 8: bar lines at 0, 4, 8, 11, 14 ...
        const auto sequence = makeSequence (120.0, { { beat (0), 4, 4, false }, { beat (8), 3, 4, false } });
        CHECK (getNextLaunchBeat (LaunchQType::bar, sequence, beat (9.0)).inBeats() == doctest::Approx (11.0));
        CHECK (getNextLaunchBeat (LaunchQType::half, sequence, beat (9.0)).inBeats() == doctest::Approx (9.5));
        CHECK (getNextLaunchBeat (LaunchQType::bar, sequence, beat (7.0)).inBeats() == doctest::Approx (8.0));
    }
}

TEST_CASE ("Launch quantisation: bar fractions read back from stored numbers")
{
    struct Case { double stored; LaunchQType expected; };

    const Case cases[] =
    {
        { 0.25, LaunchQType::quarter },
        { 0.3,  LaunchQType::bar },
        { 0.0,  LaunchQType::none },
        { 8.0,  LaunchQType::eightBars },
        { 3.0 / 16.0, LaunchQType::eighthD },
    };

    for (auto& c : cases)
        CHECK (fromBarFraction (c.stored) == c.expected);

    CHECK (launchQTypeFromName ("1/8 D") == LaunchQType::eighthD);
    CHECK (static_cast<int> (*launchQTypeFromName ("1/8 D")) == 13);
    CHECK (! launchQTypeFromName ("1/8 d").has_value());
}

TEST_CASE ("Launch quantisation: the edit's setting")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);
    auto edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));
    auto& lq = edit->getLaunchQuantisation();

    CHECK (&edit->getLaunchQuantisation() == &lq);
    CHECK (lq.type.get() == LaunchQType::bar);

    SUBCASE ("stored as the bar fraction and undoable")
    {
        lq.type = LaunchQType::half;
        CHECK (static_cast<double> (edit->state[IDs::launchQuantisation]) == 0.5);

        edit->getUndoManager().undo();
        CHECK (lq.type.get() == LaunchQType::bar);
        CHECK (! edit->state.hasProperty (IDs::launchQuantisation));
    }

    SUBCASE ("stored numbers are read back")
    {
        edit->state.setProperty (IDs::launchQuantisation, 0.25, nullptr);
        CHECK (lq.type.get() == LaunchQType::quarter);

        edit->state.setProperty (IDs::launchQuantisation, 0.3, nullptr);
        CHECK (lq.type.get() == LaunchQType::bar);

        edit->state.setProperty (IDs::launchQuantisation, 0.0, nullptr);
        CHECK (lq.type.get() == LaunchQType::none);
    }

    SUBCASE ("a clip's holder binds to the clip's element")
    {
        juce::ValueTree clip (IDs::MIDICLIP);
        LaunchQuantisation clipLq (clip, *edit);
        clipLq.type = LaunchQType::sixteenth;
        CHECK (static_cast<double> (clip[IDs::launchQuantisation]) == 1.0 / 16.0);
        CHECK (lq.type.get() == LaunchQType::bar);
    }
}
