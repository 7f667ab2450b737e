#include "engine/playback/AudioFifo.h"
#include "engine/timestretch/StreamingResampler.h"
#include "engine/timestretch/TimeStretcher.h"

#include <doctest/doctest.h>

#include <cmath>
#include <vector>

using namespace quorvalen::engine;

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int numChannels = 2;
    constexpr int blockSize = 441;

    juce::AudioBuffer<float> makeSine (int numFrames, double frequency = 440.0, float gain = 0.5f)
    {
        juce::AudioBuffer<float> b (numChannels, numFrames);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto v = gain * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);

            for (int ch = 0; ch < numChannels; ++ch)
                b.setSample (ch, i, v);
        }

        return b;
    }

    struct StretchResult
    {
        std::vector<float> channel0, channel1;

        int length() const { return (int) channel0.size(); }

        double frequency() const
        {
            int crossings = 0;

            for (size_t i = 1; i < channel0.size(); ++i)
                if ((channel0[i - 1] < 0.0f) != (channel0[i] < 0.0f))
                    ++crossings;

            return channel0.empty() ? 0.0 : crossings * 22050.0 / (double) channel0.size();
        }

        double rms() const
        {
            double sum = 0.0;

            for (auto v : channel0)
                sum += (double) v * v;

            return channel0.empty() ? 0.0 : std::sqrt (sum / (double) channel0.size());
        }
    };

    // Feeds one second of source through the stretcher the way its users do: exactly
    // getFramesNeeded frames each step, then flush until the expected length is reached.
    StretchResult runStretch (TimeStretcher& ts, const juce::AudioBuffer<float>& source, int expectedLength)
    {
        StretchResult r;
        juce::AudioBuffer<float> out (numChannels, blockSize);
        int pos = 0;

        auto take = [&] (int n)
        {
            for (int i = 0; i < n; ++i)
            {
                r.channel0.push_back (out.getSample (0, i));
                r.channel1.push_back (out.getSample (1, i));
            }
        };

        for (int guard = 0; guard < 100000 && r.length() < expectedLength; ++guard)
        {
            const auto needed = ts.getFramesNeeded();

            if (needed > source.getNumSamples() - pos)
                break;

            const float* in[numChannels] = { source.getReadPointer (0, pos), source.getReadPointer (1, pos) };
            pos += needed;
            take (ts.processData (in, needed, out.getArrayOfWritePointers()));
        }

        for (int guard = 0; guard < 100000 && r.length() < expectedLength; ++guard)
        {
            const auto n = ts.flush (out.getArrayOfWritePointers());

            if (n <= 0)
                break;

            take (n);
        }

        return r;
    }

    const TimeStretcher::Mode stretchModes[] =
    {
        TimeStretcher::elastiquePro, TimeStretcher::elastiqueEfficient, TimeStretcher::elastiqueMobile,
        TimeStretcher::elastiqueMonophonic, TimeStretcher::elastiqueDirectPro,
        TimeStretcher::elastiqueDirectEfficient, TimeStretcher::elastiqueDirectMobile,
        TimeStretcher::soundTouchNormal, TimeStretcher::soundTouchBetter,
        TimeStretcher::rubberBandMelodic, TimeStretcher::rubberBandPercussive,
    };
}

TEST_CASE ("TimeStretcher: every stretching mode keeps length and pitch at 0.5, 1 and 2 times")
{
    const auto source = makeSine (44100);

    for (auto realtime : { true, false })
        for (auto mode : stretchModes)
            for (auto ratio : { 0.5f, 1.0f, 2.0f })
            {
                CAPTURE (TimeStretcher::getNameForMode (mode));
                CAPTURE ((int) mode);
                CAPTURE (realtime);
                CAPTURE (ratio);

                TimeStretcher ts;
                ts.initialise (sampleRate, blockSize, numChannels, mode, {}, realtime);
                REQUIRE (ts.isInitialised());
                ts.reset();
                REQUIRE (ts.setSpeedAndPitch (ratio, 0.0f));

                const auto expected = (int) std::ceil (44100.0 * ratio);
                const auto r = runStretch (ts, source, expected);

                CHECK (std::abs (r.length() - expected) <= (int) std::lround (expected * 0.05));
                CHECK (std::abs (r.frequency() - 440.0) <= 26.4);
                CHECK (r.rms() > 0.2);
            }
}

