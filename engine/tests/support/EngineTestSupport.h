#pragma once

#include "core/tests/support/TempFolder.h"
#include "engine/utilities/Engine.h"

#include <juce_events/juce_events.h>
#include <unistd.h>

namespace quorvalen::engine::test
{

/** A folder below the system temporary folder that is deleted with the object. */
struct ScopedTempFolder
{
    // Test cases run in parallel processes: the name carries the process ID and a
    // random part so that no two runs share a folder.
    ScopedTempFolder()
        : folder (quorvalen::test::uniqueTempFolder ("quorvalen_engine_tests"))
    {
        (void) folder.createDirectory();
    }

    ~ScopedTempFolder()
    {
        (void) folder.deleteRecursively (false);
    }

    const juce::File folder;
};

/** A property storage whose settings, cache and preferences live in a test folder. */
class TestPropertyStorage : public PropertyStorage
{
public:
    explicit TestPropertyStorage (juce::File root)
        : PropertyStorage ("CadrimelTest"), rootFolder (std::move (root)) {}

    juce::File getAppPrefsFolder() override
    {
        auto f = rootFolder.getChildFile ("prefs");
        (void) f.createDirectory();
        return f;
    }

    juce::File getAppCacheFolder() override
    {
        auto f = rootFolder.getChildFile ("cache");
        (void) f.createDirectory();
        return f;
    }

    const juce::File rootFolder;
};

/** Engine policy for tests: no audio device types exist, so nothing is ever opened. */
class HeadlessEngineBehaviour : public EngineBehaviour
{
public:
    bool shouldCreateDefaultAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>&) override { return false; }
};

inline std::unique_ptr<Engine> createHeadlessEngine (const juce::File& root,
                                                     std::unique_ptr<EngineBehaviour> behaviour = std::make_unique<HeadlessEngineBehaviour>())
{
    return std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (root), nullptr, std::move (behaviour));
}

/** Runs the message loop until the condition holds or the time is up. The default
    limit is generous because CI machines can be heavily loaded; a passing wait ends
    as soon as its condition holds. */
template <typename Condition>
bool pumpUntil (Condition&& condition, int timeoutMs = 30000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Collects log lines while it exists. */
struct ScopedLogCapture : public juce::Logger
{
    ScopedLogCapture()   { previous = juce::Logger::getCurrentLogger(); juce::Logger::setCurrentLogger (this); }
    ~ScopedLogCapture() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::StringArray getLines() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    juce::Logger* previous = nullptr;
    juce::CriticalSection lock;
    juce::StringArray lines;
};

} // namespace quorvalen::engine::test
