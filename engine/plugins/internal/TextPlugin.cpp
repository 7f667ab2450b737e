#include "engine/plugins/internal/TextPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/BuiltInPluginHelpers.h"

namespace quorvalen::engine
{

TextPlugin::TextPlugin (PluginCreationInfo info) : Plugin (info)
{
    auto* um = &edit.getUndoManager();
    title.referTo (state, IDs::title, um);
    body.referTo (state, IDs::body, um);
}

TextPlugin::~TextPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree TextPlugin::create()
{
    return createPluginState (xmlTypeName);
}

juce::String TextPlugin::getName() const
{
    const auto t = title.get();
    return t.isNotEmpty() ? t : TRANS ("Text Plugin");
}

} // namespace quorvalen::engine
