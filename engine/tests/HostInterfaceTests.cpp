#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/BackgroundJobManager.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

TEST_CASE ("PropertyStorage: setting names")
{
    struct Case { int value; const char* name; };
    const Case cases[] = {
        { 0, "invalid" }, { 1, "addAntiDenormalNoiseXXX" }, { 2, "audio_device_setup" },
        { 21, "deadMansPedal" }, { 22, "defaultMidiDevice" }, { 55, "MidiProgramManager" },
        { 58, "projectList" }, { 71, "tempDirectory" }, { 116, "externControlShowClipSlotSelection" },
        { 117, "addAcidMetadata" }, { 118, "" }, { 1000, "" }, { -1, "" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.value);
        CHECK (juce::String (getEngineSettingName (static_cast<EngineSetting> (c.value))) == c.name);
    }
}

TEST_CASE ("PropertyStorage: values are stored as text under plain and item keys")
{
    ScopedTempFolder temp;
    TestPropertyStorage storage (temp.folder);

    SUBCASE ("a missing key gives the default as text")
    {
        const auto v = storage.getProperty (EngineSetting::cpu, 5);
        CHECK (v.isString());
        CHECK (v.toString() == "5");
    }

    SUBCASE ("stored values come back as text, never as numbers or booleans")
    {
        storage.setProperty (EngineSetting::cpu, 42);
        storage.setProperty (EngineSetting::safeRecord, true);
        CHECK (storage.getProperty (EngineSetting::cpu).isString());
        CHECK (storage.getProperty (EngineSetting::cpu).toString() == "42");
        CHECK (storage.getProperty (EngineSetting::safeRecord).toString() == "1");
    }

    SUBCASE ("item values are separate from the plain value")
    {
        storage.setPropertyItem (EngineSetting::renderFormat, "wav", "24");
        CHECK (storage.getProperty (EngineSetting::renderFormat, "none").toString() == "none");
        CHECK (storage.getPropertyItem (EngineSetting::renderFormat, "wav").toString() == "24");
        CHECK (storage.getPropertiesFile().containsKey ("renderFormat_wav"));

        storage.removePropertyItem (EngineSetting::renderFormat, "wav");
        CHECK (storage.getPropertyItem (EngineSetting::renderFormat, "wav", "gone").toString() == "gone");
    }

    SUBCASE ("xml values round-trip")
    {
        juce::XmlElement xml ("LIST");
        xml.setAttribute ("a", 1);
        storage.setXmlProperty (EngineSetting::projectList, xml);
        storage.setXmlPropertyItem (EngineSetting::audiosettings, "dev", xml);

        auto back = storage.getXmlProperty (EngineSetting::projectList);
        REQUIRE (back != nullptr);
        CHECK (back->isEquivalentTo (&xml, false));
        CHECK (storage.getXmlPropertyItem (EngineSetting::audiosettings, "dev") != nullptr);
        CHECK (storage.getXmlProperty (EngineSetting::projects) == nullptr);
    }

    SUBCASE ("a setting outside the table reads its default and writes nothing")
    {
        const auto outside = static_cast<EngineSetting> (200);
        storage.setProperty (outside, "x");
        CHECK (storage.getProperty (outside, "d").toString() == "d");
        CHECK (storage.getPropertiesFile().getAllProperties().size() == 0);
    }
}

TEST_CASE ("PropertyStorage: the settings file is opened once, in the preferences folder")
{
    ScopedTempFolder temp;
    ScopedLogCapture log;
    TestPropertyStorage storage (temp.folder);

    auto& first = storage.getPropertiesFile();
    auto& second = storage.getPropertiesFile();

    CHECK (&first == &second);
    CHECK (first.getFile() == temp.folder.getChildFile ("prefs/Settings.xml"));

    int settingsLines = 0;
    for (auto& line : log.getLines())
        if (line.startsWith ("Settings file: "))
            ++settingsLines;

    CHECK (settingsLines == 1);
}

