#include "engine/utilities/HashBuilder.h"

#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvalen::engine
{

struct HashBuilder::State
{
    State()   { XXH3_64bits_reset (xxh); }
    ~State()  { XXH3_freeState (xxh); }

    XXH3_state_t* const xxh = XXH3_createState();
};

HashBuilder::HashBuilder() : state (std::make_unique<State>()) {}
HashBuilder::~HashBuilder() = default;

void HashBuilder::addField (const char* name, char typeTag, const void* data, size_t size)
{
    // Frame: name length, name bytes, type tag, value length, value bytes. The lengths
    // keep ("ab", "c") apart from ("a", "bc"); the tag keeps an int apart from a
    // double with the same bit pattern.
    const auto nameLength = (juce::uint64) (name != nullptr ? std::strlen (name) : 0);
    const auto valueLength = (juce::uint64) size;

    auto feed = [this] (const void* p, size_t n) { XXH3_64bits_update (state->xxh, p, n); };

    const auto nameLengthLE = juce::ByteOrder::swapIfBigEndian (nameLength);
    feed (&nameLengthLE, sizeof (nameLengthLE));

    if (nameLength > 0)
        feed (name, (size_t) nameLength);

    feed (&typeTag, 1);

    const auto valueLengthLE = juce::ByteOrder::swapIfBigEndian (valueLength);
    feed (&valueLengthLE, sizeof (valueLengthLE));

    if (size > 0)
        feed (data, size);
}

HashBuilder& HashBuilder::add (const char* name, juce::int64 value)
{
    const auto v = juce::ByteOrder::swapIfBigEndian ((juce::uint64) value);
    addField (name, 'i', &v, sizeof (v));
    return *this;
}

HashBuilder& HashBuilder::add (const char* name, bool value)
{
    const char v = value ? 1 : 0;
    addField (name, 'b', &v, 1);
    return *this;
}

HashBuilder& HashBuilder::add (const char* name, double value)
{
    // 0.0 and -0.0 are the same setting; every NaN is the same value.
    if (value == 0.0)
        value = 0.0;

    if (std::isnan (value))
        value = std::numeric_limits<double>::quiet_NaN();

    juce::uint64 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    addField (name, 'd', &bits, sizeof (bits));
    return *this;
}

HashBuilder& HashBuilder::add (const char* name, const juce::String& value)
{
    const auto utf8 = value.toRawUTF8();
    addField (name, 's', utf8, std::strlen (utf8));
    return *this;
}

juce::int64 HashBuilder::get() const
{
    return (juce::int64) XXH3_64bits_digest (state->xxh);
}

} // namespace quorvalen::engine
