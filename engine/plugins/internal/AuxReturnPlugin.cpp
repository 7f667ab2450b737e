#include "engine/plugins/internal/AuxReturnPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/plugins/BuiltInPluginHelpers.h"

namespace quorvalen::engine
{

AuxReturnPlugin::AuxReturnPlugin (PluginCreationInfo info) : Plugin (info)
{
    busNumber.referTo (state, IDs::busNum, &edit.getUndoManager(), 0);
}

AuxReturnPlugin::~AuxReturnPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree AuxReturnPlugin::create()
{
    return createPluginState (xmlTypeName);
}

juce::String AuxReturnPlugin::getName() const
{
    const auto busName = edit.getAuxBusName (busNumber.get());

    if (busName.isNotEmpty())
        return "R:" + busName;

    return TRANS ("Aux Return") + " #" + juce::String (busNumber.get() + 1);
}

juce::String AuxReturnPlugin::getShortName (int)
{
    const auto busName = edit.getAuxBusName (busNumber.get());

    if (busName.isNotEmpty())
        return "R:" + busName;

    return TRANS ("Ret") + ":" + juce::String (busNumber.get() + 1);
}

void AuxReturnPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, busNumber);
    pushAttachedValuesToParameters (*this);
}

} // namespace quorvalen::engine
