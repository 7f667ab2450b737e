#pragma once

#include "core/EditTime.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/edit/QuantisationType.h"
#include "engine/playback/graph/ActiveNoteList.h"
#include "graph/utilities/MidiMessageArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace quorvalen::engine
{

struct ClipLevel;

/** A clip's live gain and mute, shared between the clip and its playback node. */
using SharedClipLevel = ClipLevel;

/** The node's pointer to its clip level; it may be null. */
using ClipLevelPointer = std::shared_ptr<SharedClipLevel>;

/** One entry of an event list: a raw MIDI message (status byte first) at a time in
    beats. Messages up to eight bytes are kept inline. */
struct TimedMidiMessage
{
    double time = 0.0;
    juce::MidiMessage message;

    const juce::uint8* data() const noexcept    { return message.getRawData(); }
    int size() const noexcept                   { return message.getRawDataSize(); }
};

/** An event list, kept sorted by time. */
using MidiEventList = std::vector<TimedMidiMessage>;

/** A note-on and the note-off that ends it, as indexes into one event list. */
struct NoteOnOffPair
{
    size_t noteOnIndex = 0, noteOffIndex = 0;
};

using NoteOnOffPairList = std::vector<NoteOnOffPair>;

//==============================================================================
/** The message tests every generator uses. */
namespace midi_events
{
    /** 1 to 3 bytes. */
    bool isShort (const TimedMidiMessage&) noexcept;

    /** 0x90–0x9F with a non-zero velocity. */
    bool isNoteOn (const TimedMidiMessage&) noexcept;

    /** 0x80–0x8F, or 0x90–0x9F with velocity 0. */
    bool isNoteOff (const TimedMidiMessage&) noexcept;

    /** Status 0x80–0x9F. */
    bool isNoteMessage (const TimedMidiMessage&) noexcept;

    /** The status low nibble plus 1; 0 for 0xF0 and 0xFF, which belong to no channel. */
    int getChannel (const TimedMidiMessage&) noexcept;

    /** Pairs every short note-on with the first later note-off of the same note and
        channel (a second note-on of that note does not end the search). */
    void buildNoteOnOffPairs (const MidiEventList&, NoteOnOffPairList& pairs);

    /** The notes sounding at a time on the channels of a range (1-based, end
        exclusive): paired note-ons before the time whose note-off comes more than
        0.0001 beats after it. Empty when the clip level is muted. */
    ActiveNoteList collectActiveNotes (const MidiEventList&, const NoteOnOffPairList&,
                                       juce::Range<int> channels, const ClipLevelPointer&, double time);

    /** Limits the times of note messages to the range and removes every paired note
        that is then left without length, with its note-off. The pair list is stale
        afterwards. Does nothing for an empty range. */
    void clampNotesToRange (MidiEventList&, const NoteOnOffPairList&, core::BeatRange);

    /** Sorts by time, keeping the order of equal times, in place and without
        allocating. */
    void stableSortByTime (MidiEventList&) noexcept;

    /** The state chase: appends to destination the controllers, programs, parameter
        numbers, MPE expression and sounding notes that put a receiver into the state
        the list has at a time, leaving out note-ons already sounding and note-offs of
        notes that are not. */
    void createMessagesForTime (const MidiEventList&, const NoteOnOffPairList&,
                                graph::MidiMessageArray& destination, ActiveNoteList&,
                                juce::Range<int> channels, const ClipLevelPointer&, bool isMPE,
                                double time, int sourceID, juce::Array<juce::MidiMessage>& scratch);
}

//==============================================================================
/**
    Delivers a clip's MIDI events one at a time in time order. Times are beats.

    Calling protocol: after a start or a jump, createMessagesForTime() for the block
    start, then setTime() to it; per block, getEvent() while not exhausted(), stop at
    an event at or after the block end, otherwise use it and advance().
*/
class MidiGenerator
{
public:
    virtual ~MidiGenerator() = default;

    virtual void createMessagesForTime (graph::MidiMessageArray& destination, ActiveNoteList&,
                                        juce::Range<int> channels, const ClipLevelPointer& clipLevel,
                                        bool isMPE, BeatPosition time, int sourceID,
                                        juce::Array<juce::MidiMessage>& scratch) = 0;

    virtual ActiveNoteList getActiveNotesAt (juce::Range<int> channels, const ClipLevelPointer&, BeatPosition) = 0;

    /** Rebuilds a cached sequence at an offset, clamped to a range. Only a caching
        generator has one. */
    virtual void cacheSequence (double /*offset*/, std::optional<core::BeatRange> /*clampRange*/) {}

    virtual void setTime (BeatPosition) = 0;

    /** Moves to the next event; true when one is left. */
    virtual bool advance() = 0;
    virtual bool exhausted() = 0;

    /** The current event, its time stamp in beats. Not to be called when exhausted. */
    virtual juce::MidiMessage getEvent() = 0;
};

//==============================================================================
/** Reads a sorted event list and its note pairs, neither of which it owns. */
class EventGenerator : public MidiGenerator
{
public:
    EventGenerator (const MidiEventList&, const NoteOnOffPairList&);

    void createMessagesForTime (graph::MidiMessageArray&, ActiveNoteList&, juce::Range<int>, const ClipLevelPointer&,
                                bool isMPE, BeatPosition, int sourceID, juce::Array<juce::MidiMessage>&) override;
    ActiveNoteList getActiveNotesAt (juce::Range<int>, const ClipLevelPointer&, BeatPosition) override;
    void setTime (BeatPosition) override;
    bool advance() override;
    bool exhausted() override;
    juce::MidiMessage getEvent() override;

    size_t getCurrentIndex() const noexcept     { return currentIndex; }

    const MidiEventList& events;
    const NoteOnOffPairList& notePairs;

private:
    size_t currentIndex = 0;
};

//==============================================================================
/**
    Owns the variants of a clip's sequence and keeps the current one as a cache with
    quantise, groove and a range clamp applied, answering through an EventGenerator
    over the cache. Each re-cache takes the next variant in turn.
*/
class CachingMidiEventGenerator : public MidiGenerator
{
public:
    CachingMidiEventGenerator (std::vector<juce::MidiMessageSequence> sequences,
                               const QuantisationType&, const GrooveTemplate&, float grooveStrength);

    void createMessagesForTime (graph::MidiMessageArray&, ActiveNoteList&, juce::Range<int>, const ClipLevelPointer&,
                                bool isMPE, BeatPosition, int sourceID, juce::Array<juce::MidiMessage>&) override;
    ActiveNoteList getActiveNotesAt (juce::Range<int>, const ClipLevelPointer&, BeatPosition) override;
    void cacheSequence (double offset, std::optional<core::BeatRange> clampRange) override;
    void setTime (BeatPosition) override;
    bool advance() override;
    bool exhausted() override;
    juce::MidiMessage getEvent() override;

    const MidiEventList& getCachedEvents() const noexcept           { return cachedEvents; }
    const NoteOnOffPairList& getCachedNotePairs() const noexcept    { return cachedNotePairs; }
    size_t getSequenceIndex() const noexcept                        { return sequenceIndex; }

private:
    std::vector<juce::MidiMessageSequence> sequences;
    MidiEventList cachedEvents;
    NoteOnOffPairList cachedNotePairs;
    EventGenerator reader { cachedEvents, cachedNotePairs };

    // What the audio thread reads of the quantisation setting, taken at construction.
    int quantiseTypeIndex = 0;
    double quantiseGrid = 0.0;
    float quantiseProportion = 0.0f;

    GrooveTemplate groove;
    float grooveStrength = 0.0f;
    size_t sequenceIndex = 0;

    void quantiseNotes() noexcept;
    void applyGroove() noexcept;
};

//==============================================================================
/** Repeats an inner generator over a loop range. startPosition is the outer time at
    which the first repetition starts at the loop start; each new repetition
    re-caches the inner generator, clamped to the loop. */
class LoopedMidiEventGenerator : public MidiGenerator
{
public:
    LoopedMidiEventGenerator (std::unique_ptr<MidiGenerator> inner, BeatPosition startPosition, core::BeatRange loopRange);

    void createMessagesForTime (graph::MidiMessageArray&, ActiveNoteList&, juce::Range<int>, const ClipLevelPointer&,
                                bool isMPE, BeatPosition, int sourceID, juce::Array<juce::MidiMessage>&) override;
    ActiveNoteList getActiveNotesAt (juce::Range<int>, const ClipLevelPointer&, BeatPosition) override;
    void setTime (BeatPosition) override;
    bool advance() override;
    bool exhausted() override;
    juce::MidiMessage getEvent() override;

    int getIteration() const noexcept           { return iteration; }

    /** The inner generator's time for an outer time. */
    double mapInward (double outerTime) const noexcept;

    const std::unique_ptr<MidiGenerator> inner;
    const double startPosition;
    const core::BeatRange loopRange;

private:
    int iteration = 0;

    bool isLooping() const noexcept             { return loopRange.getStart() != loopRange.getEnd(); }
    void recache();
};

//==============================================================================
/** Shifts an inner generator by a fixed offset and a live dynamic offset that the
    node changes (both beats). */
class OffsetMidiEventGenerator : public MidiGenerator
{
public:
    OffsetMidiEventGenerator (std::unique_ptr<MidiGenerator> inner, BeatDuration offset,
                              std::shared_ptr<double> dynamicOffset);

    void createMessagesForTime (graph::MidiMessageArray&, ActiveNoteList&, juce::Range<int>, const ClipLevelPointer&,
                                bool isMPE, BeatPosition, int sourceID, juce::Array<juce::MidiMessage>&) override;
    ActiveNoteList getActiveNotesAt (juce::Range<int>, const ClipLevelPointer&, BeatPosition) override;
    void setTime (BeatPosition) override;
    bool advance() override                     { return inner->advance(); }
    bool exhausted() override                   { return inner->exhausted(); }
    juce::MidiMessage getEvent() override;

    const std::unique_ptr<MidiGenerator> inner;
    const double offset;
    const std::shared_ptr<double> dynamicOffset;

private:
    BeatPosition mapInward (BeatPosition) const noexcept;
};

} // namespace quorvalen::engine
