#include "engine/timestretch/RubberBandTimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <array>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    using RB = RubberBand::RubberBandStretcher;

    constexpr int maxChannels = 32;
    constexpr int retrieveChunk = 4096;

}

bool RubberBandTimeStretcher::isProQuality (TimeStretcher::Mode m) noexcept
{
    return m == TimeStretcher::elastiquePro || m == TimeStretcher::elastiqueDirectPro;
}

bool RubberBandTimeStretcher::resamplesPitch (TimeStretcher::Mode m,
                                              const TimeStretcher::ElastiqueProOptions& opts) noexcept
{
    // Formants can only be kept by the engine's own pitch path. Everywhere else the
    // resampler is both cheaper and more exact: the engine's own pitch path reports a
    // start delay that ignores the time ratio, which at small ratios with large
    // downward shifts loses the start of the output.
    return ! (isProQuality (m) && opts.preserveFormants);
}

int RubberBandTimeStretcher::getOptionsForMode (TimeStretcher::Mode m,
                                                const TimeStretcher::ElastiqueProOptions& opts,
                                                bool realtime)
{
    // Always the streaming form: the stretcher is fed block by block and never sees
    // the whole input up front.
    int flags = RB::OptionProcessRealTime | RB::OptionThreadingNever;

    if (realtime)
    {
        // The finer engine restricted to one short window costs less per second of
        // stretched stereo than the faster engine at any ratio but exactly 1, and its
        // cost grows more slowly with the ratio. The transient and phase settings
        // that distinguish the modes offline belong to the faster engine and would
        // have no effect here.
        flags |= RB::OptionEngineFiner | RB::OptionWindowShort;
    }
    else
    {
        switch (m)
        {
            case TimeStretcher::elastiquePro:
            case TimeStretcher::elastiqueDirectPro:
            case TimeStretcher::rubberBandMelodic:
                // The finer engine with its short window: its standard window smears
                // the first and last tenth of a second of large pitch shifts.
                flags |= RB::OptionEngineFiner | RB::OptionWindowShort;
                break;

            case TimeStretcher::elastiqueEfficient:
            case TimeStretcher::elastiqueDirectEfficient:
            case TimeStretcher::soundTouchBetter:
                flags |= RB::OptionEngineFaster;
                break;

            case TimeStretcher::elastiqueMobile:
            case TimeStretcher::elastiqueDirectMobile:
            case TimeStretcher::soundTouchNormal:
                flags |= RB::OptionEngineFaster | RB::OptionWindowShort;
                break;

            case TimeStretcher::elastiqueMonophonic:
                flags |= RB::OptionEngineFaster | RB::OptionTransientsSmooth | RB::OptionDetectorSoft;
                break;

            case TimeStretcher::rubberBandPercussive:
                flags |= RB::OptionEngineFaster | (int) RB::PercussiveOptions;
                break;

            case TimeStretcher::disabled:
            case TimeStretcher::melodyne:
            default:
                break;
        }
    }

    if (isProQuality (m))
    {
        if (opts.stereoMidSide)      flags |= RB::OptionChannelsTogether;
        if (opts.preserveFormants)   flags |= RB::OptionFormantPreserved;
    }

    // Pitch shifts that go through the engine (formant preservation) take its
    // consistent pitch path when time and pitch are synchronised, else its cheaper
    // one in real time and its finer one offline. Resampled pitch changes are smooth
    // by themselves.
    if (! resamplesPitch (m, opts))
    {
        if (opts.syncTimeAndPitch)
            flags |= RB::OptionPitchHighConsistency;
        else
            flags |= realtime ? RB::OptionPitchHighSpeed : RB::OptionPitchHighQuality;
    }

    return flags;
}

