#include "engine/plugins/internal/LevelMeterPlugin.h"

#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/utilities/Engine.h"

#include <cmath>

namespace quorvalen::engine
{

LevelMeterPlugin::LevelMeterPlugin (PluginCreationInfo info) : Plugin (info)
{
    showMidi.referTo (state, IDs::showMidi, &edit.getUndoManager(), false);
    showMidiForAudio = showMidi.get();
    measurer.setShowMidi (showMidi.get());
    measurer.addClient (surfaceLevels);
}

LevelMeterPlugin::~LevelMeterPlugin()
{
    notifyListenersOfDeletion();
    stopTimer();
    measurer.removeClient (surfaceLevels);
}

juce::ValueTree LevelMeterPlugin::create()
{
    return createPluginState (xmlTypeName);
}

void LevelMeterPlugin::initialise (const PluginInitialisationInfo& info)
{
    measurer.clear();
    initialiseWithoutStopping (info);
}

void LevelMeterPlugin::initialiseWithoutStopping (const PluginInitialisationInfo&)
{
    auto* track = getOwnerTrack();
    controlSurfaceChannel = track != nullptr ? getAllTracks (edit).indexOf (track) : -1;

    if (controlSurfaceChannel >= 0)
        startTimer (20);
    else
        stopTimer();
}

void LevelMeterPlugin::deinitialise()
{
    measurer.clear();
    stopTimer();
}

void LevelMeterPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    if (rc.destBuffer != nullptr)
        measurer.processBuffer (*rc.destBuffer, 0, rc.destBuffer->getNumSamples());

    if (rc.midiBuffer != nullptr)
    {
        measurer.setShowMidi (showMidiForAudio.load());
        measurer.processMidi (*rc.midiBuffer);
    }
}

void LevelMeterPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, showMidi);
    pushAttachedValuesToParameters (*this);
}

void LevelMeterPlugin::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state && property == IDs::showMidi)
    {
        showMidi.forceUpdateOfCachedValue();
        showMidiForAudio = showMidi.get();
    }

    Plugin::valueTreePropertyChanged (v, property);
}

void LevelMeterPlugin::timerCallback()
{
    if (controlSurfaceChannel < 0)
        return;

    auto& surfaces = engine.getExternalControllerManager();

    if (! surfaces.isAttachedToEdit (&edit))
        return;

    const auto toGain = [] (DbTimePair level) { return std::pow (10.0f, level.dB / 20.0f); };
    surfaces.channelLevelChanged (controlSurfaceChannel,
                                  toGain (surfaceLevels.getAudioLevel (0)),
                                  toGain (surfaceLevels.getAudioLevel (1)));
}

} // namespace quorvalen::engine
