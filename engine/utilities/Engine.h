#pragma once

#include <juce_core/juce_core.h>
#include <memory>

#include "engine/utilities/PropertyStorage.h"
#include "engine/utilities/EngineBehaviour.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

class ProjectManager;
class TemporaryFileManager;
class AudioFileFormatManager;
class DeviceManager;
class MidiProgramManager;
class BackgroundJobManager;
class MidiLearnState;
class PluginManager;
class EditDeleter;
class RecordingThumbnailManager;
class ActiveEditList;
class CompManagerRegistry;
class GrooveTemplateManager;
class AudioFileManager;
class BufferedAudioFileManager;
class WarpTimeManagerRegistry;
class RenderManager;
class ExternalControllerManager;
class WaveInputRecordingThread;

/** The root of the audio engine. The host creates exactly one, hands it its property
    storage and its UI and engine behaviours, and reaches every engine service through
    it. The engine owns the services, creates them in a fixed order, initialises the
    ones that need a second step and tears them down in a second fixed order. */
class Engine
{
public:
    /** Takes over the three host interfaces; a null UI or engine behaviour is replaced
        by the default one. */
    Engine (std::unique_ptr<PropertyStorage>, std::unique_ptr<UIBehaviour>, std::unique_ptr<EngineBehaviour>);
    ~Engine();

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;
    Engine (Engine&&) = delete;
    Engine& operator= (Engine&&) = delete;

    /** The most recently constructed engine, or null. */
    static Engine* getInstance() noexcept;

    /** A copy of the list of live engines, in construction order. */
    static juce::Array<Engine*> getEngines();

    ProjectManager& getProjectManager() const                     { return *projectManager; }
    TemporaryFileManager& getTemporaryFileManager() const         { return *temporaryFileManager; }
    AudioFileFormatManager& getAudioFileFormatManager() const     { return *audioFileFormatManager; }
    DeviceManager& getDeviceManager() const                       { return *deviceManager; }
    MidiProgramManager& getMidiProgramManager() const             { return *midiProgramManager; }
    PropertyStorage& getPropertyStorage() const                   { return *propertyStorage; }
    EngineBehaviour& getEngineBehaviour() const                   { return *engineBehaviour; }
    UIBehaviour& getUIBehaviour() const                           { return *uiBehaviour; }
    ExternalControllerManager& getExternalControllerManager() const { return *externalControllerManager; }
    BackgroundJobManager& getBackgroundJobs() const               { return *backgroundJobManager; }
    RenderManager& getRenderManager() const                       { return *renderManager; }
    MidiLearnState& getMidiLearnState() const                     { return *midiLearnState; }
    PluginManager& getPluginManager() const                       { return *pluginManager; }
    EditDeleter& getEditDeleter() const                           { return *editDeleter; }
    RecordingThumbnailManager& getRecordingThumbnailManager() const { return *recordingThumbnailManager; }
    WaveInputRecordingThread& getWaveInputRecordingThread() const { return *waveInputRecordingThread; }
    ActiveEditList& getActiveEdits() const                        { return *activeEdits; }

    /** False only while the engine is being built or torn down. */
    bool hasExternalControllerManager() const noexcept            { return externalControllerManager != nullptr; }

    AudioFileManager& getAudioFileManager() const                 { return *audioFileManager; }
    bool hasAudioFileManager() const noexcept                     { return audioFileManager != nullptr; }

    /** Created on first use; the first call must not race with another. */
    BufferedAudioFileManager& getBufferedAudioFileManager();
    GrooveTemplateManager& getGrooveTemplateManager();
    CompManagerRegistry& getCompManagerRegistry();
    WarpTimeManagerRegistry& getWarpTimeManagerRegistry();

    bool hasGrooveTemplateManager() const noexcept    { return grooveTemplateManager != nullptr; }
    bool hasCompManagerRegistry() const noexcept      { return compManagerRegistry != nullptr; }
    bool hasWarpTimeManagerRegistry() const noexcept  { return warpTimeManagerRegistry != nullptr; }

private:
    std::unique_ptr<ProjectManager> projectManager;
    std::unique_ptr<TemporaryFileManager> temporaryFileManager;
    std::unique_ptr<AudioFileFormatManager> audioFileFormatManager;
    std::unique_ptr<DeviceManager> deviceManager;
    std::unique_ptr<MidiProgramManager> midiProgramManager;
    std::unique_ptr<PropertyStorage> propertyStorage;
    std::unique_ptr<EngineBehaviour> engineBehaviour;
    std::unique_ptr<UIBehaviour> uiBehaviour;
    std::unique_ptr<ExternalControllerManager> externalControllerManager;
    std::unique_ptr<BackgroundJobManager> backgroundJobManager;
    std::unique_ptr<RenderManager> renderManager;
    std::unique_ptr<AudioFileManager> audioFileManager;
    std::unique_ptr<MidiLearnState> midiLearnState;
    std::unique_ptr<PluginManager> pluginManager;
    std::unique_ptr<EditDeleter> editDeleter;
    std::unique_ptr<RecordingThumbnailManager> recordingThumbnailManager;
    std::unique_ptr<WaveInputRecordingThread> waveInputRecordingThread;
    std::unique_ptr<ActiveEditList> activeEdits;
    std::unique_ptr<GrooveTemplateManager> grooveTemplateManager;
    std::unique_ptr<CompManagerRegistry> compManagerRegistry;
    std::unique_ptr<WarpTimeManagerRegistry> warpTimeManagerRegistry;
    std::unique_ptr<BufferedAudioFileManager> bufferedAudioFileManager;

    void registerInstance();
    void unregisterInstance();

    JUCE_DECLARE_WEAK_REFERENCEABLE (Engine)
};

} // namespace quorvalen::engine
