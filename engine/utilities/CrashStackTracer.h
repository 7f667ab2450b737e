#pragma once

#include <juce_core/juce_core.h>
#include <thread>

namespace quorvalen::engine
{

/** One frame of the engine's own trace stack. A traced function makes one as its
    first local object; it is on the process-wide stack for as long as the call runs,
    so a crash handler can say where every thread was and which plug-in it called. */
class CrashStackTracer
{
public:
    CrashStackTracer (const char* file, const char* function, int line, const char* pluginName) noexcept;
    ~CrashStackTracer() noexcept;

    CrashStackTracer (const CrashStackTracer&) = delete;
    CrashStackTracer& operator= (const CrashStackTracer&) = delete;
    static void* operator new (size_t) = delete;

    /** Writes the whole stack to the log. */
    static void dump();

    /** Writes the stack to a stream; a default-constructed thread ID means every thread. */
    static void dumpToStream (juce::OutputStream&, std::thread::id thread = {});

    /** "file:function:line" of the thread's most recent frame, or "UnknownLocation". */
    static juce::String getCrashLocation (std::thread::id);

    /** The plug-in name of the thread's most recent frame that carries one. */
    static juce::String getCrashedPlugin (std::thread::id);

    /** The plug-in names of all frames that carry one, oldest first. Takes no lock. */
    static juce::StringArray getCrashedPlugins();

    /** The number of frames alive now. */
    static int getNumFrames();

    const char* const file;
    const char* const function;
    const char* const pluginName;
    const int line;
    const std::thread::id threadID;
};

} // namespace quorvalen::engine

#define QUORVALEN_CRASH_TRACER_JOIN2(a, b) a##b
#define QUORVALEN_CRASH_TRACER_JOIN(a, b) QUORVALEN_CRASH_TRACER_JOIN2 (a, b)

/** Records a trace frame for the rest of the enclosing scope. */
#define QUORVALEN_CRASH_TRACER \
    const quorvalen::engine::CrashStackTracer QUORVALEN_CRASH_TRACER_JOIN (crashTraceFrame_, __LINE__) (__FILE__, __func__, __LINE__, nullptr)

/** Records a trace frame carrying the name of the plug-in being called. */
#define QUORVALEN_CRASH_TRACER_PLUGIN(pluginNameText) \
    const quorvalen::engine::CrashStackTracer QUORVALEN_CRASH_TRACER_JOIN (crashTraceFrame_, __LINE__) (__FILE__, __func__, __LINE__, pluginNameText)

/** Records a trace frame under a given name. */
#define QUORVALEN_CRASH_TRACER_NAMED(functionName) \
    const quorvalen::engine::CrashStackTracer QUORVALEN_CRASH_TRACER_JOIN (crashTraceFrame_, __LINE__) (__FILE__, functionName, __LINE__, nullptr)
