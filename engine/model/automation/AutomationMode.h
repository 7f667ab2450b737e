#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** How a track's automation reacts to parameter changes while playing. */
enum class AutomationMode : int
{
    read = 0,
    touch = 1,
    latch = 2,
    write = 3
};

/** The stored text of a mode: "read", "touch", "latch" or "write". */
inline juce::String automationModeToString (AutomationMode m)
{
    switch (m)
    {
        case AutomationMode::read:   return "read";
        case AutomationMode::touch:  return "touch";
        case AutomationMode::latch:  return "latch";
        case AutomationMode::write:  return "write";
    }

    return "latch";
}

/** Reads a stored text, with case; any text other than the four names is latch. */
inline AutomationMode automationModeFromString (const juce::String& s)
{
    if (s == "read")   return AutomationMode::read;
    if (s == "touch")  return AutomationMode::touch;
    if (s == "write")  return AutomationMode::write;
    return AutomationMode::latch;
}

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::AutomationMode>
{
    static quorvalen::engine::AutomationMode fromVar (const var& v)  { return quorvalen::engine::automationModeFromString (v.toString()); }
    static var toVar (quorvalen::engine::AutomationMode m)           { return quorvalen::engine::automationModeToString (m); }
};
} // namespace juce
