#include "engine/playback/readers/AudioReaderChain.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/BufferedAudioFileManager.h"
#include "engine/playback/readers/AudioFileCacheReader.h"
#include "engine/playback/readers/HighQualityResamplerReader.h"
#include "engine/playback/readers/LagrangeResamplerReader.h"
#include "engine/playback/readers/LoopReader.h"
#include "engine/playback/readers/ReadAheadTimeStretchReader.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    constexpr int offlineReadTimeoutMs = 5000;

    AudioFileCache::Reader::Ptr createCacheReader (const AudioFile& file)
    {
        auto& engine = file.getEngine();
        auto& cache = engine.getAudioFileManager().cache;

        // Compressed files are read from the engine's shared decoded copy, so that
        // the cache does not decode them a second time.
        if (file.getInfo().needsDecodedProxy)
        {
            if (auto buffered = engine.getBufferedAudioFileManager().get (file.getFile()))
            {
                AudioFileCache::FallbackFactory factory = [&buffered] (juce::TimeSliceThread&, int)
                {
                    return std::unique_ptr<FallbackReader> (std::make_unique<BufferedFileReaderWrapper> (std::move (buffered)));
                };

                if (auto reader = cache.createReader (factory))
                    return reader;
            }
        }

        return cache.createReader (file);
    }
}

bool buildAudioReaderChain (AudioReaderChain& chain, const AudioReaderChainParams& p)
{
    if (chain.isBuilt())
        return true;

    if (p.file.isNull() || p.file.getEnginePointer() == nullptr)
        return false;

    auto cacheReader = createCacheReader (p.file);

    if (cacheReader == nullptr || cacheReader->getSampleRate() == 0.0)
        return false;

    auto* cacheReaderPtr = cacheReader.get();
    std::unique_ptr<core::AudioReader> reader = std::make_unique<AudioFileCacheReader> (std::move (cacheReader),
                                                                                        p.isOfflineRender ? offlineReadTimeoutMs : 0,
                                                                                        p.destChannels, p.channelsToRead);
    const auto hasLoop = p.loopStart < p.loopEnd;

    if (p.isWarped)
    {
        auto warpStretch = std::make_unique<TimeStretchReader> (std::move (reader), p.stretchMode, p.stretchOptions);
        const auto r = warpStretch->getSampleRate();
        reader = std::make_unique<WarpReader> (std::move (warpStretch), p.warpMap);

        if (hasLoop)
        {
            const auto start = secondsToNearestSample (p.loopStart, r);
            reader = std::make_unique<LoopReader> (std::move (reader), start,
                                                   std::max (start, secondsToNearestSample (p.loopEnd, r)));
        }
    }
    else
    {
        const auto r = cacheReaderPtr->getSampleRate();
        const auto start = hasLoop ? secondsToNearestSample (p.loopStart, r) : 0;
        const auto length = hasLoop ? std::max (secondsToNearestSample (p.loopEnd, r), start) - start : 0;
        cacheReaderPtr->setLoopRange ({ start, start + length });
    }

    std::unique_ptr<ResamplerReader> resampler;

    if (p.resamplingQuality == 0)
        resampler = std::make_unique<LagrangeResamplerReader> (std::move (reader), p.outputSampleRate);
    else
        resampler = std::make_unique<HighQualityResamplerReader> (std::move (reader), p.outputSampleRate, p.resamplingQuality);

    auto* resamplerPtr = resampler.get();
    PitchAdjustReader* pitchAdjuster = nullptr;
    std::unique_ptr<TimeRangeReader> timeRangeReader;

    // A pitch change needs a stretch stage under it: a clip that asks for one
    // without a stretch mode gets the default mode.
    auto mode = p.stretchMode;

    if (mode == TimeStretcher::disabled && (p.autoPitch || p.pitchChange != 0.0f))
        mode = TimeStretcher::defaultMode;

    if (mode != TimeStretcher::disabled)
    {
        std::unique_ptr<TimeStretchReaderBase> stretch;

        if (p.readAhead)
            stretch = std::make_unique<ReadAheadTimeStretchReader> (std::move (resampler), mode, p.stretchOptions,
                                                                    std::min (p.blockSize, ReadAheadTimeStretchReader::maxBlockSize));
        else
            stretch = std::make_unique<TimeStretchReader> (std::move (resampler), mode, p.stretchOptions);

        auto* stretchPtr = stretch.get();
        std::unique_ptr<core::AudioReader> top = std::move (stretch);

        if (p.autoPitch)
        {
            const auto root = p.sourceTempo != nullptr ? PitchAdjustReader::getRootPitch (*p.sourceTempo) : 60;
            auto pitch = std::make_unique<PitchAdjustReader> (std::move (top), *stretchPtr, PitchAdjustReader::FollowKey {}, root);
            pitchAdjuster = pitch.get();
            top = std::move (pitch);
        }
        else if (p.pitchChange != 0.0f)
        {
            auto pitch = std::make_unique<PitchAdjustReader> (std::move (top), *stretchPtr, p.pitchChange);
            pitchAdjuster = pitch.get();
            top = std::move (pitch);
        }

        timeRangeReader = std::make_unique<TimeRangeReader> (std::move (top), nullptr, stretchPtr);
    }
    else
    {
        timeRangeReader = std::make_unique<TimeRangeReader> (std::move (resampler), resamplerPtr, nullptr);
    }

    const auto numChannels = timeRangeReader->getNumChannels();
    auto editReader = std::make_unique<EditReader>();

    if (p.isBeatBased || p.autoPitch)
    {
        auto sourceTempo = p.sourceTempo;

        if (sourceTempo == nullptr)
            sourceTempo = std::make_shared<const core::tempo::Sequence> (std::vector<core::tempo::TempoChange> {},
                                                                         std::vector<core::tempo::TimeSigChange> {},
                                                                         std::vector<core::tempo::KeyChange> {},
                                                                         core::tempo::LengthOfOneBeat::dependsOnTimeSignature);

        auto beatReader = std::make_unique<BeatRangeReader> (std::move (timeRangeReader), p.loopStartBeat, p.loopEndBeat,
                                                             p.offsetBeats, p.dynamicOffset, std::move (sourceTempo));
        editReader->beatReader = std::make_unique<EditToClipBeatReader> (std::move (beatReader), p.clipStartBeat, p.clipEndBeat);
    }
    else
    {
        editReader->timeReader = std::make_unique<EditToClipTimeReader> (std::move (timeRangeReader), p.clipStart, p.clipEnd,
                                                                         p.offset, p.speedRatio);
    }

    std::optional<core::tempo::Sequence::Position> tempoPosition;

    if (! p.speedFades.isEmpty() && p.editTempo != nullptr)
        tempoPosition.emplace (*p.editTempo);

    chain.speedFadeReader = std::make_shared<SpeedFadeEditReader> (std::move (editReader), p.speedFades,
                                                                   std::move (tempoPosition), numChannels);
    chain.resampler = resamplerPtr;
    chain.pitchAdjuster = pitchAdjuster;
    return true;
}

} // namespace quorvalen::engine
