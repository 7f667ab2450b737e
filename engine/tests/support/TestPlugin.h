#pragma once

#include "engine/plugins/Plugin.h"

#include <stdexcept>
#include <thread>

namespace quorvalen::engine::test
{

/** A small plug-in for tests. Its node's properties choose its answers
    ("noDisable", "notOnClips", "notInMaster", "name"), and it counts the calls
    of the processing frame. */
class TestPlugin : public Plugin
{
public:
    static inline const char* xmlTypeName = "testPlugin";

    explicit TestPlugin (PluginCreationInfo info) : Plugin (info) {}
    ~TestPlugin() override { notifyListenersOfDeletion(); }

    juce::String getSelectableDescription() override   { return getName(); }
    juce::String getName() const override              { return state.getProperty ("name", "Test").toString(); }
    juce::String getPluginType() override              { return xmlTypeName; }

    bool allowsDisabling() override                    { return ! (bool) state.getProperty ("noDisable", false); }
    bool allowedOnClips() override                     { return ! (bool) state.getProperty ("notOnClips", false); }
    bool allowedInMasterList() override                { return ! (bool) state.getProperty ("notInMaster", false); }

    void initialise (const PluginInitialisationInfo&) override               { ++numInitialise; }
    void initialiseWithoutStopping (const PluginInitialisationInfo&) override { ++numInitialiseWithoutStopping; }
    void deinitialise() override                                             { ++numDeinitialise; }
    void reset() override                                                    { ++numReset; }

    void applyToBuffer (const PluginRenderContext&) override
    {
        ++numBlocks;
        std::this_thread::sleep_for (std::chrono::milliseconds (processingTimeMs));

        if (throwWhileProcessing)
            throw std::runtime_error ("processing failed");
    }

    void updateFromMasterPlugin (Plugin& master) override   { mastersSeen.add (&master); }
    void refreshTrackInfo() override                        { ++numRefreshTrackInfo; }

    int numInitialise = 0, numInitialiseWithoutStopping = 0, numDeinitialise = 0, numReset = 0, numBlocks = 0;
    int numRefreshTrackInfo = 0;
    int processingTimeMs = 0;
    bool throwWhileProcessing = false;
    juce::Array<Plugin*> mastersSeen;
};

inline juce::ValueTree makeTestPluginState (const juce::String& name = {})
{
    juce::ValueTree v ("PLUGIN");
    v.setProperty ("type", TestPlugin::xmlTypeName, nullptr);

    if (name.isNotEmpty())
        v.setProperty ("name", name, nullptr);

    return v;
}

} // namespace quorvalen::engine::test
