#include "engine/midi/MidiList.h"
#include "engine/midi/SelectedMidiEvents.h"
#include "engine/selection/SelectionManager.h"

#include "engine/model/clips/MidiClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/edit/QuantisationType.h"
#include "engine/model/edit/TempoSequence.h"

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    using TimeBase = MidiList::PlaybackTimeBase;

    constexpr double shortestNoteBeats = 0.00001;

    /** Where the events of a list land in a clip's playback, for one time base. */
    struct PlaybackTimes
    {
        PlaybackTimes (MidiClip& c, TimeBase b)
            : clip (c), base (b),
              tempo (c.edit.getTempoSequence()),
              quantisation (c.getQuantisation()),
              contentStartBeat (c.getContentStartBeat().inBeats()),
              clipStart (c.getPosition().getStart()),
              clipEnd (c.getPosition().getEnd()),
              clipStartBeat (tempo.toBeats (clipStart).inBeats()),
              clipEndBeat (tempo.toBeats (clipEnd).inBeats())
        {
            if (base != TimeBase::listBeats)
            {
                groove = c.getActiveGrooveTemplate();
                grooveStrength = c.grooveStrength.get();
            }
        }

        /** A beat of the edit moved onto the clip's quantisation grid. */
        double quantise (double x) const
        {
            const auto grid = quantisation.fractionOfBeat;

            if (quantisation.typeIndex == 0 || ! (grid > 0.0))
                return x;

            const auto q = std::floor (x / grid + 0.5) * grid;
            const auto proportion = static_cast<double> (quantisation.proportion.get());

            return proportion >= 1.0 ? q : x + (q - x) * proportion;
        }

        double timeOfBeat (double beat) const        { return tempo.toTime (BeatPosition::fromBeats (beat)).inSeconds(); }
        double beatOfTime (double seconds) const     { return tempo.toBeats (TimePosition::fromSeconds (seconds)).inBeats(); }

        double grooveTime (double seconds) const
        {
            if (groove == nullptr)
                return seconds;

            return groove->editTimeToGroovyTime (TimePosition::fromSeconds (seconds), clip.edit, grooveStrength).inSeconds();
        }

        double grooveBeat (double x) const
        {
            if (groove == nullptr)
                return x;

            const auto numNotes = groove->numberOfNotes;
            const auto perBeat = static_cast<double> (groove->notesPerBeat);

            if (numNotes < 1 || ! (perBeat >= 1.0))
                return x;

            // Slots before the first have a negative remainder and find no shift.
            auto shiftAt = [this] (juce::int64 index) -> double
            {
                return index >= 0 && index < groove->latenesses.size() ? groove->latenesses[(int) index] : 0.0;
            };

            const auto strength = groove->parameterized ? static_cast<double> (grooveStrength) : 1.0;
            const auto slots = x * perBeat;
            const auto i = std::floor (slots);
            const auto k = static_cast<juce::int64> (i);
            const auto s0 = shiftAt (k % numNotes);
            const auto s1 = shiftAt ((k + 1) % numNotes);

            return (i + strength * s0 / 2.0 + (1.0 + strength * (s1 - s0) / 2.0) * (slots - i)) / perBeat;
        }

        /** The time of a controller or system-exclusive event (never before the clip). */
        double eventTime (double beat) const
        {
            switch (base)
            {
                case TimeBase::clipTime:    return std::max (0.0, timeOfBeat (quantise (contentStartBeat + beat)) - clipStart.inSeconds());
                case TimeBase::clipBeats:   return std::max (0.0, quantise (contentStartBeat + beat) - clipStartBeat);
                case TimeBase::listBeats:   break;
            }

            return beat;
        }

        double noteStart (const MidiNote& n) const
        {
            const auto q = quantise (contentStartBeat + n.getStartBeat());

            switch (base)
            {
                case TimeBase::clipTime:    return grooveTime (timeOfBeat (q)) - clipStart.inSeconds();
                case TimeBase::clipBeats:   return grooveBeat (q) - clipStartBeat;
                case TimeBase::listBeats:   break;
            }

            return n.getStartBeat();
        }

        double noteEnd (const MidiNote& n) const
        {
            const auto q = quantise (contentStartBeat + n.getStartBeat());

            switch (base)
            {
                case TimeBase::clipTime:
                {
                    const auto end = std::min (clipEnd.inSeconds(), timeOfBeat (q + n.getLengthBeats()));
                    return grooveTime (end - 0.0001) - clipStart.inSeconds();
                }

                case TimeBase::clipBeats:
                    return grooveBeat (std::min (q + n.getLengthBeats(), clipEndBeat) - shortestNoteBeats) - clipStartBeat;

                case TimeBase::listBeats:
                    break;
            }

            return n.getEndBeat();
        }

        /** A position that lies a number of beats after another, in this base. */
        double offsetByBeats (double position, double beats) const
        {
            if (base == TimeBase::clipTime)
            {
                const auto absolute = clipStart.inSeconds() + position;
                return timeOfBeat (beatOfTime (absolute) + beats) - clipStart.inSeconds();
            }

            return position + beats;
        }

        MidiClip& clip;
        const TimeBase base;
        const TempoSequence& tempo;
        const QuantisationType& quantisation;
        const double contentStartBeat;
        const TimePosition clipStart, clipEnd;
        const double clipStartBeat, clipEndBeat;
        const GrooveTemplate* groove = nullptr;
        float grooveStrength = 0.0f;
    };

    int channelOf (const MidiList& list)
    {
        const auto c = list.getMidiChannel().getChannelNumber();
        return c <= 0 ? 1 : std::min (c, 16);
    }

    int clampTo7Bits (double v)
    {
        return juce::jlimit (0, 127, juce::roundToInt (v));
    }

    /** The pitch-wheel value of a bend in semitones over a 48-semitone range. */
    int pitchWheelForBend (double semitones)
    {
        const auto k = semitones > 0.0 ? 8191.0 / 48.0 : 8192.0 / 48.0;
        return juce::jlimit (0, 16383, static_cast<int> (semitones * k + 8192.0));
    }

    void addAt (juce::MidiMessageSequence& seq, juce::MidiMessage m, double time)
    {
        m.setTimeStamp (time);
        seq.addEvent (m);
    }

    //==============================================================================
    /** Spreads notes over the member channels of a lower MPE zone (15 members,
        MIDI channels 2 to 16) and writes each note with its expression. */
    struct MPEPlaybackContext
    {
        MPEPlaybackContext (juce::MidiMessageSequence& s, const PlaybackTimes& t) : sequence (s), times (t)
        {
            zoneLayout.setLowerZone (15, 48, 2);
        }

        void addNote (const MidiNote& note)
        {
            const auto start = times.noteStart (note);
            const auto end = times.noteEnd (note);

            // A note that ends exactly when the new one starts keeps its channel.
            for (auto& channel : channels)
                channel.active.erase (std::remove_if (channel.active.begin(), channel.active.end(),
                                                      [start] (const ActiveNote& a) { return a.end < start; }),
                                      channel.active.end());

            const auto pitch = note.getNoteNumber();
            const auto index = chooseChannel (pitch);
            channels[(size_t) index].active.push_back ({ &note, end });
            channels[(size_t) index].lastNoteNumber = pitch;

            if (note.isMute() || note.getLengthBeats() <= shortestNoteBeats)
                return;

            if (! (end >= start && end > 0.0))
                return;

            const auto midiChannel = index + 1;
            const auto onTime = std::max (0.0, start);
            const auto& state = note.getState();

            addAt (sequence, juce::MidiMessage::pitchWheel (midiChannel, pitchWheelForBend (state.getProperty (IDs::bend, 0.0))), onTime);
            addAt (sequence, juce::MidiMessage::channelPressureChange (midiChannel, clampTo7Bits ((double) state.getProperty (IDs::pres, 0.0) * 127.0)), onTime);
            addAt (sequence, juce::MidiMessage::controllerEvent (midiChannel, 74, clampTo7Bits ((double) state.getProperty (IDs::timb, 0.5) * 127.0)), onTime);

            const auto velocity = std::max (1, juce::roundToInt (std::min (note.getVelocity() / 127.0, 1.0) * 127.0));
            addAt (sequence, juce::MidiMessage::noteOn (midiChannel, pitch, (juce::uint8) velocity), onTime);

            for (const auto& point : state)
            {
                const auto at = times.offsetByBeats (start, point.getProperty (IDs::b, 0.0));

                if (at > end)
                    continue;

                const auto v = static_cast<double> (point.getProperty (IDs::v, 0.0));
                const auto t = std::max (0.0, at);

                if (point.hasType (IDs::PITCHBEND))
                    addAt (sequence, juce::MidiMessage::pitchWheel (midiChannel, pitchWheelForBend (v)), t);
                else if (point.hasType (IDs::PRESSURE))
                    addAt (sequence, juce::MidiMessage::channelPressureChange (midiChannel, clampTo7Bits (v * 127.0)), t);
                else if (point.hasType (IDs::TIMBRE))
                    addAt (sequence, juce::MidiMessage::controllerEvent (midiChannel, 74, clampTo7Bits (v * 127.0)), t);
            }

            const auto lift = juce::jlimit (0, 127, static_cast<int> (state.getProperty (IDs::lift, 0)));
            addAt (sequence, juce::MidiMessage::noteOff (midiChannel, pitch, (juce::uint8) lift), end);
        }

        int chooseChannel (int pitch)
        {
            const auto numMembers = endIndex - firstMember;

            if (numMembers == 1)
                return firstMember;

            // A free channel that played the same note last keeps the note's sound.
            for (int i = firstMember; i < endIndex; ++i)
                if (channels[(size_t) i].active.empty() && channels[(size_t) i].lastNoteNumber == pitch)
                    return i;

            for (int step = 1; step <= numMembers; ++step)
            {
                const auto i = firstMember + (lastChosen - firstMember + step) % numMembers;

                if (channels[(size_t) i].active.empty())
                {
                    lastChosen = i;
                    return i;
                }
            }

            // All busy: share with the nearest other pitch.
            int best = -1, bestDistance = std::numeric_limits<int>::max();

            for (int i = firstMember; i < endIndex; ++i)
            {
                for (const auto& a : channels[(size_t) i].active)
                {
                    const auto distance = std::abs (a.note->getNoteNumber() - pitch);

                    if (distance != 0 && distance < bestDistance)
                    {
                        bestDistance = distance;
                        best = i;
                    }
                }
            }

            lastChosen = best >= 0 ? best : firstMember;
            return lastChosen;
        }

        struct ActiveNote
        {
            const MidiNote* note;
            double end;
        };

        struct ChannelState
        {
            std::vector<ActiveNote> active;
            int lastNoteNumber = -1;
        };

        juce::MidiMessageSequence& sequence;
        const PlaybackTimes& times;
        juce::MPEZoneLayout zoneLayout;
        std::array<ChannelState, 16> channels;
        const int firstMember = 1, endIndex = 16;
        int lastChosen = 15;
    };

    void addControllerMessagesAt (juce::MidiMessageSequence& seq, MidiClip& clip, const MidiControllerEvent& e,
                                  int channel, double time)
    {
        const auto v = e.getControllerValue();
        const auto type = e.getType();
        const auto ch = juce::jlimit (1, 16, channel);

        if (type >= 0 && type <= 127)
        {
            addAt (seq, juce::MidiMessage::controllerEvent (ch, type, (v / 128) & 0x7f), time);
        }
        else if (type == MidiControllerEvent::programChangeType)
        {
            if (clip.sendBankChange.get())
            {
                // No MIDI output names bank IDs here, so the bank index is sent as
                // the bank-select number.
                const auto bank = e.getMetadata();
                addAt (seq, juce::MidiMessage::controllerEvent (ch, 0, (bank / 256) & 0x7f), time);
                addAt (seq, juce::MidiMessage::controllerEvent (ch, 32, bank & 0x7f), time);
            }

            addAt (seq, juce::MidiMessage::programChange (ch, (v / 128) & 0x7f), time);
        }
        else if (type == MidiControllerEvent::aftertouchType)
        {
            addAt (seq, juce::MidiMessage::aftertouchChange (ch, e.getMetadata() & 0x7f, (v / 128) & 0x7f), time);
        }
        else if (type == MidiControllerEvent::pitchWheelType)
        {
            addAt (seq, juce::MidiMessage (0xe0 | (ch - 1), v & 0x7f, (v / 128) & 0x7f), time);
        }
        else if (type == MidiControllerEvent::channelPressureType)
        {
            addAt (seq, juce::MidiMessage::channelPressureChange (ch, (v / 128) & 0x7f), time);
        }
    }
}

