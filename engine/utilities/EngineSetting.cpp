#include "engine/utilities/EngineSetting.h"

namespace quorvalen::engine
{

namespace
{
    // Stored key names, indexed by the setting's number.
    constexpr const char* settingNames[numEngineSettings] =
    {
        "invalid", "addAntiDenormalNoiseXXX", "audio_device_setup", "audiosettings", "autoFreeze",
        "AutoTempoMatch", "AutoTempoDetect", "AutomapVst", "AutomapNative", "AutomapGuids1",
        "AutomapGuids2", "cacheSizeSamples", "compCrossfadeMs", "countInMode", "clickTrackMidiNoteBig",
        "clickTrackMidiNoteLittle", "clickTrackSampleSmall", "clickTrackSampleBig", "crossfadeBlock", "cpu",
        "customMidiControllers", "deadMansPedal", "defaultMidiDevice", "defaultWaveDevice", "defaultMidiInDevice",
        "defaultWaveInDevice", "externControlIn", "externControlOut", "externControlNum", "externControlMain",
        "externControlShowSelection", "externControlSelectionColour", "externControlEnable", "externOscInputPort", "externOscOutputPort",
        "externOscOutputAddr", "FilterControlMappingPresets", "filterGui", "fitClipsToRegion", "findExamples",
        "freezePoint", "hasEnabledMidiDefaultDevs", "glideLength", "GrooveTemplates", "knownPluginList",
        "knownPluginList64", "lameEncoder", "lastClickTrackLevel", "lastEditRender", "lowLatencyBuffer",
        "MCUoneTouchRecord", "maxLatency", "midiin", "midiout", "midiEditorOctaves",
        "MidiProgramManager", "newMarker", "numThreadsForPluginScanning", "projectList", "projects",
        "recentProjects", "renameClipRenamesSource", "renameMode", "renderRecentFilesList", "resetCursorOnPlay",
        "retrospectiveRecord", "ReWireEnabled", "safeRecord", "sendControllerOffMessages", "simplifyAfterRecording",
        "snapCursor", "tempDirectory", "trackExpansionMode", "use64Bit", "xFade",
        "xtCount", "xtIndices", "virtualmididevices", "virtualmidiin", "midiScanIntervalSeconds",
        "useSeparateProcessForScanning", "useRealtime", "wavein", "waveout", "windowsDoubleClick",
        "renderFormat", "trackRenderSampRate", "trackRenderBits", "bypassFilters", "markedRegion",
        "editClipRenderSampRate", "editClipRenderBits", "editClipRenderDither", "editClipRealtime", "editClipRenderStereo",
        "editClipRenderNormalise", "editClipRenderRMS", "editClipRenderRMSLevelDb", "editClipRenderPeakLevelDb", "editClipPassThroughFilters",
        "exportFormat", "renderOnlySelectedClips", "renderOnlyMarked", "renderNormalise", "renderRMS",
        "renderRMSLevelDb", "renderPeakLevelDb", "renderTrimSilence", "renderSampRate", "renderStereo",
        "renderBits", "renderDither", "quality", "addId3Info", "realtime",
        "passThroughFilters", "externControlShowClipSlotSelection", "addAcidMetadata"
    };

    static_assert (static_cast<int> (EngineSetting::addAcidMetadata) == numEngineSettings - 1);
}

const char* getEngineSettingName (EngineSetting setting) noexcept
{
    const auto index = static_cast<int> (setting);

    if (index < 0 || index >= numEngineSettings)
        return "";

    return settingNames[index];
}

} // namespace quorvalen::engine
