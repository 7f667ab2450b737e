#include "engine/playback/readers/MidiGenerator.h"

#include "engine/model/clips/AudioClipBase.h"

#include <array>
#include <cmath>
#include <optional>

namespace quorvalen::engine::midi_events
{

namespace
{
    // Every message the chase builds is sent on a channel of 1 to 16.
    int clampChannel (int c) noexcept   { return juce::jlimit (1, 16, c); }

    constexpr double chasedNoteTime = 0.0001;

    enum class ParameterKind { rpn, nrpn };

    /** The RPN and NRPN numbers seen on one channel, and the one last sent. */
    struct ParameterNumberState
    {
        std::optional<int> rpnLsb, rpnMsb, nrpnLsb, nrpnMsb;
        ParameterKind newestKind = ParameterKind::rpn;

        ParameterKind lastSentKind = ParameterKind::rpn;
        std::optional<int> lastSentMsb, lastSentLsb;

        void sendIfChanged (int channel, juce::Array<juce::MidiMessage>& dest, double time)
        {
            const auto isRpn = newestKind == ParameterKind::rpn;
            const auto msb = isRpn ? rpnMsb : nrpnMsb;
            const auto lsb = isRpn ? rpnLsb : nrpnLsb;

            if (newestKind == lastSentKind && msb == lastSentMsb && lsb == lastSentLsb)
                return;

            if (! msb.has_value() || ! lsb.has_value())
                return;

            channel = clampChannel (channel);
            dest.add (juce::MidiMessage::controllerEvent (channel, isRpn ? 101 : 99, *msb).withTimeStamp (time));
            dest.add (juce::MidiMessage::controllerEvent (channel, isRpn ? 100 : 98, *lsb).withTimeStamp (time));

            lastSentKind = newestKind;
            lastSentMsb = msb;
            lastSentLsb = lsb;
        }
    };

    struct SeenValue
    {
        int value = 0;
        bool seen = false;

        void set (int v) noexcept   { value = v; seen = true; }
    };

    int statusOf (const TimedMidiMessage& e) noexcept   { return e.data()[0] & 0xf0; }
    int byte1 (const TimedMidiMessage& e) noexcept      { return e.size() > 1 ? e.data()[1] : 0; }
    int byte2 (const TimedMidiMessage& e) noexcept      { return e.size() > 2 ? e.data()[2] : 0; }

    void chaseControllers (const MidiEventList& events, int channel, double time, juce::Array<juce::MidiMessage>& scratch)
    {
        std::array<SeenValue, 128> controllers {};
        SeenValue bankMsb, bankLsb, program, pitchBend;
        ParameterNumberState parameterNumbers;
        const auto out = clampChannel (channel);

        for (auto& e : events)
        {
            if (e.time > time || ! isShort (e) || getChannel (e) != channel)
                continue;

            switch (statusOf (e))
            {
                case 0xe0:
                    pitchBend.set ((byte2 (e) << 7) | byte1 (e));
                    break;

                case 0xb0:
                {
                    const auto k = byte1 (e), v = byte2 (e);

                    if (k == 98 || k == 99)
                    {
                        (k == 98 ? parameterNumbers.nrpnLsb : parameterNumbers.nrpnMsb) = v;
                        parameterNumbers.newestKind = ParameterKind::nrpn;
                    }
                    else if (k == 100 || k == 101)
                    {
                        (k == 100 ? parameterNumbers.rpnLsb : parameterNumbers.rpnMsb) = v;
                        parameterNumbers.newestKind = ParameterKind::rpn;
                    }
                    else if (k == 6 || k == 38 || k == 96 || k == 97)
                    {
                        // Data entry only means something after its parameter number.
                        parameterNumbers.sendIfChanged (channel, scratch, 0.0);
                        scratch.add (juce::MidiMessage (e.data(), e.size(), 0.0));
                    }
                    else if (k == 0)
                    {
                        bankMsb.set (v);
                    }
                    else if (k == 32)
                    {
                        bankLsb.set (v);
                    }
                    else
                    {
                        controllers[(size_t) k].set (v);
                    }

                    break;
                }

                case 0xc0:
                    program.set (byte1 (e));
                    break;

                default:
                    break;
            }
        }

        if (pitchBend.seen)
            scratch.add (juce::MidiMessage::pitchWheel (out, pitchBend.value).withTimeStamp (0.0));

        for (int k = 0; k < 128; ++k)
            if (controllers[(size_t) k].seen)
                scratch.add (juce::MidiMessage::controllerEvent (out, k, controllers[(size_t) k].value).withTimeStamp (0.0));

        if (program.seen)
        {
            // A bank is only re-sent whole, and only with the program it selects.
            if (bankMsb.seen && bankLsb.seen)
            {
                scratch.add (juce::MidiMessage::controllerEvent (out, 0, bankMsb.value).withTimeStamp (0.0));
                scratch.add (juce::MidiMessage::controllerEvent (out, 32, bankLsb.value).withTimeStamp (0.0));
            }

            scratch.add (juce::MidiMessage::programChange (out, program.value).withTimeStamp (0.0));
        }

        parameterNumbers.sendIfChanged (channel, scratch, 0.0);
    }

