#include "engine/utilities/Oscillators.h"

#include <doctest/doctest.h>

#include <juce_dsp/juce_dsp.h>

using namespace quorvalen::engine;

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    float noteToFrequency (double note)
    {
        return (float) (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
    }

    // The highest level, relative to the strongest bin, of any spectral line that
    // lies well away from every harmonic of the fundamental (in dB). Aliased
    // partials fold back to such places; a band-limited wave leaves only window
    // leakage and interpolation error there.
    float worstInharmonicLevelDb (const std::vector<float>& signal, double sampleRate, double fundamental)
    {
        constexpr int order = 14;
        constexpr int size = 1 << order;
        REQUIRE ((int) signal.size() >= size);

        std::vector<float> data ((size_t) size * 2, 0.0f);
        std::copy (signal.begin(), signal.begin() + size, data.begin());

        juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::blackmanHarris, false);
        window.multiplyWithWindowingTable (data.data(), (size_t) size);

        juce::dsp::FFT fft (order);
        fft.performFrequencyOnlyForwardTransform (data.data());

        const double binWidth = sampleRate / size;
        const float peak = *std::max_element (data.begin(), data.begin() + size / 2);
        float worst = 0.0f;

        for (int bin = 1; bin < size / 2; ++bin)
        {
            const double f = bin * binWidth;
            const double nearestHarmonic = std::max (1.0, std::round (f / fundamental)) * fundamental;

            if (std::abs (f - nearestHarmonic) > 12.0 * binWidth)
                worst = std::max (worst, data[(size_t) bin]);
        }

        return juce::Decibels::gainToDecibels (worst / peak, -200.0f);
    }

    std::vector<float> render (Oscillator& osc, int numSamples)
    {
        juce::AudioBuffer<float> buffer (1, numSamples);
        buffer.clear();
        osc.process (buffer, numSamples);
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
    }
}

TEST_CASE ("Band-limited wave tables: band layout and shapes")
{
    BandlimitedWaveLookupTables tables (44100.0, 1024);

    CHECK (tables.triangleTables.size() == 42);
    CHECK (tables.sawUpTables.size() == 42);
    CHECK (tables.sawDownTables.size() == 42);

    SUBCASE ("notes map to bands of three semitones, clamped at both ends")
    {
        struct Case { float note; int band; };

        for (auto c : { Case { -10.0f, 0 }, Case { 0.0f, 0 }, Case { 0.49f, 0 }, Case { 3.6f, 1 },
                        Case { 69.0f, 22 }, Case { 126.4f, 41 }, Case { 126.5f, 41 }, Case { 200.0f, 41 } })
        {
            CAPTURE (c.note);
            CHECK (tables.getBandIndexForNote (c.note) == c.band);
        }
    }

    SUBCASE ("the top band holds only the fundamental")
    {
        auto* tri = tables.triangleTables.getLast();
        auto* up = tables.sawUpTables.getLast();
        auto* down = tables.sawDownTables.getLast();

        for (float x : { 0.0f, 0.1f, 0.25f, 0.4f, 0.7f, 0.9f })
        {
            CAPTURE (x);
            const float s = std::sin (twoPi * x);
            CHECK (tri->processSampleUnchecked (x) == doctest::Approx (0.8105694f * s).epsilon (1e-3).scale (1.0));
            CHECK (up->processSampleUnchecked (x) == doctest::Approx (0.63661975f * s).epsilon (1e-3).scale (1.0));
            CHECK (down->processSampleUnchecked (x) == doctest::Approx (-0.63661975f * s).epsilon (1e-3).scale (1.0));
        }
    }

    SUBCASE ("the rising saw of a low band ramps from 0 to +1, jumps to -1 and returns to 0")
    {
        auto* up = tables.sawUpTables[0];
        auto* down = tables.sawDownTables[0];

        CHECK (up->processSampleUnchecked (0.0f) == doctest::Approx (0.0f).scale (1.0).epsilon (1e-3));
        CHECK (up->processSampleUnchecked (0.25f) == doctest::Approx (0.5f).epsilon (0.05));
        CHECK (up->processSampleUnchecked (0.49f) == doctest::Approx (0.98f).epsilon (0.1));
        CHECK (up->processSampleUnchecked (0.51f) == doctest::Approx (-0.98f).epsilon (0.1));
        CHECK (up->processSampleUnchecked (1.0f) == doctest::Approx (0.0f).scale (1.0).epsilon (1e-3));
        CHECK (down->processSampleUnchecked (0.25f) == doctest::Approx (-up->processSampleUnchecked (0.25f)));
    }

    SUBCASE ("the triangle peaks at a quarter cycle and is antisymmetric")
    {
        auto* tri = tables.triangleTables[0];
        CHECK (tri->processSampleUnchecked (0.25f) == doctest::Approx (1.0f).epsilon (0.02));
        CHECK (tri->processSampleUnchecked (0.75f) == doctest::Approx (-1.0f).epsilon (0.02));
        CHECK (tri->processSampleUnchecked (0.125f) == doctest::Approx (0.5f).epsilon (0.02));
    }
}

