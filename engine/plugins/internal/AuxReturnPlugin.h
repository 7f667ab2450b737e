#pragma once

#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

//==============================================================================
/**
    Adds everything the aux sends of its bus send to the signal that passes through
    it. The edit's graph puts a return node in its place, which finds the send nodes
    of the same bus number; the plug-in holds only the bus number and makes sound
    even when the chain that holds it is silent.
*/
class AuxReturnPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AuxReturnPlugin>;

    static inline const char* xmlTypeName = "auxreturn";

    explicit AuxReturnPlugin (PluginCreationInfo);
    ~AuxReturnPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return TRANS ("Aux Return Plugin"); }
    juce::String getName() const override;
    juce::String getPluginType() override               { return xmlTypeName; }
    juce::String getShortName (int) override;

    void initialise (const PluginInitialisationInfo&) override {}
    void deinitialise() override                        {}
    void applyToBuffer (const PluginRenderContext&) override {}

    int getNumOutputChannelsGivenInputs (int numInputs) override  { return juce::jmin (numInputs, 2); }
    bool producesAudioWithoutInput() override           { return true; }
    bool acceptsAudioInput() override                   { return true; }
    bool acceptsMidiInput() override                    { return true; }
    bool allowedOnClips() override                      { return false; }
    bool allowedInRacks() override                      { return false; }

    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    juce::CachedValue<int> busNumber;

private:
    JUCE_DECLARE_NON_COPYABLE (AuxReturnPlugin)
};

} // namespace quorvalen::engine
