#include "engine/playback/readers/MidiGenerator.h"

#include "engine/model/clips/AudioClipBase.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

namespace midi_events
{
    bool isShort (const TimedMidiMessage& m) noexcept
    {
        return m.size() >= 1 && m.size() <= 3;
    }

    bool isNoteMessage (const TimedMidiMessage& m) noexcept
    {
        return m.size() >= 1 && (m.data()[0] & 0xe0) == 0x80;
    }

    bool isNoteOn (const TimedMidiMessage& m) noexcept
    {
        return m.size() >= 3 && (m.data()[0] & 0xf0) == 0x90 && m.data()[2] != 0;
    }

    bool isNoteOff (const TimedMidiMessage& m) noexcept
    {
        if (m.size() < 1)
            return false;

        const auto status = m.data()[0] & 0xf0;
        return status == 0x80 || (status == 0x90 && m.size() >= 3 && m.data()[2] == 0);
    }

    int getChannel (const TimedMidiMessage& m) noexcept
    {
        if (m.size() < 1)
            return 0;

        const auto status = m.data()[0];
        return status == 0xf0 || status == 0xff ? 0 : (status & 0x0f) + 1;
    }

    namespace
    {
        int noteNumber (const TimedMidiMessage& m) noexcept   { return m.size() >= 2 ? m.data()[1] : -1; }
    }

    void buildNoteOnOffPairs (const MidiEventList& events, NoteOnOffPairList& pairs)
    {
        pairs.clear();

        for (size_t i = 0; i + 1 < events.size(); ++i)
        {
            const auto& on = events[i];

            if (! (isShort (on) && isNoteOn (on)))
                continue;

            const auto channel = getChannel (on);
            const auto note = noteNumber (on);

            for (size_t j = i + 1; j < events.size(); ++j)
            {
                const auto& e = events[j];

                if (! isShort (e) || getChannel (e) == 0)
                    continue;

                if (getChannel (e) == channel && noteNumber (e) == note && isNoteOff (e))
                {
                    pairs.push_back ({ i, j });
                    break;
                }
            }
        }
    }

    ActiveNoteList collectActiveNotes (const MidiEventList& events, const NoteOnOffPairList& pairs,
                                       juce::Range<int> channels, const ClipLevelPointer& clipLevel, double time)
    {
        ActiveNoteList result;

        if (clipLevel != nullptr && clipLevel->isMute())
            return result;

        // Pairs are in note-on order, so walking them walks the paired note-ons in
        // list order.
        for (auto& pair : pairs)
        {
            const auto& on = events[pair.noteOnIndex];
            const auto channel = getChannel (on);

            if (! channels.contains (channel))
                continue;

            if (on.time >= time)
                break;

            if (events[pair.noteOffIndex].time > time + 0.0001)
                result.startNote (channel, noteNumber (on));
        }

        return result;
    }

    void clampNotesToRange (MidiEventList& events, const NoteOnOffPairList& pairs, core::BeatRange range)
    {
        const auto start = range.getStart().inBeats();
        const auto end = range.getEnd().inBeats();

        if (start == end)
            return;

        for (auto& e : events)
            if (isShort (e) && isNoteMessage (e))
                e.time = std::clamp (e.time, start, end);

        // A note with no length left goes, with its note-off. Removed events are
        // marked by an empty message and then squeezed out in order.
        bool anyRemoved = false;

        for (auto& pair : pairs)
        {
            if (events[pair.noteOffIndex].time <= events[pair.noteOnIndex].time)
            {
                events[pair.noteOnIndex].time = std::numeric_limits<double>::quiet_NaN();
                events[pair.noteOffIndex].time = std::numeric_limits<double>::quiet_NaN();
                anyRemoved = true;
            }
        }

        if (anyRemoved)
            events.erase (std::remove_if (events.begin(), events.end(),
                                          [] (const TimedMidiMessage& e) { return std::isnan (e.time); }),
                          events.end());
    }

    namespace
    {
        using Iterator = MidiEventList::iterator;

        bool earlier (const TimedMidiMessage& a, const TimedMidiMessage& b) noexcept   { return a.time < b.time; }

        void insertionSort (Iterator first, Iterator last) noexcept
        {
            for (auto i = first + (first == last ? 0 : 1); i < last; ++i)
                for (auto j = i; j > first && earlier (*j, *(j - 1)); --j)
                    std::iter_swap (j, j - 1);
        }