RubberBandTimeStretcher::RubberBandTimeStretcher (double sampleRate, int blockSize, int channels,
                                                  TimeStretcher::Mode m, TimeStretcher::ElastiqueProOptions opts,
                                                  bool realtime)
    : mode (m), options (opts), samplesPerBlock (blockSize), numChannels (channels),
      minimumFactor (TimeStretcher::getMinimumFactor (realtime)),
      resamplePitch (resamplesPitch (m, opts))
{
    if (sampleRate < 8000.0 || sampleRate > 192000.0 || blockSize <= 0
         || channels <= 0 || channels > maxChannels || ! TimeStretcher::modeHasImplementation (m))
    {
        juce::Logger::writeToLog ("*** ERROR: Cannot create time-stretcher");
        return;
    }

    try
    {
        engine = std::make_unique<RB> ((size_t) std::lround (sampleRate), (size_t) channels,
                                       getOptionsForMode (m, opts, realtime), 1.0, 1.0);
    }
    catch (...)
    {
        engine.reset();
        juce::Logger::writeToLog ("*** ERROR: Cannot create time-stretcher");
        return;
    }

    maxFramesNeeded = std::max (8192, 2 * (int) std::ceil (samplesPerBlock / minimumFactor));
    engine->setMaxProcessSize ((size_t) maxFramesNeeded);

    // One call may turn maxFramesNeeded input frames into that many times the largest
    // ratio accepted, and the engine may release a window it held back on top.
    const auto maxRatio = (int) std::ceil (1.0f / minimumFactor);
    outputFifo.setSize (numChannels, maxFramesNeeded * maxRatio + 4 * samplesPerBlock + 2 * retrieveChunk);

    retrieveScratch.setSize (numChannels, retrieveChunk);
    silence.setSize (numChannels, maxFramesNeeded);
    silence.clear();

    if (resamplePitch)
    {
        const auto maxPitch = (double) TimeStretcher::semitonesToPitchFactor (1000.0f);
        const auto minPitch = (double) TimeStretcher::semitonesToPitchFactor (-1000.0f);

        inputResampler.prepare (numChannels, maxFramesNeeded, 1.0, maxPitch);
        outputResampler.prepare (numChannels, retrieveChunk, minPitch, 1.0);
        inputResampled.setSize (numChannels, inputResampler.getMaxOutputFramesPerCall());
        outputResampled.setSize (numChannels, outputResampler.getMaxOutputFramesPerCall());
    }
}

RubberBandTimeStretcher::~RubberBandTimeStretcher() = default;

bool RubberBandTimeStretcher::isOk() const
{
    return engine != nullptr;
}

void RubberBandTimeStretcher::reset()
{
    if (engine == nullptr)
        return;

    engine->reset();
    inputResampler.reset();
    outputResampler.reset();
    outputFifo.reset();
    isFirstBlock = true;
    finished = false;
    framesToDiscard = 0;
    expectedOutput = 0.0;
    framesProduced = 0;
    tailSilenceFed = 0;
    tailSilenceLimit = 0;
}

bool RubberBandTimeStretcher::setSpeedAndPitch (float newRatio, float semitones)
{
    if (engine == nullptr)
        return false;

    // Ratios beyond what the mode supports, and values that are not numbers, are
    // refused and leave the previous setting in force.
    if (! std::isfinite (newRatio) || ! std::isfinite (semitones)
         || newRatio < minimumFactor || newRatio > 1.0f / minimumFactor)
        return false;

    stretchRatio = newRatio;
    pitchFactor = TimeStretcher::semitonesToPitchFactor (semitones);

    if (resamplePitch)
    {
        // Raising: the input is shortened by the pitch factor before the engine;
        // lowering: the engine's output is lengthened by it afterwards. The engine
        // makes up the length at unchanged pitch.
        engine->setTimeRatio ((double) stretchRatio * (double) pitchFactor);
        engine->setPitchScale (1.0);
        inputResampler.setSpeed (std::max (1.0, (double) pitchFactor));
        outputResampler.setSpeed (std::min (1.0, (double) pitchFactor));
    }
    else
    {
        engine->setTimeRatio (stretchRatio);
        engine->setPitchScale (pitchFactor);
    }

    return true;
}

int RubberBandTimeStretcher::getFramesNeeded()
{
    if (engine == nullptr || finished)
        return 0;

    if (outputFifo.getNumReady() >= samplesPerBlock)
        return 0;

    // One output block's worth of input. The engine collects input until it has a
    // whole analysis window, so asking for small steps keeps the amount of source
    // that a caller cannot feed at the end of a stream below one block.
    const auto needed = (int) std::ceil (samplesPerBlock / (double) stretchRatio);
    return juce::jlimit (1, maxFramesNeeded, needed);
}

void RubberBandTimeStretcher::feed (const float* const* channels, int numFrames, bool limitToExpected)
{
    if (! resamplePitch)
    {
        feedEngine (channels, numFrames, limitToExpected);
        return;
    }

    std::array<const float*, maxChannels> chunk {};

    for (int done = 0; done < numFrames;)
    {
        const auto num = std::min (numFrames - done, maxFramesNeeded);

        for (int ch = 0; ch < numChannels; ++ch)
            chunk[(size_t) ch] = channels[ch] + done;

        done += num;
        const auto resampled = inputResampler.process (chunk.data(), num, inputResampled.getArrayOfWritePointers());
        feedEngine (inputResampled.getArrayOfReadPointers(), resampled, limitToExpected);
    }
}

void RubberBandTimeStretcher::feedEngine (const float* const* channels, int numFrames, bool limitToExpected)
{
    std::array<const float*, maxChannels> chunk {};

    for (int done = 0;;)
    {
        const auto num = std::min (numFrames - done, maxFramesNeeded);

        for (int ch = 0; ch < numChannels; ++ch)
            chunk[(size_t) ch] = channels[ch] + done;

        done += num;
        const auto last = done >= numFrames;
        engine->process (chunk.data(), (size_t) num, false);

        // Keep the engine's own output buffer from overrunning on long inputs.
        drainEngine (limitToExpected);

        if (last)
            break;
    }
}

