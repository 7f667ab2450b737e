#include <doctest/doctest.h>

#include "engine/tests/support/AudioClipTestSupport.h"

#include "engine/model/clips/OnsetDetector.h"
#include "engine/model/edit/PitchSequence.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    std::vector<juce::int64> onsetsAfter (OnsetDetector& d, const std::vector<double>& energies)
    {
        for (auto e : energies)
            detectOnsets (d, e);

        return { d.onsets.begin(), d.onsets.end() };
    }

    std::vector<double> constantEnergies (int count, double value)
    {
        return std::vector<double> ((size_t) count, value);
    }

    /** A quiet square wave with loud one-block bursts at the given block indices. */
    juce::File writeBursts (AudioClipFixture& f, const juce::String& name, double sampleRate, juce::int64 numFrames,
                            int blockSize, std::vector<int> burstBlocks)
    {
        return f.writeSource (name, numFrames, sampleRate, [=] (juce::int64 i)
        {
            const auto block = (int) (i / blockSize);
            const auto sign = (i % 2 == 0) ? 1.0f : -1.0f;

            for (auto b : burstBlocks)
                if (block == b)
                    return 0.5f * sign;

            return 0.001f * sign;
        });
    }

    std::vector<juce::int64> detectedBeats (const LoopInfo& info)
    {
        std::vector<juce::int64> result;

        for (int i = 0; i < info.getNumLoopPoints(); ++i)
            if (info.getLoopPoint (i).type == 1)
                result.push_back (info.getLoopPoint (i).position);

        return result;
    }
}

TEST_CASE ("Onset detection: energies above the running mean times the factor")
{
    using V = std::vector<juce::int64>;

    SUBCASE ("blocks of equal energy give no onset once the factor is at least 1")
    {
        OnsetDetector d (1024, 0.5);
        CHECK (onsetsAfter (d, constantEnergies (100, 3.0)).empty());

        OnsetDetector atThreshold (1024, 0.0);
        atThreshold.factor = 1.0;
        CHECK (onsetsAfter (atThreshold, constantEnergies (100, 3.0)).empty());
    }

    SUBCASE ("at sensitivity 0 a constant signal reports its first block only")
    {
        OnsetDetector d (512, 0.0);
        CHECK (d.factor == doctest::Approx (0.8));
        CHECK (onsetsAfter (d, constantEnergies (100, 1.0)) == V { 0 });
    }

    SUBCASE ("within the first 43 blocks: a run of loud blocks counts once")
    {
        auto energies = constantEnergies (43, 1.0);
        energies[5] = energies[6] = 100.0;
        energies[30] = 100.0;

        OnsetDetector d (100, 0.5);
        CHECK (onsetsAfter (d, energies) == V { 500, 3000 });
    }

    SUBCASE ("after the first 43 blocks: each new block is judged against the ring")
    {
        auto energies = constantEnergies (43, 1.0);

        for (auto e : { 1.0, 100.0, 100.0, 1.0, 1.0, 100.0 })
            energies.push_back (e);

        OnsetDetector d (10, 1.0);
        CHECK (d.factor == doctest::Approx (4.0));
        CHECK (onsetsAfter (d, energies) == V { 440, 480 });
    }
}

TEST_CASE ("Beat detection: detected beats become loop points of the clip's loop information")
{
    AudioClipFixture f;
    constexpr juce::int64 threeSeconds = 3 * 44100;

    SUBCASE ("bursts in a file are found at their blocks, counted from the in marker")
    {
        const auto file = writeBursts (f, "bursts.wav", 44100.0, threeSeconds, 1024, { 20, 60, 100 });
        auto& clip = f.addAudioClip (file.getFullPathName(), 0.0, 3.0);

        LoopInfo plain (clip.getLoopInfo());
        plain.addLoopPoint (7, 0);
        plain.addLoopPoint (99, 1);

        auto detected = clip.createLoopInfoWithDetectedBeats (plain, true, 0.5f);
        CHECK (detectedBeats (detected) == std::vector<juce::int64> { 20480, 61440, 102400 });
        CHECK (detected.getNumLoopPoints() == 4);   // the type-0 point stays, the old type-1 point goes

        // The loop information passed in is left alone.
        CHECK (detectedBeats (plain) == std::vector<juce::int64> { 99 });

        plain.setInMarker (10 * 1024);
        CHECK (detectedBeats (clip.createLoopInfoWithDetectedBeats (plain, true, 0.5f))
                 == std::vector<juce::int64> { 20480, 61440, 102400 });

        plain.setInMarker (0);
        plain.setOutMarker (50 * 1024);
        CHECK (detectedBeats (clip.createLoopInfoWithDetectedBeats (plain, true, 0.5f))
                 == std::vector<juce::int64> { 20480 });
    }

    SUBCASE ("switching detection off removes detected beats and adds none")
    {
        const auto file = writeBursts (f, "bursts.wav", 44100.0, threeSeconds, 1024, { 20, 60 });
        auto& clip = f.addAudioClip (file.getFullPathName(), 0.0, 3.0);
        clip.getLoopInfo().addLoopPoint (5, 0);

        clip.setAutoDetectBeats (true);
        CHECK (clip.autoDetectBeats.get());
        CHECK (detectedBeats (clip.getLoopInfo()) == std::vector<juce::int64> { 20480, 61440 });
        CHECK (clip.state.getChildWithName (IDs::LOOPINFO).getChildWithName (IDs::LOOPPOINTS).getNumChildren() == 3);

        clip.setAutoDetectBeats (false);
        CHECK_FALSE (clip.autoDetectBeats.get());
        CHECK (detectedBeats (clip.getLoopInfo()).empty());
        REQUIRE (clip.getLoopInfo().getNumLoopPoints() == 1);
        CHECK (clip.getLoopInfo().getLoopPoint (0).position == 5);
    }

    SUBCASE ("at 48 kHz the blocks are 1115 samples long")
    {
        const auto file = writeBursts (f, "bursts48.wav", 48000.0, 3 * 48000, 1115, { 20, 60, 100 });
        auto& clip = f.addAudioClip (file.getFullPathName(), 0.0, 3.0);
        CHECK (detectedBeats (clip.createLoopInfoWithDetectedBeats (clip.getLoopInfo(), true, 0.5f))
                 == std::vector<juce::int64> { 22300, 66900, 111500 });
    }

    SUBCASE ("only a range longer than one second is analysed")
    {
        const auto exact = writeBursts (f, "exact.wav", 44100.0, 44100, 1024, { 20 });
        const auto longer = writeBursts (f, "longer.wav", 44100.0, 44101, 1024, { 20 });

        auto& exactClip = f.addAudioClip (exact.getFullPathName(), 0.0, 1.0);
        auto& longerClip = f.addAudioClip (longer.getFullPathName(), 2.0, 1.0);

        CHECK (detectedBeats (exactClip.createLoopInfoWithDetectedBeats (exactClip.getLoopInfo(), true, 0.5f)).empty());
        CHECK (detectedBeats (longerClip.createLoopInfoWithDetectedBeats (longerClip.getLoopInfo(), true, 0.5f))
                 == std::vector<juce::int64> { 20480 });
    }

    SUBCASE ("a source that cannot be read gives no beats")
    {
        auto& clip = f.addAudioClip (f.temp.folder.getChildFile ("missing.wav").getFullPathName(), 0.0, 3.0);
        clip.getLoopInfo().addLoopPoint (10, 1);
        CHECK (detectedBeats (clip.createLoopInfoWithDetectedBeats (clip.getLoopInfo(), true, 0.5f)).empty());
    }
}

