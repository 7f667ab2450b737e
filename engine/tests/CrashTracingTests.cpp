#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/DeadMansPedal.h"

#include <thread>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::String listing (std::thread::id thread = {})
    {
        juce::MemoryOutputStream out;
        CrashStackTracer::dumpToStream (out, thread);
        return out.toString();
    }

    // Runs f on a second thread while it holds a frame, so both threads have frames.
    template <typename Fn>
    void withFrameOnOtherThread (const char* pluginName, Fn&& f)
    {
        std::atomic<bool> pushed { false }, done { false };
        std::atomic<std::thread::id> otherID {};

        std::thread other ([&]
        {
            CrashStackTracer frame ("/src/other/Worker.cpp", "work", 7, pluginName);
            otherID = std::this_thread::get_id();
            pushed = true;

            while (! done)
                std::this_thread::yield();
        });

        while (! pushed)
            std::this_thread::yield();

        f (otherID.load());
        done = true;
        other.join();
    }
}

TEST_CASE ("CrashStackTracer: nested frames of one thread are listed most recent first")
{
    const auto me = std::this_thread::get_id();

    {
        CrashStackTracer a ("/src/engine/A.cpp", "outer", 10, nullptr);
        {
            CrashStackTracer b ("/src/engine/B.cpp", "inner", 20, nullptr);

            CHECK (listing() == "Crashed\r\nThread 0:\n  0: B.cpp:inner:20\n  1: A.cpp:outer:10\n");
            CHECK (listing (me) == listing());
            CHECK (CrashStackTracer::getCrashLocation (me) == "B.cpp:inner:20");
        }

        CHECK (CrashStackTracer::getCrashLocation (me) == "A.cpp:outer:10");
    }

    CHECK (CrashStackTracer::getNumFrames() == 0);
    CHECK (CrashStackTracer::getCrashLocation (me) == "UnknownLocation");
    CHECK (listing() == "Crashed\r\n");
}

TEST_CASE ("CrashStackTracer: threads are numbered from the most recent frame's thread")
{
    CrashStackTracer mine ("/src/Main.cpp", "main", 1, nullptr);

    withFrameOnOtherThread (nullptr, [&] (std::thread::id other)
    {
        // The other thread pushed last, so it is thread 0.
        CHECK (listing() == "Crashed\r\nThread 0:\n  0: Worker.cpp:work:7\nThread 1:\n  0: Main.cpp:main:1\n");

        // A listing for one thread holds only that thread, numbered 0.
        CHECK (listing (std::this_thread::get_id()) == "Crashed\r\nThread 0:\n  0: Main.cpp:main:1\n");
        CHECK (CrashStackTracer::getCrashLocation (other) == "Worker.cpp:work:7");
    });
}

TEST_CASE ("CrashStackTracer: plug-in frames name the crashed plug-in")
{
    const auto me = std::this_thread::get_id();
    const juce::String pluginName ("Reverb 2");

    CrashStackTracer outer ("/src/P.cpp", "process", 5, pluginName.toRawUTF8());
    CrashStackTracer inner ("/src/Q.cpp", "helper", 6, nullptr);

    CHECK (listing (me) == "Crashed\r\nThread 0:\n  0: Q.cpp:helper:6\n  ** Plugin crashed: Reverb 2\n  1: P.cpp:process:5\n");
    CHECK (CrashStackTracer::getCrashedPlugin (me) == "Reverb 2");

    withFrameOnOtherThread ("Synth", [&] (std::thread::id other)
    {
        CHECK (CrashStackTracer::getCrashedPlugin (other) == "Synth");
        CHECK (CrashStackTracer::getCrashedPlugins() == juce::StringArray ("Reverb 2", "Synth"));
    });

    CHECK (CrashStackTracer::getCrashedPlugin (std::thread::id()) == "");
}

TEST_CASE ("CrashStackTracer: popping out of order removes exactly that frame")
{
    const auto me = std::this_thread::get_id();

    std::optional<CrashStackTracer> a, b, c;
    a.emplace ("/s/A.cpp", "a", 1, nullptr);
    b.emplace ("/s/B.cpp", "b", 2, nullptr);
    c.emplace ("/s/C.cpp", "c", 3, nullptr);

    b.reset();
    CHECK (listing (me) == "Crashed\r\nThread 0:\n  0: C.cpp:c:3\n  1: A.cpp:a:1\n");

    c.reset();
    a.reset();
    CHECK (CrashStackTracer::getNumFrames() == 0);
}

TEST_CASE ("CrashStackTracer: the log listing and the trace macro")
{
    ScopedLogCapture log;

    {
        QUORVALEN_CRASH_TRACER;
        CrashStackTracer::dump();
    }

    const auto lines = log.getLines();
    REQUIRE (lines.size() == 4);
    CHECK (lines[0] == "Crashed");
    CHECK (lines[1] == "\r\n");
    CHECK (lines[2] == "Thread 0:");
    CHECK (lines[3].startsWith ("  0: CrashTracingTests.cpp:DOCTEST_ANON_FUNC_"));
}

TEST_CASE ("CrashStackTracer: listings survive frames popped by other threads meanwhile")
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;

    for (int t = 0; t < 4; ++t)
        workers.emplace_back ([&]
        {
            while (! stop)
            {
                CrashStackTracer a ("/s/X.cpp", "x", 1, "P");
                CrashStackTracer b ("/s/Y.cpp", "y", 2, nullptr);
            }
        });

    for (int i = 0; i < 2000; ++i)
    {
        const auto text = listing();
        CHECK (text.startsWith ("Crashed\r\n"));
        (void) CrashStackTracer::getCrashedPlugins();
        (void) CrashStackTracer::getCrashLocation (workers[0].get_id());
    }

    stop = true;

    for (auto& w : workers)
        w.join();

    CHECK (CrashStackTracer::getNumFrames() == 0);
}

TEST_CASE ("DeadMansPedal: the message file exists only around the risky call")
{
    ScopedTempFolder temp;
    TestPropertyStorage storage (temp.folder);
    const auto file = DeadMansPedal::getPedalFile (storage);
    CHECK (file == storage.getAppPrefsFolder().getChildFile ("deadMansPedal"));

    {
        DeadMansPedal pedal (storage, "line one\nline two");
        juce::MemoryBlock bytes;
        REQUIRE (file.loadFileAsData (bytes));
        CHECK (bytes.toString() == "line one\r\nline two");
    }

    CHECK_FALSE (file.exists());
    CHECK (getDeadMansPedalMessage (storage).isEmpty());
}

TEST_CASE ("DeadMansPedal: a leftover message is reported once and deleted")
{
    ScopedTempFolder temp;
    TestPropertyStorage storage (temp.folder);
    ScopedLogCapture log;

    REQUIRE (DeadMansPedal::getPedalFile (storage).replaceWithText ("ReWire was disabled"));

    CHECK (getDeadMansPedalMessage (storage) == "ReWire was disabled");
    CHECK (log.getLines().contains ("ReWire was disabled"));
    CHECK_FALSE (DeadMansPedal::getPedalFile (storage).exists());
    CHECK (getDeadMansPedalMessage (storage).isEmpty());
}
