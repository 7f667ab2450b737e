#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"
#include "engine/tests/support/TestPlugin.h"

#include "engine/utilities/ParameterWithStateValue.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    const juce::Identifier thresholdID ("threshold");

    /** A test plug-in in the edit's tree, and a threshold pair over it. */
    struct StateValueFixture : AutomationFixture
    {
        juce::ValueTree pluginState = makeTestPluginState ("comp");
        Plugin::Ptr plugin;
        std::unique_ptr<ParameterWithStateValue> pair;

        explicit StateValueFixture (std::optional<float> storedThreshold = {})
        {
            if (storedThreshold)
                pluginState.setProperty (thresholdID, *storedThreshold, nullptr);

            edit->state.appendChild (pluginState, nullptr);
            plugin = new TestPlugin (PluginCreationInfo (*edit, pluginState, true));
            undo().clearUndoHistory();
        }

        ~StateValueFixture()
        {
            if (pair != nullptr)
                pair->release();

            plugin = nullptr;
        }

        void makePair()
        {
            pair = std::make_unique<ParameterWithStateValue> (*plugin, "threshold", thresholdID, "Threshold",
                                                              juce::NormalisableRange<float> (-60.0f, 0.0f), -20.0f);
        }
    };
}

TEST_CASE ("ParameterWithStateValue: construction takes the stored value or the default")
{
    SUBCASE ("no stored property: the default, and nothing written")
    {
        StateValueFixture f;
        f.makePair();

        CHECK (f.pair->value->get() == doctest::Approx (-20.0f));
        CHECK (f.pair->parameter->getCurrentValue() == doctest::Approx (-20.0f));
        CHECK_FALSE (f.pluginState.hasProperty (thresholdID));
        CHECK (f.plugin->getAutomatableParameterByID ("threshold").get() == f.pair->parameter.get());
    }

    SUBCASE ("a stored property wins over the default")
    {
        StateValueFixture f (-35.5f);
        f.makePair();

        CHECK (f.pair->value->get() == doctest::Approx (-35.5f));
        CHECK (f.pair->parameter->getCurrentValue() == doctest::Approx (-35.5f));
    }

    SUBCASE ("text functions given are taken over by the parameter")
    {
        StateValueFixture f;
        f.pair = std::make_unique<ParameterWithStateValue> (
            *f.plugin, "threshold", thresholdID, "Threshold", juce::NormalisableRange<float> (-60.0f, 0.0f), -20.0f,
            [] (float v) { return juce::String (v, 1) + " dB"; },
            [] (const juce::String& s) { return s.retainCharacters ("-0123456789.").getFloatValue(); });

        CHECK (f.pair->parameter->getCurrentValueAsString() == "-20.0 dB");
        CHECK (f.pair->parameter->stringToValueFunction ("-12.5 dB") == doctest::Approx (-12.5f));
    }
}

TEST_CASE ("ParameterWithStateValue: the parameter and the property follow each other")
{
    StateValueFixture f;
    f.makePair();

    f.pair->parameter->setParameter (-10.0f, juce::sendNotification);
    CHECK ((float) f.pluginState[thresholdID] == doctest::Approx (-10.0f));
    CHECK (f.pair->value->get() == doctest::Approx (-10.0f));
    CHECK (f.undo().canUndo());

    f.pluginState.setProperty (thresholdID, -42.0f, nullptr);
    CHECK (f.pair->parameter->getCurrentValue() == doctest::Approx (-42.0f));
}

TEST_CASE ("ParameterWithStateValue: restoring from a saved state")
{
    struct Case
    {
        juce::String name;
        std::optional<float> stored;     // in the plug-in's state before restoring
        std::optional<float> saved;      // in the saved state
        bool expectPropertyAfter;
        float expectedValue;
        bool expectUndoableChange;
    };

    const Case cases[] = {
        { "a different saved value is written",             -30.0f,        -15.0f,        true,  -15.0f, true  },
        { "the current value again writes nothing",         -30.0f,        -30.0f,        true,  -30.0f, false },
        { "a saved default is written when the tree lacks it", std::nullopt, -20.0f,      true,  -20.0f, true  },
        { "a saved state without it resets to the default", -30.0f,        std::nullopt,  false, -20.0f, true  },
        { "neither has it: stays at the default",           std::nullopt,  std::nullopt,  false, -20.0f, false },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        StateValueFixture f (c.stored);
        f.makePair();

        juce::ValueTree saved ("PLUGIN");

        if (c.saved)
            saved.setProperty (thresholdID, *c.saved, nullptr);

        f.undo().clearUndoHistory();
        f.pair->restoreFromState (saved);

        CHECK (f.pluginState.hasProperty (thresholdID) == c.expectPropertyAfter);
        CHECK (f.pair->value->get() == doctest::Approx (c.expectedValue));
        CHECK (f.pair->parameter->getCurrentValue() == doctest::Approx (c.expectedValue));
        CHECK (f.undo().canUndo() == c.expectUndoableChange);
    }
}

TEST_CASE ("ParameterWithStateValue: release detaches both halves")
{
    StateValueFixture f;
    f.makePair();

    AutomatableParameter::Ptr keep = f.pair->parameter;
    f.pair->release();

    CHECK (f.pair->parameter == nullptr);
    CHECK (f.pair->value == nullptr);
    CHECK (keep->getAttachedValue() == nullptr);

    f.pluginState.setProperty (thresholdID, -50.0f, nullptr);
    CHECK (keep->getCurrentValue() == doctest::Approx (-20.0f));

    // Releasing twice, and restoring after release, are harmless.
    f.pair->release();
    f.pair->restoreFromState (juce::ValueTree ("PLUGIN", { { thresholdID, -1.0f } }));
    CHECK ((float) f.pluginState[thresholdID] == doctest::Approx (-50.0f));
}