TEST_CASE ("TimeStretcher: pitch shifts land on the shifted frequency at unchanged length")
{
    const auto source = makeSine (44100);

    for (auto realtime : { true, false })
        for (auto mode : stretchModes)
            for (auto semis : { -12.0f, 0.0f, 1.0f, 5.0f, 12.0f, 24.0f })
            {
                CAPTURE ((int) mode);
                CAPTURE (realtime);
                CAPTURE (semis);

                TimeStretcher ts;
                ts.initialise (sampleRate, blockSize, numChannels, mode, {}, realtime);
                REQUIRE (ts.isInitialised());
                ts.reset();
                REQUIRE (ts.setSpeedAndPitch (1.0f, semis));

                const auto p = std::pow (2.0, semis / 12.0);
                const auto r = runStretch (ts, source, 44100);

                CHECK (std::abs (r.length() - 44100) <= 2205);
                CHECK (std::abs (r.frequency() - 440.0 * p) <= 26.4 * p);
                CHECK (r.rms() > 0.15);
            }
}

TEST_CASE ("TimeStretcher: stretching and pitch shifting together keep length and pitch")
{
    // Raising and lowering combined with lengthening and shortening, so that the
    // engine's own ratio runs from a sixteenth to sixteen.
    struct Case { float ratio; float semis; };
    const auto source = makeSine (44100);

    for (auto realtime : { true, false })
        for (auto mode : stretchModes)
            for (auto c : { Case { 2.0f, -12.0f }, Case { 0.5f, 12.0f }, Case { 2.0f, 12.0f },
                            Case { 0.5f, -12.0f }, Case { 1.25f, 7.0f }, Case { 0.8f, -5.0f },
                            Case { 4.0f, 24.0f }, Case { 0.25f, -24.0f } })
            {
                CAPTURE ((int) mode);
                CAPTURE (realtime);
                CAPTURE (c.ratio);
                CAPTURE (c.semis);

                TimeStretcher ts;
                ts.initialise (sampleRate, blockSize, numChannels, mode, {}, realtime);
                REQUIRE (ts.isInitialised());
                REQUIRE (ts.setSpeedAndPitch (c.ratio, c.semis));

                const auto p = std::pow (2.0, c.semis / 12.0);
                const auto expected = (int) std::ceil (44100.0 * c.ratio);
                const auto r = runStretch (ts, source, expected);

                CHECK (std::abs (r.length() - expected) <= (int) std::lround (expected * 0.05));
                CHECK (std::abs (r.frequency() - 440.0 * p) <= 26.4 * p);
                CHECK (r.rms() > 0.15);
            }
}

TEST_CASE ("TimeStretcher: a pitch change across no shift keeps the stream going")
{
    // From an octave up to an octave down in the middle of the stream: the shift moves
    // from before the engine to after it without a gap, a jump in length or a
    // leftover of the old pitch.
    const auto source = makeSine (88200);

    for (auto mode : { TimeStretcher::elastiquePro, TimeStretcher::elastiqueMobile })
    {
        CAPTURE ((int) mode);
        TimeStretcher ts;
        ts.initialise (sampleRate, blockSize, numChannels, mode, {}, true);
        REQUIRE (ts.isInitialised());
        REQUIRE (ts.setSpeedAndPitch (1.0f, 12.0f));

        StretchResult r;
        juce::AudioBuffer<float> out (numChannels, blockSize);
        int pos = 0;

        while (true)
        {
            if (pos >= 44100 && ts.getFramesNeeded() > 0 && r.length() < 44100)
                ts.setSpeedAndPitch (1.0f, -12.0f);

            const auto needed = ts.getFramesNeeded();

            if (needed > source.getNumSamples() - pos)
                break;

            const float* in[numChannels] = { source.getReadPointer (0, pos), source.getReadPointer (1, pos) };
            pos += needed;
            const auto n = ts.processData (in, needed, out.getArrayOfWritePointers());
            r.channel0.insert (r.channel0.end(), out.getReadPointer (0), out.getReadPointer (0) + n);
        }

        CHECK (std::abs (r.length() - 88200) <= 4410);

        // The longest run of near-silence anywhere after the start.
        int longestQuiet = 0, quiet = 0;

        for (size_t i = 4410; i < r.channel0.size(); ++i)
        {
            quiet = std::abs (r.channel0[i]) < 1.0e-3f ? quiet + 1 : 0;
            longestQuiet = std::max (longestQuiet, quiet);
        }

        CHECK (longestQuiet < 20);

        // Well after the change only the lower octave is heard.
        StretchResult tail;
        tail.channel0.assign (r.channel0.end() - 22050, r.channel0.end());
        CHECK (std::abs (tail.frequency() - 220.0) <= 13.2);
    }
}

