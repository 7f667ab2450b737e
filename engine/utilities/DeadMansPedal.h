#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

class PropertyStorage;

/** Leaves a message file on disk around a call that may kill the process; the next
    start finds it with getDeadMansPedalMessage. */
class DeadMansPedal
{
public:
    DeadMansPedal (PropertyStorage&, const juce::String& message);
    ~DeadMansPedal();

    DeadMansPedal (const DeadMansPedal&) = delete;
    DeadMansPedal& operator= (const DeadMansPedal&) = delete;

    static juce::File getPedalFile (PropertyStorage&);

private:
    juce::File file;
};

/** The message left by a call that did not return, or empty. A found file is logged
    and deleted. */
juce::String getDeadMansPedalMessage (PropertyStorage&);

} // namespace quorvalen::engine
