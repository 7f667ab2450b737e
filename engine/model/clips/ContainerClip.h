#pragma once

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/ClipOwner.h"

namespace quorvalen::engine
{

/**
    An audio clip whose content is other clips: its CLIPLIST child holds complete
    clip states (wave, edit and container clips), and the clip is their owner.

    Times of the contained clips are relative to the container's content, which
    starts at the container's start minus its offset, as times inside a wave file
    are relative to its first sample. The container places, offsets and loops that
    content like the source of any audio clip.
*/
class ContainerClip : public AudioClipBase,
                      public ClipOwner
{
public:
    ContainerClip (const juce::ValueTree&, EditItemID, ClipOwner&);
    ~ContainerClip() override;

    /** Makes sure the CLIPLIST child exists, builds the clips inside it, then sets
        itself up as an audio clip. */
    void initialise() override;

    void flushStateToValueTree() override;
    void tempoOrPitchSequenceChanged() override;

    /** True when any contained clip plays MIDI. */
    bool isMidi() const override;

    /** Loops by beats: turns auto-tempo on and the speed back to 1. A negative
        start counts as 0 and a reversed range as an empty loop. */
    void setLoopRangeBeats (BeatRange) override;

    /** Copies the audio settings and the contained clips of another container; the
        copied clips get new IDs, so that each container keeps clips of its own. */
    void cloneFrom (Clip&) override;

    /** The loop length, or the end of the latest contained clip when that is later. */
    TimeDuration getSourceDuration() override;

    /** A container has no file of its own. */
    juce::File getUnrenderedFile() const override   { return {}; }

    /** Combines the hashes of the contained audio clips, in list order; 0 when empty. */
    juce::int64 getContentHash() const override;

    /** Fills a missing time signature from the edit at the clip's start, and a
        missing beat count from the content length at the tempo there. */
    void setLoopInfoDefaults() override;

    /** Whether the container itself or any contained audio clip uses the file. */
    bool isUsingFile (const juce::File&) const;

    //==============================================================================
    juce::ValueTree& getOwnerState() override       { return clipListState; }
    EditItemID getOwnerItemID() override            { return itemID; }
    Selectable* getOwnerSelectable() override       { return this; }
    Edit& getOwnerEdit() override                   { return edit; }

    juce::String getSelectableDescription() override;

    void onClipCreated (Clip&) override             {}
    void onClipAddedOrRemoved() override            {}
    void onClipOrderChanged() override              {}
    void onClipPositionChanged() override           {}

    /** The CLIPLIST child; invalid until initialise. */
    juce::ValueTree clipListState;

private:
    bool clipListBuilt = false;

    /** The beats per second of the tempo in force at the clip's start (2 without tempos). */
    double getBeatsPerSecondAtStart() const;

    JUCE_DECLARE_NON_COPYABLE (ContainerClip)
};

} // namespace quorvalen::engine
