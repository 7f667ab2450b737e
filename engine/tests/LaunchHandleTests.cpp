#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/clips/LauncherClipPlaybackHandle.h"

#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quorvalen::engine
{
/** Lets a test hold the request lock as another thread would. */
struct LaunchHandleTestAccess
{
    static void lock (LaunchHandle& h)      { h.requestLock.lock(); }
    static void unlock (LaunchHandle& h)    { h.requestLock.unlock(); }
};
}

using namespace quorvalen;
using namespace quorvalen::engine;

namespace
{
    using Status = LaunchHandle::Status;
    using Request = LaunchHandle::RequestType;

    core::BeatPosition beat (double b)          { return core::BeatPosition::fromBeats (b); }
    core::BeatDuration beats (double b)         { return core::BeatDuration::fromBeats (b); }
    MonotonicBeat mono (double b)               { return MonotonicBeat::fromBeats (b); }

    /** A block whose monotonic and edit beats are the same. */
    TimelineBlock block (double from, double to)
    {
        return { { mono (from), beat (from) }, { mono (to), beat (to) } };
    }

    TimelineBlock block (double monoFrom, double monoTo, double editFrom, double editTo)
    {
        return { { mono (monoFrom), beat (editFrom) }, { mono (monoTo), beat (editTo) } };
    }

    //==============================================================================
    struct Part
    {
        bool playing;
        double start, end;
        std::optional<double> playStart;
    };

    struct Split
    {
        Part first, second;
        bool isSplit;
    };

    const Part emptyPart { false, 0.0, 0.0, {} };

    void checkPart (bool playing, core::BeatRange range, std::optional<core::BeatPosition> playStart, const Part& expected)
    {
        CHECK (playing == expected.playing);
        CHECK (core::rawValue (range.getStart()) == doctest::Approx (expected.start));
        CHECK (core::rawValue (range.getEnd()) == doctest::Approx (expected.end));
        REQUIRE (playStart.has_value() == expected.playStart.has_value());

        if (playStart)
            CHECK (core::rawValue (*playStart) == doctest::Approx (*expected.playStart));
    }

    void checkSplit (const LaunchHandle::BlockSplit& actual, const Split& expected)
    {
        INFO ("first part");
        checkPart (actual.firstPlaying, actual.firstRange, actual.firstPlayStart, expected.first);
        INFO ("second part");
        checkPart (actual.secondPlaying, actual.secondRange, actual.secondPlayStart, expected.second);
        CHECK (actual.isSplit == expected.isSplit);
    }

    /** The current play as (start beat, start monotonic beat, played duration). */
    struct Play
    {
        double startBeat, startMonotonic, played;
    };

    void checkCurrentPlay (const LaunchHandle& h, std::optional<Play> expected)
    {
        const auto current = h.getCurrentPlay();
        REQUIRE (current.has_value() == expected.has_value());

        if (current)
        {
            CHECK (core::rawValue (current->startBeat) == doctest::Approx (expected->startBeat));
            CHECK (current->startMonotonicBeat.inBeats() == doctest::Approx (expected->startMonotonic));
            CHECK (core::rawValue (current->playedDuration) == doctest::Approx (expected->played));
        }
    }

    void checkLastPlayed (const LaunchHandle& h, std::optional<std::pair<double, double>> expected)
    {
        const auto last = h.getLastPlayedRange();
        REQUIRE (last.has_value() == expected.has_value());

        if (last)
        {
            CHECK (core::rawValue (last->getStart()) == doctest::Approx (expected->first));
            CHECK (core::rawValue (last->getEnd()) == doctest::Approx (expected->second));
        }
    }

    //==============================================================================
    /** One step of a scenario: an action on the handle and what must hold afterwards. */
    struct Step
    {
        enum class Op { play, stop, advance, repeat, nudge };