    struct ExpressionValues
    {
        std::optional<int> timbre, pressure, pitchBend;

        bool isComplete() const noexcept    { return timbre && pressure && pitchBend; }
    };

    enum class Boundary { noteOff, noteOn };

    ExpressionValues findMPEExpressionValues (const MidiEventList& events, std::ptrdiff_t startIndex,
                                              int channel, Boundary boundary)
    {
        ExpressionValues result;

        if (startIndex <= 0)
            return result;

        for (auto i = startIndex; --i >= 0;)
        {
            const auto& e = events[(size_t) i];

            if (! isShort (e) || getChannel (e) != channel)
                continue;

            if (boundary == Boundary::noteOff ? isNoteOff (e) : isNoteOn (e))
                break;

            const auto status = statusOf (e);

            if (status == 0xb0 && byte1 (e) == 74 && ! result.timbre)
                result.timbre = byte2 (e);
            else if (status == 0xd0 && ! result.pressure)
                result.pressure = byte1 (e);
            else if (status == 0xe0 && ! result.pitchBend)
                result.pitchBend = (byte2 (e) << 7) | byte1 (e);

            if (result.isComplete())
                break;
        }

        return result;
    }

    void chaseMPE (const MidiEventList& events, juce::Range<int> channels, double time,
                   juce::Array<juce::MidiMessage>& scratch)
    {
        std::ptrdiff_t firstAtOrAfter = 0;
        bool found = false;

        for (size_t i = 0; i < events.size(); ++i)
        {
            if (events[i].time >= time)
            {
                firstAtOrAfter = (std::ptrdiff_t) i;
                found = true;
                break;
            }
        }

        // Nothing left to play: nothing is sounding that needs its expression.
        if (! found)
            return;

        for (int channel = channels.getStart(); channel < channels.getEnd(); ++channel)
        {
            std::ptrdiff_t noteOnIndex = -1;

            for (auto i = firstAtOrAfter; --i >= 0;)
            {
                const auto& e = events[(size_t) i];

                if (isShort (e) && getChannel (e) == channel && isNoteMessage (e))
                {
                    if (isNoteOn (e))
                        noteOnIndex = i;

                    break;
                }
            }

            if (noteOnIndex < 0)
                continue;

            const auto& note = events[(size_t) noteOnIndex];
            const auto initial = findMPEExpressionValues (events, noteOnIndex, channel, Boundary::noteOff);
            const auto latest = findMPEExpressionValues (events, firstAtOrAfter, channel, Boundary::noteOn);
            const auto out = clampChannel (channel);

            scratch.add (juce::MidiMessage::controllerEvent (out, 74, initial.timbre.value_or (64)));
            scratch.add (juce::MidiMessage::channelPressureChange (out, initial.pressure.value_or (0)));
            scratch.add (juce::MidiMessage::pitchWheel (out, initial.pitchBend.value_or (8192)));
            scratch.add (juce::MidiMessage::noteOn (out, byte1 (note) & 0x7f, (juce::uint8) std::min (byte2 (note), 127)));

            if (latest.timbre)      scratch.add (juce::MidiMessage::controllerEvent (out, 74, *latest.timbre));
            if (latest.pressure)    scratch.add (juce::MidiMessage::channelPressureChange (out, *latest.pressure));
            if (latest.pitchBend)   scratch.add (juce::MidiMessage::pitchWheel (out, *latest.pitchBend));
        }
    }

