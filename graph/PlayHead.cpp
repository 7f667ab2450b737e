#include "graph/PlayHead.h"

namespace quorvalen::graph
{

void PlayHead::SequencedPair::write (juce::int64 a, juce::int64 b) noexcept
{
    lock.lock();
    sequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    first.store (a, std::memory_order_relaxed);
    second.store (b, std::memory_order_relaxed);
    sequence.fetch_add (1, std::memory_order_release);
    lock.unlock();
}

std::pair<juce::int64, juce::int64> PlayHead::SequencedPair::read() const noexcept
{
    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            pauseHint();
            continue;
        }

        const auto a = first.load (std::memory_order_relaxed);
        const auto b = second.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) == before)
            return { a, b };
    }
}

//==============================================================================
PlayHead::PlayHead()
    : lastUserInteractionTime (Clock::now())
{
}

void PlayHead::markUserInteraction() noexcept
{
    lastUserInteractionTime.store (Clock::now());
}

std::pair<juce::int64, juce::int64> PlayHead::getSyncPoint() const
{
    return sync.read();
}

SampleRange PlayHead::getReferenceSampleRange() const
{
    const auto [s, e] = reference.read();
    return { s, e };
}

SampleRange PlayHead::getLoopRange() const
{
    const auto [s, e] = loop.read();
    return { s, e };
}

juce::int64 PlayHead::toTimelinePosition (juce::int64 r) const
{
    const auto [R, T] = sync.read();

    if (userDragging.load())
    {
        const auto length = scrubLength.load();

        if (length <= 0)
            return T + (r - R);

        return T + (r - R) % length;
    }

    const auto linear = T + (r - R) * speed.load();

    if (looping.load() && ! rollInToLoop.load())
    {
        const auto [s, e] = loop.read();
        return wrapIntoLoop (linear, s, e);
    }

    return linear;
}

juce::int64 PlayHead::getPosition() const
{
    return toTimelinePosition (getReferenceSampleRange().getStart());
}

SplitTimelineRange PlayHead::toTimelineRanges (SampleRange referenceRange) const
{
    const auto [R, T] = sync.read();
    const auto v = speed.load();
    auto s = T + (referenceRange.getStart() - R) * v;
    auto e = std::max (s, T + (referenceRange.getEnd() - R) * v);

    auto wrappedResult = [] (juce::int64 ws, juce::int64 we, juce::int64 ls, juce::int64 le)
    {
        SplitTimelineRange result;

        if (ws >= le)
        {
            result.firstRange = { ls, std::max (ls, we) };
            return result;
        }

        result.firstRange = { ws, le };

        if (we > ls)
        {
            result.secondRange = { ls, we };
            result.split = true;
        }

        return result;
    };

    if (userDragging.load())
    {
        const auto length = std::max<juce::int64> (0, scrubLength.load());

        if (length > 0)
        {
            const auto ls = T, le = T + length;
            const auto ws = wrapIntoLoop (s, ls, le), we = wrapIntoLoop (e, ls, le);

            if (ws > we)
                return wrappedResult (ws, we, ls, le);

            s = ws;
            e = we;
        }
    }

    if (looping.load() && ! rollInToLoop.load())
    {
        const auto [ls, le] = loop.read();

        if (le > ls)
        {
            const auto ws = wrapIntoLoop (s, ls, le), we = wrapIntoLoop (e, ls, le);

            if (ws > we)
                return wrappedResult (ws, we, ls, le);

            s = ws;
            e = we;
        }
    }

    return { { s, std::max (s, e) }, {}, false };
}

void PlayHead::setReferenceSampleRange (SampleRange range)
{
    reference.write (range.getStart(), range.getEnd());

    if (rollInToLoop.load() && getPosition() >= getLoopRange().getStart())
        rollInToLoop.store (false);
}

void PlayHead::overridePosition (juce::int64 p)
{
    // An empty loop range is no loop: nothing to clamp into.
    if (const auto loopRange = getLoopRange(); looping.load() && ! loopRange.isEmpty())
    {
        if (rollInToLoop.load())
            p = std::min (p, loopRange.getEnd());
        else
            p = juce::jlimit (loopRange.getStart(), loopRange.getEnd(), p);
    }

    sync.write (getReferenceSampleRange().getStart(), p);
}

void PlayHead::setPosition (juce::int64 p)
{
    if (p != getPosition())
        markUserInteraction();

    overridePosition (p);
}

void PlayHead::play (SampleRange range, bool shouldLoop)
{
    loop.write (range.getStart(), range.getEnd());
    looping.store (shouldLoop && range.getLength() >= 51);
    setPosition (range.getStart());
    speed.store (1);
}

void PlayHead::play()
{
    setPosition (getPosition());
    speed.store (1);
}

void PlayHead::stop()
{
    const auto p = getPosition();
    speed.store (0);
    setPosition (p);
}

void PlayHead::setLoopRange (bool shouldLoop, juce::int64 start, juce::int64 end)
{
    if (shouldLoop == looping.load())
    {
        if (! shouldLoop)
            return;

        const auto current = getLoopRange();

        if (current.getStart() == start && current.getEnd() == std::max (start, end))
            return;
    }

    const auto p = getPosition();
    looping.store (shouldLoop);
    loop.write (start, std::max (start, end));

    if (p != getPosition())
        markUserInteraction();

    overridePosition (p);
}

void PlayHead::setRollInToLoop (juce::int64 p)
{
    rollInToLoop.store (true);
    overridePosition (p);
}

//==============================================================================
void PlayHeadState::update (SampleRange referenceRange)
{
    const bool playing = playHead.isPlaying();
    bool jump = false;

    const auto interaction = playHead.getLastUserInteractionTime();

    if (interaction != lastUserInteractionTime)
    {
        lastUserInteractionTime = interaction;
        jump = true;
    }

    if (playing != wasPlaying)
    {
        wasPlaying = playing;

        if (playing)
            jump = true;
    }

    didJump = jump;

    if (! playHead.isLooping())
    {
        firstBlockOfLoop = false;
        lastBlockOfLoop = false;
        return;
    }

    const auto loopRange = playHead.getLoopRange();
    firstBlockOfLoop = ! playHead.isRollingIntoLoop()
                        && playHead.toTimelinePosition (referenceRange.getStart()) == loopRange.getStart();
    lastBlockOfLoop = playHead.toTimelinePosition (referenceRange.getEnd() - 1) + 1 == loopRange.getEnd();
}

} // namespace quorvalen::graph