        Op op;
        std::optional<double> at;       // play/stop beat, repeat length, nudge amount
        double from = 0.0, to = 0.0;    // advanced block (monotonic and edit beats alike)
        Status status = Status::stopped;
        std::optional<Request> pending;
        std::optional<Split> split;                     // checked after an advance
        std::optional<std::optional<Play>> current;     // checked when given
        std::optional<std::optional<std::pair<double, double>>> lastPlayed;  // checked when given
    };

    Step play (std::optional<double> at, Status s, std::optional<Request> p)   { return { Step::Op::play, at, 0, 0, s, p, {}, {}, {} }; }
    Step stop (std::optional<double> at, Status s, std::optional<Request> p)   { return { Step::Op::stop, at, 0, 0, s, p, {}, {}, {} }; }
    Step setRepeat (std::optional<double> length, Status s)                    { return { Step::Op::repeat, length, 0, 0, s, {}, {}, {}, {} }; }
    Step nudge (double amount, Status s)                                       { return { Step::Op::nudge, amount, 0, 0, s, {}, {}, {}, {} }; }

    Step advance (double from, double to, Status s, std::optional<Request> p, Split split,
                  std::optional<std::optional<Play>> current = {},
                  std::optional<std::optional<std::pair<double, double>>> lastPlayed = {})
    {
        return { Step::Op::advance, {}, from, to, s, p, split, current, lastPlayed };
    }

    std::optional<MonotonicBeat> monoOrNone (std::optional<double> b)
    {
        return b ? std::optional (mono (*b)) : std::nullopt;
    }

    void runSteps (LaunchHandle& h, const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i)
        {
            const auto& step = steps[i];
            INFO ("step " << i);
            std::optional<LaunchHandle::BlockSplit> result;

            switch (step.op)
            {
                case Step::Op::play:    h.play (monoOrNone (step.at)); break;
                case Step::Op::stop:    h.stop (monoOrNone (step.at)); break;
                case Step::Op::advance: result = h.advance (block (step.from, step.to)); break;
                case Step::Op::nudge:   h.nudge (beats (*step.at)); break;
                case Step::Op::repeat:
                    h.setRepeatDuration (step.at ? std::optional (beats (*step.at)) : std::nullopt);
                    break;
            }

            CHECK (h.getStatus() == step.status);
            CHECK (h.getPendingRequest() == step.pending);

            if (step.split)
            {
                REQUIRE (result.has_value());
                checkSplit (*result, *step.split);
            }

            if (step.current)
                checkCurrentPlay (h, *step.current);

            if (step.lastPlayed)
                checkLastPlayed (h, *step.lastPlayed);
        }
    }

    constexpr auto stopped = Status::stopped;
    constexpr auto playing = Status::playing;
    constexpr auto none = std::optional<Request>();
    constexpr auto playPending = std::optional (Request::play);
    constexpr auto stopPending = std::optional (Request::stop);

    struct Scenario
    {
        const char* name;
        std::vector<Step> steps;
    };
}

