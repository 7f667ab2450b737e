#include "engine/model/clips/ClipProxyRenderer.h"

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileCache.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/audio_files/AudioFileWriter.h"
#include "engine/utilities/AudioFadeCurve.h"
#include "engine/utilities/AudioScratchBuffer.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <cmath>

namespace quorvalen::engine
{

namespace
{
    // Times are turned into sample counts by truncation; a product such as
    // (512 / 48000) * 48000 must still give 512, not 511.
    juce::int64 secondsToSamplesTruncated (double seconds, double sampleRate) noexcept
    {
        return (juce::int64) std::floor (seconds * sampleRate + 1.0e-6);
    }

    TimeStretcher::Mode modeForRendering (int mode) noexcept
    {
        if (mode == TimeStretcher::disabled || mode == TimeStretcher::melodyne)
            return TimeStretcher::defaultMode;

        return (TimeStretcher::Mode) mode;
    }

    // A stretcher that keeps answering with nothing is broken; giving up after this
    // many empty pulls in a row keeps a render from spinning forever.
    constexpr int maxEmptyPulls = 256;
}

//==============================================================================
/** One segment during a render: its reader, its stretcher and the stretched samples
    not yet handed out. */
class ClipProxyRenderer::StretchSegment
{
public:
    StretchSegment (Engine& engine, const AudioFile& source, const AudioFileInfo& fileInfo,
                    const AudioSegmentList::Segment& s, double crossfadeLength,
                    TimeStretcher::Mode mode, TimeStretcher::ElastiqueProOptions options)
        : segment (s), info (fileInfo)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("StretchSegment");

        sampleRate = info.sampleRate;
        crossfadeSamples = (int) std::round (crossfadeLength * sampleRate);
        numChannels = juce::jlimit (1, 8, info.numChannels);
        channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
        outputBuffer.setSize (numChannels, blockSize);
        outputBuffer.clear();

        reader = engine.getAudioFileManager().cache.createReader (source);

        if (reader == nullptr)
            return;

        if (segment.followedBySilence)
        {
            reader->setReadPosition (segment.startSample);
        }
        else
        {
            // Reads past the segment's own samples (the crossfade tail) wrap back into
            // it. The position is set before the loop, as an absolute sample.
            const auto length = std::max ((juce::int64) 0, segment.lengthInSamples);
            reader->setReadPosition (length == 0 ? 0 : segment.startSample);
            reader->setLoopRange ({ segment.startSample, segment.startSample + length });
        }

        stretcher.initialise (sampleRate, blockSize, numChannels, mode, options, false);

        const auto ratio = segment.speedRatio;
        failed = ! stretcher.isInitialised()
                  || ! (ratio > 0.0f)
                  || ! stretcher.setSpeedAndPitch (1.0f / ratio, segment.transposition);
    }

    bool hasReader() const noexcept    { return reader != nullptr; }
    bool hasFailed() const noexcept    { return failed; }

    /** Adds this segment's part of the output block [blockStart, blockEnd). */
    void renderNextBlock (juce::AudioBuffer<float>& output, double blockStart, double blockEnd)
    {
        QUORVALEN_CRASH_TRACER_NAMED ("renderNextBlock");

        const auto start = segment.start;
        const auto end = segment.start + segment.length;

        if (failed || start >= blockEnd || blockStart >= end)
            return;

        int n = blockSize;

        if (end < blockEnd)
            n = (int) juce::jlimit ((juce::int64) 0, (juce::int64) blockSize,
                                    secondsToSamplesTruncated (end - blockStart, sampleRate));

        int offset = 0;

        if (start > blockStart)
            offset = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n,
                                         secondsToSamplesTruncated (start - blockStart, sampleRate));

        n -= offset;
        int emptyPulls = 0;

        while (n > 0)
        {
            if (readPosition < numReady)
            {
                const int k = std::min (numReady - readPosition, n);

                if (! outputBuffer.hasBeenCleared())
                    for (int c = 0; c < output.getNumChannels(); ++c)
                        output.addFrom (c, offset, outputBuffer, std::min (c, numChannels - 1), readPosition, k);

                readPosition += k;
                offset += k;
                n -= k;
                emptyPulls = 0;
            }
            else
            {
                fillNextBlock();

                if (numReady == 0 && ++emptyPulls > maxEmptyPulls)
                {
                    failed = true;
                    return;
                }
            }
        }
    }

