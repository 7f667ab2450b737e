#include "engine/utilities/EngineBehaviour.h"
#include "engine/plugins/internal/RackType.h"
#include "engine/plugins/Plugin.h"

#include "engine/model/export/Exportable.h"

namespace quorvalen::engine
{

juce::ReferenceCountedObjectPtr<Plugin> EngineBehaviour::createCustomPlugin (PluginCreationInfo)
{
    return {};
}


juce::String getResamplerQualityName (ResamplerQuality quality)
{
    switch (quality)
    {
        case ResamplerQuality::lagrange:    return "lagrange";
        case ResamplerQuality::sincFast:    return "sincFast";
        case ResamplerQuality::sincMedium:  return "sincMedium";
        case ResamplerQuality::sincBest:    return "sincBest";
    }

    return {};
}

int EngineBehaviour::getNumLogicalCpus()
{
    static const int count = juce::SystemStats::getNumCpus();
    return count < 2 ? 1 : count;
}

int EngineBehaviour::getNumAudioThreads()
{
    return getNumLogicalCpus();
}

juce::String EngineBehaviour::getRecordFilePattern()
{
    return "%projectdir%/%edit%_%track%_Take_%take%";
}

juce::Array<ReferencedItem> EngineBehaviour::listClipReferencedItems (Clip&)
{
    return {};
}

juce::MidiMessageSequence EngineBehaviour::createMidiPlaybackSequence (const MidiList& list, MidiClip& clip,
                                                                      MidiList::PlaybackTimeBase timeBase, bool generateMPE)
{
    return list.createPlaybackSequence (clip, timeBase, generateMPE);
}

juce::ReferenceCountedObjectPtr<RackType> EngineBehaviour::createPresetRack (int, Edit&)
{
    return {};
}

} // namespace quorvalen::engine