//==============================================================================
TEST_CASE ("LaunchHandle applies requests at their beat and splits the block")
{
    const std::vector<Scenario> scenarios {
        { "a new handle is stopped with nothing pending and no records",
          { advance (0, 1, stopped, none, { { false, 0, 1, {} }, emptyPart, false }, std::optional<Play>(), std::optional<std::pair<double, double>>()) } },

        { "play without a beat starts at the next block; stop without a beat ends the next block",
          { play ({}, stopped, playPending),
            advance (0, 0.5, playing, none, { { true, 0, 0.5, 0.0 }, emptyPart, false }, Play { 0, 0, 0.5 }),
            advance (0.5, 1.0, playing, none, { { true, 0.5, 1.0, 0.0 }, emptyPart, false }, Play { 0, 0, 1.0 }),
            stop ({}, playing, stopPending),
            advance (1.0, 1.5, stopped, none, { { false, 1.0, 1.5, {} }, emptyPart, false },
                     std::optional<Play>(), std::pair (0.0, 1.0)) } },

        { "play and stop at beats inside blocks split them there",
          { play (0.25, stopped, playPending),
            advance (0, 0.5, playing, none, { { false, 0, 0.25, {} }, { true, 0.25, 0.5, 0.25 }, true }, Play { 0.25, 0.25, 0.25 }),
            advance (0.5, 1.0, playing, none, { { true, 0.5, 1.0, 0.25 }, emptyPart, false }),
            stop (1.25, playing, stopPending),
            // the last played range stops at the duration held when the block began
            advance (1.0, 1.5, stopped, none, { { true, 1.0, 1.25, 0.25 }, { false, 1.25, 1.5, {} }, true },
                     std::optional<Play>(), std::pair (0.25, 1.0)) } },

        { "a late launch plays the whole block from the position it would have reached",
          { play (0.5, stopped, playPending),
            advance (1.0, 1.5, playing, none, { { true, 1.0, 1.5, 0.5 }, emptyPart, false }, Play { 0.5, 0.5, 1.0 }),
            advance (1.5, 2.0, playing, none, { { true, 1.5, 2.0, 0.5 }, emptyPart, false }, Play { 0.5, 0.5, 1.5 }) } },

        { "a relaunch at a beat records the previous play; a relaunch without a beat does not",
          { play ({}, stopped, playPending),
            advance (0, 1, playing, none, { { true, 0, 1, 0.0 }, emptyPart, false }),
            play (1.5, playing, playPending),
            advance (1, 2, playing, none, { { true, 1, 1.5, 0.0 }, { true, 1.5, 2, 1.5 }, true },
                     Play { 1.5, 1.5, 0.5 }, std::pair (0.0, 1.0)),
            play ({}, playing, playPending),
            advance (2, 3, playing, none, { { true, 2, 3, 2.0 }, emptyPart, false },
                     Play { 2, 2, 1 }, std::pair (0.0, 1.0)) } },

        { "requests at or after the block's end wait and the block keeps its state",
          { play (1.5, stopped, playPending),
            advance (1.0, 1.5, stopped, playPending, { { false, 1.0, 1.5, {} }, emptyPart, false }, std::optional<Play>()),
            advance (1.5, 2.0, playing, none, { { true, 1.5, 2.0, 1.5 }, emptyPart, false }),
            stop (3.0, playing, stopPending),
            advance (2.0, 3.0, playing, stopPending, { { true, 2.0, 3.0, 1.5 }, emptyPart, false }, Play { 1.5, 1.5, 1.5 }),
            advance (3.0, 3.5, stopped, none, { { false, 3.0, 3.5, {} }, emptyPart, false }, std::optional<Play>(), std::pair (1.5, 3.0)) } },

        { "an empty block carries out a stop at once whatever its beat, and nothing else",
          { play (2.0, stopped, playPending),
            advance (1, 1, stopped, playPending, { emptyPart, emptyPart, false }),
            advance (1, 3, playing, none, { { false, 1, 2, {} }, { true, 2, 3, 2.0 }, true }),
            stop (10.0, playing, stopPending),
            advance (3, 3, stopped, none, { emptyPart, emptyPart, false }, std::optional<Play>(), std::pair (2.0, 3.0)) } },

        { "a stop on a stopped handle withdraws a pending play and otherwise does nothing",
          { stop ({}, stopped, none),
            play (0.25, stopped, playPending),
            stop ({}, stopped, none),
            advance (0, 0.5, stopped, none, { { false, 0, 0.5, {} }, emptyPart, false }, std::optional<Play>()) } },

        { "repeat restarts the play in the block that crosses the repeat point",
          { play ({}, stopped, playPending),
            advance (0, 0.5, playing, none, { { true, 0, 0.5, 0.0 }, emptyPart, false }),
            setRepeat (1.0, playing),
            advance (0.5, 1.5, playing, none, { { true, 0.5, 1.0, 0.0 }, { true, 1.0, 1.5, 1.0 }, true }, Play { 1.0, 1.0, 0.5 }),
            advance (1.5, 2.0, playing, none, { { true, 1.5, 2.0, 1.0 }, emptyPart, false }, Play { 1.0, 1.0, 1.0 }),
            // a repeat point on the block's start splits off an empty first part
            advance (2.0, 2.5, playing, none, { { true, 2.0, 2.0, 1.0 }, { true, 2.0, 2.5, 2.0 }, true }, Play { 2.0, 2.0, 0.5 }),
            setRepeat ({}, playing),
            advance (2.5, 3.5, playing, none, { { true, 2.5, 3.5, 2.0 }, emptyPart, false }, Play { 2.0, 2.0, 1.5 }) } },

        { "a repeat set after the repeat point has passed does not restart the play",
          { play ({}, stopped, playPending),
            advance (0, 3, playing, none, { { true, 0, 3, 0.0 }, emptyPart, false }),
            setRepeat (1.0, playing),
            advance (3.0, 3.5, playing, none, { { true, 3.0, 3.5, 0.0 }, emptyPart, false }, Play { 0, 0, 3.5 }) } },

        { "a four-beat repeat with one-beat blocks restarts at beat 4",
          { setRepeat (4.0, stopped),
            play ({}, stopped, playPending),
            advance (0, 1, playing, none, { { true, 0, 1, 0.0 }, emptyPart, false }),
            advance (1, 2, playing, none, { { true, 1, 2, 0.0 }, emptyPart, false }),
            advance (2, 3, playing, none, { { true, 2, 3, 0.0 }, emptyPart, false }),
            advance (3, 4, playing, none, { { true, 3, 4, 0.0 }, emptyPart, false }),
            advance (4, 5, playing, none, { { true, 4, 4, 0.0 }, { true, 4, 5, 4.0 }, true }, Play { 4, 4, 1 }) } },

        { "a repeat length that is not above zero means no repeat",
          { setRepeat (0.0, stopped),
            play ({}, stopped, playPending),
            advance (0, 1, playing, none, { { true, 0, 1, 0.0 }, emptyPart, false }),
            advance (1, 2, playing, none, { { true, 1, 2, 0.0 }, emptyPart, false }, Play { 0, 0, 2 }) } },

        { "nudges of 0.01 beats or less are dropped",
          { play ({}, stopped, playPending),
            advance (0, 1, playing, none, { { true, 0, 1, 0.0 }, emptyPart, false }),
            nudge (0.005, playing),
            advance (1, 2, playing, none, { { true, 1, 2, 0.0 }, emptyPart, false }, Play { 0, 0, 2 }),
            advance (2, 3, playing, none, { { true, 2, 3, 0.0 }, emptyPart, false }, Play { 0, 0, 3 }) } },

        { "a nudge moves the position at the next block and never below the play's start",
          { play ({}, stopped, playPending),
            advance (0, 1, playing, none, { { true, 0, 1, 0.0 }, emptyPart, false }),
            nudge (-2.0, playing),
            advance (1, 2, playing, none, { { true, 1, 2, 1.0 }, emptyPart, false }, Play { 1, 1, 1 }),
            nudge (0.25, playing),
            nudge (0.25, playing),
            advance (2, 3, playing, none, { { true, 2, 3, 0.5 }, emptyPart, false }, Play { 0.5, 0.5, 2.5 }) } },

        { "a nudge made while stopped is dropped",
          { nudge (1.0, stopped),
            advance (0, 1, stopped, none, { { false, 0, 1, {} }, emptyPart, false }),
            play ({}, stopped, playPending),
            advance (1, 2, playing, none, { { true, 1, 2, 1.0 }, emptyPart, false }),
            advance (2, 3, playing, none, { { true, 2, 3, 1.0 }, emptyPart, false }, Play { 1, 1, 2 }) } },
    };

    for (const auto& scenario : scenarios)
    {
        CAPTURE (scenario.name);
        LaunchHandle h;
        CHECK (h.getStatus() == Status::stopped);
        CHECK_FALSE (h.getPendingRequest().has_value());
        runSteps (h, scenario.steps);
    }
}