        // Merges two adjacent sorted runs by rotations, without a buffer. Equal
        // elements of the left run stay before those of the right run.
        void mergeInPlace (Iterator first, Iterator middle, Iterator last, std::ptrdiff_t len1, std::ptrdiff_t len2) noexcept
        {
            if (len1 == 0 || len2 == 0)
                return;

            if (len1 + len2 == 2)
            {
                if (earlier (*middle, *first))
                    std::iter_swap (first, middle);

                return;
            }

            Iterator cut1, cut2;
            std::ptrdiff_t len11, len22;

            if (len1 > len2)
            {
                len11 = len1 / 2;
                cut1 = first + len11;
                cut2 = std::lower_bound (middle, last, *cut1, earlier);
                len22 = cut2 - middle;
            }
            else
            {
                len22 = len2 / 2;
                cut2 = middle + len22;
                cut1 = std::upper_bound (first, middle, *cut2, earlier);
                len11 = cut1 - first;
            }

            const auto newMiddle = std::rotate (cut1, middle, cut2);
            mergeInPlace (first, cut1, newMiddle, len11, len22);
            mergeInPlace (newMiddle, cut2, last, len1 - len11, len2 - len22);
        }
    }

    void stableSortByTime (MidiEventList& events) noexcept
    {
        constexpr std::ptrdiff_t runLength = 32;
        const auto size = (std::ptrdiff_t) events.size();
        const auto begin = events.begin();

        for (std::ptrdiff_t start = 0; start < size; start += runLength)
            insertionSort (begin + start, begin + std::min (start + runLength, size));

        for (auto width = runLength; width < size; width *= 2)
        {
            for (std::ptrdiff_t start = 0; start + width < size; start += 2 * width)
            {
                const auto mid = start + width;
                const auto end = std::min (start + 2 * width, size);
                mergeInPlace (begin + start, begin + mid, begin + end, mid - start, end - mid);
            }
        }
    }
}

//==============================================================================
EventGenerator::EventGenerator (const MidiEventList& e, const NoteOnOffPairList& p)
    : events (e), notePairs (p)
{
}

void EventGenerator::createMessagesForTime (graph::MidiMessageArray& destination, ActiveNoteList& activeNotes,
                                            juce::Range<int> channels, const ClipLevelPointer& clipLevel,
                                            bool isMPE, BeatPosition time, int sourceID,
                                            juce::Array<juce::MidiMessage>& scratch)
{
    midi_events::createMessagesForTime (events, notePairs, destination, activeNotes, channels, clipLevel,
                                        isMPE, time.inBeats(), sourceID, scratch);
}

ActiveNoteList EventGenerator::getActiveNotesAt (juce::Range<int> channels, const ClipLevelPointer& clipLevel, BeatPosition time)
{
    return midi_events::collectActiveNotes (events, notePairs, channels, clipLevel, time.inBeats());
}

void EventGenerator::setTime (BeatPosition position)
{
    if (events.empty())
        return;

    const auto t = position.inBeats();

    // Moves from where it was, so that nearby times cost little.
    currentIndex = std::min (currentIndex, events.size() - 1);

    if (t <= events[currentIndex].time)
    {
        while (currentIndex > 0 && events[currentIndex - 1].time >= t)
            --currentIndex;
    }
    else
    {
        while (currentIndex < events.size() && events[currentIndex].time < t)
            ++currentIndex;
    }
}

bool EventGenerator::advance()
{
    ++currentIndex;
    return ! exhausted();
}

bool EventGenerator::exhausted()
{
    return currentIndex >= events.size();
}

juce::MidiMessage EventGenerator::getEvent()
{
    jassert (! exhausted());
    const auto& e = events[currentIndex];
    juce::MidiMessage m (e.message);
    m.setTimeStamp (e.time);
    return m;
}

//==============================================================================
CachingMidiEventGenerator::CachingMidiEventGenerator (std::vector<juce::MidiMessageSequence> seqs,
                                                      const QuantisationType& quantisation,
                                                      const GrooveTemplate& grooveTemplate, float strength)
    : sequences (std::move (seqs)),
      quantiseTypeIndex (quantisation.typeIndex),
      quantiseGrid (QuantisationType::getRow (quantisation.typeIndex).fractionOfBeat),
      quantiseProportion (quantisation.proportion.get()),
      groove (grooveTemplate),
      grooveStrength (strength)
{
    cacheSequence (0.0, std::nullopt);

    // Later re-caching reuses this room, so it never allocates on the audio thread.
    size_t maxEvents = 0, maxNoteOns = 0;

    for (auto& s : sequences)
    {
        size_t noteOns = 0;

        for (auto* e : s)
            if (e->message.isNoteOn (false))
                ++noteOns;

        maxEvents = std::max (maxEvents, (size_t) s.getNumEvents());
        maxNoteOns = std::max (maxNoteOns, noteOns);
    }

    cachedEvents.reserve (maxEvents);
    cachedNotePairs.reserve (maxNoteOns);
}

