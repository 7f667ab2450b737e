#pragma once

#include "engine/model/edit/EditItemID.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace quorvalen::engine
{

class Engine;
class EditClip;

/**
    The settings of one render or export, kept as properties of a state tree (a
    RENDER tree, or an edit clip's own element) and mirrored in cached values so that
    panels, saved edits and the render code all see the same values.

    The track list follows the "renderTracks" property; the hash summarises every
    setting that changes the rendered audio, so that an edit clip can tell when it
    must render again. Message thread only.
*/
class RenderOptions : private juce::ValueTree::Listener
{
public:
    /** What the options render (stored as the integer value). */
    enum RenderType : int
    {
        editClip = 0,
        clip = 1,
        track = 2,
        midi = 3,
        edit = 4
    };

    /** The target file format (stored as the integer value). */
    enum TargetFileFormat : int
    {
        wav = 0,
        aiff = 1,
        flac = 2,
        ogg = 3,
        mp3 = 4,
        midiFile = 5
    };

    /** What is done with the result in the edit (stored as the integer value). */
    enum AddRenderOptions : int
    {
        addTrack = 0,
        replaceTrack = 1,
        nextTrack = 2,
        thisTrack = 3,
        replaceClips = 4,
        none = 5
    };

    /** Binds every setting to the state, takes the device's sample rate (44100 Hz
        without a device), reads the track list and computes the hash. */
    RenderOptions (Engine&, const juce::ValueTree& state, juce::UndoManager*);
    ~RenderOptions() override;

    /** Options bound to the edit clip's own element and the edit's undo manager,
        with the type set to editClip; nothing else is reset. */
    static std::unique_ptr<RenderOptions> forEditClip (EditClip&);

    /** Writes the default of every property except the track list. */
    void setToDefault();

    /** Writes the track list ("renderTracks"); an empty list removes the property. */
    void setTrackIDs (const juce::Array<EditItemID>&);
    const juce::Array<EditItemID>& getTrackIDs() const noexcept     { return tracks; }

    /** Writes the selected-tracks and selected-clips flags together. */
    void setSelected (bool);

    /** Recomputes the hash from the current settings. */
    void updateHash();
    std::uint64_t getHash() const noexcept                          { return hash; }

    Engine& engine;

    juce::CachedValue<RenderType> type;
    juce::CachedValue<juce::String> tracksProperty;
    juce::CachedValue<bool> createMidiFile;
    juce::CachedValue<TargetFileFormat> format;
    juce::CachedValue<bool> stereo;
    juce::CachedValue<double> sampleRate;
    juce::CachedValue<int> bitDepth;
    juce::CachedValue<int> qualityIndex;
    juce::CachedValue<double> rmsLevelDb, peakLevelDb;
    juce::CachedValue<bool> removeSilence, normalise, dither, adjustBasedOnRMS;
    juce::CachedValue<bool> markedRegion, selectedTracks, selectedClips, tracksToSeparateFiles;
    juce::CachedValue<bool> realTime, usePlugins;
    juce::CachedValue<AddRenderOptions> addRenderOptions;
    juce::CachedValue<bool> addRenderToLibrary, reverseRender, addMetadata, addAcidMetadata;

    juce::ValueTree state;

private:
    juce::UndoManager* undoManager = nullptr;
    juce::Array<EditItemID> tracks;
    std::uint64_t hash = 0;

    void readTracks();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (RenderOptions)
};

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::RenderOptions::RenderType>
{
    static quorvalen::engine::RenderOptions::RenderType fromVar (const var& v)   { return static_cast<quorvalen::engine::RenderOptions::RenderType> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::RenderOptions::RenderType t)            { return static_cast<int> (t); }
};

template <>
struct VariantConverter<quorvalen::engine::RenderOptions::TargetFileFormat>
{
    static quorvalen::engine::RenderOptions::TargetFileFormat fromVar (const var& v)   { return static_cast<quorvalen::engine::RenderOptions::TargetFileFormat> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::RenderOptions::TargetFileFormat f)            { return static_cast<int> (f); }
};

template <>
struct VariantConverter<quorvalen::engine::RenderOptions::AddRenderOptions>
{
    static quorvalen::engine::RenderOptions::AddRenderOptions fromVar (const var& v)   { return static_cast<quorvalen::engine::RenderOptions::AddRenderOptions> (static_cast<int> (v)); }
    static var toVar (quorvalen::engine::RenderOptions::AddRenderOptions o)            { return static_cast<int> (o); }
};
} // namespace juce
