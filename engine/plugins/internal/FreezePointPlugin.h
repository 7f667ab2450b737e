#pragma once

#include "engine/plugins/Plugin.h"
#include "engine/model/tracks/Track.h"

#include <vector>

namespace quorvalen::engine
{

class AudioTrack;

//==============================================================================
/**
    Marks how far down an audio track's chain freezing renders: the plug-ins before
    it are frozen into the track's audio, it and the plug-ins after it keep running
    live. An audio track holds at most one; folder tracks and the master list none.

    Moving the freeze point within a frozen track unfreezes the track. Its place is
    first taken when the plug-in is fully initialised, so loading an edit never
    unfreezes anything.
*/
class FreezePointPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FreezePointPlugin>;

    static inline const char* xmlTypeName = "freezePoint";

    explicit FreezePointPlugin (PluginCreationInfo);
    ~FreezePointPlugin() override;

    /** A new "PLUGIN" node of this type. */
    static juce::ValueTree create();

    juce::String getSelectableDescription() override    { return TRANS ("Freeze Point Plugin"); }
    void initialiseFully() override;
    juce::String getName() const override               { return TRANS ("Freeze"); }
    juce::String getPluginType() override               { return xmlTypeName; }
    juce::String getTooltipText() override              { return TRANS ("Track will freeze up to this plugin"); }

    void initialise (const PluginInitialisationInfo&) override {}
    void deinitialise() override                        {}
    void applyToBuffer (const PluginRenderContext&) override {}

    int getNumOutputChannelsGivenInputs (int numInputs) override  { return numInputs; }
    bool producesAudioWithoutInput() override           { return false; }
    bool allowedOnClips() override                      { return false; }
    bool allowedInRacks() override                      { return false; }
    bool allowedInMasterList() override                 { return false; }
    bool allowsDisabling() override                     { return false; }

    //==============================================================================
    /** True when the plug-in sits on an audio track that is frozen individually. */
    bool isTrackFrozen() const;

    /** Switches the individual freeze of the holding audio track, then marks the
        plug-in changed. */
    void freezeTrack (bool shouldBeFrozen);

    /** Follows a move of the plug-in in its track's chain: a real move within a
        frozen track (outside edit loading) unfreezes the track. */
    void updateFreezePosition();

    /** The index the plug-in had in its track's chain when last looked at, or -1. */
    int getLastKnownIndex() const noexcept              { return lastKnownIndex; }

    //==============================================================================
    /** Notes whether the freeze point's track is frozen; at its end the freeze point
        looks at its place again (a move made meanwhile unfreezes the track). */
    struct ScopedTrackUnfreezer
    {
        explicit ScopedTrackUnfreezer (FreezePointPlugin&);
        ~ScopedTrackUnfreezer();

        FreezePointPlugin& freezePoint;
        const bool wasFrozen;
        const Track::Ptr track;

        JUCE_DECLARE_NON_COPYABLE (ScopedTrackUnfreezer)
    };

private:
    int lastKnownIndex = -1;

    AudioTrack* getHoldingAudioTrack() const;

    JUCE_DECLARE_NON_COPYABLE (FreezePointPlugin)
};

//==============================================================================
/** Switches off the solo and solo-isolate switches of every track of an edit (their
    own switches, not those inherited from folders) and switches them back on at the
    end, by track position. */
struct TrackSoloStateSaver
{
    explicit TrackSoloStateSaver (Edit&);
    ~TrackSoloStateSaver();

    Edit& edit;
    std::vector<int> soloed, soloIsolated;

    JUCE_DECLARE_NON_COPYABLE (TrackSoloStateSaver)
};

/** Makes the listed tracks play: solo-isolates those that are not and unmutes those
    that are muted; the end puts both back. */
struct TrackPlayStateForcer
{
    explicit TrackPlayStateForcer (const juce::Array<Track*>&);
    ~TrackPlayStateForcer();

    juce::ReferenceCountedArray<Track> isolated, unmuted;

    JUCE_DECLARE_NON_COPYABLE (TrackPlayStateForcer)
};

/** Disables the plug-ins of a track's chain whose indexes lie in a range (clamped to
    the chain) and restores their enabled states at the end. */
struct PluginRangeDisabler
{
    PluginRangeDisabler (Track&, juce::Range<int> indexes);
    ~PluginRangeDisabler();

    Plugin::Array plugins;
    juce::Array<bool> wasEnabled;
    juce::Range<int> range;

    JUCE_DECLARE_NON_COPYABLE (PluginRangeDisabler)
};

} // namespace quorvalen::engine