void CachingMidiEventGenerator::cacheSequence (double offset, std::optional<core::BeatRange> clampRange)
{
    if (! sequences.empty())
        sequenceIndex = (sequenceIndex + 1) % sequences.size();

    cachedEvents.clear();

    if (! sequences.empty())
        for (auto* e : sequences[sequenceIndex])
            cachedEvents.push_back ({ e->message.getTimeStamp() + offset, e->message });

    midi_events::buildNoteOnOffPairs (cachedEvents, cachedNotePairs);
    quantiseNotes();
    applyGroove();
    midi_events::stableSortByTime (cachedEvents);

    if (clampRange.has_value())
    {
        midi_events::buildNoteOnOffPairs (cachedEvents, cachedNotePairs);
        midi_events::clampNotesToRange (cachedEvents, cachedNotePairs, *clampRange);
    }

    midi_events::buildNoteOnOffPairs (cachedEvents, cachedNotePairs);

    // Quantise, groove and clamp worked at the shifted times; everything else works
    // in the sequence's own time base.
    for (auto& e : cachedEvents)
        e.time -= offset;
}

void CachingMidiEventGenerator::quantiseNotes() noexcept
{
    if (quantiseTypeIndex == 0 || ! (quantiseProportion > 0.0f) || quantiseGrid <= 0.0)
        return;

    const auto g = quantiseGrid;
    const auto p = (double) quantiseProportion;
    auto pair = cachedNotePairs.rbegin();

    for (size_t i = cachedEvents.size(); i-- > 0;)
    {
        auto& e = cachedEvents[i];

        if (! (midi_events::isShort (e) && midi_events::isNoteOn (e)))
            continue;

        const auto t0 = e.time;
        const auto q = std::floor (t0 / g + 0.5) * g;
        const auto t1 = quantiseProportion == 1.0f ? q : t0 + (q - t0) * p;
        e.time = t1;

        while (pair != cachedNotePairs.rend() && pair->noteOnIndex > i)
            ++pair;

        // A quantised note ends a hair early, so that it never touches the next
        // note-on of its pitch on the grid.
        if (pair != cachedNotePairs.rend() && pair->noteOnIndex == i)
            cachedEvents[pair->noteOffIndex].time += t1 - t0 - 0.00001;
    }
}

void CachingMidiEventGenerator::applyGroove() noexcept
{
    if (! groove.hasAnyLateness() || groove.numberOfNotes < 1)
        return;

    for (auto& e : cachedEvents)
        if (midi_events::isNoteMessage (e))
            e.time = groove.beatToGroovyBeat (e.time, grooveStrength);
}

void CachingMidiEventGenerator::createMessagesForTime (graph::MidiMessageArray& destination, ActiveNoteList& activeNotes,
                                                       juce::Range<int> channels, const ClipLevelPointer& clipLevel,
                                                       bool isMPE, BeatPosition time, int sourceID,
                                                       juce::Array<juce::MidiMessage>& scratch)
{
    reader.createMessagesForTime (destination, activeNotes, channels, clipLevel, isMPE, time, sourceID, scratch);
}

ActiveNoteList CachingMidiEventGenerator::getActiveNotesAt (juce::Range<int> channels, const ClipLevelPointer& clipLevel, BeatPosition time)
{
    return reader.getActiveNotesAt (channels, clipLevel, time);
}

void CachingMidiEventGenerator::setTime (BeatPosition t)    { reader.setTime (t); }
bool CachingMidiEventGenerator::advance()                   { return reader.advance(); }
bool CachingMidiEventGenerator::exhausted()                 { return reader.exhausted(); }
juce::MidiMessage CachingMidiEventGenerator::getEvent()     { return reader.getEvent(); }

//==============================================================================
LoopedMidiEventGenerator::LoopedMidiEventGenerator (std::unique_ptr<MidiGenerator> i, BeatPosition start, core::BeatRange loop)
    : inner (std::move (i)), startPosition (start.inBeats()), loopRange (loop)
{
}

