#pragma once

#include "graph/Node.h"
#include "graph/utilities/SpinLock.h"

#include <chrono>

namespace quorvalen::graph
{

/** A reference range mapped onto the timeline: two ranges when it wraps at the loop end. */
struct SplitTimelineRange
{
    SampleRange firstRange;
    SampleRange secondRange;
    bool split = false;
};

/**
    Maps the reference timeline (the running sample count of the device or
    renderer) onto the edit's timeline in samples, with looping, a pre-roll
    into the loop and a short scrub loop while the user drags.

    Every multi-word value is written under a small spin lock with an odd/even
    sequence counter and read without locks, so reads on the audio thread never
    block. A loop of zero length (or a scrub length of 0) means no wrapping.
*/
class PlayHead
{
public:
    using Clock = std::chrono::system_clock;

    PlayHead();

    void play (SampleRange range, bool looping);
    void play();
    void stop();
    void setPosition (juce::int64 position);
    void overridePosition (juce::int64 position);
    void setLoopRange (bool looping, juce::int64 start, juce::int64 end);
    void setRollInToLoop (juce::int64 position);
    void setReferenceSampleRange (SampleRange);
    void setUserDragging (bool dragging) noexcept       { userDragging.store (dragging); }
    void setScrubLength (juce::int64 length) noexcept   { scrubLength.store (length); }

    juce::int64 getPosition() const;
    juce::int64 toTimelinePosition (juce::int64 referencePosition) const;
    SplitTimelineRange toTimelineRanges (SampleRange referenceRange) const;
    SampleRange getReferenceSampleRange() const;
    SampleRange getLoopRange() const;

    /** The reference and timeline positions the play position advances from. */
    std::pair<juce::int64, juce::int64> getSyncPoint() const;

    bool isPlaying() const noexcept             { return speed.load() != 0; }
    int getSpeed() const noexcept               { return speed.load(); }
    bool isLooping() const noexcept             { return looping.load(); }
    bool isUserDragging() const noexcept        { return userDragging.load(); }
    bool isRollingIntoLoop() const noexcept     { return rollInToLoop.load(); }
    juce::int64 getScrubLength() const noexcept { return scrubLength.load(); }
    Clock::time_point getLastUserInteractionTime() const noexcept   { return lastUserInteractionTime.load(); }

private:
    /** A pair of 64-bit values behind a writer lock and a sequence counter. */
    class SequencedPair
    {
    public:
        SequencedPair (juce::int64 a, juce::int64 b) : first (a), second (b) {}

        void write (juce::int64 a, juce::int64 b) noexcept;
        std::pair<juce::int64, juce::int64> read() const noexcept;

    private:
        SpinLock lock;
        std::atomic<juce::int64> first, second;
        std::atomic<uint64_t> sequence { 2 };
    };

    SequencedPair sync { 0, 0 };            // reference position, timeline position
    SequencedPair reference { 0, 0 };       // reference range
    SequencedPair loop { 0, 0 };            // loop range
    std::atomic<juce::int64> scrubLength { 3528 };
    std::atomic<int> speed { 0 };
    std::atomic<bool> looping { false }, userDragging { false }, rollInToLoop { false };
    std::atomic<Clock::time_point> lastUserInteractionTime;

    void markUserInteraction() noexcept;
};

//==============================================================================
/** Follows a play head from block to block: jumps and loop edges. Used by the thread that runs the blocks. */
class PlayHeadState
{
public:
    explicit PlayHeadState (PlayHead& p) : playHead (p) {}

    /** Call once per block, after the play head received the block's reference range. */
    void update (SampleRange referenceRange);

    bool didPlayheadJump() const noexcept           { return didJump; }
    bool isFirstBlockOfLoop() const noexcept        { return firstBlockOfLoop; }
    bool isLastBlockOfLoop() const noexcept         { return lastBlockOfLoop; }
    bool continuesPreviousBlock() const noexcept    { return ! didJump && ! firstBlockOfLoop; }

    PlayHead& playHead;

private:
    bool wasPlaying = false, didJump = false, lastBlockOfLoop = false, firstBlockOfLoop = false;
    PlayHead::Clock::time_point lastUserInteractionTime {};
};

//==============================================================================
/**
    Wraps a position into [start, end), the modulo always non-negative. A loop
    of zero or negative length does not wrap: the position is returned as it is.
*/
constexpr juce::int64 wrapIntoLoop (juce::int64 position, juce::int64 loopStart, juce::int64 loopEnd) noexcept
{
    const auto length = loopEnd - loopStart;

    if (length <= 0)
        return position;

    auto m = (position - loopStart) % length;

    if (m < 0)
        m += length;

    return loopStart + m;
}

} // namespace quorvalen::graph
