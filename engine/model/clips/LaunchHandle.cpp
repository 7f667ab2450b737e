#include "engine/model/clips/LaunchHandle.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorvalen::engine
{

using core::BeatDuration;
using core::BeatPosition;
using core::BeatRange;

namespace
{
    /** Tells the processor that this thread is spinning, so a sibling hyper-thread gets the core. */
    inline void pauseHint() noexcept
    {
       #if defined (__x86_64__) || defined (__i386__)
        __builtin_ia32_pause();
       #elif defined (__aarch64__) || defined (__arm__)
        asm volatile ("yield");
       #endif
    }

    // Nudges this small are treated as rounding noise and dropped.
    constexpr double minimumNudgeBeats = 0.01;
}

//==============================================================================
void LaunchHandle::RequestLock::lock() noexcept
{
    // The holder keeps the lock for a few stores only, so try hard before
    // involving the scheduler: a burst of plain tries, a few more with a pause
    // before each, then long paused cycles with a yield after each.
    for (int i = 0; i < 6; ++i)
        if (tryLock())
            return;

    for (int i = 0; i < 9; ++i)
    {
        pauseHint();

        if (tryLock())
            return;
    }

    for (;;)
    {
        for (int i = 0; i < 3000; ++i)
        {
            if (tryLock())
                return;

            for (int j = 0; j < 10; ++j)
                pauseHint();
        }

        std::this_thread::yield();
    }
}

//==============================================================================
LaunchHandle::LaunchHandle (const LaunchHandle& other) noexcept
{
    currentPlay.write (other.currentPlay.read());
}

LaunchHandle::Status LaunchHandle::getStatus() const noexcept
{
    return status.load (std::memory_order_acquire);
}

std::optional<LaunchHandle::RequestType> LaunchHandle::getPendingRequest() const noexcept
{
    if (! requestLock.tryLock())
        return std::nullopt;

    std::optional<RequestType> type;

    if (pendingRequest)
        type = pendingRequest->type;

    requestLock.unlock();
    return type;
}

void LaunchHandle::play (std::optional<MonotonicBeat> at) noexcept
{
    requestLock.lock();
    pendingRequest = Request { RequestType::play, at };
    requestLock.unlock();
}

void LaunchHandle::stop (std::optional<MonotonicBeat> at) noexcept
{
    // The status only changes inside advance() while it holds the request
    // lock, so deciding under the lock sees the status that the request will
    // meet: a stop made while the audio thread is starting the clip waits for
    // it and then queues a stop, instead of being dropped.
    requestLock.lock();

    if (status.load (std::memory_order_acquire) == Status::playing)
        pendingRequest = Request { RequestType::stop, at };
    else if (pendingRequest && pendingRequest->type == RequestType::play)
        pendingRequest.reset();

    requestLock.unlock();
}

std::optional<LaunchHandle::PlayStart> LaunchHandle::getCurrentPlay() const noexcept
{
    return currentPlay.read();
}

std::optional<BeatRange> LaunchHandle::getLastPlayedRange() const noexcept
{
    return lastPlayedRange.read();
}

void LaunchHandle::setLegatoStart (std::optional<PlayStart> start) noexcept
{
    // advance() clears the legato start while it holds the request lock;
    // writing under the same lock keeps the record to one writer at a time.
    requestLock.lock();
    legatoStart.write (start);
    requestLock.unlock();
}

void LaunchHandle::setRepeatDuration (std::optional<BeatDuration> duration) noexcept
{
    const auto beats = duration ? core::rawValue (*duration) : 0.0;
    repeatBeats.store (beats > 0.0 ? beats : 0.0, std::memory_order_release);
}

std::optional<BeatDuration> LaunchHandle::getRepeatDuration() const noexcept
{
    const auto beats = repeatBeats.load (std::memory_order_acquire);

    if (beats > 0.0)
        return BeatDuration::fromBeats (beats);

    return std::nullopt;
}

void LaunchHandle::nudge (BeatDuration amount) noexcept
{
    pendingNudgeBeats.fetch_add (core::rawValue (amount), std::memory_order_acq_rel);
}

//==============================================================================
void LaunchHandle::setPlaying (PlayStart start) noexcept
{
    currentPlay.write (start);
    status.store (Status::playing, std::memory_order_release);
}

void LaunchHandle::setStopped() noexcept
{
    currentPlay.write (std::nullopt);
    status.store (Status::stopped, std::memory_order_release);
}

void LaunchHandle::endCurrentPlay (const std::optional<PlayStart>& current) noexcept
{
    if (current)
        lastPlayedRange.write (BeatRange (current->startBeat, current->startBeat + current->playedDuration));
}

LaunchHandle::BlockSplit LaunchHandle::advance (const TimelineBlock& block) noexcept
{
    const bool wasPlaying = status.load (std::memory_order_acquire) == Status::playing;

    // Never wait here: a busy lock means the request is looked at next block.
    const bool locked = requestLock.tryLock();
    std::optional<Request> request;

    if (locked)
        request = pendingRequest;

    const auto current = currentPlay.read();

    const auto ms = block.start.monotonicBeat;
    const auto me = block.end.monotonicBeat;
    const auto bs = block.start.editBeat;
    const auto be = block.end.editBeat;
    const auto len = me - ms;

    BlockSplit result;

    if (len <= BeatDuration())
    {
        // An empty block can only carry out a stop, at once and whatever its beat.
        if (request && request->type == RequestType::stop)
        {
            endCurrentPlay (current);
            setStopped();
            pendingRequest.reset();
        }
    }
    else if (! request)
    {
        continueBlock (result, block, wasPlaying, current);
    }
    else if (request->type == RequestType::play)
    {
        if (! request->at)
        {
            // Start now: the whole block plays. The play that may have been
            // running is replaced without being recorded.
            result.firstPlaying = true;
            result.firstRange = BeatRange (bs, be);
            result.firstPlayStart = bs;
            setPlaying ({ bs, ms, len });
            pendingRequest.reset();
        }
        else if (const auto at = *request->at; at <= ms)
        {
            if (const auto legato = legatoStart.read())
            {
                // A legato launch whose beat has passed takes over the other
                // clip's position for the whole block.
                legatoStart.write (std::nullopt);
                result.firstPlaying = true;
                result.firstRange = BeatRange (bs, be);
                result.firstPlayStart = legato->startBeat;
                setPlaying ({ legato->startBeat, legato->startMonotonicBeat, me - legato->startMonotonicBeat });
            }
            else
            {
                // A late launch is dated back to its beat, and this block
                // already plays from that position, so the next block
                // continues it without a jump.
                const auto start = be - (me - at);
                result.firstPlaying = true;
                result.firstRange = BeatRange (bs, be);
                result.firstPlayStart = start;
                endCurrentPlay (current);
                setPlaying ({ start, at, me - at });
            }

            pendingRequest.reset();
        }
        else if (at < me)
        {
            const auto splitBeat = be - (me - at);

            result.firstPlaying = wasPlaying;
            result.firstRange = BeatRange (bs, bs + std::max (at - ms, BeatDuration()));

            if (current)
                result.firstPlayStart = current->startBeat;

            result.secondPlaying = true;
            result.secondRange = BeatRange (splitBeat, be);
            result.isSplit = true;

            if (const auto legato = legatoStart.read())
            {
                result.secondPlayStart = legato->startBeat;
                setPlaying ({ legato->startBeat, legato->startMonotonicBeat, me - legato->startMonotonicBeat });
                legatoStart.write (std::nullopt);
            }
            else
            {
                result.secondPlayStart = splitBeat;
                endCurrentPlay (current);
                setPlaying ({ splitBeat, at, me - at });
            }

            pendingRequest.reset();
        }
        else
        {
            // The launch beat lies beyond this block (or is not a number): it waits.
            continueBlock (result, block, wasPlaying, current);
        }
    }
    else if (! wasPlaying)
    {
        result.firstRange = BeatRange (bs, be);
        currentPlay.write (std::nullopt);
        pendingRequest.reset();
    }
    else if (! request->at || *request->at <= ms)
    {
        result.firstRange = BeatRange (bs, be);
        endCurrentPlay (current);
        setStopped();
        pendingRequest.reset();
    }
    else if (const auto at = *request->at; at < me)
    {
        // The last played range keeps the duration as it stood at the start
        // of the block; the beats before the stop in this block are not added.
        result.firstPlaying = true;
        result.firstRange = BeatRange (bs, bs + std::max (at - ms, BeatDuration()));

        if (current)
            result.firstPlayStart = current->startBeat;

        result.secondRange = BeatRange (be - (me - at), be);
        result.isSplit = true;
        endCurrentPlay (current);
        setStopped();
        pendingRequest.reset();
    }
    else
    {
        continueBlock (result, block, wasPlaying, current);
    }

    if (locked)
        requestLock.unlock();

    return result;
}

void LaunchHandle::continueBlock (BlockSplit& result, const TimelineBlock& block, bool wasPlaying,
                                  const std::optional<PlayStart>& current) noexcept
{
    const auto ms = block.start.monotonicBeat;
    const auto bs = block.start.editBeat;
    const auto be = block.end.editBeat;
    const auto len = block.end.monotonicBeat - ms;

    result.firstPlaying = wasPlaying;
    result.firstRange = BeatRange (bs, be);

    const auto nudgeBeats = pendingNudgeBeats.exchange (0.0, std::memory_order_acq_rel);

    if (! current)
        return;

    auto play = *current;

    if (std::abs (nudgeBeats) > minimumNudgeBeats)
    {
        // Moving the position forward means more has been played; the start
        // moves back by what was actually applied.
        const auto before = play.playedDuration;
        play.playedDuration = std::max (before + BeatDuration::fromBeats (nudgeBeats), BeatDuration());
        const auto applied = play.playedDuration - before;
        play.startBeat = play.startBeat - applied;
        play.startMonotonicBeat = play.startMonotonicBeat - applied;
    }

    result.firstPlayStart = play.startBeat;
    play.playedDuration += len;

    // Repeat: restart inside this block when the repeat point falls in it.
    // Elapsed beats are counted on the monotonic scale (the played duration),
    // so a looping edit, whose beats jump back, still repeats on time.
    const auto repeat = repeatBeats.load (std::memory_order_acquire);

    if (wasPlaying && repeat > 0.0)
    {
        const auto elapsed = core::rawValue (play.playedDuration);

        if (elapsed > repeat && elapsed <= core::rawValue (len) + repeat)
        {
            const auto sinceRepeat = BeatDuration::fromBeats (std::fmod (elapsed, repeat));
            const auto beforeRepeat = std::max (len - sinceRepeat, BeatDuration());
            const auto repeatBeat = bs + beforeRepeat;

            result.firstPlaying = true;
            result.firstRange = BeatRange (bs, repeatBeat);
            result.secondPlaying = true;
            result.secondRange = BeatRange (repeatBeat, be);
            result.secondPlayStart = repeatBeat;
            result.isSplit = true;
            play = { repeatBeat, ms + beforeRepeat, sinceRepeat };
        }
    }

    currentPlay.write (play);
}

} // namespace quorvalen::engine
