#pragma once

#include "engine/plugins/Plugin.h"

namespace quorvalen::engine
{

/** A note kept in a plug-in chain: a title and a body of text. Audio and MIDI pass
    through unchanged. A folder track holding it stays a plain folder. */
class TextPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<TextPlugin>;

    static inline const char* xmlTypeName = "text";

    explicit TextPlugin (PluginCreationInfo);
    ~TextPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return TRANS ("Text Plugin"); }

    /** The title, or "Text Plugin" while it is empty. */
    juce::String getName() const override;
    juce::String getPluginType() override               { return xmlTypeName; }

    void initialise (const PluginInitialisationInfo&) override {}
    void deinitialise() override                        {}
    void applyToBuffer (const PluginRenderContext&) override {}

    int getNumOutputChannelsGivenInputs (int numInputs) override  { return numInputs; }
    bool producesAudioWithoutInput() override           { return false; }
    bool allowedOnFolderTracks() override               { return true; }

    juce::CachedValue<juce::String> title, body;

private:
    JUCE_DECLARE_NON_COPYABLE (TextPlugin)
};

} // namespace quorvalen::engine
