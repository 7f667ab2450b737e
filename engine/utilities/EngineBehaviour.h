#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/midi/MidiList.h"
#include "engine/project/ProjectItemID.h"

namespace quorvalen::engine
{

class Clip;
class MidiClip;
class Edit;
class RackType;
class Track;
struct ReferencedItem;
class ExternalPlugin;
class Plugin;
struct PluginCreationInfo;
class AuxSendPlugin;
class ExternalControllerManager;
class ControlSurface;
struct WaveDeviceSpec;

/** Limits that edits refuse to grow past. */
struct EditLimits
{
    int maxNumTracks = 400;
    int maxClipsPerTrack = 1500;
    int maxPluginsPerClip = 5;
    int maxPluginsPerTrack = 16;
    int maxMasterPlugins = 4;
};

/** How the host's level meters hold and fall. */
struct LevelMeterSettings
{
    int peakHoldMs = 2000;
    float decaySpeed = 48.0f;
};

/** Which built-in control-surface drivers the controller manager creates. */
struct BuiltInControlSurfaces
{
    bool mackieMCU = true;       // with its extenders
    bool mackieC4 = true;
    bool iconProG2 = true;
    bool tranzport = true;
    bool alphaTrack = true;
    bool remoteSL = true;
    bool unusedFlag1 = true;     // carried for the host, not read by the controller manager
    bool unusedFlag2 = true;
};

enum class ResamplerQuality : int
{
    lagrange = 0,
    sincFast = 1,
    sincMedium = 2,
    sincBest = 3
};

/** The stored name of a resampler quality ("lagrange", "sincFast", ...). */
juce::String getResamplerQualityName (ResamplerQuality);

struct DefaultResamplingChoice
{
    bool flag = true;
    ResamplerQuality quality = ResamplerQuality::lagrange;
};

/** What new audio clips start with. */
struct ClipDefaults
{
    bool proxyAllowed = true;
    ResamplerQuality resamplingQuality = ResamplerQuality::lagrange;
};

/** Engine policy set by the host: limits, defaults, feature switches and creation
    hooks. Every operation has a working default, so the engine runs with this base
    class alone. Overrides must tolerate calls from several threads. */
class EngineBehaviour
{
public:
    EngineBehaviour() = default;
    virtual ~EngineBehaviour() = default;

    virtual void externalPluginParametersBuilt (ExternalPlugin&) {}

    /** A plug-in for a type the engine does not know itself, or none. */
    virtual juce::ReferenceCountedObjectPtr<Plugin> createCustomPlugin (PluginCreationInfo);
    virtual std::unique_ptr<juce::PluginDescription> findPluginDescription (const juce::String& /*fileOrIdentifier*/) { return {}; }
    virtual bool isPluginDisabled (const juce::String& /*identifier*/) { return false; }
    virtual void setPluginDisabled (const juce::String& /*identifier*/, bool /*disabled*/) {}
    virtual void externalPluginStateRestored (ExternalPlugin&) {}
    virtual bool allowsOutOfProcessScanning() { return false; }

    virtual bool shouldInitialiseDeviceManager() { return true; }
    virtual bool shouldCreateDefaultAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) { return true; }
    virtual bool shouldOpenAudioInputsAtStart() { return true; }
    virtual bool providesWaveDeviceDescriptions() { return false; }

    /** Describes the wave devices of an audio device, once for its inputs and once for
        its outputs; called only when providesWaveDeviceDescriptions() is true. */
    virtual void fillWaveDeviceDescriptions (std::vector<WaveDeviceSpec>&, juce::AudioIODevice*, bool /*isInput*/) {}

    virtual bool removeBypassedPluginsFromGraph() { return false; }
    virtual bool auxSendMuteFlag (AuxSendPlugin&) { return true; }
    virtual bool useReadAheadTimeStretching() { return false; }
    virtual bool useMidiDriverTimestamps() { return true; }
    virtual void setUseMidiDriverTimestamps (bool) {}
    virtual bool shouldPlayMidiGuideNotes() { return false; }
    virtual int getNumAudioThreads();
    virtual bool keepMutedTracksProcessing() { return false; }
    virtual bool muteTrackContentsWhileRecording() { return false; }
    virtual void processPriorityLevelChanged (int /*level*/) {}