TEST_CASE ("LaunchHandle quantised launch lands on the right frame and plays the source from its start")
{
    // Frames are shared out in proportion to the edit beats of the parts; the
    // monotonic beat decides where the launch falls.
    struct Case { double launchAt; long long expectedFrame; double sourceLength; };
    const Case cases[] { { 104.0, 500, 0.5 }, { 104.25, 750, 0.25 }, { 103.5001, 0, 0.9999 } };
    constexpr int numFrames = 1000;

    for (const auto& c : cases)
    {
        CAPTURE (c.launchAt);
        LaunchHandle h;
        h.play (mono (c.launchAt));
        const auto split = h.advance (block (103.5, 104.5, 3.5, 4.5));

        REQUIRE (split.isSplit);
        CHECK_FALSE (split.firstPlaying);
        CHECK (split.secondPlaying);

        const auto startFraction = (split.secondRange.getStart() - beat (3.5)) / beats (1.0);
        CHECK (std::llround (startFraction * numFrames) == c.expectedFrame);

        LauncherClipPlaybackHandle clip;
        clip.sourceStart = 0.0;
        clip.sourceEnd = 8.0;
        clip.playStart = split.secondPlayStart;

        const auto ranges = clip.getPlaybackRanges (split.secondRange.getStart(), split.secondRange.getEnd());
        CHECK (ranges.firstPlayed);
        CHECK_FALSE (ranges.secondPlayed);
        CHECK (core::rawValue (ranges.first.getStart()) == doctest::Approx (0.0));
        CHECK (core::rawValue (ranges.first.getEnd()) == doctest::Approx (c.sourceLength));
    }
}

