#include "Source/misc/SelfTests.h"

/** Checks that the external tools the application runs sit in its Resources folder. */
class AppTests  : public juce::UnitTest
{
public:
    AppTests() : juce::UnitTest ("App", selfTestCategory) {}

    void runTest() override
    {
        beginTest ("App resources");

        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

        for (auto* name : { "../Resources/ffprobe", "../Resources/lame" })
        {
            const auto f = exe.getSiblingFile (name);
            expect (f.existsAsFile(), f.getFullPathName() + " does not exist!");
        }
    }
};

static AppTests appTests;
