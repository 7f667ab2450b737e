#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/control_surfaces/ControlSurface.h"
#include "engine/control_surfaces/ExternalControllerManager.h"
#include "engine/midi/MidiProgramManager.h"
#include "engine/playback/devices/WaveInputRecordingThread.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/project/ProjectManager.h"
#include "engine/selection/Selectable.h"
#include "engine/utilities/BackgroundJobManager.h"
#include "engine/utilities/LambdaTimer.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <dirent.h>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    int countProcessThreads()
    {
        int count = 0;

        if (auto* dir = opendir ("/proc/self/task"))
        {
            while (auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    ++count;

            closedir (dir);
        }

        return count;
    }

    // Host interfaces that write their destruction and chosen calls into one shared log.
    struct RecordingStorage : public TestPropertyStorage
    {
        RecordingStorage (juce::File root, juce::StringArray& l) : TestPropertyStorage (root), log (l) {}
        ~RecordingStorage() override { log.add ("~PropertyStorage"); }

        void setXmlProperty (EngineSetting s, const juce::XmlElement& x) override
        {
            if (s == EngineSetting::projectList)
                log.add ("save projectList");

            TestPropertyStorage::setXmlProperty (s, x);
        }

        juce::StringArray& log;
    };

    struct RecordingUI : public UIBehaviour
    {
        explicit RecordingUI (juce::StringArray& l) : log (l) {}
        ~RecordingUI() override { log.add ("~UIBehaviour"); }
        juce::StringArray& log;
    };

    struct LoggingSurface : public ControlSurface
    {
        LoggingSurface (ExternalControllerManager& m, juce::StringArray& l) : ControlSurface (m), log (l)
        {
            needsMidiChannel = false;
        }

        void shutDownDevice() override  { log.add ("surface shut down"); }
        juce::StringArray& log;
    };

    struct RecordingBehaviour : public HeadlessEngineBehaviour
    {
        explicit RecordingBehaviour (juce::StringArray& l) : log (l) {}
        ~RecordingBehaviour() override { log.add ("~EngineBehaviour"); }

        ControlSurface* createCustomControlSurface (ExternalControllerManager& m, const juce::XmlElement&) override
        {
            return new LoggingSurface (m, log);
        }
        juce::StringArray& log;
    };

    struct DeviceChoices : public HeadlessEngineBehaviour
    {
        DeviceChoices (bool init, bool inputs) : initialise (init), openInputs (inputs) {}
        bool shouldInitialiseDeviceManager() override  { return initialise; }
        bool shouldOpenAudioInputsAtStart() override   { return openInputs; }
        bool initialise, openInputs;
    };

    struct EndlessJob : public ThreadPoolJobWithProgress
    {
        EndlessJob() : ThreadPoolJobWithProgress ("endless") {}

        JobStatus runJob() override
        {
            started = true;

            while (! shouldExit())
                juce::Thread::sleep (1);

            stopped = true;
            return jobHasFinished;
        }

        float getCurrentProgress() override { return 0.0f; }

        std::atomic<bool> started { false }, stopped { false };
    };

    struct ThrowingStorage : public TestPropertyStorage
    {
        using TestPropertyStorage::TestPropertyStorage;

        std::unique_ptr<juce::XmlElement> getXmlProperty (EngineSetting s) override
        {
            if (s == EngineSetting::midiProgramManager)
                throw std::runtime_error ("settings store unreadable");

            return TestPropertyStorage::getXmlProperty (s);
        }
    };
}

TEST_CASE ("Engine: null host behaviours are replaced by the defaults")
{
    ScopedTempFolder temp;
    Engine engine (std::make_unique<TestPropertyStorage> (temp.folder), nullptr, nullptr);

    CHECK (engine.getEngineBehaviour().getEditLimits().maxNumTracks == 400);
    CHECK (engine.getUIBehaviour().getFocusedEdit() == nullptr);
    CHECK (engine.getDeviceManager().isInitialised());
    CHECK (engine.getDeviceManager().getDefaultNumInputChannelsToOpen() == 512);
    CHECK (engine.getDeviceManager().getDefaultNumOutputChannelsToOpen() == 512);
    CHECK (engine.getPropertyStorage().getApplicationName() == "CadrimelTest");
}

TEST_CASE ("Engine: device initialisation follows the engine behaviour")
{
    struct Case { bool initialise, openInputs, expectInitialised; int expectedInputs; };
    const Case cases[] = {
        { true,  true,  true,  512 },
        { true,  false, true,  0 },
        { false, true,  false, 512 },   // untouched defaults: initialise never ran
    };

    for (auto& c : cases)
    {
        CAPTURE (c.initialise);
        CAPTURE (c.openInputs);
        ScopedTempFolder temp;
        auto engine = createHeadlessEngine (temp.folder, std::make_unique<DeviceChoices> (c.initialise, c.openInputs));
        auto& dm = engine->getDeviceManager();

        CHECK (dm.isInitialised() == c.expectInitialised);
        CHECK (dm.getDefaultNumInputChannelsToOpen() == c.expectedInputs);
        CHECK (dm.getDefaultNumOutputChannelsToOpen() == 512);
        CHECK (dm.audioDeviceManager.getCurrentAudioDevice() == nullptr);
    }
}