TEST_CASE ("PropertyStorage: defaults of the base class")
{
    ScopedTempFolder temp;

    struct OwnPrefs : public PropertyStorage
    {
        explicit OwnPrefs (juce::File f) : PropertyStorage ("App"), folder (f) {}
        juce::File getAppPrefsFolder() override { return folder; }
        juce::File folder;
    } storage (temp.folder);

    CHECK (storage.getApplicationVersion() == "Unknown");
    CHECK (storage.getApplicationName() == "App");
    CHECK (storage.getAppCacheFolder() == storage.getAppPrefsFolder());
    CHECK (storage.getDefaultLoadSaveDirectory ("x") == juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

TEST_CASE ("PropertyStorage: overriding the properties file moves every setting")
{
    ScopedTempFolder temp;

    struct Redirected : public PropertyStorage
    {
        explicit Redirected (juce::File f) : PropertyStorage ("App"), file (f, juce::PropertiesFile::Options()) {}
        juce::PropertiesFile& getPropertiesFile() override { return file; }
        juce::PropertiesFile file;
    } storage (temp.folder.getChildFile ("own.settings"));

    storage.setProperty (EngineSetting::xFade, 12);
    CHECK (storage.file.getValue ("xFade") == "12");
}

TEST_CASE ("EngineBehaviour: defaults")
{
    EngineBehaviour b;

    const auto limits = b.getEditLimits();
    CHECK (limits.maxNumTracks == 400);
    CHECK (limits.maxClipsPerTrack == 1500);
    CHECK (limits.maxPluginsPerClip == 5);
    CHECK (limits.maxPluginsPerTrack == 16);
    CHECK (limits.maxMasterPlugins == 4);

    CHECK (b.getMiddleCOctave() == 4);
    CHECK (b.getLevelMeterSettings().peakHoldMs == 2000);
    CHECK (b.getLevelMeterSettings().decaySpeed == 48.0f);

    const auto surfaces = b.getBuiltInControlSurfaces();
    CHECK ((surfaces.mackieMCU && surfaces.mackieC4 && surfaces.iconProG2 && surfaces.tranzport
            && surfaces.alphaTrack && surfaces.remoteSL && surfaces.unusedFlag1 && surfaces.unusedFlag2));

    CHECK (b.getRecordFilePattern() == "%projectdir%/%edit%_%track%_Take_%take%");
    CHECK (b.getDefaultResamplingQuality().flag);
    CHECK (b.getDefaultResamplingQuality().quality == ResamplerQuality::lagrange);
    CHECK (getResamplerQualityName (ResamplerQuality::sincBest) == "sincBest");

    CHECK (b.shouldInitialiseDeviceManager());
    CHECK (b.shouldOpenAudioInputsAtStart());
    CHECK_FALSE (b.allowsOutOfProcessScanning());
    CHECK (b.useMidiDriverTimestamps());
    CHECK (b.clipLauncherEnabled());
    CHECK (b.tempoMapFlag());

    const auto cpus = juce::SystemStats::getNumCpus();
    CHECK (b.getNumAudioThreads() == (cpus < 2 ? 1 : cpus));
    CHECK (b.getNumAudioThreads() >= 1);
}

TEST_CASE ("UIBehaviour: defaults")
{
    UIBehaviour ui;

    CHECK (ui.getFocusedEdit() == nullptr);
    CHECK (ui.getFocusedSelectionManager() == nullptr);
    CHECK (ui.getAllOpenEdits().isEmpty());
    CHECK_FALSE (ui.getBigMeterMode());
    CHECK (ui.shouldShowCadrimels());
    CHECK_FALSE (ui.isScrolling());

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache (1);
    auto thumb = ui.createAudioThumbnail (256, formats, cache);
    CHECK (dynamic_cast<juce::AudioThumbnail*> (thumb.get()) != nullptr);
}

TEST_CASE ("UIBehaviour: a task asked to show progress runs to completion without a user interface")
{
    struct SteppedTask : public ThreadPoolJobWithProgress
    {
        SteppedTask() : ThreadPoolJobWithProgress ("steps") {}
        JobStatus runJob() override { return ++steps < 3 ? jobNeedsRunningAgain : jobHasFinished; }
        float getCurrentProgress() override { return steps / 3.0f; }
        int steps = 0;
    } task;

    UIBehaviour().runTaskWithProgressBar (task);
    CHECK (task.steps == 3);
}
