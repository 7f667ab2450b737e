#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvalen::engine
{

class Engine;

/** Keeps what plug-in hosting needs beyond any one edit: the hostable formats, the
    known-plugin list (kept in the settings between runs) and the replaceable callbacks
    through which the application changes how hosted plug-ins are made. */
class PluginManager : private juce::ChangeListener
{
public:
    explicit PluginManager (Engine&);
    ~PluginManager() override;

    /** Adds the hostable formats, restores the known-plugin list and starts saving it
        on every change. Message thread, once. */
    void initialise();

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

    /** Stops the running scan; does nothing until a scanner is installed. */
    std::function<void()> cancelPluginScan;

    /** Makes the processor of an installed plug-in, or null with the reason in the
        error text. Defaults to synchronous creation through formatManager. */
    std::function<std::unique_ptr<juce::AudioPluginInstance> (const juce::PluginDescription&, double sampleRate,
                                                              int blockSize, juce::String& error)> makeExternalInstance;

    std::function<void()> onScanFinished;

    Engine& engine;

private:
    bool listening = false;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};

} // namespace quorvalen::engine