TEST_CASE ("LaunchHandle legato launch takes over another clip's position")
{
    LaunchHandle a, b;
    a.play (mono (1.0));
    checkSplit (a.advance (block (0, 3)), { { false, 0, 1, {} }, { true, 1, 3, 1.0 }, true });
    checkSplit (b.advance (block (0, 3)), { { false, 0, 3, {} }, emptyPart, false });
    CHECK (b.getStatus() == Status::stopped);
    checkCurrentPlay (a, Play { 1, 1, 2 });

    SUBCASE ("the copy is a stopped snapshot of the current play only")
    {
        a.setRepeatDuration (beats (4.0));
        const LaunchHandle copy (a);
        CHECK (copy.getStatus() == Status::stopped);
        CHECK_FALSE (copy.getPendingRequest().has_value());
        CHECK_FALSE (copy.getLastPlayedRange().has_value());
        CHECK_FALSE (copy.getRepeatDuration().has_value());
        checkCurrentPlay (copy, Play { 1, 1, 2 });
    }

    SUBCASE ("launch inside a block")
    {
        b.setLegatoStart (LaunchHandle (a).getCurrentPlay());
        b.play (mono (4.0));
        a.stop (mono (4.0));

        checkSplit (a.advance (block (3, 5)), { { true, 3, 4, 1.0 }, { false, 4, 5, {} }, true });
        CHECK (a.getStatus() == Status::stopped);
        CHECK_FALSE (a.getPendingRequest().has_value());
        checkLastPlayed (a, std::pair (1.0, 3.0));

        checkSplit (b.advance (block (3, 5)), { { false, 3, 4, {} }, { true, 4, 5, 1.0 }, true });
        CHECK (b.getStatus() == Status::playing);
        CHECK_FALSE (b.getPendingRequest().has_value());
        checkCurrentPlay (b, Play { 1, 1, 4 });
        CHECK_FALSE (b.getLastPlayedRange().has_value());

        // the legato start was used up: a relaunch starts afresh
        b.play (mono (5.5));
        checkSplit (b.advance (block (5, 6)), { { true, 5, 5.5, 1.0 }, { true, 5.5, 6, 5.5 }, true });
        checkCurrentPlay (b, Play { 5.5, 5.5, 0.5 });
        checkLastPlayed (b, std::pair (1.0, 5.0));
    }

    SUBCASE ("launch whose beat has already passed plays the whole block at the taken-over position")
    {
        b.setLegatoStart (a.getCurrentPlay());
        b.play (mono (2.0));
        checkSplit (b.advance (block (3, 4)), { { true, 3, 4, 1.0 }, emptyPart, false });
        CHECK (b.getStatus() == Status::playing);
        checkCurrentPlay (b, Play { 1, 1, 3 });

        b.play (mono (4.0));
        checkSplit (b.advance (block (4, 5)), { { true, 4, 5, 4.0 }, emptyPart, false });
        checkCurrentPlay (b, Play { 4, 4, 1 });
    }

    SUBCASE ("clearing the legato start makes the launch start afresh")
    {
        b.setLegatoStart (a.getCurrentPlay());
        b.setLegatoStart (std::nullopt);
        b.play (mono (4.0));
        checkSplit (b.advance (block (3, 5)), { { false, 3, 4, {} }, { true, 4, 5, 4.0 }, true });
        checkCurrentPlay (b, Play { 4, 4, 1 });
    }
}