TEST_CASE ("Band-limited wave tables: bands at or above Nyquist are silent")
{
    // At 1 kHz the Nyquist frequency is 500 Hz, reached near note 71.
    BandlimitedWaveLookupTables tables (1000.0, 64);

    for (int band = 0; band < tables.triangleTables.size(); ++band)
    {
        const double f = noteToFrequency (BandlimitedWaveLookupTables::getNoteForBand (band));
        const bool silent = f >= 500.0;
        CAPTURE (band);

        float peak = 0.0f;

        for (float x = 0.0f; x <= 1.0f; x += 1.0f / 64.0f)
            for (auto* arr : { &tables.triangleTables, &tables.sawUpTables, &tables.sawDownTables })
                peak = std::max (peak, std::abs ((*arr)[band]->processSampleUnchecked (x)));

        if (silent)
            CHECK (peak == 0.0f);
        else
            CHECK (peak > 0.5f);
    }
}

TEST_CASE ("Band-limited wave tables: sets are shared per sample rate and unregister when released")
{
    REQUIRE (BandlimitedWaveLookupTables::getLiveTableSets().isEmpty());

    {
        UnisonOscillator a (1), b (1), c (1);
        a.setSampleRate (48000.0);
        b.setSampleRate (48000.0);
        c.setSampleRate (44100.0);

        CHECK (BandlimitedWaveLookupTables::getLiveTableSets().size() == 2);
        CHECK (a.oscillators[0]->lookupTables == b.oscillators[1]->lookupTables);
        CHECK (a.oscillators[0]->lookupTables != c.oscillators[0]->lookupTables);
        CHECK (c.oscillators[0]->lookupTables->sampleRate == 44100.0);

        auto* shared48k = a.oscillators[0]->lookupTables.get();

        // Setting the same rate again keeps the set.
        a.setSampleRate (48000.0);
        CHECK (a.oscillators[0]->lookupTables.get() == shared48k);

        // Moving every 48 kHz user to 44.1 kHz frees the 48 kHz set.
        a.setSampleRate (44100.0);
        b.setSampleRate (44100.0);
        CHECK (BandlimitedWaveLookupTables::getLiveTableSets().size() == 1);
        CHECK (BandlimitedWaveLookupTables::findTablesForSampleRate (48000.0) == nullptr);
        CHECK (a.oscillators[0]->lookupTables == c.oscillators[0]->lookupTables);
    }

    CHECK (BandlimitedWaveLookupTables::getLiveTableSets().isEmpty());
}

