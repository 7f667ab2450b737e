#include "engine/midi/MPEtoNoteExpression.h"
#include "engine/midi/MidiList.h"

#include <cmath>
#include <optional>
#include <set>

namespace quorvalen::engine
{

namespace
{
    constexpr int trackNameMetaType = 3;

    void nameAfterProgram (MidiList& list, int program)
    {
        if (list.getImportedName().isEmpty())
            list.setImportedName (TRANS (juce::MidiMessage::getGMInstrumentName (program)));
    }

    void nameIfStillUnnamed (MidiList& list)
    {
        if (list.getImportedName().isEmpty())
            list.setImportedName (TRANS ("channel") + " " + juce::String (list.getMidiChannel().getChannelNumber()));
    }

    /** Adds the controller-like events both imports share; false for messages that
        are none of them. */
    bool addControllerLikeEvent (MidiList& list, juce::ValueTree& state, const juce::MidiMessage& m,
                                 double beat, juce::UndoManager* um)
    {
        if (m.isAftertouch())
        {
            state.appendChild (MidiControllerEvent::createControllerEventStateWithMetadata (
                                   MidiControllerEvent::aftertouchType, m.getAfterTouchValue() << 7, m.getNoteNumber(), beat), um);
            return true;
        }

        if (m.isController())
        {
            list.addControllerEvent (m.getControllerNumber(), m.getControllerValue() << 7, beat, um);
            return true;
        }

        if (m.isProgramChange())
        {
            nameAfterProgram (list, m.getProgramChangeNumber());
            list.addControllerEvent (MidiControllerEvent::programChangeType, m.getProgramChangeNumber() << 7, beat, um);
            return true;
        }

        return false;
    }
}

//==============================================================================
void MidiList::importMidiSequence (const juce::MidiMessageSequence& sequence, juce::UndoManager* um)
{
    const auto channel = getMidiChannel().getChannelNumber();

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        auto* event = sequence.getEventPointer (i);
        const auto& m = event->message;
        const double beat = m.getTimeStamp();

        if (m.isSysEx())
        {
            importedName = TRANS ("SysEx");
            addSysExEvent (m, beat, um);
            continue;
        }

        if (m.isMetaEvent() && m.getMetaEventType() == trackNameMetaType)
        {
            importedName = m.getTextFromTextMetaEvent();
            continue;
        }

        if (m.getRawDataSize() == 0 || m.getRawData()[0] > 0xef || m.getChannel() != channel)
            continue;

        if (channel == 10)
            importedName = TRANS ("Drums");

        if (m.isNoteOn())
        {
            // An unmatched note-on ends at time 0, which stores a length of 0.
            const double endBeat = event->noteOffObject != nullptr ? event->noteOffObject->message.getTimeStamp() : 0.0;
            addNote (m.getNoteNumber(), beat, endBeat - beat, m.getVelocity(), 0, um);
        }
        else if (m.isNoteOff())
        {
        }
        else if (addControllerLikeEvent (*this, state, m, beat, um))
        {
        }
        else if (m.isChannelPressure())
        {
            addControllerEvent (MidiControllerEvent::channelPressureType, m.getChannelPressureValue() << 7, beat, um);
        }
        else if (m.isPitchWheel())
        {
            addControllerEvent (MidiControllerEvent::pitchWheelType, m.getPitchWheelValue(), beat, um);
        }
    }

    nameIfStillUnnamed (*this);
}

void MidiList::importFromMPESequence (const juce::MidiMessageSequence& sequence, juce::UndoManager* um)
{
    MPEtoNoteExpression converter (*this, 0.0, um);
    double lastBeat = 0.0;

    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const auto& m = sequence.getEventPointer (i)->message;
        const double beat = m.getTimeStamp();
        lastBeat = juce::jmax (lastBeat, beat);

        if (m.isSysEx())
        {
            importedName = TRANS ("SysEx");
            addSysExEvent (m, beat, um);
            continue;
        }

        if (m.isMetaEvent())
        {
            if (m.getMetaEventType() == trackNameMetaType)
                importedName = m.getTextFromTextMetaEvent();

            continue;
        }

        if (getMidiChannel().getChannelNumber() == 10)
            importedName = TRANS ("Drums");

        if (m.isNoteOnOrOff() || m.isChannelPressure() || m.isPitchWheel()
             || (m.isController() && m.getControllerNumber() == 74))
        {
            converter.process (m, beat);
        }
        else
        {
            addControllerLikeEvent (*this, state, m, beat, um);
        }
    }

    // A recording that stops while notes are held keeps those notes, ending them
    // at the last event.
    converter.releaseHeldNotes (lastBeat);

    nameIfStillUnnamed (*this);
}