double LoopedMidiEventGenerator::mapInward (double x) const noexcept
{
    const auto u = x - startPosition;

    if (! isLooping())
        return u;

    return loopRange.getStart().inBeats() + std::fmod (u, loopRange.getLength().inBeats());
}

void LoopedMidiEventGenerator::recache()
{
    const auto l0 = loopRange.getStart().inBeats();
    const auto l1 = loopRange.getEnd().inBeats();
    const auto a = loopRange.getLength().inBeats() * iteration + startPosition;

    inner->cacheSequence (a, core::BeatRange (BeatPosition::fromBeats (l0 + a),
                                              BeatPosition::fromBeats (std::max (l1 + a, l0 + a))));
}

void LoopedMidiEventGenerator::setTime (BeatPosition x)
{
    if (isLooping())
    {
        const auto n = (int) ((x.inBeats() - startPosition) / loopRange.getLength().inBeats());

        if (n != iteration)
        {
            iteration = n;
            recache();
        }
    }

    inner->setTime (BeatPosition::fromBeats (mapInward (x.inBeats())));

    // A time after the last event of its repetition would leave the generator
    // exhausted until the next jump; the next repetition's events come next.
    if (isLooping() && inner->exhausted())
    {
        ++iteration;
        recache();
        inner->setTime (BeatPosition());
    }
}

void LoopedMidiEventGenerator::createMessagesForTime (graph::MidiMessageArray& destination, ActiveNoteList& activeNotes,
                                                      juce::Range<int> channels, const ClipLevelPointer& clipLevel,
                                                      bool isMPE, BeatPosition time, int sourceID,
                                                      juce::Array<juce::MidiMessage>& scratch)
{
    setTime (time);
    inner->createMessagesForTime (destination, activeNotes, channels, clipLevel, isMPE,
                                  BeatPosition::fromBeats (mapInward (time.inBeats())), sourceID, scratch);
}

ActiveNoteList LoopedMidiEventGenerator::getActiveNotesAt (juce::Range<int> channels, const ClipLevelPointer& clipLevel, BeatPosition time)
{
    return inner->getActiveNotesAt (channels, clipLevel, BeatPosition::fromBeats (mapInward (time.inBeats())));
}

bool LoopedMidiEventGenerator::advance()
{
    inner->advance();

    if (inner->exhausted() && isLooping())
    {
        ++iteration;
        recache();
        inner->setTime (BeatPosition());
    }

    return ! exhausted();
}

bool LoopedMidiEventGenerator::exhausted()
{
    return inner->exhausted();
}

juce::MidiMessage LoopedMidiEventGenerator::getEvent()
{
    auto e = inner->getEvent();
    e.addToTimeStamp (loopRange.getLength().inBeats() * iteration + (startPosition - loopRange.getStart().inBeats()));
    return e;
}

//==============================================================================
OffsetMidiEventGenerator::OffsetMidiEventGenerator (std::unique_ptr<MidiGenerator> i, BeatDuration o,
                                                    std::shared_ptr<double> dyn)
    : inner (std::move (i)), offset (o.inBeats()),
      dynamicOffset (dyn != nullptr ? std::move (dyn) : std::make_shared<double> (0.0))
{
}

BeatPosition OffsetMidiEventGenerator::mapInward (BeatPosition x) const noexcept
{
    return BeatPosition::fromBeats ((x.inBeats() + offset) - *dynamicOffset);
}

void OffsetMidiEventGenerator::createMessagesForTime (graph::MidiMessageArray& destination, ActiveNoteList& activeNotes,
                                                      juce::Range<int> channels, const ClipLevelPointer& clipLevel,
                                                      bool isMPE, BeatPosition time, int sourceID,
                                                      juce::Array<juce::MidiMessage>& scratch)
{
    inner->createMessagesForTime (destination, activeNotes, channels, clipLevel, isMPE, mapInward (time), sourceID, scratch);
}

ActiveNoteList OffsetMidiEventGenerator::getActiveNotesAt (juce::Range<int> channels, const ClipLevelPointer& clipLevel, BeatPosition time)
{
    return inner->getActiveNotesAt (channels, clipLevel, mapInward (time));
}

void OffsetMidiEventGenerator::setTime (BeatPosition time)
{
    inner->setTime (mapInward (time));
}

juce::MidiMessage OffsetMidiEventGenerator::getEvent()
{
    auto e = inner->getEvent();
    e.setTimeStamp ((*dynamicOffset - offset) + e.getTimeStamp());
    return e;
}

} // namespace quorvalen::engine
