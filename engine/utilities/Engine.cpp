#include "engine/utilities/Engine.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/playback/devices/WaveInputRecordingThread.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/model/automation/MidiLearnState.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/edit/ActiveEditList.h"
#include "engine/model/edit/EditDeleter.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/playback/devices/RecordingThumbnailManager.h"
#include "engine/plugins/PluginManager.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/AudioScratchBuffer.h"
#include "engine/selection/Selectable.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/export/RenderManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/BufferedAudioFileManager.h"
#include "engine/utilities/BackgroundJobManager.h"
#include "engine/utilities/TemporaryFileManager.h"

namespace quorvalen::engine
{

namespace
{
    // Process-wide records of the live engines; they change only while an engine is
    // constructed or destroyed, on the message thread.
    Engine* instance = nullptr;
    juce::Array<Engine*> engines;
}

Engine* Engine::getInstance() noexcept         { return instance; }
juce::Array<Engine*> Engine::getEngines()      { return engines; }

void Engine::registerInstance()
{
    instance = this;
    engines.add (this);
}

void Engine::unregisterInstance()
{
    instance = nullptr;
    engines.removeFirstMatchingValue (this);
}

Engine::Engine (std::unique_ptr<PropertyStorage> storage,
                std::unique_ptr<UIBehaviour> ui,
                std::unique_ptr<EngineBehaviour> behaviour)
{
    registerInstance();

    try
    {
        propertyStorage = std::move (storage);
        uiBehaviour = ui != nullptr ? std::move (ui) : std::make_unique<UIBehaviour>();
        engineBehaviour = behaviour != nullptr ? std::move (behaviour) : std::make_unique<EngineBehaviour>();

        // Selectables can report changes from here on; the first eight scratch
        // buffers exist before any audio runs.
        Selectable::initialise();
        AudioScratchBuffer::BufferList::getInstance();

        projectManager = std::make_unique<ProjectManager> (*this);
        activeEdits = std::make_unique<ActiveEditList>();
        temporaryFileManager = std::make_unique<TemporaryFileManager> (*this);
        recordingThumbnailManager = std::make_unique<RecordingThumbnailManager> (*this);
        waveInputRecordingThread = std::make_unique<WaveInputRecordingThread> (*this);
        editDeleter = std::make_unique<EditDeleter>();
        audioFileFormatManager = std::make_unique<AudioFileFormatManager>();
        midiLearnState = std::make_unique<MidiLearnState> (*this);
        renderManager = std::make_unique<RenderManager> (*this);
        audioFileManager = std::make_unique<AudioFileManager> (*this);
        deviceManager = std::make_unique<DeviceManager> (*this);
        midiProgramManager = std::make_unique<MidiProgramManager> (*this);
        externalControllerManager = std::make_unique<ExternalControllerManager> (*this);
        backgroundJobManager = std::make_unique<BackgroundJobManager>();
        pluginManager = std::make_unique<PluginManager> (*this);

        if (engineBehaviour->shouldInitialiseDeviceManager())
            deviceManager->initialise (engineBehaviour->shouldOpenAudioInputsAtStart() ? 512 : 0, 512);

        pluginManager->initialise();
        projectManager->initialise();
        externalControllerManager->initialise();
    }
    catch (...)
    {
        // The members built so far are destroyed by the unwinding; the process-wide
        // records must not keep pointing at an engine that never came to be.
        unregisterInstance();
        throw;
    }
}

Engine::~Engine()
{
    editDeleter.reset();
    projectManager->saveList();
    externalControllerManager->shutdown();
    deviceManager->closeDevices();

    backgroundJobManager->getPool().removeAllJobs (true, 30000);
    backgroundJobManager->getPool().removeAllJobs (true, 5000);

    temporaryFileManager->cleanUp();

    // Render jobs are stopped and the finished ones deleted while the job pool and the
    // audio file managers still exist.
    renderManager->cleanUp();

    // The audio file managers stop their proxy jobs and save their settings while
    // the job pool and the property storage still exist.
    bufferedAudioFileManager.reset();
    audioFileManager.reset();

    backgroundJobManager.reset();
    deviceManager.reset();
    midiProgramManager.reset();
    pluginManager.reset();
    temporaryFileManager.reset();
    projectManager.reset();
    renderManager.reset();
    externalControllerManager.reset();
    propertyStorage.reset();
    uiBehaviour.reset();
    engineBehaviour.reset();
    midiLearnState.reset();
    audioFileFormatManager.reset();

    unregisterInstance();

    masterReference.clear();
    warpTimeManagerRegistry.reset();
    compManagerRegistry.reset();
    grooveTemplateManager.reset();
    activeEdits.reset();
    waveInputRecordingThread.reset();
    recordingThumbnailManager.reset();
}

BufferedAudioFileManager& Engine::getBufferedAudioFileManager()
{
    if (bufferedAudioFileManager == nullptr)
        bufferedAudioFileManager = std::make_unique<BufferedAudioFileManager> (*this);

    return *bufferedAudioFileManager;
}

GrooveTemplateManager& Engine::getGrooveTemplateManager()
{
    if (grooveTemplateManager == nullptr)
        grooveTemplateManager = std::make_unique<GrooveTemplateManager> (*this);

    return *grooveTemplateManager;
}

CompManagerRegistry& Engine::getCompManagerRegistry()
{
    if (compManagerRegistry == nullptr)
        compManagerRegistry = std::make_unique<CompManagerRegistry>();

    return *compManagerRegistry;
}

WarpTimeManagerRegistry& Engine::getWarpTimeManagerRegistry()
{
    if (warpTimeManagerRegistry == nullptr)
        warpTimeManagerRegistry = std::make_unique<WarpTimeManagerRegistry>();

    return *warpTimeManagerRegistry;
}

} // namespace quorvalen::engine
