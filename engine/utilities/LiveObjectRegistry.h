#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** A list of live objects that register themselves on construction and remove
    themselves on destruction. It owns nothing; callers hold getLock() while they read
    or change the array, or take a copy with getObjects(). */
template <typename ObjectType>
class LiveObjectRegistry
{
public:
    LiveObjectRegistry() = default;

    void add (ObjectType* o)
    {
        const juce::ScopedLock sl (lock);
        objects.addIfNotAlreadyThere (o);
    }

    void remove (ObjectType* o)
    {
        const juce::ScopedLock sl (lock);
        objects.removeFirstMatchingValue (o);
    }

    juce::Array<ObjectType*> getObjects() const
    {
        const juce::ScopedLock sl (lock);
        return objects;
    }

    int size() const
    {
        const juce::ScopedLock sl (lock);
        return objects.size();
    }

    const juce::CriticalSection& getLock() const noexcept   { return lock; }

    /** The array itself; hold getLock() while using it. */
    juce::Array<ObjectType*>& getArray() noexcept           { return objects; }

private:
    juce::CriticalSection lock;
    juce::Array<ObjectType*> objects;

    JUCE_DECLARE_NON_COPYABLE (LiveObjectRegistry)
};

} // namespace quorvalen::engine
