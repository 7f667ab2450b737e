#pragma once

#include <doctest/doctest.h>
#include <juce_core/juce_core.h>

namespace quorvalen::graph::testing
{

/** Runs JUCE unit tests and turns every recorded failure into a doctest failure. */
inline void runUnitTests (const juce::Array<juce::UnitTest*>& tests)
{
    /** Keeps the log quiet; it is printed only when something failed. */
    struct QuietRunner : juce::UnitTestRunner
    {
        juce::StringArray log;
        juce::CriticalSection logLock;

        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (logLock);
            log.add (message);
        }
    };

    QuietRunner runner;
    runner.setAssertOnFailure (false);
    runner.setPassesAreLogged (false);
    runner.runTests (tests, 0x5eed);

    REQUIRE (runner.getNumResults() > 0);
    int numFailures = 0;

    for (int i = 0; i < runner.getNumResults(); ++i)
    {
        const auto* result = runner.getResult (i);
        numFailures += result->failures;

        INFO (result->unitTestName.toStdString() << " / " << result->subcategoryName.toStdString());

        for (const auto& message : result->messages)
            FAIL_CHECK (message.toStdString());

        CHECK (result->failures == 0);
    }

    if (numFailures > 0)
        MESSAGE (runner.log.joinIntoString ("\n").toStdString());
}

/** Runs the registered test of the given name in the category "quorvalen_graph". */
inline void runRegisteredGraphTest (const juce::String& name)
{
    juce::Array<juce::UnitTest*> selected;

    for (auto* t : juce::UnitTest::getTestsInCategory ("quorvalen_graph"))
        if (t->getName() == name)
            selected.add (t);

    REQUIRE (selected.size() == 1);
    runUnitTests (selected);
}

} // namespace quorvalen::graph::testing
