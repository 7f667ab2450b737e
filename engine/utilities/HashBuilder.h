#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quorvalen::engine
{

/** Builds the 64-bit content hash that names render, proxy, comp and effect files.

    Fields are added as (name, value) pairs in a fixed order and fed through one
    streaming xxHash state. Every field is framed by a type tag and byte lengths, so
    the result depends on the order of the fields, on their names and on their
    values: swapping two fields, or giving two fields the same value under different
    names, gives a different hash. */
class HashBuilder
{
public:
    HashBuilder();
    ~HashBuilder();

    HashBuilder (const HashBuilder&) = delete;
    HashBuilder& operator= (const HashBuilder&) = delete;

    HashBuilder& add (const char* name, juce::int64 value);
    HashBuilder& add (const char* name, int value)            { return add (name, (juce::int64) value); }
    HashBuilder& add (const char* name, bool value);
    HashBuilder& add (const char* name, double value);
    HashBuilder& add (const char* name, float value)          { return add (name, (double) value); }
    HashBuilder& add (const char* name, const juce::String& value);
    HashBuilder& add (const char* name, const char* value)    { return add (name, juce::String (value)); }

    /** The hash of the fields added so far, as the signed number that file names carry.
        Adding more fields afterwards continues the same stream. */
    juce::int64 get() const;

private:
    struct State;
    std::unique_ptr<State> state;

    void addField (const char* name, char typeTag, const void* data, size_t size);
};

} // namespace quorvalen::engine
