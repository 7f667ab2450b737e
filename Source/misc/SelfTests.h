#pragma once

#include <juce_core/juce_core.h>

/** The category of every self-test the application carries. */
inline constexpr const char* selfTestCategory = "Quorvalen";

/**
    Runs every registered juce::UnitTest of the application's category and
    returns the process return value: 0 when all passed, 1 when any failed.

    When resultsFile is not the default File(), it is deleted first and, if
    anything failed, rewritten with the failure messages, one a line ("\r\n"),
    in result order. Failing to write it does not change the return value.
*/
int runUnitTests (const juce::File& resultsFile);

/** The results file named by a "--runUnitTests" command line: the argument that
    follows the flag when it is an absolute path, otherwise none. */
juce::File getUnitTestResultsFile (const juce::StringArray& commandLineArguments);