    virtual juce::String chooseRecordingFile (Track& /*destinationTrack*/, const juce::String& /*fileExtension*/) { return {}; }
    virtual juce::String getDefaultRecordingFolder (Edit&) { return {}; }
    virtual juce::String getRecordFilePattern();

    virtual int getMiddleCOctave() { return 4; }
    virtual void setMiddleCOctave (int) {}
    virtual void editSaved (Edit&, const juce::File& /*savedFile*/) {}
    virtual EditLimits getEditLimits() { return {}; }

    virtual bool clipLauncherEnabled() { return true; }
    virtual int getColourForNewNote (float) { return 0; }
    virtual bool shouldIgnoreBWavTimestamps() { return false; }
    virtual bool shouldRemapAudioOnTempoChange() { return true; }
    virtual void setRemapAudioOnTempoChange (bool) {}
    virtual bool shouldRemapAutoTempoOnTempoChange() { return true; }
    virtual void setRemapAutoTempoOnTempoChange (bool) {}
    virtual bool shouldRemapMidiOnTempoChange() { return true; }
    virtual void setRemapMidiOnTempoChange (bool) {}
    /** A new rack of the edit built from the application's rack preset with that
        index, or null (the default) when there is no such preset. */
    virtual juce::ReferenceCountedObjectPtr<RackType> createPresetRack (int presetIndex, Edit&);

    virtual bool shouldRemapPluginAutomationOnTempoChange() { return true; }
    virtual void setRemapPluginAutomationOnTempoChange (bool) {}
    virtual bool tempoMapFlag() { return true; }
    virtual int getDefaultLoopedSequenceType() { return 0; }

    /** Builds the messages a MIDI clip plays from one of its lists; by default the
        list's own playback sequence. */
    virtual juce::MidiMessageSequence createMidiPlaybackSequence (const MidiList&, MidiClip&,
                                                                  MidiList::PlaybackTimeBase, bool generateMPE);

    /** The project items a clip refers to beyond its own source (none by default). */
    virtual juce::Array<ReferencedItem> listClipReferencedItems (Clip&);
    virtual void reassignClipReferencedItem (Clip&, const ReferencedItem&, ProjectItemID, double /*newStartTime*/) {}

    /** Told of each clip added to a clip owner once the edit has loaded. */
    virtual void newClipAdded (Clip&, bool /*fromRecording*/) {}
    virtual bool shouldCreateFadesOnClipEdges() { return false; }
    virtual ClipDefaults getClipDefaults() { return {}; }
    virtual LevelMeterSettings getLevelMeterSettings() { return {}; }
    virtual void setLevelMeterSettings (LevelMeterSettings) {}
    virtual DefaultResamplingChoice getDefaultResamplingQuality() { return {}; }

    virtual BuiltInControlSurfaces getBuiltInControlSurfaces() { return {}; }

    /** A new surface for a saved custom-surface entry, owned by the caller, or null
        to skip the entry. */
    virtual ControlSurface* createCustomControlSurface (ExternalControllerManager&, const juce::XmlElement& /*surfaceState*/) { return nullptr; }

    /** The logical CPU count as this process first read it, at least 1. */
    static int getNumLogicalCpus();
};

} // namespace quorvalen::engine

namespace juce
{
/** Stored as its name; unknown text reads as lagrange. */
template <>
struct VariantConverter<quorvalen::engine::ResamplerQuality>
{
    static quorvalen::engine::ResamplerQuality fromVar (const var& v)
    {
        using Q = quorvalen::engine::ResamplerQuality;
        const auto text = v.toString();

        for (auto q : { Q::sincFast, Q::sincMedium, Q::sincBest })
            if (text == quorvalen::engine::getResamplerQualityName (q))
                return q;

        return Q::lagrange;
    }

    static var toVar (quorvalen::engine::ResamplerQuality q)   { return quorvalen::engine::getResamplerQualityName (q); }
};
} // namespace juce