TEST_CASE ("Audio clip settings: resampling quality is stored by name")
{
    AudioClipFixture f;
    auto& clip = f.addAudioClip ({}, 0.0, 1.0);

    struct Case { int number; const char* text; };

    for (auto c : { Case { 1, "sincFast" }, Case { 2, "sincMedium" }, Case { 3, "sincBest" },
                    Case { 0, "lagrange" }, Case { 7, "lagrange" }, Case { -1, "lagrange" } })
    {
        CAPTURE (c.number);
        clip.setResamplingQuality (c.number);
        CHECK (clip.state[IDs::resamplingQuality].toString() == c.text);
    }
}

TEST_CASE ("Audio clip settings: key names, root notes and transpositions")
{
    AudioClipFixture f;
    auto& engine = *f.engine;

    SUBCASE ("key names carry both the sharp and the flat name where they differ")
    {
        struct Case { int key; const char* text; };

        for (auto c : { Case { 61, "C# / Db" }, Case { 64, "E" }, Case { 0, "C" }, Case { 70, "A# / Bb" },
                        Case { 127, "G" }, Case { 128, "" }, Case { -1, "" } })
        {
            CAPTURE (c.key);
            CHECK (AudioClipBase::getKeyNameText (engine, c.key) == c.text);
        }

        const auto roots = AudioClipBase::getRootNoteChoices (engine);
        REQUIRE (roots.size() == 13);
        CHECK (roots[0] == "<None>");
        CHECK (roots[1] == "C");
        CHECK (roots[2] == "C# / Db");
        CHECK (roots[12] == "B");
    }

    SUBCASE ("without a root note the choices are plain numbers, 24 each way")
    {
        auto& clip = f.addAudioClip ({}, 0.0, 1.0);
        clip.getLoopInfo().setRootNote (-1);

        const auto choices = AudioClipBase::getTransposeChoices (clip);
        REQUIRE (choices.size() == 49);
        CHECK (choices[0] == "+24");
        CHECK (choices[23] == "+1");
        CHECK (choices[24] == "0");
        CHECK (choices[25] == "-1");
        CHECK (choices[48] == "-24");
    }

    SUBCASE ("with a root note in the Melodyne mode, 12 each way with their keys")
    {
        auto& clip = f.addAudioClip ({}, 0.0, 1.0, { { IDs::elastiqueMode, 5 } });
        clip.getLoopInfo().setRootNote (60);

        const auto choices = AudioClipBase::getTransposeChoices (clip);
        REQUIRE (choices.size() == 25);
        CHECK (choices[0] == "+12 : C");
        CHECK (choices[11] == "+1 : C# / Db");
        CHECK (choices[12] == "0 : C");
        CHECK (choices[13] == "-1 : B");
        CHECK (choices[24] == "-12 : C");
    }

    SUBCASE ("with automatic pitch the key in force at the clip's start is the base")
    {
        f.edit->getPitchSequence().insertPitch (BeatPosition::fromBeats (8.0), 64);
        f.edit->getPitchSequence().insertPitch (BeatPosition::fromBeats (40.0), 67);

        auto& clip = f.addAudioClip ({}, 10.0, 1.0, { { IDs::autoPitch, true } });
        clip.getLoopInfo().setRootNote (60);

        const auto choices = AudioClipBase::getTransposeChoices (clip);
        REQUIRE (choices.size() == 49);
        CHECK (choices[24] == "0 : E");
        CHECK (choices[22] == "+2 : F# / Gb");

        clip.autoPitch = false;
        CHECK (AudioClipBase::getTransposeChoices (clip)[24] == "0 : C");
    }
}
