#include "engine/model/export/RootNoteNames.h"

namespace quorvalen::engine
{

juce::StringArray getRootNoteNames (int midiNote)
{
    if (midiNote < 0 || midiNote > 127)
        return {};

    static constexpr const char* sharpNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    static constexpr const char* flatNames[]  { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

    const juce::String sharp (sharpNames[midiNote % 12]), flat (flatNames[midiNote % 12]);

    if (sharp == flat)
        return { sharp };

    return { sharp, flat, sharp + " / " + flat };
}

} // namespace quorvalen::engine
