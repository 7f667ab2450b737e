#pragma once

#include "core/Range.h"
#include "engine/playback/TimelineBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace quorvalen::engine
{

/**
    The launch state of one clip that can be played from the clip launcher.

    The clip creates the handle on first request and shares it (through a
    shared pointer) with the launcher on the message thread, with follow
    actions and with the playback node that plays the clip on the audio thread.

    Launching and stopping only leave a request in the handle, optionally tied
    to a monotonic beat. Once per audio block the playback node calls advance()
    with the block's position; the handle applies any request whose beat falls
    into the block and reports how the block divides into at most two parts,
    each with its own play state, its range in edit beats and the edit beat at
    which the play sounding in it began. That gives sample-exact quantised
    launches, legato take-over of another clip's position and repeated
    restarts at a fixed interval.

    Threading: advance() is called by one thread at a time (the clip's playback
    node). It never waits: it tries the request lock once and, when the lock is
    busy, leaves the request for a later block. The play records are published
    under sequence counters so that readers on any thread never hold up the
    audio thread. Nothing here allocates.
*/
class LaunchHandle
{
public:
    enum class Status : std::uint8_t
    {
        stopped = 0,
        playing = 1
    };

    enum class RequestType : std::uint8_t
    {
        stop = 0,
        play = 1
    };

    /** Where a play began and how long it has run. */
    struct PlayStart
    {
        core::BeatPosition startBeat;       ///< edit beat at which the play began (may lie before the block that started it)
        MonotonicBeat startMonotonicBeat;   ///< the same instant on the monotonic beat count
        core::BeatDuration playedDuration;  ///< beats played since the start

        friend constexpr bool operator== (const PlayStart&, const PlayStart&) noexcept = default;
    };

    /** How one block divides into parts, as reported by advance(). */
    struct BlockSplit
    {
        bool firstPlaying = false;                      ///< the clip plays during the first part
        bool secondPlaying = false;                     ///< the clip plays during the second part
        core::BeatRange firstRange;                     ///< edit-beat range of the first part
        core::BeatRange secondRange;                    ///< edit-beat range of the second part (empty unless split)
        bool isSplit = false;                           ///< the block has a second part
        std::optional<core::BeatPosition> firstPlayStart;   ///< start beat of the play sounding in the first part
        std::optional<core::BeatPosition> secondPlayStart;  ///< start beat of the play sounding in the second part
    };

    /** A stopped handle with nothing pending and no records. */
    LaunchHandle() noexcept = default;

    /**
        A snapshot of another handle's position: a stopped handle with nothing
        pending whose current play is the other handle's current play. The
        launcher uses it to hand a playing clip's position to a legato launch.
    */
    LaunchHandle (const LaunchHandle& other) noexcept;
    LaunchHandle& operator= (const LaunchHandle&) = delete;

    /** Playing or stopped; read without locking. */
    Status getStatus() const noexcept;

    /**
        The type of the pending request, if any. Never waits: when another
        thread holds the request lock this reports none.
    */
    std::optional<RequestType> getPendingRequest() const noexcept;

    /**
        Asks the clip to play at a monotonic beat (or at the next block when no
        beat is given). Replaces any pending request. On a playing handle this
        restarts the clip.
    */
    void play (std::optional<MonotonicBeat> at) noexcept;

    /**
        Asks a playing clip to stop at a monotonic beat (or at the next block).
        On a stopped handle it withdraws a pending play and otherwise does
        nothing. The request is decided under the request lock, so a stop made
        while the audio thread is applying a launch is never lost.
    */
    void stop (std::optional<MonotonicBeat> at) noexcept;

    /** Applies the pending request that falls into the block and splits the block. Audio thread. */
    BlockSplit advance (const TimelineBlock& block) noexcept;

    /** The play now in progress, if any. */
    std::optional<PlayStart> getCurrentPlay() const noexcept;

    /** The edit-beat range covered by the play that ended most recently, if any. */
    std::optional<core::BeatRange> getLastPlayedRange() const noexcept;

    /** The playing position that the next started play takes over (legato launch); none to clear it. */
    void setLegatoStart (std::optional<PlayStart> start) noexcept;

    /**
        When set, a playing clip restarts each time this many beats have passed
        since its play began. A length that is not above zero clears it.
    */
    void setRepeatDuration (std::optional<core::BeatDuration> duration) noexcept;

    /** The repeat interval now in force, if any. */
    std::optional<core::BeatDuration> getRepeatDuration() const noexcept;

    /**
        Moves the playing position by an amount of beats at the next block that
        continues the play (nudges made before then add up). Amounts of 0.01
        beats or less are ignored; the played duration never goes below zero.
    */
    void nudge (core::BeatDuration amount) noexcept;

private:
    //==============================================================================
    /** A one-byte spin lock; the holder keeps it only for a few stores. */
    class RequestLock
    {
    public:
        bool tryLock() noexcept     { return flag.exchange (1, std::memory_order_acquire) == 0; }
        void lock() noexcept;
        void unlock() noexcept      { flag.store (0, std::memory_order_release); }

    private:
        std::atomic<std::uint8_t> flag { 0 };
    };

    /**
        An optional value published under a sequence counter: the counter is
        odd while a write is in progress; a reader retries until it sees the
        same even counter before and after copying the value. One writer at a
        time; readers never hold up the writer.
    */
    template <typename Value>
    class SequenceLocked
    {
        struct Record
        {
            Value value {};
            std::uint64_t valid = 0;
        };

        static_assert (std::is_trivially_copyable_v<Record>);
        static constexpr std::size_t numWords = (sizeof (Record) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);
        using Words = std::array<std::uint64_t, numWords>;

    public:
        SequenceLocked() noexcept   { write (std::nullopt); }    // leaves the counter at 2

        void write (const std::optional<Value>& v) noexcept
        {
            Record record;

            if (v)
            {
                record.value = *v;
                record.valid = 1;
            }

            Words w {};
            std::memcpy (w.data(), static_cast<const void*> (&record), sizeof (Record));

            const auto c = counter.load (std::memory_order_relaxed);
            counter.store (c + 1, std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_release);

            for (std::size_t i = 0; i < numWords; ++i)
                words[i].store (w[i], std::memory_order_relaxed);

            counter.store (c + 2, std::memory_order_release);
        }

        std::optional<Value> read() const noexcept
        {
            for (;;)
            {
                const auto before = counter.load (std::memory_order_acquire);

                if ((before & 1) != 0)
                    continue;

                Words w {};

                for (std::size_t i = 0; i < numWords; ++i)
                    w[i] = words[i].load (std::memory_order_relaxed);

                std::atomic_thread_fence (std::memory_order_acquire);

                if (counter.load (std::memory_order_relaxed) == before)
                {
                    Record record;
                    std::memcpy (static_cast<void*> (&record), w.data(), sizeof (Record));

                    if (record.valid == 0)
                        return std::nullopt;

                    return record.value;
                }
            }
        }

    private:
        std::atomic<std::uint64_t> counter { 0 };
        std::array<std::atomic<std::uint64_t>, numWords> words {};
    };

    struct Request
    {
        RequestType type = RequestType::play;
        std::optional<MonotonicBeat> at;
    };

    void setPlaying (PlayStart start) noexcept;
    void setStopped() noexcept;
    void endCurrentPlay (const std::optional<PlayStart>& current) noexcept;
    void continueBlock (BlockSplit&, const TimelineBlock&, bool wasPlaying,
                        const std::optional<PlayStart>& current) noexcept;

    //==============================================================================
    std::atomic<Status> status { Status::stopped };     // written only by advance(), under the request lock
    std::optional<Request> pendingRequest;              // guarded by requestLock
    mutable RequestLock requestLock;
    SequenceLocked<core::BeatRange> lastPlayedRange;     // written by advance()
    SequenceLocked<PlayStart> currentPlay;               // written by advance()
    SequenceLocked<PlayStart> legatoStart;               // written under requestLock
    std::atomic<double> repeatBeats { 0.0 };            // repeat interval in beats; 0 means none
    std::atomic<double> pendingNudgeBeats { 0.0 };      // taken by advance() with an exchange

    friend struct LaunchHandleTestAccess;
};

} // namespace quorvalen::engine
