#include "engine/playback/AudioFifo.h"

#include <doctest/doctest.h>

using namespace quorvalen::engine;

namespace
{
    juce::AudioBuffer<float> ramp (int channels, int frames, float start)
    {
        juce::AudioBuffer<float> b (channels, frames);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                b.setSample (ch, i, start + (float) i + 1000.0f * (float) ch);

        return b;
    }
}

TEST_CASE ("AudioFifo: capacity, all-or-nothing writes and reads")
{
    AudioFifo fifo (2, 32);
    CHECK (fifo.getFreeSpace() == 31);

    const auto block32 = ramp (2, 32, 0.0f);
    CHECK_FALSE (fifo.write (block32, 0, 32));
    CHECK (fifo.getNumReady() == 0);

    CHECK (fifo.write (block32, 0, 31));
    CHECK (fifo.getFreeSpace() == 0);
    CHECK_FALSE (fifo.write (block32, 0, 1));
    CHECK (fifo.getNumReady() == 31);

    juce::AudioBuffer<float> dest (2, 40);
    CHECK_FALSE (fifo.read (dest, 0, 32));
    CHECK (fifo.getNumReady() == 31);

    CHECK (fifo.write (block32, 0, 0));
    CHECK (fifo.read (dest, 0, 0));
}

TEST_CASE ("AudioFifo: frames come out in order across the end of the ring")
{
    AudioFifo fifo (2, 32);
    juce::AudioBuffer<float> dest (3, 64);
    dest.clear();

    float next = 0.0f, expected = 0.0f;

    // Writes of 20 and reads of 20 wrap the positions around the ring several times.
    for (int round = 0; round < 5; ++round)
    {
        const auto block = ramp (2, 20, next);
        next += 20.0f;
        REQUIRE (fifo.write (block.getArrayOfReadPointers(), 20));
        REQUIRE (fifo.read (dest, 7, 20));

        for (int i = 0; i < 20; ++i)
        {
            CHECK (dest.getSample (0, 7 + i) == expected + (float) i);
            CHECK (dest.getSample (1, 7 + i) == expected + (float) i + 1000.0f);
            // Extra destination channels get the last FIFO channel.
            CHECK (dest.getSample (2, 7 + i) == expected + (float) i + 1000.0f);
        }

        expected += 20.0f;
    }
}

TEST_CASE ("AudioFifo: silence, missing source channels and pointer reads")
{
    AudioFifo fifo (2, 16);
    const auto mono = ramp (1, 4, 1.0f);

    REQUIRE (fifo.write (mono, 0, 4));
    REQUIRE (fifo.writeSilence (3));
    CHECK_FALSE (fifo.writeSilence (9));
    CHECK (fifo.getNumReady() == 7);

    float a[7] = {}, b[7] = {};
    float* dest[] = { a, nullptr, b };
    // Third destination gets the last FIFO channel (zeros, as the source had one channel).
    REQUIRE (fifo.read (dest, 3, 7));

    const float expectedA[] = { 1, 2, 3, 4, 0, 0, 0 };

    for (int i = 0; i < 7; ++i)
    {
        CHECK (a[i] == expectedA[i]);
        CHECK (b[i] == 0.0f);
    }

    fifo.setSize (1, 8);
    CHECK (fifo.getNumReady() == 0);
    CHECK (fifo.getFreeSpace() == 7);
}
