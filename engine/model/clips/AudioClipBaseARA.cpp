#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/ClipTrack.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

void AudioClipBase::createMidiClipFromARANotes()
{
    if (melodyneFileReader == nullptr)
        return;

    const auto sequence = melodyneFileReader->getARAPlayer() != nullptr ? melodyneFileReader->getAnalysedMIDISequence()
                                                                        : juce::MidiMessageSequence();

    if (sequence.getNumEvents() == 0)
    {
        edit.engine.getUIBehaviour().showWarningMessage (TRANS ("No MIDI notes were found by the plugin!"));
        return;
    }

    const auto pos = getPosition();
    auto& ts = edit.getTempoSequence();

    juce::ValueTree clipState (IDs::MIDICLIP);
    clipState.setProperty (IDs::name, getName(), nullptr);
    clipState.setProperty (IDs::start, pos.getStart().inSeconds(), nullptr);
    clipState.setProperty (IDs::length, pos.getLength().inSeconds(), nullptr);

    juce::ValueTree sequenceState (IDs::SEQUENCE);
    sequenceState.setProperty (IDs::ver, 1, nullptr);
    sequenceState.setProperty (IDs::channelNumber, 1, nullptr);

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto* event = sequence.getEventPointer (i);

        if (! event->message.isNoteOn() || event->noteOffObject == nullptr)
            continue;

        // The analysis counts its times from the start of the clip's source; they
        // are placed on the edit's beats as they are.
        const auto startBeat = ts.toBeats (TimePosition::fromSeconds (event->message.getTimeStamp()));
        const auto endBeat = ts.toBeats (TimePosition::fromSeconds (event->noteOffObject->message.getTimeStamp()));

        juce::ValueTree note (IDs::NOTE);
        note.setProperty (IDs::p, event->message.getNoteNumber(), nullptr);
        note.setProperty (IDs::v, (int) event->message.getVelocity(), nullptr);
        note.setProperty (IDs::b, startBeat.inBeats(), nullptr);
        note.setProperty (IDs::l, (endBeat - startBeat).inBeats(), nullptr);
        sequenceState.appendChild (note, nullptr);
    }

    clipState.appendChild (sequenceState, nullptr);

    // The new clip replaces this one on the track: stay alive until the insert is done.
    const Clip::Ptr keepAlive (this);

    if (auto* track = dynamic_cast<ClipTrack*> (getTrack()))
        insertClipWithState (*track, clipState, getName(), Type::midi, { pos.time, {} }, DeleteExistingClips::yes, false);
}

} // namespace quorvalen::engine
