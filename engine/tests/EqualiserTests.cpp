#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/RecordingUIBehaviour.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/effects/EqualiserPlugin.h"
#include "engine/utilities/AudioUtilities.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct EqFixture : public EngineWithRecordedMessages
    {
        std::unique_ptr<Edit> edit;
        EqualiserPlugin::Ptr eq;

        EqFixture()
        {
            edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
            REQUIRE (edit != nullptr);
            auto p = edit->getPluginCache().createNewPlugin (EqualiserPlugin::xmlTypeName, {});
            eq = dynamic_cast<EqualiserPlugin*> (p.get());
            REQUIRE (eq != nullptr);
        }

        ~EqFixture()
        {
            if (! eq->baseClassNeedsInitialising())
                eq->baseClassDeinitialise();
        }

        void prepare (double sampleRate = 44100.0)
        {
            eq->baseClassInitialise ({ TimePosition(), sampleRate, 512 });
        }

        void process (juce::AudioBuffer<float>& buffer)
        {
            PluginRenderContext rc;
            rc.destBuffer = &buffer;
            eq->applyToBuffer (rc);
        }
    };

    juce::AudioBuffer<float> sineBlock (int channels, int samples, float frequency, double sampleRate = 44100.0)
    {
        juce::AudioBuffer<float> b (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                b.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

        return b;
    }

    /** The input as a flat equaliser returns it: with the anti-denormal offset. */
    juce::AudioBuffer<float> withDenormalOffset (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> expected (input);
        addAntiDenormalNoise (expected, 0, expected.getNumSamples());
        return expected;
    }

    void checkBuffersEqual (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                            int numChannels, float sign = 1.0f)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                if (actual.getSample (ch, i) != sign * expected.getSample (ch, i))
                    FAIL_CHECK ("channel " << ch << " sample " << i << ": " << actual.getSample (ch, i));
    }
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: identity, defaults and names")
{
    CHECK (eq->getName() == "4-Band Equaliser");
    CHECK (eq->getSelectableDescription() == "4-Band Equaliser Plugin");
    CHECK (eq->getShortName (2) == "EQ");
    CHECK (eq->getTooltipText() == "4-Band Equaliser$equaliserplugin");
    CHECK (eq->getNumOutputChannelsGivenInputs (1) == 1);
    CHECK (eq->getNumOutputChannelsGivenInputs (4) == 2);

    struct Param { const char* id; const char* name; float defaultValue; float start, end; };

    const Param params[] = {
        { "Low-pass freq",  "Low-shelf freq",  80.0f,    20.0f, 20000.0f },
        { "Low-pass gain",  "Low-shelf gain",  0.0f,     -20.0f, 20.0f },
        { "Low-pass Q",     "Low-shelf Q",     0.5f,     0.1f, 4.0f },
        { "Mid freq 1",     "Mid freq 1",      3000.0f,  20.0f, 20000.0f },
        { "Mid gain 1",     "Mid gain 1",      0.0f,     -20.0f, 20.0f },
        { "Mid Q 1",        "Mid Q 1",         0.5f,     0.1f, 4.0f },
        { "Mid freq 2",     "Mid freq 2",      5000.0f,  20.0f, 20000.0f },
        { "Mid gain 2",     "Mid gain 2",      0.0f,     -20.0f, 20.0f },
        { "Mid Q 2",        "Mid Q 2",         0.5f,     0.1f, 4.0f },
        { "High-pass freq", "High-shelf freq", 17000.0f, 20.0f, 20000.0f },
        { "High-pass gain", "High-shelf gain", 0.0f,     -20.0f, 20.0f },
        { "High-pass Q",    "High-shelf Q",    0.5f,     0.1f, 4.0f },
    };

    const auto& all = eq->getAutomatableParameters();
    REQUIRE (all.size() == (int) std::size (params));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& expected = params[i];
        CAPTURE (expected.id);
        auto* p = all.getObjectPointer (i);
        CHECK (p->paramID == expected.id);
        CHECK (p->getParameterName() == expected.name);
        CHECK (p->getCurrentValue() == expected.defaultValue);
        CHECK (p->getValueRange() == juce::Range<float> (expected.start, expected.end));
    }

    CHECK_FALSE (eq->phaseInvertValue.get().get());
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: texts of the band parameters")
{
    struct Text { AutomatableParameter* param; float value; const char* text; };

    const Text texts[] = {
        { eq->loFreq.get(),   80.0f,   "80 Hz" },
        { eq->midFreq1.get(), 1234.6f, "1235 Hz" },
        { eq->midFreq1.get(), 100.5f,  "100 Hz" },     // a half goes to the even neighbour
        { eq->loGain.get(),   -20.0f,  "-20.00 dB" },
        { eq->loGain.get(),   0.0f,    "+0.00 dB" },
        { eq->hiGain.get(),   3.0f,    "+3.00 dB" },
        { eq->hiGain.get(),   -6.5f,   "-6.50 dB" },
        { eq->loQ.get(),      4.0f,    "4.000" },
        { eq->midQ2.get(),    0.5f,    "0.500" },
    };

    for (const auto& c : texts)
    {
        CAPTURE (c.text);
        CHECK (c.param->valueToString (c.value) == c.text);
    }

    struct Parse { AutomatableParameter* param; const char* text; float value; };

    const Parse parses[] = {
        { eq->loGain.get(),   "-INF dB",  -100.0f },
        { eq->loGain.get(),   "12 dB",    12.0f },
        { eq->loGain.get(),   "-3.5 dB",  -3.5f },
        { eq->loFreq.get(),   "2 kHz",    2.0f },
        { eq->loFreq.get(),   "1.5 kHz",  15.0f },
        { eq->loQ.get(),      "0.75",     0.75f },
        { eq->loQ.get(),      "Q",        0.0f },
    };

    for (const auto& c : parses)
    {
        CAPTURE (c.text);
        CHECK (c.param->stringToValue (c.text) == doctest::Approx (c.value));
    }
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: flat bands pass the signal, extra channels are silenced, polarity inverts")
{
    prepare();

    SUBCASE ("flat: the input plus the anti-denormal offset, and a flat response")
    {
        auto buffer = sineBlock (2, 256, 440.0f);
        const auto expected = withDenormalOffset (buffer);
        process (buffer);
        checkBuffersEqual (buffer, expected, 2);

        for (float f : { 20.0f, 1000.0f, 15000.0f })
            CHECK (eq->getResponseDbAtFrequency (f) == 0.0f);
    }

    SUBCASE ("four channels: the last two come out silent apart from the offset")
    {
        auto buffer = sineBlock (4, 256, 440.0f);
        const auto expected = withDenormalOffset (buffer);
        process (buffer);
        checkBuffersEqual (buffer, expected, 2);

        for (int ch = 2; ch < 4; ++ch)
            CHECK (buffer.getMagnitude (ch, 0, 256) < 1.0e-6f);
    }

    SUBCASE ("inverted polarity: the negated input")
    {
        eq->phaseInvertValue = quorvalen::core::AtomicWrapper<bool> (true);
        auto buffer = sineBlock (2, 256, 440.0f);
        const auto expected = withDenormalOffset (buffer);
        process (buffer);
        checkBuffersEqual (buffer, expected, 2, -1.0f);
    }

    SUBCASE ("no buffer: nothing happens")
    {
        PluginRenderContext rc;
        eq->applyToBuffer (rc);
    }
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: a boosted band raises its frequency and leaves others")
{
    prepare();
    eq->midGain1->setParameter (12.0f, juce::sendNotification);

    auto rmsGain = [this] (float frequency)
    {
        auto buffer = sineBlock (1, 44100, frequency);
        const auto inputRms = buffer.getRMSLevel (0, 22050, 22050);
        process (buffer);
        return juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 22050, 22050) / inputRms);
    };

    CHECK (rmsGain (3000.0f) == doctest::Approx (12.0f).epsilon (0.01));

    // Moving a band while playing recomputes its coefficients in the block, without
    // allocating.
    {
        auto buffer = sineBlock (2, 512, 3000.0f);
        eq->midFreq1->setParameterInternal (2500.0f, true);
        const auto before = quorvalen::engine::test::allocationCount().load();
        {
            quorvalen::engine::test::ScopedAllocationCounting counting;
            process (buffer);
        }
        CHECK (quorvalen::engine::test::allocationCount().load() == before);
        eq->midFreq1->setParameter (3000.0f, juce::sendNotification);
    }

    CHECK (rmsGain (30.0f) < 1.5f);

    // A cut on the low shelf acts below its frequency.
    eq->loGain->setParameter (-12.0f, juce::sendNotification);
    CHECK (rmsGain (30.0f) < -9.0f);
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: the response curve")
{
    prepare();

    eq->midGain1->setParameter (12.0f, juce::sendNotification);
    CHECK (eq->getResponseDbAtFrequency (3000.0f) == doctest::Approx (12.0f).epsilon (0.05 / 12.0));
    CHECK_FALSE (eq->isResponseStale());

    // Beyond the last table point (509/512 of the Nyquist frequency), that point's value.
    const auto lastPoint = eq->getResponseDbAtFrequency (22050.0f * 509.0f / 512.0f);
    CHECK (eq->getResponseDbAtFrequency (22049.0f) == lastPoint);

    // The readings are held between -40 and +20 dB.
    for (auto* gain : { eq->loGain.get(), eq->midGain1.get(), eq->midGain2.get(), eq->hiGain.get() })
        gain->setParameter (20.0f, juce::sendNotification);

    for (auto* freq : { eq->loFreq.get(), eq->midFreq1.get(), eq->midFreq2.get(), eq->hiFreq.get() })
        freq->setParameter (1000.0f, juce::sendNotification);

    eq->state.setProperty ("touch", 1, nullptr);   // any property change marks the curve stale
    CHECK (eq->isResponseStale());
    CHECK (eq->getResponseDbAtFrequency (1000.0f) == doctest::Approx (20.0f));

    for (auto* gain : { eq->loGain.get(), eq->midGain1.get(), eq->midGain2.get(), eq->hiGain.get() })
        gain->setParameter (-20.0f, juce::sendNotification);

    eq->state.setProperty ("touch", 2, nullptr);
    CHECK (eq->getResponseDbAtFrequency (1000.0f) == doctest::Approx (-40.0f));
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: reset to defaults and sample-rate changes mark the curve stale")
{
    prepare (44100.0);
    eq->hiGain->setParameter (-6.0f, juce::sendNotification);
    eq->hiFreq->setParameter (9000.0f, juce::sendNotification);
    eq->midQ1->setParameter (2.0f, juce::sendNotification);
    CHECK (eq->getResponseDbAtFrequency (12000.0f) < -3.0f);
    REQUIRE_FALSE (eq->isResponseStale());

    eq->resetBandsToDefaults();
    CHECK (eq->isResponseStale());

    for (auto* p : eq->getAutomatableParameters())
    {
        CAPTURE (p->paramID);
        auto* band = dynamic_cast<EqualiserPlugin::EQAutomatableParameter*> (p);
        REQUIRE (band != nullptr);

        if (band->isGain)
            CHECK (p->getCurrentValue() == 0.0f);
        else if (band->isQ)
            CHECK (p->getCurrentValue() == 0.5f);
        else
            CHECK (p->getCurrentValue() == *p->getDefaultValue());
    }

    CHECK (eq->hiFreqValue.get() == 17000.0f);
    CHECK (eq->getResponseDbAtFrequency (12000.0f) == 0.0f);

    // Give the curve something to measure so that it can become fresh.
    eq->loGain->setParameter (3.0f, juce::sendNotification);
    eq->getResponseDbAtFrequency (100.0f);
    REQUIRE_FALSE (eq->isResponseStale());

    eq->initialise ({ TimePosition(), 44100.0, 512 });
    CHECK_FALSE (eq->isResponseStale());
    eq->initialise ({ TimePosition(), 48000.0, 512 });
    CHECK (eq->isResponseStale());
}

TEST_CASE_FIXTURE (EqFixture, "Equaliser: restoring saved settings and flushing them back")
{
    struct Row { const char* paramID; juce::Identifier property; float value; };

    const Row rows[] = {
        { "Low-pass freq",  IDs::loFreq,   30.0f },
        { "Low-pass gain",  IDs::loGain,   -10.0f },
        { "Low-pass Q",     IDs::loQ,      0.2f },
        { "Mid freq 1",     IDs::midFreq1, 10000.0f },
        { "Mid gain 1",     IDs::midGain1, 1.0f },
        { "Mid Q 1",        IDs::midQ1,    2.0f },
        { "Mid freq 2",     IDs::midFreq2, 6000.0f },
        { "Mid gain 2",     IDs::midGain2, 6.0f },
        { "Mid Q 2",        IDs::midQ2,    3.5f },
        { "High-pass freq", IDs::hiFreq,   15000.0f },
        { "High-pass gain", IDs::hiGain,   -6.0f },
        { "High-pass Q",    IDs::hiQ,      0.1f },
    };

    juce::ValueTree saved (IDs::PLUGIN);
    saved.setProperty (IDs::type, EqualiserPlugin::xmlTypeName, nullptr);

    for (const auto& r : rows)
        saved.setProperty (r.property, r.value, nullptr);

    eq->restorePluginStateFromValueTree (saved);
    eq->flushPluginStateToValueTree();

    for (const auto& r : rows)
    {
        CAPTURE (r.paramID);
        auto p = eq->getAutomatableParameterByID (r.paramID);
        REQUIRE (p != nullptr);
        CHECK (p->getValueRange().getStart() <= r.value);
        CHECK (r.value < p->getValueRange().getEnd());
        CHECK ((float) eq->state[r.property] == doctest::Approx (r.value).epsilon (0.0001));
        CHECK (p->getCurrentValue() == doctest::Approx (r.value).epsilon (0.0001));
        CHECK (p->getCurrentBaseValue() == p->getCurrentValue());
    }

    CHECK_FALSE (eq->state.hasProperty (IDs::parameters));

    // Restoring the same values again changes nothing and adds no undo step.
    auto& um = edit->getUndoManager();
    um.beginNewTransaction();
    um.clearUndoHistory();
    eq->restorePluginStateFromValueTree (saved);
    CHECK_FALSE (um.canUndo());

    // A saved state without a setting takes it back to its default and drops the property.
    saved.removeProperty (IDs::midGain2, nullptr);
    eq->restorePluginStateFromValueTree (saved);
    CHECK_FALSE (eq->state.hasProperty (IDs::midGain2));
    CHECK (eq->midGain2->getCurrentValue() == 0.0f);
    CHECK (eq->midGain2Value.get() == 0.0f);
}
