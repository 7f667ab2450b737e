#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The application object. It decides what kind of launch this is, runs the
    self-tests when asked to, and otherwise opens the main window.
*/
class QuorvalenApp  : public juce::JUCEApplication
{
public:
    QuorvalenApp();
    ~QuorvalenApp() override;

    const juce::String getApplicationName() override       { return "Cadrimel"; }
    const juce::String getApplicationVersion() override    { return "13.5.25"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

private:
    class MainWindow;
    std::unique_ptr<MainWindow> mainWindow;
};
