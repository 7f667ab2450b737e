#pragma once

#include "engine/audio_files/AudioFile.h"
#include "engine/playback/readers/PitchAdjustReader.h"
#include "engine/playback/readers/SpeedFadeEditReader.h"
#include "engine/playback/readers/WarpReader.h"

namespace quorvalen::engine
{

/** Everything a wave node knows about its clip that decides how its reader chain
    is stacked. */
struct AudioReaderChainParams
{
    AudioFile file;
    bool isOfflineRender = false;
    juce::AudioChannelSet destChannels, channelsToRead;

    bool isWarped = false;
    WarpReader::WarpMap warpMap;

    /** The clip's loop in source seconds; start ≥ end means no loop. */
    double loopStart = 0.0, loopEnd = 0.0;

    TimeStretcher::Mode stretchMode = TimeStretcher::disabled;
    TimeStretcher::ElastiqueProOptions stretchOptions;

    /** 0 "lagrange", 1 "sincFast", 2 "sincMedium", 3 "sincBest". */
    int resamplingQuality = 0;
    bool readAhead = false;

    double outputSampleRate = 44100.0;
    int blockSize = 512;

    float pitchChange = 0.0f;
    bool autoPitch = false;

    /** Beat-based clips: position, loop and offset in beats, the shared dynamic
        offset and the source's tempo sequence (tempo, time signature and key). */
    bool isBeatBased = false;
    double clipStartBeat = 0.0, clipEndBeat = 0.0;
    double loopStartBeat = 0.0, loopEndBeat = 0.0;
    BeatDuration offsetBeats;
    std::shared_ptr<BeatDuration> dynamicOffset;
    std::shared_ptr<const core::tempo::Sequence> sourceTempo;

    /** Time-based clips: position in edit seconds, offset in source seconds, speed. */
    double clipStart = 0.0, clipEnd = 0.0, offset = 0.0, speedRatio = 1.0;

    SpeedFadeDescription speedFades;

    /** The edit's tempo sequence, for a position on it when the clip has speed fades. */
    const core::tempo::Sequence* editTempo = nullptr;
};

/** A built chain and the stages its node sets before every block. */
struct AudioReaderChain
{
    std::shared_ptr<SpeedFadeEditReader> speedFadeReader;
    ResamplerReader* resampler = nullptr;
    PitchAdjustReader* pitchAdjuster = nullptr;

    bool isBuilt() const noexcept   { return speedFadeReader != nullptr; }
};

/**
    Stacks the readers of one clip, from the cached file at the bottom through
    warping or looping, resampling, stretching and pitch, up to the reader that maps
    edit time onto the clip. A chain that is already built is left as it is.

    Returns false when the file cannot be read (no reader, or a sample rate of 0);
    the chain then stays empty.
*/
bool buildAudioReaderChain (AudioReaderChain&, const AudioReaderChainParams&);

} // namespace quorvalen::engine