    void retriggerSoundingNotes (const MidiEventList& events, const NoteOnOffPairList& pairs,
                                 const ClipLevelPointer& clipLevel, double time,
                                 graph::MidiMessageArray& collected, int sourceID)
    {
        if (clipLevel != nullptr && clipLevel->isMute())
            return;

        const auto gain = clipLevel != nullptr ? std::pow (10.0f, 0.05f * clipLevel->getGainDb()) : 1.0f;

        // Pairs come in note-on order; every channel counts here.
        for (auto& pair : pairs)
        {
            const auto& on = events[pair.noteOnIndex];

            if (on.time >= time)
                break;

            if (events[pair.noteOffIndex].time > time + chasedNoteTime)
            {
                const auto velocity = juce::jlimit (0, 127, (int) std::nearbyint ((float) byte2 (on) * gain));
                const juce::uint8 bytes[] = { on.data()[0], (juce::uint8) byte1 (on), (juce::uint8) velocity };
                collected.addMidiMessage (juce::MidiMessage (bytes, 3, chasedNoteTime), chasedNoteTime, sourceID);
            }
        }
    }

    /** The chase's working arrays, one pair per thread, kept for the thread's life. */
    struct WorkingArrays
    {
        graph::MidiMessageArray collected, filtered;
    };

    WorkingArrays& getWorkingArrays()
    {
        thread_local WorkingArrays arrays;
        arrays.collected.clear();
        arrays.filtered.clear();
        return arrays;
    }
}

void createMessagesForTime (const MidiEventList& events, const NoteOnOffPairList& pairs,
                            graph::MidiMessageArray& destination, ActiveNoteList& activeNotes,
                            juce::Range<int> channels, const ClipLevelPointer& clipLevel, bool isMPE,
                            double time, int sourceID, juce::Array<juce::MidiMessage>& scratch)
{
    auto& arrays = getWorkingArrays();
    scratch.clearQuick();

    if (! isMPE)
    {
        for (int channel = channels.getStart(); channel < channels.getEnd(); ++channel)
            chaseControllers (events, channel, time, scratch);

        for (auto& m : scratch)
            arrays.collected.addMidiMessage (m, sourceID);

        retriggerSoundingNotes (events, pairs, clipLevel, time, arrays.collected, sourceID);
    }
    else
    {
        chaseMPE (events, channels, time, scratch);

        for (auto& m : scratch)
            arrays.collected.addMidiMessage (m, chasedNoteTime, sourceID);
    }

    // Nothing starts twice and nothing stops that is not sounding.
    for (auto& e : arrays.collected)
    {
        const auto& m = e.message;

        if (m.isNoteOn())
        {
            if (activeNotes.isNoteActive (m.getChannel(), m.getNoteNumber()))
                continue;

            activeNotes.startNote (m.getChannel(), m.getNoteNumber());
        }
        else if (m.isNoteOff (true))
        {
            if (! activeNotes.isNoteActive (m.getChannel(), m.getNoteNumber()))
                continue;

            activeNotes.clearNote (m.getChannel(), m.getNoteNumber());
        }

        arrays.filtered.addMidiMessage (m, e.sourceID);
    }

    destination.mergeFrom (arrays.filtered);
}

} // namespace quorvalen::engine::midi_events
