#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** A file next to the given one that does not exist yet, found by counting up a number
    at the end of its name ("Take.wav" -> "Take 1.wav", "Take 12.wav" -> "Take 13.wav").
    A missing file or a folder comes back unchanged. With useHashSeparator the number
    follows " #" instead of " ". */
juce::File getNonExistentSiblingWithIncrementedNumberSuffix (const juce::File&, bool useHashSeparator);

/** Moves a complete file over its target with rename(), which replaces the target in
    one step on the same file system: at every moment the target is either the old
    file or the new one. False (and nothing changed) on failure. */
bool replaceFileAtomically (const juce::File& source, const juce::File& target);

} // namespace quorvalen::engine