TEST_CASE ("StreamingResampler: length, pitch and band limit at every speed")
{
    constexpr int numFrames = 44100;
    const auto source = makeSine (numFrames, 1000.0);
    juce::AudioBuffer<float> padded (numChannels, numFrames + 1000);
    padded.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        padded.copyFrom (ch, 0, source, ch, 0, numFrames);

    for (auto speed : { 0.25, 0.5, 0.749, 1.0, 1.059, 1.5, 2.0, 4.0 })
    {
        CAPTURE (speed);
        StreamingResampler rs;
        rs.prepare (numChannels, 1200, 0.25, 4.0);
        rs.setSpeed (speed);

        juce::AudioBuffer<float> out (numChannels, rs.getMaxOutputFramesPerCall());
        StretchResult r;

        // Uneven chunks; the silence after the sine pushes out the frames held for
        // look-ahead.
        for (int pos = 0, chunk = 1; pos < padded.getNumSamples(); chunk = chunk % 997 + 113)
        {
            const auto num = std::min (chunk, padded.getNumSamples() - pos);
            const float* in[numChannels] = { padded.getReadPointer (0, pos), padded.getReadPointer (1, pos) };
            const auto n = rs.process (in, num, out.getArrayOfWritePointers());
            r.channel0.insert (r.channel0.end(), out.getReadPointer (0), out.getReadPointer (0) + n);
            r.channel1.insert (r.channel1.end(), out.getReadPointer (1), out.getReadPointer (1) + n);
            pos += num;
        }

        // The first output frame lies on the first input frame: no added delay.
        const auto expected = (int) std::ceil (numFrames / speed);
        REQUIRE (r.length() >= expected);
        r.channel0.resize ((size_t) expected);
        r.channel1.resize ((size_t) expected);

        if (speed == 1.0)
        {
            CHECK (std::equal (r.channel0.begin(), r.channel0.end(), source.getReadPointer (0)));
        }
        else
        {
            // Against the ideal resampled sine, away from the ends where the source stops.
            double maxError = 0.0;

            for (int i = 200; i < expected - 200; ++i)
            {
                const auto ideal = 0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i * speed / sampleRate);
                maxError = std::max (maxError, std::abs (r.channel0[(size_t) i] - ideal));
            }

            CHECK (maxError < 1.0e-3);
        }

        CHECK (r.channel0 == r.channel1);
    }

    SUBCASE ("shortening removes what lies above the new Nyquist frequency")
    {
        // 15 kHz read at twice the speed would alias to 14.1 kHz; it must be gone.
        const auto high = makeSine (8192, 15000.0);
        StreamingResampler rs;
        rs.prepare (numChannels, 8192, 1.0, 4.0);
        rs.setSpeed (2.0);
        juce::AudioBuffer<float> out (numChannels, rs.getMaxOutputFramesPerCall());
        const auto n = rs.process (high.getArrayOfReadPointers(), 8192, out.getArrayOfWritePointers());
        REQUIRE (n > 3000);
        CHECK (out.getRMSLevel (0, 100, n - 200) < 0.005f);
    }
}

TEST_CASE ("TimeStretcher: the FIFO form and the channel form produce the same stream")
{
    const auto source = makeSine (8192);

    TimeStretcher a, b;
    a.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueEfficient, {}, true);
    b.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueEfficient, {}, true);
    REQUIRE (a.isInitialised());
    REQUIRE (b.isInitialised());
    a.setSpeedAndPitch (1.5f, 3.0f);
    b.setSpeedAndPitch (1.5f, 3.0f);

    AudioFifo inFifo (numChannels, a.getMaxFramesNeeded() + 1), outFifo (numChannels, 65536);
    juce::AudioBuffer<float> direct (numChannels, blockSize);
    std::vector<float> viaChannels, viaFifo;
    int pos = 0;

    while (true)
    {
        const auto needA = a.getFramesNeeded();
        const auto needB = b.getFramesNeeded();
        REQUIRE (needA == needB);

        if (needA > source.getNumSamples() - pos)
            break;

        const float* in[numChannels] = { source.getReadPointer (0, pos), source.getReadPointer (1, pos) };
        REQUIRE (inFifo.write (in, needA));
        pos += needA;

        const auto n = a.processData (in, needA, direct.getArrayOfWritePointers());
        viaChannels.insert (viaChannels.end(), direct.getReadPointer (0), direct.getReadPointer (0) + n);

        const auto m = b.processData (inFifo, needA, outFifo);
        CHECK (m == n);
        CHECK (inFifo.getNumReady() == 0);
    }

    juce::AudioBuffer<float> all (numChannels, outFifo.getNumReady());
    REQUIRE (outFifo.read (all, 0, all.getNumSamples()));
    viaFifo.assign (all.getReadPointer (0), all.getReadPointer (0) + all.getNumSamples());

    REQUIRE (viaFifo.size() == viaChannels.size());
    REQUIRE (! viaFifo.empty());
    CHECK (viaFifo == viaChannels);
}