//==============================================================================
namespace
{
    std::optional<juce::MidiFile> readMidiFile (const juce::File& file, juce::String& error)
    {
        juce::FileInputStream in (file);

        if (! in.openedOk())
        {
            error = TRANS ("Couldn't open the file") + ": " + file.getFullPathName();
            return {};
        }

        juce::MidiFile midiFile;

        if (! midiFile.readFrom (in, true))
        {
            error = TRANS ("The file is not a valid MIDI file") + ": " + file.getFileName();
            return {};
        }

        return midiFile;
    }

    /** Beats per tick of the file's time format, or nothing when the format names
        no usable resolution (0 ticks per quarter note, an unknown SMPTE rate or 0
        ticks per frame). */
    std::optional<double> tickFactorFor (short timeFormat)
    {
        if (timeFormat > 0)
            return 1.0 / timeFormat;

        const auto framesPerSecond = -static_cast<int> (static_cast<juce::int8> ((timeFormat >> 8) & 0xff));
        const auto ticksPerFrame = timeFormat & 0xff;

        if (timeFormat == 0 || ticksPerFrame == 0
             || (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30))
            return {};

        return 1.0 / (framesPerSecond * ticksPerFrame);
    }

    bool isTempoOrTimeSig (const juce::MidiMessage& m)
    {
        return m.isTempoMetaEvent() || m.isTimeSignatureMetaEvent();
    }

    /** Checks a tempo or time-signature event carries data that can be used. */
    bool isUsableTimingEvent (const juce::MidiMessage& m)
    {
        const auto* data = m.getMetaEventData();
        const auto size = m.getMetaEventLength();

        if (m.isTempoMetaEvent())
            return size >= 3 && ((data[0] << 16) | (data[1] << 8) | data[2]) > 0;

        // numerator, denominator exponent: whole notes to 1/128 notes
        return size >= 2 && data[0] > 0 && data[1] <= 7;
    }

    juce::MidiMessageSequence scaledTrack (const juce::MidiMessageSequence& track, double tickFactor)
    {
        juce::MidiMessageSequence copy (track);

        for (auto* e : copy)
            e->message.setTimeStamp (e->message.getTimeStamp() * tickFactor);

        return copy;
    }

    void sortAndRelink (juce::MidiMessageSequence& s)
    {
        s.sort();
        s.updateMatchedPairs();
    }
}

