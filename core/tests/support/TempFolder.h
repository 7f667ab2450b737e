#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace quorvalen::test
{

/** A folder path under the system's temporary folder that no other test process
    uses: test cases run in parallel processes, and a name that is merely "not
    existing yet" can be picked by two of them at once. */
inline juce::File uniqueTempFolder (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile (prefix + "_" + juce::String ((int) getpid()) + "_"
                              + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
}

} // namespace quorvalen::test