TEST_CASE ("TimeStretcher: modes without an engine stay uninitialised and return nothing")
{
    for (auto mode : { TimeStretcher::disabled, (TimeStretcher::Mode) 1, (TimeStretcher::Mode) 2,
                       TimeStretcher::melodyne, (TimeStretcher::Mode) 15, (TimeStretcher::Mode) -1 })
    {
        CAPTURE ((int) mode);
        TimeStretcher ts;
        ts.initialise (sampleRate, blockSize, numChannels, mode, {}, true);
        CHECK_FALSE (ts.isInitialised());
        CHECK_FALSE (ts.setSpeedAndPitch (1.0f, 0.0f));
        CHECK (ts.getFramesNeeded() == 0);
        CHECK (ts.getMaxFramesNeeded() == 0);

        juce::AudioBuffer<float> buf (numChannels, blockSize);
        CHECK (ts.processData (buf.getArrayOfReadPointers(), blockSize, buf.getArrayOfWritePointers()) == 0);
        CHECK (ts.flush (buf.getArrayOfWritePointers()) == 0);
    }
}

TEST_CASE ("TimeStretcher: unusable set-ups and ratios are refused")
{
    SUBCASE ("bad construction arguments")
    {
        struct Case { double rate; int block; int channels; };

        for (auto c : { Case { 0.0, 441, 2 }, Case { 44100.0, 0, 2 }, Case { 44100.0, 441, 0 }, Case { 400000.0, 441, 2 } })
        {
            CAPTURE (c.rate);
            CAPTURE (c.block);
            CAPTURE (c.channels);
            TimeStretcher ts;
            ts.initialise (c.rate, c.block, c.channels, TimeStretcher::elastiquePro, {}, true);
            CHECK_FALSE (ts.isInitialised());
        }
    }

    SUBCASE ("ratios outside the range the use allows")
    {
        struct Case { bool realtime; float ratio; bool accepted; };

        for (auto c : { Case { true, 0.25f, true }, Case { true, 0.2f, false }, Case { true, 4.0f, true },
                        Case { true, 4.5f, false }, Case { false, 0.1f, true }, Case { false, 0.09f, false },
                        Case { true, std::numeric_limits<float>::quiet_NaN(), false }, Case { true, -1.0f, false } })
        {
            CAPTURE (c.realtime);
            CAPTURE (c.ratio);
            TimeStretcher ts;
            ts.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueMobile, {}, c.realtime);
            REQUIRE (ts.isInitialised());
            CHECK (ts.setSpeedAndPitch (c.ratio, 0.0f) == c.accepted);
        }
    }
}

TEST_CASE ("TimeStretcher: reset forgets buffered audio and starts a fresh stream")
{
    TimeStretcher ts;
    ts.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueDirectMobile, {}, true);
    REQUIRE (ts.isInitialised());
    ts.setSpeedAndPitch (1.0f, 0.0f);

    const auto first = ts.getFramesNeeded();
    const auto loud = makeSine (44100);
    runStretch (ts, loud, 20000);

    ts.reset();
    CHECK (ts.getFramesNeeded() == first);

    // After a reset a silent source gives silent output: nothing of the sine is left.
    juce::AudioBuffer<float> quiet (numChannels, 44100);
    quiet.clear();
    const auto r = runStretch (ts, quiet, 20000);
    REQUIRE (r.length() > 10000);
    CHECK (r.rms() < 1.0e-4);
}

