#include "engine/timestretch/ReadAheadTimeStretcher.h"

#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace quorvalen::engine;

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int numChannels = 2;
    constexpr int blockSize = 512;

    struct SineSource
    {
        double phase = 0.0, frequency = 440.0;
        juce::AudioBuffer<float> buffer { numChannels, 16384 };

        const float* const* next (int n)
        {
            REQUIRE (n <= buffer.getNumSamples());

            for (int i = 0; i < n; ++i)
            {
                const auto v = 0.5f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;

                for (int ch = 0; ch < numChannels; ++ch)
                    buffer.setSample (ch, i, v);
            }

            return buffer.getArrayOfReadPointers();
        }
    };

    template <typename Condition>
    bool waitFor (Condition&& c, int timeoutMs = 2000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (! c())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    // Reads numFrames stretched frames the way the playback reader does.
    std::vector<float> readStretched (ReadAheadTimeStretcher& s, SineSource& src, int numFrames, int chunk)
    {
        std::vector<float> result;
        juce::AudioBuffer<float> dest (numChannels, chunk);

        while ((int) result.size() < numFrames)
        {
            const auto toPush = s.getFramesNeeded();
            s.pushData (src.next (toPush), toPush);
            int done = 0;

            for (int guard = 0; done < chunk && guard < 1000; ++guard)
            {
                float* chans[numChannels] = { dest.getWritePointer (0, done), dest.getWritePointer (1, done) };
                const auto got = s.popData (chans, chunk - done);
                done += got;

                if (done < chunk && s.needsMoreInput())
                {
                    const auto n = s.getFramesNeeded();
                    s.pushData (src.next (n), n);
                }
            }

            REQUIRE (done == chunk);
            result.insert (result.end(), dest.getReadPointer (0), dest.getReadPointer (0) + chunk);
        }

        return result;
    }

    double frequencyOf (const std::vector<float>& v, size_t skip)
    {
        int crossings = 0;

        for (size_t i = skip + 1; i < v.size(); ++i)
            if ((v[i - 1] < 0.0f) != (v[i] < 0.0f))
                ++crossings;

        return crossings * 22050.0 / (double) (v.size() - skip);
    }
}

TEST_CASE ("ReadAheadTimeStretcher: streams stretched and shifted audio at the right pitch")
{
    struct Case { float ratio; float semitones; };

    for (auto c : { Case { 1.0f, 0.0f }, Case { 2.0f, 0.0f }, Case { 0.5f, 0.0f }, Case { 1.0f, 12.0f }, Case { 1.25f, -12.0f } })
    {
        CAPTURE (c.ratio);
        CAPTURE (c.semitones);

        ReadAheadTimeStretcher s (3);
        s.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiquePro, {}, true);
        REQUIRE (s.isInitialised());
        s.reset();
        s.setSpeedAndPitch (c.ratio, c.semitones);

        SineSource src;
        const auto first = s.getFramesNeeded();
        s.pushData (src.next (first), first);

        const auto out = readStretched (s, src, 44100, 256);
        const auto p = std::pow (2.0, c.semitones / 12.0);

        // Skip the engine's start-up before measuring.
        CHECK (std::abs (frequencyOf (out, 8192) - 440.0 * p) <= 26.4 * p);

        double sum = 0.0;
        for (size_t i = 8192; i < out.size(); ++i)
            sum += (double) out[i] * out[i];
        CHECK (std::sqrt (sum / (double) (out.size() - 8192)) > 0.2);
    }
}

TEST_CASE ("ReadAheadTimeStretcher: frames needed before and after the first push")
{
    ReadAheadTimeStretcher s (3);
    s.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueEfficient, {}, true);
    REQUIRE (s.isInitialised());
    s.reset();
    s.setSpeedAndPitch (1.0f, 0.0f);

    TimeStretcher reference;
    reference.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueEfficient, {}, true);
    reference.setSpeedAndPitch (1.0f, 0.0f);
    const auto own = reference.getFramesNeeded();

    CHECK (s.getFramesNeeded() == own);

    SineSource src;
    s.pushData (src.next (own), own);

    // Afterwards at least two blocks, limited by the input FIFO's free space.
    const auto later = s.getFramesNeeded();
    CHECK (later == std::max (own, 2 * blockSize));

    // Fill the input FIFO: the request shrinks to what fits, down to 0.
    while (s.getFramesNeeded() > 0)
    {
        const auto n = s.getFramesNeeded();
        const auto before = s.getNumInputFramesReady();
        s.pushData (src.next (n), n);

        // The thread may drain it meanwhile, but never below what was there.
        if (s.getNumInputFramesReady() < before)
            break;
    }

    s.reset();
    CHECK (s.getNumInputFramesReady() == 0);
    CHECK (s.getNumOutputFramesReady() == 0);
    CHECK (s.getFramesNeeded() == own);
}

TEST_CASE ("ReadAheadTimeStretcher: the thread leaves a stretcher alone until its first push")
{
    ReadAheadTimeStretcher idle (3), busy (3);

    for (auto* s : { &idle, &busy })
    {
        s->initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueMobile, {}, true);
        REQUIRE (s->isInitialised());
        s->setSpeedAndPitch (1.0f, 0.0f);
    }

    // Only `busy` is pushed to: the thread stretches ahead for it without any pop,
    // and never touches `idle`.
    SineSource src;

    for (int i = 0; i < 8; ++i)
    {
        const auto n = busy.getFramesNeeded();
        if (n > 0)
            busy.pushData (src.next (n), n);
    }

    CHECK (waitFor ([&] { return busy.getNumOutputFramesReady() >= blockSize; }));

    // Give the thread several passes: the idle stretcher's output stays empty.
    const auto passes = busy.getProcessThread()->getPassCount();
    busy.getProcessThread()->wake();
    waitFor ([&] { return busy.getProcessThread()->getPassCount() > passes; }, 200);
    CHECK (idle.getNumOutputFramesReady() == 0);
}

