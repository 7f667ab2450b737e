#include "core/VariantConverters.h"
#include "core/tests/support/TimeStreams.h"

#include <doctest/doctest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <thread>

using namespace quorvalen::core;

TEST_CASE ("AtomicWrapper passes every stored value through its constrainer")
{
    AtomicWrapper<BeatDuration, MinBeatConstrainer<1>> length;
    CHECK (length.get() == BeatDuration::fromBeats (1));        // the default is constrained too

    length = BeatDuration::fromBeats (0.25);
    CHECK (length.get() == BeatDuration::fromBeats (1));

    length = BeatDuration::fromBeats (4);
    CHECK (length.get() == BeatDuration::fromBeats (4));

    AtomicWrapper<BeatPosition, MinBeatConstrainer<2>> start (BeatPosition::fromBeats (-3));
    CHECK (start.get() == BeatPosition::fromBeats (2));

    AtomicWrapper<float> plain (-7.5f);
    auto copy = plain;
    CHECK (static_cast<float> (copy) == -7.5f);
    copy = 2.0f;
    CHECK (plain.get() == -7.5f);
    CHECK (copy != plain);
}

TEST_CASE ("Cached values of atomic wrappers read and write the tree in the wrapped type")
{
    juce::ValueTree state ("CLIP");
    juce::UndoManager undo;

    juce::CachedValue<AtomicWrapper<TimePosition>> start;
    juce::CachedValue<AtomicWrapper<bool>> mute;
    juce::CachedValue<AtomicWrapper<float>> gain;
    juce::CachedValue<AtomicWrapper<BeatDuration, MinBeatConstrainer<1>>> loopLength;

    start.referTo (state, "start", &undo, TimePosition::fromSeconds (1.5));
    mute.referTo (state, "mute", &undo, false);
    gain.referTo (state, "gain", &undo, 0.0f);
    loopLength.referTo (state, "loopLengthBeats", &undo, BeatDuration::fromBeats (4));

    CHECK (start.get().get() == TimePosition::fromSeconds (1.5));   // the default while the property is absent

    start = TimePosition::fromSeconds (-2.25);
    CHECK (static_cast<double> (state["start"]) == -2.25);

    state.setProperty ("gain", "-6.5", nullptr);                    // attribute text as read from a file
    CHECK (gain.get().get() == -6.5f);

    state.setProperty ("mute", 1, nullptr);
    CHECK (mute.get().get());

    state.setProperty ("loopLengthBeats", 0.5, nullptr);            // stored through the constrainer
    CHECK (loopLength.get().get() == BeatDuration::fromBeats (1));

    undo.beginNewTransaction();
    start = TimePosition::fromSeconds (8.0);
    undo.undo();
    CHECK (start.get().get() == TimePosition::fromSeconds (-2.25));
}

TEST_CASE ("An atomic wrapper is read whole while another thread writes it")
{
    AtomicWrapper<TimePosition, DummyConstrainer<TimePosition>, std::memory_order_relaxed, std::memory_order_relaxed> value;
    std::atomic<bool> done { false };

    std::thread writer ([&]
    {
        for (int i = 0; i < 100000; ++i)
            value = TimePosition::fromSeconds ((i % 2) == 0 ? 1.0 : -1.0);

        done = true;
    });

    bool onlyWrittenValues = true;

    while (! done)
    {
        const auto v = value.get().inSeconds();
        onlyWrittenValues = onlyWrittenValues && (v == 0.0 || v == 1.0 || v == -1.0);
    }

    writer.join();
    CHECK (onlyWrittenValues);
}
