#pragma once

#include "core/EditTime.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace quorvalen::engine
{

class Edit;
class TempoSequence;
class TempoSetting;
struct TimecodeDuration;

/** The five ways of counting time: clock time with milliseconds, bars and beats,
    and three frame rates. */
enum class TimecodeType : int
{
    seconds = 0,
    beats,
    fps24,
    fps25,
    fps30
};

/** How an edit shows positions and durations. Stored as a text attribute of the
    edit: "seconds", "beats", "fps24", "fps25" or "fps30". */
struct TimecodeDisplayFormat
{
    TimecodeDisplayFormat() = default;
    TimecodeDisplayFormat (TimecodeType t) noexcept : type (t) {}

    /** The stored text; a type outside the enumeration is written as "seconds". */
    juce::String toString() const;

    /** Reads a stored text, compared exactly and case-sensitively; any text that is
        not one of the five (including "seconds" itself) gives clock time. */
    static TimecodeDisplayFormat fromString (const juce::String&);

    bool operator== (const TimecodeDisplayFormat&) const noexcept = default;

    /** A position, or (with isRelative) a duration, as text: "bar|beat|tick" for
        bars and beats, clock text for the other types. */
    juce::String getString (const TempoSequence&, TimePosition, bool isRelative) const;

    /** Splits a value into the parts a time-code entry field edits, smallest unit
        first: ticks, beats, bars for bars and beats; the sub-second part (frames or
        milliseconds), seconds, minutes and hours for the others. A "-" for a
        negative value goes in front of the largest part. The parts of the
        non-beats types are left untouched when the value holds no time. */
    void getPartStrings (const TimecodeDuration&, const TempoSequence&, bool isRelative,
                         std::array<juce::String, 4>& parts) const;

    /** Subdivisions of a second (or, for bars and beats, ticks of a beat). */
    int getSubdivisions() const noexcept;

    bool isBarsBeats() const noexcept       { return type == TimecodeType::beats; }
    bool isSeconds() const noexcept         { return type == TimecodeType::seconds; }
    bool isFrames() const noexcept          { return ! (isBarsBeats() || isSeconds()); }

    TimecodeType type = TimecodeType::seconds;
};

/** Subdivisions of each timecode type: milliseconds, ticks per beat, frames per
    second. Types outside the enumeration give those of clock time. */
int getTimecodeSubdivisions (TimecodeType) noexcept;

/** Clock text: "[-]m:ss" (or "[-]hh:mm:ss" from one hour up, or always with
    showHours), followed by ":" and the sub-second part when subdivisions is above 0
    (three digits for milliseconds, two for frames). */
juce::String formatSecondsAsTimecode (double seconds, int subdivisions, bool showHours);

//==============================================================================
/**
    A time grid: a timecode type and a level, higher levels being coarser. Clock
    time runs from one millisecond (level 0) to an hour (13); bars and beats from
    one tick (0) through fractions of a beat (3 to 8), a beat (9) and whole bars
    (10 and up); the frame types from 1/100 of a frame (0), a frame (1) and then
    clock steps from a second (2) to an hour (11).
*/
struct TimecodeSnapType
{
    TimecodeSnapType() = default;
    TimecodeSnapType (TimecodeType t, int lvl) noexcept : type (t), level (lvl) {}

    bool operator== (const TimecodeSnapType&) const noexcept = default;

    /** The grid's name, e.g. "1/16 beat", "4 bars", "Frame" (translated). */
    juce::String getDescription (const TempoSetting&, bool forceTriplets) const;

    /** Seconds of one grid step at that tempo. */
    double getApproxIntervalTime (const TempoSetting&, bool forceTriplets) const;

    /** Moves a time onto the grid: adjustment 0 rounds down, 0.4999999999 to the
        nearest line (a time half-way rounds down) and 0.9999999999 up (a time on a
        line stays). For bars and beats the triplet flag picks the triplet table for
        fractions of a beat. */
    TimePosition roundTime (TimePosition, const TempoSequence&, bool triplets, double adjustment) const;

    /** Ruler label of a grid line at t. */
    juce::String getGridLabel (TimePosition, const TempoSequence&, bool useStartLabel) const;

    /** The coarsest level a ruler walks for a type: 12 for clock time, 18 for bars
        and beats, 14 for frames. */
    static int getMaxLevel (TimecodeType) noexcept;

    TimecodeType type = TimecodeType::seconds;
    int level = 0;
};

//==============================================================================
/**
    A length held as seconds, as beats or both, with the numerator to use when the
    beats are split into bars. A length taken from a time range holds both; one
    produced by editing a displayed part holds one of them.
*/
struct TimecodeDuration : public juce::ReferenceCountedObject
{
    using Ptr = juce::ReferenceCountedObjectPtr<TimecodeDuration>;

    TimecodeDuration() = default;
    TimecodeDuration (std::optional<double> seconds, std::optional<double> numBeats, int numBeatsPerBar) noexcept
        : time (seconds), beats (numBeats), beatsPerBar (numBeatsPerBar) {}

    TimecodeDuration (const TimecodeDuration& other) noexcept
        : juce::ReferenceCountedObject(), time (other.time), beats (other.beats), beatsPerBar (other.beatsPerBar) {}

    TimecodeDuration& operator= (const TimecodeDuration& other) noexcept
    {
        time = other.time;
        beats = other.beats;
        beatsPerBar = other.beatsPerBar;
        return *this;
    }

    /** The value after newValue was typed into part partIndex (numbered as by
        TimecodeDisplayFormat::getPartStrings) of the current value. */
    TimecodeDuration (TimecodeDisplayFormat, const TimecodeDuration& current, const TempoSequence&,
                      int partIndex, int newValue, bool isRelative);

    /** The length from start to end, in seconds and in beats, with the numerator of
        the time signature in force at start. */
    TimecodeDuration (const Edit&, TimePosition start, TimePosition end);

    std::optional<double> time;
    std::optional<double> beats;
    int beatsPerBar = 4;
};

//==============================================================================
/**
    Walks the lines of a grid for a ruler. Set the sequence, the grid, the starting
    time and forceTriplets, then call next() for each line; after each call
    currentSnapType tells the coarsest level the returned line lies on (so a ruler
    can draw bar lines stronger than beat lines).
*/
struct TimecodeDisplayIterator
{
    TimecodeDisplayIterator (const TempoSequence& s, TimecodeSnapType snap, TimePosition start, bool triplets = false) noexcept
        : sequence (s), snapType (snap), currentSnapType (snap), time (start), forceTriplets (triplets) {}

    /** Advances to the next grid line after the current time and returns it. */
    TimePosition next();

    const TempoSequence& sequence;
    TimecodeSnapType snapType;
    TimecodeSnapType currentSnapType;
    TimePosition time;
    bool forceTriplets = false;
};

} // namespace quorvalen::engine

namespace juce
{
template <>
struct VariantConverter<quorvalen::engine::TimecodeDisplayFormat>
{
    static quorvalen::engine::TimecodeDisplayFormat fromVar (const var& v)  { return quorvalen::engine::TimecodeDisplayFormat::fromString (v.toString()); }
    static var toVar (const quorvalen::engine::TimecodeDisplayFormat& f)    { return f.toString(); }
};
} // namespace juce