TEST_CASE ("LaunchHandle never waits for a busy request lock on the audio side")
{
    LaunchHandle h;
    h.play (mono (0.25));

    LaunchHandleTestAccess::lock (h);
    CHECK_FALSE (h.getPendingRequest().has_value());

    // the block is treated as having no request; the request stays for later
    checkSplit (h.advance (block (0, 0.5)), { { false, 0, 0.5, {} }, emptyPart, false });
    CHECK (h.getStatus() == Status::stopped);
    LaunchHandleTestAccess::unlock (h);

    CHECK (h.getPendingRequest() == playPending);
    checkSplit (h.advance (block (0.5, 1.0)), { { true, 0.5, 1.0, 0.25 }, emptyPart, false });
    CHECK (h.getStatus() == Status::playing);
}

TEST_CASE ("LaunchHandle stop made while the lock is held is not lost")
{
    // A stop on a stopped handle with a play pending must wait for the holder
    // of the lock (the audio thread may be starting the clip) and then act.
    LaunchHandle h;
    h.play ({});
    LaunchHandleTestAccess::lock (h);

    std::atomic<bool> stopReturned { false };
    std::thread requester ([&] { h.stop ({}); stopReturned = true; });

    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    CHECK_FALSE (stopReturned.load());

    LaunchHandleTestAccess::unlock (h);
    requester.join();

    CHECK_FALSE (h.getPendingRequest().has_value());
    h.advance (block (0, 1));
    CHECK (h.getStatus() == Status::stopped);
}

