#include "engine/model/export/RenderOptions.h"

#include "engine/model/clips/EditClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/playback/devices/DeviceManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

RenderOptions::RenderOptions (Engine& e, const juce::ValueTree& v, juce::UndoManager* um)
    : engine (e), state (v), undoManager (um)
{
    state.addListener (this);

    type.referTo (state, IDs::renderType, um, edit);
    tracksProperty.referTo (state, IDs::renderTracks, um);
    createMidiFile.referTo (state, IDs::renderCreateMidiFile, um, false);
    format.referTo (state, IDs::renderFormat, um, wav);
    stereo.referTo (state, IDs::renderStereo, um, true);
    sampleRate.referTo (state, IDs::renderSampleRate, um, 44100.0);
    bitDepth.referTo (state, IDs::renderBitDepth, um, 32);
    qualityIndex.referTo (state, IDs::renderQualityIndex, um, 5);
    rmsLevelDb.referTo (state, IDs::renderRMSLevelDb, um, 0.0);
    peakLevelDb.referTo (state, IDs::renderPeakLevelDb, um, 0.0);
    removeSilence.referTo (state, IDs::renderRemoveSilence, um, false);
    normalise.referTo (state, IDs::renderNormalise, um, false);
    dither.referTo (state, IDs::renderDither, um, false);
    adjustBasedOnRMS.referTo (state, IDs::renderAdjustBasedOnRMS, um, false);
    markedRegion.referTo (state, IDs::renderMarkedRegion, um, false);
    selectedTracks.referTo (state, IDs::renderSelectedTracks, um, false);
    selectedClips.referTo (state, IDs::renderSelectedClips, um, false);
    tracksToSeparateFiles.referTo (state, IDs::renderTracksToSeparateFiles, um, false);
    realTime.referTo (state, IDs::renderRealTime, um, false);
    usePlugins.referTo (state, IDs::renderPlugins, um, true);
    addRenderOptions.referTo (state, IDs::renderOptions, um, none);
    addRenderToLibrary.referTo (state, IDs::addRenderToLibrary, um, false);
    reverseRender.referTo (state, IDs::reverseRender, um, false);
    addMetadata.referTo (state, IDs::renderAddMetadata, um, false);
    addAcidMetadata.referTo (state, IDs::addAcidMetadata, um, false);

    const auto deviceRate = engine.getDeviceManager().getSampleRate();
    sampleRate = deviceRate > 0.0 ? deviceRate : 44100.0;

    readTracks();
}

RenderOptions::~RenderOptions()
{
    state.removeListener (this);
}

std::unique_ptr<RenderOptions> RenderOptions::forEditClip (EditClip& clip)
{
    auto options = std::make_unique<RenderOptions> (clip.edit.engine, clip.state, &clip.edit.getUndoManager());
    options->type = editClip;
    options->updateHash();
    return options;
}

void RenderOptions::setToDefault()
{
    type = edit;
    createMidiFile = false;
    format = wav;
    stereo = true;
    sampleRate = 44100.0;
    bitDepth = 32;
    qualityIndex = 5;
    rmsLevelDb = 0.0;
    peakLevelDb = 0.0;
    removeSilence = false;
    normalise = false;
    dither = false;
    adjustBasedOnRMS = false;
    markedRegion = false;
    selectedTracks = false;
    selectedClips = false;
    tracksToSeparateFiles = false;
    realTime = false;
    usePlugins = true;
    addRenderOptions = none;
    addRenderToLibrary = false;
    reverseRender = false;
    addMetadata = false;
    addAcidMetadata = false;
}

void RenderOptions::setTrackIDs (const juce::Array<EditItemID>& ids)
{
    if (ids.isEmpty())
    {
        state.removeProperty (IDs::renderTracks, undoManager);
        return;
    }

    juce::StringArray texts;

    for (auto id : ids)
        texts.add (id.toString());

    tracksProperty = texts.joinIntoString (", ");
}

void RenderOptions::setSelected (bool shouldBeSelected)
{
    selectedTracks = shouldBeSelected;
    selectedClips = shouldBeSelected;
}

void RenderOptions::readTracks()
{
    tracks = EditItemID::parseStringList (state[IDs::renderTracks].toString());
    updateHash();
}

void RenderOptions::updateHash()
{
    auto bit = [] (bool b, int shift)           { return static_cast<std::uint64_t> (b ? 1 : 0) << shift; };
    auto num = [] (std::int64_t v, int shift)   { return static_cast<std::uint64_t> (v) << shift; };

    std::uint64_t h = 0;

    for (auto id : tracks)
        h ^= id.getRawID();

    h ^= bit (createMidiFile.get(), 0);
    h ^= num (format.get(), 1);
    h ^= bit (stereo.get(), 2);
    h ^= num (static_cast<std::int64_t> (sampleRate.get()), 3);
    h ^= num (bitDepth.get(), 4);
    h ^= num (qualityIndex.get(), 5);
    h ^= bit (removeSilence.get(), 6);
    h ^= bit (normalise.get(), 7);
    h ^= bit (dither.get(), 8);
    h ^= bit (adjustBasedOnRMS.get(), 9);
    h ^= static_cast<std::uint64_t> (static_cast<std::int64_t> (rmsLevelDb.get() * -4567.2));
    h ^= static_cast<std::uint64_t> (static_cast<std::int64_t> (peakLevelDb.get() * 2453.1));
    h ^= bit (markedRegion.get(), 10);
    // Selected tracks and selected clips share one bit.
    h ^= bit (selectedTracks.get(), 12);
    h ^= bit (selectedClips.get(), 12);
    h ^= bit (tracksToSeparateFiles.get(), 13);
    h ^= bit (realTime.get(), 14);
    h ^= bit (usePlugins.get(), 15);
    h ^= bit (addMetadata.get(), 16);
    h ^= bit (addAcidMetadata.get(), 17);

    hash = h;
}

void RenderOptions::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == state && property == IDs::renderTracks)
        readTracks();
}

} // namespace quorvalen::engine