bool MidiList::readSeparateTracksFromFile (const juce::File& file,
                                          juce::OwnedArray<MidiList>& lists,
                                          juce::Array<double>& tempoChangeBeats,
                                          juce::Array<double>& bpms,
                                          juce::Array<int>& numerators,
                                          juce::Array<int>& denominators,
                                          double& lengthInBeats,
                                          bool importAsNoteExpression,
                                          juce::String* errorMessage)
{
    juce::String error;
    auto fail = [&] (const juce::String& message)
    {
        if (errorMessage != nullptr)
            *errorMessage = message;

        return false;
    };

    auto midiFile = readMidiFile (file, error);
    lengthInBeats = 0.0;

    if (! midiFile)
        return fail (error);

    const auto tickFactor = tickFactorFor (midiFile->getTimeFormat());

    if (! tickFactor)
        return fail (TRANS ("The MIDI file has an invalid time format") + ": " + file.getFileName());

    juce::MidiMessageSequence timingEvents;

    for (int t = 0; t < midiFile->getNumTracks(); ++t)
        for (auto* e : *midiFile->getTrack (t))
            if (isTempoOrTimeSig (e->message))
            {
                if (! isUsableTimingEvent (e->message))
                    return fail (TRANS ("The MIDI file has an invalid tempo or time signature") + ": " + file.getFileName());

                timingEvents.addEvent (e->message);
            }

    timingEvents.sort();

    tempoChangeBeats.clear();
    bpms.clear();
    numerators.clear();
    denominators.clear();

    double secondsPerQuarter = 0.5;
    int numerator = 4, denominator = 4;

    for (int i = 0; i < timingEvents.getNumEvents();)
    {
        const double groupTime = timingEvents.getEventTime (i);

        for (; i < timingEvents.getNumEvents() && timingEvents.getEventTime (i) == groupTime; ++i)
        {
            const auto& m = timingEvents.getEventPointer (i)->message;
            const auto* data = m.getMetaEventData();

            if (m.isTempoMetaEvent())
            {
                secondsPerQuarter = ((data[0] << 16) | (data[1] << 8) | data[2]) * 0.000001;
            }
            else
            {
                numerator = data[0];
                denominator = 1 << (data[1] & 0x1f);
            }
        }

        tempoChangeBeats.add (groupTime * *tickFactor);
        bpms.add (240.0 / (denominator * secondsPerQuarter));
        numerators.add (numerator);
        denominators.add (denominator);
    }

    if (importAsNoteExpression)
    {
        juce::MidiMessageSequence merged;

        for (int t = 0; t < midiFile->getNumTracks(); ++t)
        {
            const auto track = scaledTrack (*midiFile->getTrack (t), *tickFactor);

            if (track.getNumEvents() == 0)
                continue;

            for (auto* e : track)
                if (e->message.isSysEx())
                    merged.addEvent (e->message);

            for (int channel = 1; channel <= 16; ++channel)
                for (auto* e : track)
                    if (e->message.isForChannel (channel) || e->message.isMetaEvent())
                        if (channel == 1 || ! e->message.isMetaEvent())
                            merged.addEvent (e->message);
        }

        sortAndRelink (merged);

        if (merged.getNumEvents() > 0)
            lengthInBeats = juce::jmax (lengthInBeats, merged.getEndTime());

        auto list = std::make_unique<MidiList>();
        list->importFromMPESequence (merged, nullptr);

        if (! list->isEmpty())
            lists.add (list.release());

        return true;
    }

    for (int t = 0; t < midiFile->getNumTracks(); ++t)
    {
        const auto track = scaledTrack (*midiFile->getTrack (t), *tickFactor);

        if (track.getNumEvents() == 0)
            continue;

        for (int channel = 0; channel <= 16; ++channel)
        {
            juce::MidiMessageSequence sequence;

            for (auto* e : track)
            {
                const auto& m = e->message;

                if (channel == 0 ? m.isSysEx() : (m.isForChannel (channel) || m.isMetaEvent()))
                    sequence.addEvent (m);
            }

            if (sequence.getNumEvents() == 0)
                continue;

            sortAndRelink (sequence);
            lengthInBeats = juce::jmax (lengthInBeats, sequence.getEndTime());

            auto list = std::make_unique<MidiList>();
            list->setMidiChannel (MidiChannel (channel == 0 ? 1 : channel));
            list->setSourceFileName (file.getFileName());
            list->importMidiSequence (sequence, nullptr);

            if (! list->isEmpty())
                lists.add (list.release());
        }
    }

    return true;
}

bool MidiList::fileHasTempoOrTimeSigEvents (const juce::File& file)
{
    juce::String error;
    auto midiFile = readMidiFile (file, error);

    if (! midiFile)
        return false;

    for (int t = 0; t < midiFile->getNumTracks(); ++t)
        for (auto* e : *midiFile->getTrack (t))
            if (isTempoOrTimeSig (e->message))
                return true;

    return false;
}

bool MidiList::fileLooksLikeMPE (const juce::File& file)
{
    juce::String error;
    auto midiFile = readMidiFile (file, error);

    if (! midiFile)
        return false;

    std::set<int> noteChannels, expressionChannels;

    for (int t = midiFile->getNumTracks(); --t >= 0;)
    {
        const auto* track = midiFile->getTrack (t);

        for (int i = track->getNumEvents(); --i >= 0;)
        {
            const auto& m = track->getEventPointer (i)->message;

            if (m.isNoteOn())
                noteChannels.insert (m.getChannel());
            else if (m.isController() || m.isPitchWheel() || m.isChannelPressure())
                expressionChannels.insert (m.getChannel());

            if (noteChannels.size() >= 2 && expressionChannels.size() >= 2)
                return true;
        }
    }

    return false;
}

} // namespace quorvalen::engine
