#include "Source/misc/SelfTests.h"

int runUnitTests (const juce::File& resultsFile)
{
    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    const bool hasResultsFile = resultsFile.getFullPathName().isNotEmpty();

    if (hasResultsFile)
        resultsFile.deleteFile();

    juce::UnitTestRunner runner;
    runner.runTests (juce::UnitTest::getTestsInCategory (selfTestCategory), 0);

    juce::StringArray failureMessages;

    for (int i = 0; i < runner.getNumResults(); ++i)
        if (auto* result = runner.getResult (i); result != nullptr && result->failures > 0)
            failureMessages.addArray (result->messages);

    int returnValue = 0;

    if (! failureMessages.isEmpty())
    {
        returnValue = 1;

        if (hasResultsFile)
            resultsFile.replaceWithText (failureMessages.joinIntoString ("\n"), false, false, "\r\n");
    }

    const auto elapsed = juce::RelativeTime::milliseconds (
        static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes() - startTime));
    juce::Logger::writeToLog ("Unit Tests took: " + elapsed.getDescription());

    return returnValue;
}

juce::File getUnitTestResultsFile (const juce::StringArray& args)
{
    const auto flagIndex = args.indexOf ("--runUnitTests");

    if (flagIndex >= 0 && flagIndex + 1 < args.size())
    {
        const auto& path = args[flagIndex + 1];

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }

    return {};
}
