// The main function of every test executable: JUCE's message manager exists for
// the whole run (timers, async updates and ValueTree listeners need it), but no
// display or audio device is opened.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    doctest::Context context;
    context.applyCommandLine (argc, argv);
    return context.run();
}