//==============================================================================
void MidiList::addControllerMessages (juce::MidiMessageSequence& seq, MidiClip& clip, PlaybackTimeBase base,
                                      const MidiControllerEvent& e, int channel)
{
    const PlaybackTimes times (clip, base);
    addControllerMessagesAt (seq, clip, e, channel, times.eventTime (e.getBeatPosition()));
}

juce::MidiMessageSequence MidiList::createPlaybackSequence (MidiClip& clip, PlaybackTimeBase base, bool generateMPE) const
{
    juce::MidiMessageSequence result;

    const auto& notes = getNotes();
    const auto& controllers = getControllerEvents();
    const auto& sysexes = getSysexEvents();

    if (notes.isEmpty() && controllers.isEmpty() && sysexes.isEmpty())
        return result;

    const PlaybackTimes times (clip, base);
    const auto channel = channelOf (*this);

    double rangeStart = 0.0, rangeEnd = 0.0;

    if (base == PlaybackTimeBase::listBeats)
    {
        rangeStart = Clip::maximumClipLengthSeconds;

        if (auto* n = notes.getFirst())         rangeStart = std::min (rangeStart, n->getStartBeat());
        if (auto* e = controllers.getFirst())   rangeStart = std::min (rangeStart, e->getBeatPosition());
        if (auto* e = sysexes.getFirst())       rangeStart = std::min (rangeStart, e->getBeatPosition());

        if (auto* n = notes.getLast())          rangeEnd = std::max (rangeEnd, n->getEndBeat());
        if (auto* e = controllers.getLast())    rangeEnd = std::max (rangeEnd, e->getBeatPosition());
        if (auto* e = sysexes.getLast())        rangeEnd = std::max (rangeEnd, e->getBeatPosition());
    }
    else
    {
        rangeStart = times.clipStartBeat - times.contentStartBeat;
        rangeEnd = times.clipEndBeat - times.contentStartBeat;
    }

    rangeStart -= 0.5;

    // One value of each controller type used before the range, so that playback
    // starts with every controller set.
    {
        std::set<int> typesSent;

        for (auto* e : controllers)
        {
            if (e->getBeatPosition() >= rangeStart)
                break;

            if (typesSent.insert (e->getType()).second)
                addControllerMessagesAt (result, clip, *e, channel, times.eventTime (e->getBeatPosition()));
        }
    }

    rangeEnd += 0.5;

    for (auto* e : controllers)
    {
        const auto beat = e->getBeatPosition();

        if (beat >= rangeEnd)
            break;

        if (beat >= rangeStart)
            addControllerMessagesAt (result, clip, *e, channel, times.eventTime (beat));
    }

    // While the clip has a selection of MIDI events attached, only the notes of that
    // selection play, and none while no selection manager holds it.
    auto* attachedSelection = clip.selectedEvents;
    bool attachedSelectionHeld = false;

    if (attachedSelection != nullptr)
        for (auto* sm : SelectionManager::getAllSelectionManagers())
            attachedSelectionHeld = attachedSelectionHeld || sm->isSelected (attachedSelection);

    auto isConsidered = [&] (const MidiNote& n)
    {
        return attachedSelection == nullptr
                || (attachedSelectionHeld && attachedSelection->getSelectedNotes().contains (const_cast<MidiNote*> (&n)));
    };

    if (generateMPE)
    {
        MPEPlaybackContext context (result, times);

        for (auto* n : notes)
            if (isConsidered (*n))
                context.addNote (*n);
    }
    else
    {
        auto isPlayed = [&] (const MidiNote& n)
        {
            return isConsidered (n) && ! n.isMute() && n.getLengthBeats() > shortestNoteBeats && n.getEndBeat() > rangeStart;
        };

        // A note whose sound a later note of the same pitch takes over only when that
        // later note really sends its note-off; otherwise the earlier note would hang.
        auto sendsNoteOff = [&] (const MidiNote& n)
        {
            if (! isPlayed (n))
                return false;

            const auto s = times.noteStart (n), e = times.noteEnd (n);
            return s < e && e > 0.0;
        };

        for (int i = 0; i < notes.size(); ++i)
        {
            const auto& note = *notes.getUnchecked (i);

            if (note.getStartBeat() >= rangeEnd)
                break;

            if (! isPlayed (note))
                continue;

            bool overlapped = false;

            for (int j = i + 1; j < notes.size(); ++j)
            {
                const auto& later = *notes.getUnchecked (j);

                if (later.getNoteNumber() != note.getNoteNumber() || ! isPlayed (later))
                    continue;

                overlapped = later.getStartBeat() < rangeEnd && later.getStartBeat() < note.getEndBeat()
                              && sendsNoteOff (later);
                break;
            }

            const auto start = times.noteStart (note);
            const auto pitch = note.getNoteNumber();

            if (overlapped)
            {
                if (start >= 0.0)
                    addAt (result, juce::MidiMessage::noteOn (channel, pitch, (juce::uint8) std::min (127, note.getVelocity())), start);

                continue;
            }

            const auto end = times.noteEnd (note);

            if (start < end && end > 0.0)
            {
                const auto lift = juce::jlimit (0, 127, static_cast<int> (note.getState().getProperty (IDs::lift, 0)));
                addAt (result, juce::MidiMessage::noteOn (channel, pitch, (juce::uint8) std::min (127, note.getVelocity())), std::max (start, 0.0));
                addAt (result, juce::MidiMessage::noteOff (channel, pitch, (juce::uint8) lift), end);
            }
        }
    }

    for (auto* e : sysexes)
    {
        const auto beat = e->getBeatPosition();

        if (beat >= rangeStart && beat < rangeEnd)
            addAt (result, e->getMessage(), times.eventTime (beat));
    }

    return result;
}

} // namespace quorvalen::engine