TEST_CASE ("Oscillator: phase step, wave reading and noise")
{
    Oscillator osc;
    osc.sampleRate = 44100.0;
    osc.updateLookupTables();

    SUBCASE ("phase steps by frequency over sample rate, held at Nyquist")
    {
        CHECK (osc.getPhaseStep() == doctest::Approx (440.0 / 44100.0));
        osc.note = 140.0f;
        CHECK (osc.getPhaseStep() == doctest::Approx (0.5));

        osc.note = 69.0f;
        render (osc, 100);
        CHECK (osc.phase == doctest::Approx (std::fmod (100.0 * 440.0 / 44100.0, 1.0)).epsilon (1e-4));
    }

    SUBCASE ("a sine adds gain times the sine table to every channel and joins across blocks")
    {
        osc.gain = 0.5f;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (1, 3, 1.0f);
        osc.process (buffer, 32);

        Oscillator reference;
        reference.lookupTables = osc.lookupTables;
        reference.gain = 0.5f;
        auto expected = render (reference, 64);

        for (int i = 0; i < 32; ++i)
        {
            CAPTURE (i);
            CHECK (buffer.getSample (0, i) == doctest::Approx (expected[(size_t) i]));
            CHECK (buffer.getSample (1, i) == doctest::Approx (expected[(size_t) i] + (i == 3 ? 1.0f : 0.0f)));
        }

        juce::AudioBuffer<float> next (1, 32);
        next.clear();
        osc.process (next, 32);

        for (int i = 0; i < 32; ++i)
            CHECK (next.getSample (0, i) == doctest::Approx (expected[(size_t) (32 + i)]));
    }

    SUBCASE ("a square reads the rising and falling saws half a pulse width either side")
    {
        osc.waveShape = Oscillator::square;
        osc.pulseWidth = 0.5f;
        osc.note = 40.0f;
        osc.phase = 0.1f;

        const int band = osc.lookupTables->getBandIndexForNote (osc.note);
        const float expected = osc.lookupTables->sawUpTables[band]->processSampleUnchecked (0.35f)
                             + osc.lookupTables->sawDownTables[band]->processSampleUnchecked (0.85f);

        CHECK (render (osc, 1)[0] == doctest::Approx (expected));
    }

    SUBCASE ("the table shapes advance the phase even with no channels; silent shapes add nothing")
    {
        for (int shape : { (int) Oscillator::sine, (int) Oscillator::square, (int) Oscillator::sawUp, (int) Oscillator::triangle })
        {
            CAPTURE (shape);
            osc.waveShape = static_cast<Oscillator::WaveShape> (shape);
            osc.phase = 0.0f;
            juce::AudioBuffer<float> empty;
            osc.process (empty, 10);
            CHECK (osc.phase == doctest::Approx (10.0 * 440.0 / 44100.0));
        }

        for (int shape : { (int) Oscillator::none, 9 })
        {
            osc.waveShape = static_cast<Oscillator::WaveShape> (shape);
            auto out = render (osc, 16);
            CHECK (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
        }
    }

    SUBCASE ("noise repeats its sequence after the oscillator is rebuilt")
    {
        osc.waveShape = Oscillator::noise;
        auto first = render (osc, 256);

        Oscillator rebuilt;
        rebuilt.waveShape = Oscillator::noise;
        auto second = render (rebuilt, 256);

        CHECK (first == second);
        CHECK (std::any_of (first.begin(), first.end(), [] (float v) { return v != 0.0f; }));

        auto rms = std::sqrt (std::inner_product (first.begin(), first.end(), first.begin(), 0.0f) / 256.0f);
        CHECK (rms == doctest::Approx (0.1f).epsilon (0.3));
    }
}

TEST_CASE ("Oscillator: band-limited waves show no aliasing above the floor")
{
    constexpr double sampleRate = 44100.0;
    constexpr int numSamples = 1 << 14;

    auto tables = BandlimitedWaveLookupTables::getOrCreateTablesForSampleRate (sampleRate);

    struct Case { Oscillator::WaveShape shape; float note; };

    for (auto c : { Case { Oscillator::sawUp, 60.0f }, Case { Oscillator::sawUp, 100.0f }, Case { Oscillator::sawUp, 117.0f },
                    Case { Oscillator::square, 96.0f }, Case { Oscillator::square, 110.0f },
                    Case { Oscillator::triangle, 100.0f }, Case { Oscillator::sine, 120.0f } })
    {
        CAPTURE (c.shape);
        CAPTURE (c.note);

        Oscillator osc;
        osc.sampleRate = sampleRate;
        osc.lookupTables = tables;
        osc.waveShape = c.shape;
        osc.note = c.note;
        osc.pulseWidth = 0.3f;

        const auto level = worstInharmonicLevelDb (render (osc, numSamples), sampleRate, noteToFrequency (c.note));
        CHECK (level < -75.0f);
    }

    SUBCASE ("the measurement does see the aliasing of a naive saw")
    {
        const float f = noteToFrequency (100.0);
        std::vector<float> naive ((size_t) numSamples);
        float phase = 0.0f;

        for (auto& v : naive)
        {
            v = 2.0f * phase - 1.0f;
            phase += (float) (f / sampleRate);
            if (phase >= 1.0f) phase -= 1.0f;
        }

        CHECK (worstInharmonicLevelDb (naive, sampleRate, f) > -40.0f);
    }
}

TEST_CASE ("UnisonOscillator: voices, detune, spread and pan")
{
    UnisonOscillator unison (8);
    REQUIRE (unison.oscillators.size() == 16);
    unison.setSampleRate (44100.0);

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();

    auto channelPeak = [&] (int ch) { return buffer.getMagnitude (ch, 0, buffer.getNumSamples()); };

    SUBCASE ("one voice with pan -1 renders only into the left channel")
    {
        unison.pan = -1.0f;
        unison.process (buffer, 0, 128);
        CHECK (unison.oscillators[0]->gain == doctest::Approx (2.0f));
        CHECK (unison.oscillators[1]->gain == doctest::Approx (0.0f));
        CHECK (channelPeak (0) > 1.5f);
        CHECK (channelPeak (1) == 0.0f);
    }

    SUBCASE ("two voices spread fully: the first sounds right only, the second left only, detuned about the note")
    {
        unison.numVoices = 2;
        unison.detune = 0.2f;
        unison.spread = 1.0f;
        unison.note = 60.0f;
        unison.process (buffer, 0, 128);

        const auto& o = unison.oscillators;
        CHECK (o[0]->note == doctest::Approx (59.9f));
        CHECK (o[1]->note == doctest::Approx (59.9f));
        CHECK (o[2]->note == doctest::Approx (60.1f));
        CHECK (o[3]->note == doctest::Approx (60.1f));

        // voice 0: left 0, right full; voice 1: left full, right 0 (2 x gain / 2 voices)
        CHECK (o[0]->gain == doctest::Approx (0.0f));
        CHECK (o[1]->gain == doctest::Approx (1.0f));
        CHECK (o[2]->gain == doctest::Approx (1.0f));
        CHECK (o[3]->gain == doctest::Approx (0.0f));

        // Each channel holds exactly one full-gain voice.
        CHECK (channelPeak (0) == doctest::Approx (1.0f).epsilon (0.05));
        CHECK (channelPeak (1) == doctest::Approx (1.0f).epsilon (0.05));
    }

    SUBCASE ("output starts at startSample and more voices than oscillators use only those there are")
    {
        unison.numVoices = 12;
        unison.detune = 1.0f;
        unison.process (buffer, 64, 64);

        CHECK (buffer.getMagnitude (0, 0, 64) == 0.0f);
        CHECK (buffer.getMagnitude (1, 0, 64) == 0.0f);
        CHECK (buffer.getMagnitude (0, 64, 64) > 0.0f);
        CHECK (unison.oscillators[15]->phase > 0.0f);
    }

    SUBCASE ("a unison built for no voices renders nothing")
    {
        UnisonOscillator empty (0);
        CHECK (empty.oscillators.isEmpty());
        empty.setSampleRate (44100.0);
        empty.process (buffer, 0, 128);
        CHECK (channelPeak (0) == 0.0f);
    }
}
