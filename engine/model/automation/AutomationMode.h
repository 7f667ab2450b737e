#pragma once

#include <juce_core/juce_core.h>

#include <optional>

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

/** The stored text of a mode number: "read", "touch", "latch", "write" for 0 to 3,
    an empty text for any other number. */
inline juce::String getAutomationModeName (int mode)
{
    if (mode < 0 || mode > 3)
        return {};

    return automationModeToString (static_cast<AutomationMode> (mode));
}

/** The mode whose text is exactly the given one (case and whole text), or none. */
inline std::optional<AutomationMode> getAutomationModeFromName (const juce::String& name)
{
    for (int i = 0; i <= 3; ++i)
        if (name == getAutomationModeName (i))
            return static_cast<AutomationMode> (i);

    return std::nullopt;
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
