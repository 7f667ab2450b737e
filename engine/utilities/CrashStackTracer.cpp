#include "engine/utilities/CrashStackTracer.h"

namespace quorvalen::engine
{

namespace
{
    // The frames of every thread, oldest first, guarded by one spin lock that every
    // access takes explicitly (the array's own accessors take no lock).
    using FrameArray = juce::Array<CrashStackTracer*, juce::DummyCriticalSection, 100>;

    struct FrameStack
    {
        FrameStack()   { frames.ensureStorageAllocated (64); }

        juce::SpinLock lock;
        FrameArray frames;
    };

    FrameStack& getStack()
    {
        static FrameStack stack;
        return stack;
    }

    // Frames are copied while the lock is held, so a frame popped by its own thread
    // after the copy is never read again.
    struct FrameCopy
    {
        const char* file = nullptr;
        const char* function = nullptr;
        const char* pluginName = nullptr;
        int line = 0;
        std::thread::id threadID;
    };

    // Reads entry i under the lock; false when i lies past the current end (other
    // threads may have popped frames since the count was read).
    bool readFrame (int index, FrameCopy& out)
    {
        auto& stack = getStack();
        const juce::SpinLock::ScopedLockType sl (stack.lock);

        if (index < 0 || index >= stack.frames.size())
            return false;

        auto* f = stack.frames.getUnchecked (index);
        out = { f->file, f->function, f->pluginName, f->line, f->threadID };
        return true;
    }

    int readCount()
    {
        auto& stack = getStack();
        const juce::SpinLock::ScopedLockType sl (stack.lock);
        return stack.frames.size();
    }

    juce::String getFileName (const char* path)
    {
        return juce::String (path).fromLastOccurrenceOf ("/", false, false);
    }

    juce::String frameLine (int number, const FrameCopy& f)
    {
        return "  " + juce::String (number) + ": " + getFileName (f.file) + ":" + juce::String (f.function) + ":" + juce::String (f.line);
    }

    juce::String pluginLine (const FrameCopy& f)
    {
        return "  ** Plugin crashed: " + juce::String (f.pluginName);
    }

    // Distinct threads, most recent frame first, in order of first appearance.
    juce::Array<std::thread::id> collectThreads()
    {
        juce::Array<std::thread::id> threads;

        for (int i = readCount(); --i >= 0;)
        {
            FrameCopy f;

            if (readFrame (i, f))
                threads.addIfNotAlreadyThere (f.threadID);
        }

        return threads;
    }

    template <typename LineWriter>
    void writeListing (const juce::Array<std::thread::id>& threads, LineWriter&& writeLine)
    {
        for (int t = 0; t < threads.size(); ++t)
        {
            writeLine ("Thread " + juce::String (t) + ":");
            int number = 0;

            for (int i = readCount(); --i >= 0;)
            {
                FrameCopy f;

                if (! readFrame (i, f) || f.threadID != threads.getReference (t))
                    continue;

                if (f.pluginName != nullptr)
                    writeLine (pluginLine (f));

                writeLine (frameLine (number++, f));
            }
        }
    }
}

CrashStackTracer::CrashStackTracer (const char* f, const char* fn, int l, const char* plugin) noexcept
    : file (f), function (fn), pluginName (plugin), line (l), threadID (std::this_thread::get_id())
{
    auto& stack = getStack();
    const juce::SpinLock::ScopedLockType sl (stack.lock);
    stack.frames.add (this);
}

CrashStackTracer::~CrashStackTracer() noexcept
{
    // Removal keeps the order of every other frame.
    auto& stack = getStack();
    const juce::SpinLock::ScopedLockType sl (stack.lock);
    stack.frames.removeFirstMatchingValue (this);
}

int CrashStackTracer::getNumFrames()
{
    return readCount();
}

void CrashStackTracer::dump()
{
    juce::Logger::writeToLog ("Crashed");
    juce::Logger::writeToLog ("\r\n");

    writeListing (collectThreads(), [] (const juce::String& s) { juce::Logger::writeToLog (s); });
}

void CrashStackTracer::dumpToStream (juce::OutputStream& out, std::thread::id thread)
{
    out.writeText ("Crashed\r\n", false, false, nullptr);

    juce::Array<std::thread::id> threads;

    if (thread == std::thread::id())
        threads = collectThreads();
    else
        threads.add (thread);

    writeListing (threads, [&out] (const juce::String& s) { out.writeText (s + "\n", false, false, nullptr); });
}

juce::String CrashStackTracer::getCrashLocation (std::thread::id thread)
{
    for (int i = readCount(); --i >= 0;)
    {
        FrameCopy f;

        if (readFrame (i, f) && f.threadID == thread)
            return getFileName (f.file) + ":" + juce::String (f.function) + ":" + juce::String (f.line);
    }

    return "UnknownLocation";
}

juce::String CrashStackTracer::getCrashedPlugin (std::thread::id thread)
{
    for (int i = readCount(); --i >= 0;)
    {
        FrameCopy f;

        if (readFrame (i, f) && f.threadID == thread && f.pluginName != nullptr)
            return juce::String (f.pluginName);
    }

    return {};
}

juce::StringArray CrashStackTracer::getCrashedPlugins()
{
    // Runs inside the crash handler, where the lock may be held by a thread that will
    // never release it: read without it, checking the index against the current size.
    auto& frames = getStack().frames;
    juce::StringArray names;

    for (int i = 0; i < frames.size(); ++i)
    {
        auto* data = frames.getRawDataPointer();

        if (data == nullptr || i >= frames.size())
            break;

        if (auto* f = data[i]; f != nullptr && f->pluginName != nullptr)
            names.add (juce::String (f->pluginName));
    }

    return names;
}

} // namespace quorvalen::engine
