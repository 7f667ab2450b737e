#pragma once

#include "engine/plugins/ARA/ARAHost.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvalen::engine
{

/** An audio clip's reader through an analysis (ARA) plug-in. It is usable when the
    host could set up a player for the clip. */
class MelodyneFileReader : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MelodyneFileReader>;

    MelodyneFileReader (Edit&, AudioClipBase&);
    ~MelodyneFileReader() override;

    bool isValid() const noexcept                   { return player != nullptr; }
    ARAClipPlayer* getARAPlayer() const noexcept    { return player.get(); }

    /** The analysed notes as MIDI: a note-on at each note's start (velocity = volume
        x 127, rounded and held to 0 ... 127) paired with a note-off at its end.
        Empty without a player. */
    juce::MidiMessageSequence getAnalysedMIDISequence();

private:
    std::unique_ptr<ARAClipPlayer> player;

    JUCE_DECLARE_NON_COPYABLE (MelodyneFileReader)
};

} // namespace quorvalen::engine