private:
    const AudioSegmentList::Segment& segment;
    TimeStretcher stretcher;
    const AudioFileInfo info;
    AudioFileCache::Reader::Ptr reader;
    juce::AudioChannelSet channelSet;
    double sampleRate = 0.0;
    int readPosition = 0, numReady = 0;
    juce::int64 samplesProduced = 0;
    int crossfadeSamples = 0;
    int numChannels = 1;
    juce::AudioBuffer<float> outputBuffer;
    bool failed = false;

    void fillNextBlock()
    {
        QUORVALEN_CRASH_TRACER_NAMED ("fillNextBlock");

        const int needed = stretcher.getFramesNeeded();

        if (needed < 0)
        {
            numReady = stretcher.flush (outputBuffer.getArrayOfWritePointers());
        }
        else
        {
            AudioScratchBuffer scratch (numChannels, std::max (1, needed));
            scratch.buffer.clear();

            if (needed > 0)
                reader->readSamples (needed, scratch.buffer, channelSet, 0, channelSet, 5000);

            numReady = stretcher.processData (scratch.buffer.getArrayOfReadPointers(), needed,
                                              outputBuffer.getArrayOfWritePointers());
        }

        numReady = std::max (0, numReady);
        readPosition = 0;
        renderFades();
        samplesProduced += numReady;
    }

    void applyRamp (juce::int64 from, juce::int64 to, float startGain, float endGain)
    {
        const auto first = (int) from;
        const auto count = (int) (to - from);

        if (count <= 0)
            return;

        if (numChannels == 2)
        {
            auto* l = outputBuffer.getWritePointer (0, first);
            auto* r = outputBuffer.getWritePointer (1, first);
            AudioFadeCurve::applyRampStereo (l, r, count, AudioFadeCurve::convex, startGain, endGain);
            return;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto* p = outputBuffer.getWritePointer (c, first);
            AudioFadeCurve::applyRampMono (p, count, AudioFadeCurve::convex, startGain, endGain);
        }
    }

    void renderFades()
    {
        QUORVALEN_CRASH_TRACER_NAMED ("renderFades");

        if (outputBuffer.hasBeenCleared() || numReady <= 0)
            return;

        const auto E = samplesProduced;
        const auto F = E + numReady;
        const auto X = (juce::int64) crossfadeSamples;

        if (segment.fadeIn && E < X)
        {
            const auto from = std::max (E, (juce::int64) 0);
            const auto to = std::min (F, X);
            const auto startGain = E < 1 ? 0.0f : (float) ((double) E / (double) X);
            const auto endGain = F < X ? (float) ((double) F / (double) X) : 1.0f;
            applyRamp (from - E, to - E, startGain, endGain);
        }

        if (segment.fadeOut)
        {
            const auto total = (juce::int64) ((double) std::max ((juce::int64) 0, segment.lengthInSamples)
                                               / (double) segment.speedRatio);
            const auto fadeStart = total - X;
            auto fadeEnd = total + 2;

            if (fadeStart < F)
            {
                double J = 1.0;

                if (F < fadeEnd)
                {
                    J = (double) (F - fadeStart) / (double) (X + 2);
                    fadeEnd = F;
                }

                const auto from = std::max (fadeStart, E);

                if (from < fadeEnd)
                {
                    const auto startGain = 1.0 - (fadeStart < E ? (double) (E - fadeStart) * J / (double) (fadeEnd - fadeStart) : 0.0);
                    applyRamp (from - E, fadeEnd - E, (float) startGain, (float) (1.0 - J));
                }
            }
        }
    }
};

//==============================================================================
ClipProxyRenderer::ClipProxyRenderer (std::unique_ptr<AudioSegmentList> list, core::TimeRange r,
                                      int mode, TimeStretcher::ElastiqueProOptions options)
    : segmentList (std::move (list)), range (r),
      stretchMode (modeForRendering (mode)), stretchOptions (options)
{
}

ClipProxyRenderer::~ClipProxyRenderer() = default;

bool ClipProxyRenderer::render (Engine& engine, const AudioFile& source, AudioFileWriter& writer,
                                juce::ThreadPoolJob* job, std::atomic<float>& progress)
{
    QUORVALEN_CRASH_TRACER_NAMED ("render");

    if (segmentList == nullptr || segmentList->segments.isEmpty() || source.isNull())
        return false;

    const auto info = source.getInfo();
    const auto sampleRate = info.sampleRate;

    if (! (sampleRate > 0.0) || ! writer.hasWriter())
        return false;

    juce::OwnedArray<StretchSegment> stretchSegments;

    for (auto& s : segmentList->segments)
    {
        auto segment = std::make_unique<StretchSegment> (engine, source, info, s, segmentList->crossfadeLength,
                                                         stretchMode, stretchOptions);

        // A segment whose source cannot be read stays silent; one that cannot be
        // stretched would silently change the timing, so it fails the render.
        if (! segment->hasReader())
            continue;

        if (segment->hasFailed())
            return false;

        stretchSegments.add (segment.release());
    }

    // The writer decides the channel count, so that a mono source fills every channel
    // of a stereo file.
    juce::AudioBuffer<float> output (std::max (1, writer.getNumChannels()), blockSize);

    const auto numBlocks = (juce::int64) (sampleRate * range.getLength().inSeconds() / blockSize);

    if (numBlocks < 0)
        return true;

    const auto blockLength = blockSize / sampleRate;
    const auto progressStep = 1.0 / (double) (numBlocks + 1);
    bool result = false;

    for (juce::int64 i = 0; i <= numBlocks; ++i)
    {
        if (job != nullptr && job->shouldExit())
            break;

        // Multiplying rather than summing keeps long renders from drifting.
        const auto blockStart = (double) i * blockLength;
        output.clear();

        bool segmentFailed = false;

        for (auto* s : stretchSegments)
        {
            s->renderNextBlock (output, blockStart, blockStart + blockLength);
            segmentFailed = segmentFailed || s->hasFailed();
        }

        if (segmentFailed)
        {
            result = false;
            break;
        }

        if (! writer.appendBuffer (output, blockSize))
        {
            result = false;
            break;
        }

        progress = (float) ((double) i * progressStep);
        result = i >= numBlocks;
    }

    for (int i = stretchSegments.size(); --i >= 0;)
        stretchSegments.remove (i);

    return result;
}

} // namespace quorvalen::engine
