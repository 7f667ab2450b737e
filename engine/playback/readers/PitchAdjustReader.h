#pragma once

#include "core/Tempo.h"
#include "engine/playback/readers/AudioReader.h"

namespace quorvalen::engine
{

/**
    Sets the pitch of the stretch stage below it before every block: a fixed number
    of semitones, or, in following mode, the interval from the source's key to the
    edit's current key, folded to the nearest octave.
*/
class PitchAdjustReader : public SingleInputAudioReader
{
public:
    /** Fixed mode. */
    PitchAdjustReader (std::unique_ptr<core::AudioReader> source, TimeStretchReaderBase& stretchStage, float semitones);

    struct FollowKey {};

    /** Following mode: rootPitch is the MIDI note of the source's key. */
    PitchAdjustReader (std::unique_ptr<core::AudioReader> source, TimeStretchReaderBase& stretchStage,
                       FollowKey, int rootPitch);

    bool readSamples (const vrik::buffer::BufferView&) override;

    /** The edit's key at the start of the coming block, as a MIDI note number. */
    void setCurrentPitch (int p) noexcept       { currentPitch = p; }

    /** The semitones the next block plays at. */
    double getSemitonesToApply() const noexcept;

    /** An interval folded into −5..+6 when rising and −6..+5 when falling. */
    static int foldInterval (int semitones) noexcept;

    /** The key pitch in force at time 0 of a source's tempo sequence. */
    static int getRootPitch (const core::tempo::Sequence&) noexcept;

    TimeStretchReaderBase& stretchReader;
    const int rootPitch;
    const bool followPitch;
    const float semitones;

private:
    int currentPitch = 60;
};

} // namespace quorvalen::engine