TEST_CASE ("TimeStretcher: mode names")
{
    struct Case { int mode; const char* name; };

    for (auto c : { Case { 0, "" }, Case { 1, "" }, Case { 2, "" }, Case { 15, "" }, Case { -3, "" },
                    Case { 3, "SoundTouch (Normal)" }, Case { 4, "SoundTouch (Better)" }, Case { 5, "Melodyne" },
                    Case { 6, "Elastique (Pro)" }, Case { 7, "Elastique (Efficient)" }, Case { 8, "Elastique (Mobile)" },
                    Case { 9, "Elastique (Monophonic)" }, Case { 10, "RubberBand (Melodic)" },
                    Case { 11, "RubberBand (Percussive)" }, Case { 12, "Elastique Direct (Pro)" },
                    Case { 13, "Elastique Direct (Efficient)" }, Case { 14, "Elastique Direct (Mobile)" } })
    {
        CAPTURE (c.mode);
        CHECK (TimeStretcher::getNameForMode ((TimeStretcher::Mode) c.mode) == juce::String (c.name));
    }

    struct NameCase { const char* name; int mode; };

    for (auto c : { NameCase { "Melodyne", 5 }, NameCase { "melodyne", 0 }, NameCase { "Elastique (Pro)", 6 },
                    NameCase { "elastique (pro)", 0 }, NameCase { "Elastique Direct (Mobile)", 14 },
                    NameCase { "Elastique (Monophonic)", 9 }, NameCase { "SoundTouch (Better)", 0 },
                    NameCase { "RubberBand (Melodic)", 0 }, NameCase { "", 0 } })
    {
        CAPTURE (c.name);
        CHECK ((int) TimeStretcher::getModeFromName (c.name) == c.mode);
    }

    const juce::StringArray expected { "Elastique (Pro)", "Elastique (Efficient)", "Elastique (Mobile)",
                                       "Elastique (Monophonic)", "Elastique Direct (Pro)",
                                       "Elastique Direct (Efficient)", "Elastique Direct (Mobile)" };
    CHECK (TimeStretcher::getPossibleModes (false, false) == expected);
    CHECK (TimeStretcher::getPossibleModes (true, true) == expected);

    auto withMelodyne = expected;
    withMelodyne.add ("Melodyne");
    CHECK (TimeStretcher::getPossibleModes (false, true) == withMelodyne);
}

TEST_CASE ("TimeStretcher: options text form")
{
    struct Case { const char* text; bool ms; bool sync; bool formants; int order; };

    for (auto c : { Case { "", false, false, false, 64 }, Case { "2/1/1/1/128", false, false, false, 64 },
                    Case { "1/1/0/1/128", true, false, true, 128 }, Case { "1/1/1/1", false, false, false, 64 },
                    Case { "1/0/1/0/512", false, true, false, 512 }, Case { "1/x/7/0/-3", false, true, false, -3 },
                    Case { "1/1/1/1/64/9", false, false, false, 64 }, Case { "1//1//16", false, true, false, 16 } })
    {
        CAPTURE (c.text);
        const TimeStretcher::ElastiqueProOptions o { juce::String (c.text) };
        CHECK (o.stereoMidSide == c.ms);
        CHECK (o.syncTimeAndPitch == c.sync);
        CHECK (o.preserveFormants == c.formants);
        CHECK (o.formantOrder == c.order);
    }

    CHECK (TimeStretcher::ElastiqueProOptions().toString() == "1/0/0/0/64");

    TimeStretcher::ElastiqueProOptions o;
    o.stereoMidSide = true;
    o.preserveFormants = true;
    o.formantOrder = 256;
    CHECK (o.toString() == "1/1/0/1/256");
    CHECK (TimeStretcher::ElastiqueProOptions (o.toString()) == o);
}

TEST_CASE ("TimeStretcher: pitch factor")
{
    struct Case { float semitones; float factor; };

    for (auto c : { Case { 0.0f, 1.0f }, Case { -36.0f, 0.25f }, Case { 36.0f, 4.0f }, Case { 24.0f, 4.0f },
                    Case { -24.0f, 0.25f }, Case { 12.0f, 2.0f }, Case { -12.0f, 0.5f } })
    {
        CAPTURE (c.semitones);
        CHECK (TimeStretcher::semitonesToPitchFactor (c.semitones) == doctest::Approx (c.factor).epsilon (1.0e-5));
    }

    CHECK (TimeStretcher::semitonesToPitchFactor (0.0f) == 1.0f);
}

TEST_CASE ("TimeStretcher: Pro options stereo mid/side and formants still produce the pitch")
{
    TimeStretcher::ElastiqueProOptions o;
    o.stereoMidSide = true;
    o.preserveFormants = true;
    o.syncTimeAndPitch = true;
    const auto source = makeSine (44100);

    for (auto mode : { TimeStretcher::elastiquePro, TimeStretcher::elastiqueDirectPro })
    {
        CAPTURE ((int) mode);
        TimeStretcher ts;
        ts.initialise (sampleRate, blockSize, numChannels, mode, o, true);
        REQUIRE (ts.isInitialised());
        REQUIRE (ts.setSpeedAndPitch (1.0f, 7.0f));
        const auto p = std::pow (2.0, 7.0 / 12.0);
        const auto r = runStretch (ts, source, 44100);
        CHECK (std::abs (r.length() - 44100) <= 2205);
        CHECK (std::abs (r.frequency() - 440.0 * p) <= 26.4 * p);
    }
}