TEST_CASE ("LaunchHandle requests from the message thread are never lost while another thread advances it")
{
    LaunchHandle h;
    std::atomic<bool> finished { false };
    std::atomic<double> now { 0.0 };
    std::atomic<long long> blocksDone { 0 };
    std::atomic<int> badBlocks { 0 };

    std::thread audio ([&]
    {
        constexpr double blockLength = 0.01;
        double start = 0.0;

        while (! finished.load())
        {
            const auto result = h.advance (block (start, start + blockLength));

            // The parts cover the block without gaps, and status and current play agree.
            const auto firstEnd = core::rawValue (result.firstRange.getEnd());
            const bool contiguous = ! result.isSplit
                                    || std::abs (firstEnd - core::rawValue (result.secondRange.getStart())) < 1.0e-9;
            const bool covers = std::abs (core::rawValue (result.isSplit ? result.secondRange.getEnd() : result.firstRange.getEnd())
                                          - (start + blockLength)) < 1.0e-9;
            const bool consistent = (h.getStatus() == Status::playing) == h.getCurrentPlay().has_value();

            if (! (contiguous && covers && consistent))
                ++badBlocks;

            start += blockLength;
            now.store (start);
            ++blocksDone;
        }
    });

    const auto waitFor = [&] (auto condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::yield();
        }

        return true;
    };

    const auto waitBlocks = [&] (long long n)
    {
        const auto target = blocksDone.load() + n;
        return waitFor ([&] { return blocksDone.load() >= target; });
    };

    // With no request pending, a stopped handle stays stopped.
    const auto settledStopped = [&]
    {
        return h.getStatus() == Status::stopped && h.getPendingRequest() == none;
    };

    int firstLost = -1;

    for (int i = 0; i < 2000 && firstLost < 0; ++i)
    {
        switch (i % 4)
        {
            case 0:
                h.play ({});
                h.stop ({});
                break;

            case 1:
                h.play (mono (now.load() + 0.05));
                h.stop ({});
                break;

            case 2:
                h.play ({});
                if (! waitFor ([&] { return h.getStatus() == Status::playing; })) { firstLost = i; break; }
                h.stop ({});
                break;

            default:
                h.play (mono (now.load() + 0.02));
                if (! waitFor ([&] { return h.getStatus() == Status::playing; })) { firstLost = i; break; }
                h.stop (mono (now.load() + 0.03));
                break;
        }

        if (firstLost < 0 && (! waitFor (settledStopped) || ! waitBlocks (3) || ! settledStopped()))
            firstLost = i;
    }

    finished = true;
    audio.join();

    CHECK_MESSAGE (firstLost < 0, "a request was lost in iteration " << firstLost);
    CHECK (badBlocks.load() == 0);
    CHECK (blocksDone.load() > 0);
}

//==============================================================================
namespace
{
    struct RangesCase
    {
        double a, b;
        Part first, second;     // playStart of a Part is unused here
    };

    void checkRanges (const LauncherClipPlaybackHandle& clip, const std::vector<RangesCase>& cases)
    {
        for (const auto& c : cases)
        {
            CAPTURE (c.a);
            CAPTURE (c.b);
            const auto r = clip.getPlaybackRanges (beat (c.a), beat (c.b));
            checkPart (r.firstPlayed, r.first, {}, c.first);
            checkPart (r.secondPlayed, r.second, {}, c.second);
        }
    }

    struct ProgressCase
    {
        double t;
        bool playing;
        double progress;
    };

    void checkProgress (const LauncherClipPlaybackHandle& clip, const std::vector<ProgressCase>& cases)
    {
        for (const auto& c : cases)
        {
            CAPTURE (c.t);
            CHECK (clip.isPlayingAt (beat (c.t)) == c.playing);
            CHECK (clip.getProgressAt (beat (c.t)) == doctest::Approx (c.progress));
        }
    }

    const Part nothing { false, 0, 0, {} };
}

