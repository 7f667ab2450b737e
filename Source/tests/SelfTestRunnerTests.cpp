#include "Source/misc/SelfTests.h"
#include "core/tests/support/TempFolder.h"

#include <doctest/doctest.h>

namespace
{
// Two self-tests of the application's category whose outcome each test case chooses.
bool firstShouldFail = false, secondShouldFail = false;

struct SwitchableTest  : public juce::UnitTest
{
    SwitchableTest (const char* name, bool& shouldFail, const char* message)
        : juce::UnitTest (name, selfTestCategory), fail (shouldFail), failureMessage (message) {}

    void runTest() override
    {
        beginTest ("switchable");
        expect (! fail, failureMessage);
    }

    bool& fail;
    juce::String failureMessage;
};

SwitchableTest firstTest ("First", firstShouldFail, "first went wrong");
SwitchableTest secondTest ("Second", secondShouldFail, "second went wrong");

struct TempFolder
{
    TempFolder()  { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder { quorvalen::test::uniqueTempFolder ("selftests") };
};
}

TEST_CASE ("Passing self-tests return 0 and leave no results file")
{
    firstShouldFail = secondShouldFail = false;
    TempFolder temp;
    const auto results = temp.folder.getChildFile ("results.txt");
    results.replaceWithText ("stale results");

    CHECK (runUnitTests (results) == 0);
    CHECK_FALSE (results.exists());
    CHECK (runUnitTests ({}) == 0);
}

TEST_CASE ("Failing self-tests return 1 and list their messages in result order")
{
    firstShouldFail = secondShouldFail = true;
    TempFolder temp;
    const auto results = temp.folder.getChildFile ("results.txt");

    CHECK (runUnitTests (results) == 1);
    REQUIRE (results.existsAsFile());

    const auto text = results.loadFileAsString();
    const auto first = text.indexOf ("first went wrong");
    const auto second = text.indexOf ("second went wrong");
    CHECK (first >= 0);
    CHECK (second > first);
    CHECK (text.contains ("\r\n"));

    secondShouldFail = false;
    CHECK (runUnitTests (results) == 1);
    CHECK_FALSE (results.loadFileAsString().contains ("second went wrong"));
    firstShouldFail = false;
}

TEST_CASE ("A results file that cannot be written does not hide the failures")
{
    firstShouldFail = true;
    TempFolder temp;
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    blocker.replaceWithText ("x");

    CHECK (runUnitTests (blocker.getChildFile ("results.txt")) == 1);
    firstShouldFail = false;
}

TEST_CASE ("Only an absolute path after the flag names a results file")
{
    struct Case { juce::StringArray args; juce::String expected; };

    const Case cases[] {
        { { "--runUnitTests", "/tmp/out.txt" },         "/tmp/out.txt" },
        { { "-x", "--runUnitTests", "/a/b" },           "/a/b" },
        { { "--runUnitTests" },                         {} },
        { { "--runUnitTests", "relative/out.txt" },     {} },
        { { "/tmp/out.txt", "--runUnitTests" },         {} },
        { { "/tmp/out.txt" },                           {} },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.args.joinIntoString (" ").toStdString());
        CHECK (getUnitTestResultsFile (c.args).getFullPathName() == c.expected);
    }
}
