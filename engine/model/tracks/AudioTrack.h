#pragma once

#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/model/tracks/TrackOutput.h"

#include <memory>

namespace quorvalen::engine
{

/** A track that plays clips and its own plug-in chain (node tag TRACK). It owns
    its output destination and its row of clip-launcher slots. */
class AudioTrack : public ClipTrack
{
public:
    AudioTrack (Edit&, const juce::ValueTree&);
    ~AudioTrack() override;

    void initialise() override;
    bool isAudioTrack() const override  { return true; }
    juce::String getSelectableDescription() override;

    /** The stored name, or the default name when none is stored. */
    juce::String getName() const override;

    /** The translated "Track" and this track's audio-track number. */
    juce::String getDefaultName() const;

    /** This track's 1-based place among the edit's audio tracks, depth-first. */
    int getAudioTrackNumber() const;

    /** Removes a stored name of the default form ("Track 12") so the generated one shows. */
    void updateDefaultName() override;

    TrackOutput& getOutput() const noexcept     { return *output; }

    //==============================================================================
    bool isMuted (bool includeIndirect) const override;
    bool isSolo (bool includeIndirect) const override;
    bool isSoloIsolate (bool includeIndirect) const override;
    void setMute (bool) override;
    void setSolo (bool) override;
    void setSoloIsolate (bool) override;
    bool isAudibleInMix (bool anyTrackSoloed) const override;

    /** The audio tracks (edit order) and submix folders (edit order) whose output
        chains reach this track. */
    juce::Array<Track*> getInputTracks() const override;

    /** True when another audio track's output chain reaches this track. */
    bool hasTracksFeedingIn() const;

    //==============================================================================
    /** The track's slots, made (with the CLIPSLOTS node when missing) on first use. */
    ClipSlotList& getClipSlotList();

    /** The slot list when it has been made, else none. */
    ClipSlotList* getClipSlotListIfExists() const noexcept  { return clipSlotList.get(); }

    juce::CachedValue<bool> mute, solo, soloIsolate;

    /** The index of the comp group the track belongs to, or -1. */
    juce::CachedValue<int> compGroup;

private:
    std::unique_ptr<TrackOutput> output;
    std::unique_ptr<ClipSlotList> clipSlotList;

    enum class SwitchKind { solo, soloIsolate };
    bool isSoloOrIsolate (SwitchKind, bool includeIndirect) const;

    JUCE_DECLARE_NON_COPYABLE (AudioTrack)
};

} // namespace quorvalen::engine