TEST_CASE ("Engine: services are ready after construction")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);

    // The project manager's start-up step built the folder tree.
    CHECK (engine->getProjectManager().getActiveProjectsFolder().isValid());
    // The program manager loaded its sets (a first start creates "Custom").
    CHECK (engine->getMidiProgramManager().getListOfSets() == juce::StringArray ("General MIDI", "Custom"));
    CHECK (engine->getTemporaryFileManager().getTempDirectory() == temp.folder.getChildFile ("cache/Temporary"));
    CHECK (engine->getBackgroundJobs().getPool().getNumThreads() == 8);
    CHECK (engine->getBackgroundJobs().getTotalProgress() == 1.0f);

    // Selectable change dispatch exists once per process, however many engines there are.
    auto* dispatcher = SelectableUpdateTimer::instance;
    REQUIRE (dispatcher != nullptr);
    auto second = createHeadlessEngine (temp.folder.getChildFile ("second"));
    CHECK (SelectableUpdateTimer::instance == dispatcher);
}

TEST_CASE ("Engine: lazy services are created once, on first use")
{
    ScopedTempFolder temp;
    auto engine = createHeadlessEngine (temp.folder);

    CHECK_FALSE (engine->hasCompManagerRegistry());
    CHECK_FALSE (engine->hasWarpTimeManagerRegistry());
    CHECK_FALSE (engine->hasGrooveTemplateManager());

    auto* comp = &engine->getCompManagerRegistry();
    auto* warp = &engine->getWarpTimeManagerRegistry();
    auto* grooves = &engine->getGrooveTemplateManager();

    CHECK (&engine->getCompManagerRegistry() == comp);
    CHECK (&engine->getWarpTimeManagerRegistry() == warp);
    CHECK (&engine->getGrooveTemplateManager() == grooves);
    CHECK (comp->size() == 0);
}

TEST_CASE ("Engine: process-wide records follow construction and destruction")
{
    ScopedTempFolder temp;
    REQUIRE (Engine::getInstance() == nullptr);

    auto first = createHeadlessEngine (temp.folder.getChildFile ("a"));
    auto second = createHeadlessEngine (temp.folder.getChildFile ("b"));

    CHECK (Engine::getInstance() == second.get());
    CHECK (Engine::getEngines() == juce::Array<Engine*> { first.get(), second.get() });

    juce::WeakReference<Engine> weakFirst (first.get());

    // Destroying any engine clears the instance, even with another still alive.
    first.reset();
    CHECK (Engine::getInstance() == nullptr);
    CHECK (Engine::getEngines() == juce::Array<Engine*> { second.get() });
    CHECK (weakFirst.get() == nullptr);

    second.reset();
    CHECK (Engine::getEngines().isEmpty());
}

TEST_CASE ("Engine: shut-down saves, stops jobs and cleans up before the host interfaces go")
{
    ScopedTempFolder temp;
    juce::StringArray log;

    // JUCE's process-wide timer thread belongs to no engine: make sure it already runs.
    {
        bool ticked = false;
        LambdaTimer warmUp ([&] { ticked = true; });
        warmUp.startTimer (1);
        REQUIRE (pumpUntil ([&] { return ticked; }));
    }

    const auto threadsBefore = countProcessThreads();

    {
        // One stored surface, which the engine behaviour turns into a surface that logs.
        TestPropertyStorage storage (temp.folder);
        juce::XmlElement surfaces ("MIDICUSTOMCONTROLSURFACES");
        surfaces.createNewChildElement ("LOGGINGSURFACE");
        storage.setXmlProperty (EngineSetting::customMidiControllers, surfaces);
    }

    auto engine = std::make_unique<Engine> (std::make_unique<RecordingStorage> (temp.folder, log),
                                            std::make_unique<RecordingUI> (log),
                                            std::make_unique<RecordingBehaviour> (log));

    auto leftover = engine->getTemporaryFileManager().getTempDirectory().getChildFile ("temp_leftover.tmp");
    REQUIRE (leftover.replaceWithText ("x"));

    auto* job = new EndlessJob();
    engine->getBackgroundJobs().addJob (job, false);
    REQUIRE (pumpUntil ([job] { return job->started.load(); }));

    REQUIRE (engine->getExternalControllerManager().getControllers().size() == 1);
    engine->getWaveInputRecordingThread().addUser();   // a recording still running
    REQUIRE (engine->getWaveInputRecordingThread().isThreadRunning());

    engine.reset();

    CHECK (job->stopped);
    CHECK_FALSE (leftover.exists());
    CHECK (log == juce::StringArray ("save projectList", "surface shut down", "~PropertyStorage", "~UIBehaviour", "~EngineBehaviour"));
    // A thread that was told to stop can take a moment to leave the process's list on
    // a loaded machine; one that leaked never does.
    CHECK (pumpUntil ([&] { return countProcessThreads() == threadsBefore; }, 10000));
    delete job;
}

TEST_CASE ("Engine: a service that fails to start leaves no engine registered")
{
    ScopedTempFolder temp;

    CHECK_THROWS_AS (Engine (std::make_unique<ThrowingStorage> (temp.folder), nullptr,
                             std::make_unique<HeadlessEngineBehaviour>()),
                     std::runtime_error);

    CHECK (Engine::getInstance() == nullptr);
    CHECK (Engine::getEngines().isEmpty());
}
