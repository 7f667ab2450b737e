#include "engine/plugins/internal/VCAPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/plugins/internal/TextPlugin.h"

namespace quorvalen::engine
{

VCAPlugin::VCAPlugin (PluginCreationInfo info) : Plugin (info)
{
    volumeValue.referTo (state, IDs::volume, &edit.getUndoManager(), VolumeAndPanPlugin::zeroDbPosition);

    volParam = new VcaAutomatableParameter ("vca", TRANS ("VCA"), *this, { 0.0f, 1.0f });
    addAutomatableParameter (volParam);
    volParam->attachToCurrentValue (volumeValue);
}

VCAPlugin::~VCAPlugin()
{
    notifyListenersOfDeletion();
    volParam->detachFromCurrentValue();
}

juce::ValueTree VCAPlugin::create()
{
    return createPluginState (xmlTypeName);
}

bool VCAPlugin::isMovable() const
{
    auto* folder = dynamic_cast<FolderTrack*> (getOwnerTrack());

    if (folder == nullptr)
        return false;

    for (auto* p : folder->pluginList.getPlugins())
        if (dynamic_cast<VCAPlugin*> (p) == nullptr && dynamic_cast<TextPlugin*> (p) == nullptr)
            return true;

    return false;
}

void VCAPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, volumeValue);
    pushAttachedValuesToParameters (*this);
}

void VCAPlugin::toggleMute()
{
    toggleFaderParameterMute (*volParam, lastVolumeBeforeMuteDb);
}

float VCAPlugin::getVcaDb() const
{
    return faderPositionToDb (volParam->getCurrentValue());
}

} // namespace quorvalen::engine