void RubberBandTimeStretcher::feedStartPadding()
{
    // The streaming engine neither pads nor compensates its delay: feed the silence
    // it asks for and drop as many frames from the start of its output.
    const auto pad = (int) engine->getPreferredStartPad();
    framesToDiscard = (int) engine->getStartDelay();

    if (pad > 0)
        feedEngine (silence.getArrayOfReadPointers(), pad, false);
}

int RubberBandTimeStretcher::retrieveLimitForFreeSpace (int freeSpace) const noexcept
{
    if (! resamplePitch)
        return freeSpace + framesToDiscard;

    // The output resampler may lengthen what is retrieved, and may release frames
    // it held back on top.
    const auto roomAfterResampling = (int) ((freeSpace - 4) * outputResampler.getSpeed()) - 64;
    return std::max (0, roomAfterResampling) + framesToDiscard;
}

void RubberBandTimeStretcher::drainEngine (bool limitToExpected)
{
    const auto target = (juce::int64) std::ceil (expectedOutput - 1.0e-6);

    for (;;)
    {
        const auto available = engine->available();

        if (available <= 0)
            return;

        const auto freeSpace = outputFifo.getFreeSpace();
        const auto onlyDropping = limitToExpected && framesProduced >= target;

        auto wanted = std::min (available, retrieveChunk);

        if (! onlyDropping)
            wanted = std::min (wanted, retrieveLimitForFreeSpace (freeSpace));

        if (wanted <= 0)
            return;

        const auto got = (int) engine->retrieve (retrieveScratch.getArrayOfWritePointers(), (size_t) wanted);

        if (got <= 0)
            return;

        const auto skipped = std::min (got, framesToDiscard);
        framesToDiscard -= skipped;

        // At the end of the stream, output past the length the input calls for is
        // the engine's tail padding: it is dropped, though it still passes the
        // output resampler so that the frames before it come out.
        const juce::AudioBuffer<float>* source = &retrieveScratch;
        auto start = skipped;
        auto count = got - skipped;

        if (resamplePitch && count > 0)
        {
            std::array<const float*, maxChannels> from {};

            for (int ch = 0; ch < numChannels; ++ch)
                from[(size_t) ch] = retrieveScratch.getReadPointer (ch, skipped);

            count = outputResampler.process (from.data(), count, outputResampled.getArrayOfWritePointers());
            source = &outputResampled;
            start = 0;
        }

        count = std::min (count, freeSpace);

        if (limitToExpected)
            count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, target - framesProduced);

        if (count > 0 && outputFifo.write (*source, start, count))
            framesProduced += count;
    }
}

int RubberBandTimeStretcher::deliver (float* const* outChannels)
{
    const auto num = std::min (samplesPerBlock, outputFifo.getNumReady());

    if (num <= 0 || ! outputFifo.read (outChannels, numChannels, num))
        return 0;

    return num;
}

int RubberBandTimeStretcher::processData (const float* const* inChannels, int numInputFrames, float* const* outChannels)
{
    if (engine == nullptr)
        return 0;

    if (numInputFrames > 0 && ! finished)
    {
        if (isFirstBlock)
        {
            isFirstBlock = false;
            feedStartPadding();
        }

        expectedOutput += numInputFrames * (double) stretchRatio;
        feed (inChannels, numInputFrames, false);
    }

    drainEngine (false);
    return deliver (outChannels);
}

int RubberBandTimeStretcher::flush (float* const* outChannels)
{
    if (engine == nullptr)
        return 0;

    // Nothing was ever fed: there is nothing to flush.
    if (isFirstBlock)
        return deliver (outChannels);

    const auto target = (juce::int64) std::ceil (expectedOutput - 1.0e-6);

    if (! finished)
    {
        finished = true;

        // The streaming engine holds back up to a window of output, and its start
        // delay may not have passed yet: at a small ratio with a large downward pitch
        // shift the delay alone can exceed what a second of input makes. Silence fed
        // after the end pushes all of it out; this bounds how much is fed.
        const auto missing = (double) std::max ((juce::int64) 0, target - framesProduced) + framesToDiscard;
        const auto inputPerOutput = 1.0 / ((double) stretchRatio * std::min (1.0, (double) pitchFactor));
        tailSilenceLimit = 4 * maxFramesNeeded + (int) std::ceil (missing * inputPerOutput);
    }

    drainEngine (true);

    // The output is cut at the length the input calls for. Each call only tops up one
    // block, so the FIFO never overflows.
    const auto silenceChunk = std::min (512, maxFramesNeeded);

    while (framesProduced < target && tailSilenceFed < tailSilenceLimit
            && outputFifo.getNumReady() < samplesPerBlock)
    {
        tailSilenceFed += silenceChunk;
        feed (silence.getArrayOfReadPointers(), silenceChunk, true);
    }

    return deliver (outChannels);
}

} // namespace quorvalen::engine