TEST_CASE ("LauncherClipPlaybackHandle maps a one-shot clip's blocks onto its source")
{
    LauncherClipPlaybackHandle clip;
    clip.sourceStart = 2.0;
    clip.sourceEnd = 6.0;

    const std::vector<RangesCase> blocksFromZero {
        { -1.0, -0.5, nothing, nothing },
        { -0.25, 0.25, { false, 1.75, 2.0 }, { true, 2.0, 2.25 } },
        { 1.0, 1.5, { true, 3.0, 3.5 }, nothing },
        { 3.75, 4.25, { true, 5.75, 6.0 }, { false, 6.0, 6.25 } },
    };

    SUBCASE ("without a play start nothing plays")
    {
        checkProgress (clip, { { 0, false, 0 }, { 4, false, 0 }, { 8, false, 0 } });
        checkRanges (clip, { { 2.0, 2.5, nothing, nothing } });
    }

    SUBCASE ("play start 0, then removed again")
    {
        clip.playStart = beat (0.0);
        checkProgress (clip, { { -1, false, 0 }, { 0, true, 0 }, { 1, true, 0.25 }, { 2, true, 0.5 },
                               { 3, true, 0.75 }, { 4, false, 0 }, { 5, false, 0 } });
        checkRanges (clip, blocksFromZero);

        clip.playStart.reset();
        checkProgress (clip, { { 2, false, 0 } });

        for (auto c : blocksFromZero)
        {
            c.first = c.second = nothing;
            checkRanges (clip, { c });
        }
    }

    SUBCASE ("play start 2")
    {
        clip.playStart = beat (2.0);
        checkProgress (clip, { { 0, false, 0 }, { -1, false, 0 }, { 2, true, 0 }, { 3, true, 0.25 }, { 4, true, 0.5 },
                               { 5, true, 0.75 }, { 6, false, 0 }, { 7, false, 0 } });
        checkRanges (clip, { { 1.0, 1.5, nothing, nothing },
                             { 1.75, 2.25, { false, 1.75, 2.0 }, { true, 2.0, 2.25 } },
                             { 3.0, 3.5, { true, 3.0, 3.5 }, nothing },
                             { 5.75, 6.25, { true, 5.75, 6.0 }, { false, 6.0, 6.25 } },
                             { 6.0, 6.5, nothing, nothing } });
    }

    SUBCASE ("a source of no length never plays")
    {
        clip.sourceEnd = clip.sourceStart;
        clip.playStart = beat (0.0);
        checkProgress (clip, { { 0, false, 0 } });
        checkRanges (clip, { { -0.5, 0.5, nothing, nothing } });
    }
}

TEST_CASE ("LauncherClipPlaybackHandle maps a looping clip's blocks onto its loop")
{
    LauncherClipPlaybackHandle clip;
    clip.looping = true;
    clip.loopStart = 3.0;
    clip.loopEnd = 7.0;
    clip.loopOffset = 1.0;

    SUBCASE ("without a play start nothing plays")
    {
        checkProgress (clip, { { 0, false, 0 }, { 4, false, 0 }, { 8, false, 0 } });
        checkRanges (clip, { { 0.75, 1.25, nothing, nothing }, { 1.0, 1.5, nothing, nothing } });
    }

    SUBCASE ("play start 2")
    {
        clip.playStart = beat (2.0);
        checkProgress (clip, { { -1, false, 0 }, { 0, false, 0 }, { 1, false, 0 },
                               { 2, true, 0.25 }, { 3, true, 0.5 }, { 4, true, 0.75 }, { 5, true, 0.0 }, { 6, true, 0.25 },
                               { 7, true, 0.5 }, { 8, true, 0.75 }, { 9, true, 0.0 }, { 10, true, 0.25 } });
        checkRanges (clip, { { 0.75, 1.25, nothing, nothing },
                             { 1.0, 1.5, nothing, nothing },
                             { 1.0, 3.0, { false, 3.0, 4.0 }, { true, 4.0, 5.0 } },
                             { 3.0, 4.0, { true, 5.0, 6.0 }, nothing },
                             { 4.0, 6.0, { true, 6.0, 7.0 }, { true, 3.0, 4.0 } },
                             { 6.0, 7.0, { true, 4.0, 5.0 }, nothing } });
    }

    SUBCASE ("play start 5 begins one beat into the loop and continues across blocks")
    {
        clip.playStart = beat (5.0);
        checkRanges (clip, { { 4.5, 5.5, { false, 3.5, 4.0 }, { true, 4.0, 4.5 } },
                             { 5.5, 6.5, { true, 4.5, 5.5 }, nothing } });
    }

    SUBCASE ("an empty loop range never plays")
    {
        clip.loopEnd = clip.loopStart;
        clip.playStart = beat (0.0);
        checkProgress (clip, { { 1, false, 0 } });
        checkRanges (clip, { { 1.0, 2.0, nothing, nothing }, { -1.0, 1.0, nothing, nothing } });
    }
}