TEST_CASE ("ReadAheadTimeStretcher: blocking and non-blocking block processing")
{
    ReadAheadTimeStretcher s (3);
    s.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueMobile, {}, true);
    REQUIRE (s.isInitialised());
    s.setSpeedAndPitch (1.0f, 0.0f);

    SineSource src;

    SUBCASE ("a full output FIFO stops all processing")
    {
        // Keep pushing until the thread has filled the output FIFO (it holds
        // 3 blocks - 1 frame, so at most two whole blocks).
        REQUIRE (waitFor ([&]
        {
            const auto n = s.getFramesNeeded();
            if (n > 0)
                s.pushData (src.next (n), n);
            return s.getNumOutputFramesReady() >= 2 * blockSize;
        }));

        const auto ready = s.getNumOutputFramesReady();
        CHECK (s.processNextBlock (true) == 0);
        CHECK (s.processNextBlock (false) == 0);
        CHECK (s.getNumOutputFramesReady() == ready);
    }

    SUBCASE ("a blocking call with a block already waiting does not process")
    {
        ReadAheadTimeStretcher roomy (16);
        roomy.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueMobile, {}, true);
        REQUIRE (roomy.isInitialised());
        roomy.setSpeedAndPitch (1.0f, 0.0f);

        // Little input is kept waiting at a time, so that a slow test thread cannot
        // pile up enough for the worker to fill the roomy output.
        REQUIRE (waitFor ([&]
        {
            const auto n = roomy.getFramesNeeded();
            if (n > 0 && roomy.getNumInputFramesReady() < 2 * blockSize)
                roomy.pushData (src.next (n), n);
            return roomy.getNumOutputFramesReady() >= blockSize;
        }));

        // Far from full, so the call may go ahead, but a block is already there.
        REQUIRE (roomy.getNumOutputFramesReady() < 8 * blockSize);
        const auto before = roomy.getNumInputFramesReady();
        CHECK (roomy.processNextBlock (true) == blockSize);
        CHECK (roomy.getNumInputFramesReady() <= before);
    }

    SUBCASE ("nothing pushed: nothing processed and nothing popped")
    {
        CHECK (s.processNextBlock (true) == 0);

        juce::AudioBuffer<float> dest (numChannels, 64);
        CHECK (s.popData (dest.getArrayOfWritePointers(), 64) == 0);
    }
}

TEST_CASE ("ReadAheadTimeStretcher: ratio and pitch are marked pending only when they change")
{
    ReadAheadTimeStretcher s (3);
    s.initialise (sampleRate, blockSize, numChannels, TimeStretcher::elastiqueMobile, {}, true);
    REQUIRE (s.isInitialised());

    s.reset();
    CHECK_FALSE (s.areParametersPending());

    s.setSpeedAndPitch (1.0f, 0.0f);
    CHECK_FALSE (s.areParametersPending());

    s.setSpeedAndPitch (std::nextafter (1.0f, 2.0f), 0.0f);
    CHECK_FALSE (s.areParametersPending());

    s.setSpeedAndPitch (1.5f, 0.0f);
    CHECK (s.areParametersPending());

    // Applied just before the next block.
    SineSource src;
    const auto n = s.getFramesNeeded();
    s.pushData (src.next (n), n);
    juce::AudioBuffer<float> dest (numChannels, 16);
    s.popData (dest.getArrayOfWritePointers(), 16);
    CHECK (waitFor ([&] { return ! s.areParametersPending(); }));

    s.setSpeedAndPitch (1.5f, 2.0f);
    CHECK (s.areParametersPending());

    // reset applies the stored values at once.
    s.reset();
    CHECK_FALSE (s.areParametersPending());
}

TEST_CASE ("ReadAheadTimeStretcher: stretchers share one thread, which ends with the last of them")
{
    REQUIRE_FALSE (ReadAheadTimeStretcher::isProcessThreadRunning());

    {
        auto a = std::make_unique<ReadAheadTimeStretcher> (3);
        auto b = std::make_unique<ReadAheadTimeStretcher> (3);
        CHECK (ReadAheadTimeStretcher::isProcessThreadRunning());
        CHECK (a->getProcessThread() == b->getProcessThread());

        a.reset();
        CHECK (ReadAheadTimeStretcher::isProcessThreadRunning());
        b.reset();
        CHECK_FALSE (ReadAheadTimeStretcher::isProcessThreadRunning());
    }

    ReadAheadTimeStretcher c (3);
    CHECK (ReadAheadTimeStretcher::isProcessThreadRunning());
}

TEST_CASE ("ReadAheadTimeStretcher: a mode without an engine plays silence")
{
    for (auto mode : { TimeStretcher::disabled, TimeStretcher::melodyne })
    {
        ReadAheadTimeStretcher s (3);
        s.initialise (sampleRate, blockSize, numChannels, mode, {}, true);
        CHECK_FALSE (s.isInitialised());
        CHECK (s.getFramesNeeded() == 0);

        juce::AudioBuffer<float> dest (numChannels, 64);
        CHECK (s.popData (dest.getArrayOfWritePointers(), 64) == 0);
        CHECK (s.processNextBlock (true) == 0);
    }
}
