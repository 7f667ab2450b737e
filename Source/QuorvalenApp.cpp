#include "Source/QuorvalenApp.h"
#include "Source/misc/SelfTests.h"

class QuorvalenApp::MainWindow  : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& name)
        : juce::DocumentWindow (name,
                                juce::Desktop::getInstance().getDefaultLookAndFeel()
                                    .findColour (juce::ResizableWindow::backgroundColourId),
                                juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new juce::Component(), false);
        setResizable (true, true);
        centreWithSize (1200, 800);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

QuorvalenApp::QuorvalenApp() = default;
QuorvalenApp::~QuorvalenApp() = default;

void QuorvalenApp::initialise (const juce::String&)
{
    const auto args = getCommandLineParameterArray();

    if (args.contains ("--runUnitTests"))
    {
        setApplicationReturnValue (runUnitTests (getUnitTestResultsFile (args)));
        quit();
        return;
    }

    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void QuorvalenApp::shutdown()
{
    mainWindow.reset();
}

void QuorvalenApp::systemRequestedQuit()
{
    quit();
}
