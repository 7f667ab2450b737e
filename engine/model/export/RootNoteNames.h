#pragma once

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

/** The names under which a note's pitch class is written in root-note texts, without
    octave: the sharp name, and when the flat name differs also the flat name and the
    two joined by " / ". A note outside 0 to 127 has no names. */
juce::StringArray getRootNoteNames (int midiNote);

} // namespace quorvalen::engine
