#include "engine/model/edit/TimecodeDisplayFormat.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TempoSequence.h"

#include <algorithm>
#include <cmath>

namespace quorvalen::engine
{

namespace
{
    // Indexed by TimecodeType.
    constexpr const char* timecodeTypeTexts[] = { "seconds", "beats", "fps24", "fps25", "fps30" };
    constexpr int timecodeSubdivisions[] = { 1000, 960, 24, 25, 30 };

    struct GridRow
    {
        double step;
        const char* description;
    };

    constexpr GridRow clockRows[] =
    {
        { 0.001,  "1 millisec" },
        { 0.01,   "10 millisecs" },
        { 0.1,    "100 millisecs" },
        { 0.5,    "1/2 second" },
        { 1.0,    "second" },
        { 2.0,    "2 seconds" },
        { 5.0,    "5 seconds" },
        { 10.0,   "10 seconds" },
        { 30.0,   "30 seconds" },
        { 60.0,   "minute" },
        { 300.0,  "5 minutes" },
        { 900.0,  "15 minutes" },
        { 1800.0, "30 minutes" },
        { 3600.0, "hour" }
    };

    constexpr int lastClockRow = (int) std::size (clockRows) - 1;

    constexpr GridRow plainBeatRows[] =
    {
        { 1.0 / 960.0, "1 tick" },
        { 2.0 / 960.0, "2 ticks" },
        { 5.0 / 960.0, "5 ticks" },
        { 1.0 / 64.0,  "1/64 beat" },
        { 1.0 / 32.0,  "1/32 beat" },
        { 1.0 / 16.0,  "1/16 beat" },
        { 1.0 / 8.0,   "1/8 beat" },
        { 1.0 / 4.0,   "1/4 beat" },
        { 1.0 / 2.0,   "1/2 beat" }
    };

    constexpr GridRow tripletBeatRows[] =
    {
        { 1.0 / 960.0, "1 tick" },
        { 2.0 / 960.0, "2 ticks" },
        { 5.0 / 960.0, "5 ticks" },
        { 1.0 / 48.0,  "1/48 beat" },
        { 1.0 / 24.0,  "1/24 beat" },
        { 1.0 / 12.0,  "1/12 beat" },
        { 1.0 / 9.0,   "1/9 beat" },
        { 1.0 / 6.0,   "1/6 beat" },
        { 1.0 / 3.0,   "1/3 beat" }
    };

    constexpr int beatLevel = 9;
    constexpr int firstBarLevel = 10;
    constexpr int barCounts[] = { 1, 2, 4, 8, 16, 64, 128, 256, 1024, 4096, 16384, 65536 };
    constexpr int lastBarLevel = firstBarLevel + (int) std::size (barCounts) - 1;

    // A tiny offset (1/1,920,000 s) added before splitting a time into bars, beats
    // and ticks, so that a time that lies on a tick but reads back a hair below it
    // is not shown one tick early.
    constexpr double nudge = 1.0 / 1920000.0;

    int typeIndex (TimecodeType t) noexcept
    {
        const auto i = static_cast<int> (t);
        return i >= 0 && i < (int) std::size (timecodeSubdivisions) ? i : 0;
    }

    bool isFrameType (TimecodeType t) noexcept
    {
        return t == TimecodeType::fps24 || t == TimecodeType::fps25 || t == TimecodeType::fps30;
    }

    int frameRate (TimecodeType t) noexcept     { return timecodeSubdivisions[typeIndex (t)]; }

    // Levels below 0 are read as the finest level. Bar levels beyond the table use
    // its coarsest row.
    int usableLevel (int level) noexcept        { return std::max (0, level); }
    int barCountForLevel (int level) noexcept   { return barCounts[std::clamp (level, firstBarLevel, lastBarLevel) - firstBarLevel]; }

    const GridRow& beatRow (int level, bool triplets) noexcept
    {
        const auto row = std::clamp (level, 0, beatLevel - 1);
        return triplets ? tripletBeatRows[row] : plainBeatRows[row];
    }

    // The clock row used by the frame types from level 2 up.
    const GridRow& frameClockRow (int level) noexcept
    {
        return clockRows[std::min (level, 11) + 2];
    }

    double frameStep (TimecodeType t, int level) noexcept
    {
        if (level == 0)  return 0.01 / frameRate (t);
        if (level == 1)  return 1.0 / frameRate (t);
        return frameClockRow (level).step;
    }

    TimeSigSetting* timeSigAtTime (const TempoSequence& sequence, TimePosition t)
    {
        sequence.updateTempoDataIfNeeded();
        const auto sigs = sequence.getTimeSigs();

        for (int i = sigs.size(); --i > 0;)
            if (sigs.getUnchecked (i)->startTime <= t.inSeconds())
                return sigs.getUnchecked (i);

        return sigs.isEmpty() ? nullptr : sigs.getUnchecked (0);
    }

    const TimeSigSetting& timeSigForTempo (const TempoSetting& tempo)
    {
        return tempo.ownerSequence.getTimeSigAtBeat (tempo.getStartBeat());
    }

    bool usesTriplets (const TempoSetting& tempo, bool forceTriplets)
    {
        return forceTriplets || timeSigForTempo (tempo).triplets.get();
    }

    juce::String padded (juce::int64 value, int digits)
    {
        return juce::String (value).paddedLeft ('0', digits);
    }

    juce::String barsBeatsTicks (int bar, int beat, int ticks)
    {
        return juce::String (bar) + "|" + juce::String (beat) + "|" + padded (ticks, 3);
    }

    int ticksOf (double beats)
    {
        return static_cast<int> ((beats - std::floor (beats)) * 960.0);
    }

    // A remainder that is never negative.
    juce::int64 positiveMod (juce::int64 value, juce::int64 divisor) noexcept
    {
        const auto r = value % divisor;
        return r < 0 ? r + divisor : r;
    }

    // Moves a time by a number of beats, each part timed with the tempo of the
    // section it falls in.
    double moveByBeats (const core::tempo::Sequence& sequence, double time, double numBeats)
    {
        core::tempo::Sequence::Position pos (sequence);
        pos.moveTo (TimePosition::fromSeconds (time));
        pos.advanceBeats (BeatDuration::fromBeats (numBeats));
        return pos.getTime().inSeconds();
    }

    // Moves a time by whole bars, one bar at a time, a bar being the numerator of
    // the section in force at each step. Once no section boundary lies ahead in the
    // direction of travel, the remaining bars all have the same length and are
    // moved in one go, so that a large typed bar number costs no more than a small one.
    double moveByBars (const core::tempo::Sequence& sequence, double time, juce::int64 numBars)
    {
        core::tempo::Sequence::Position pos (sequence);
        pos.moveTo (TimePosition::fromSeconds (time));
        const auto& sections = sequence.getSections();
        const auto direction = numBars < 0 ? -1.0 : 1.0;
        auto remaining = numBars < 0 ? -numBars : numBars;

        while (remaining > 0)
        {
            const auto index = pos.getSectionIndex();
            const auto numerator = static_cast<double> (sections[index].numerator);
            const auto noBoundaryAhead = direction > 0 ? index + 1 >= sections.size() : index == 0;

            if (noBoundaryAhead)
            {
                pos.advanceBeats (BeatDuration::fromBeats (direction * numerator * static_cast<double> (remaining)));
                break;
            }

            pos.advanceBeats (BeatDuration::fromBeats (direction * numerator));
            --remaining;
        }

        return pos.getTime().inSeconds();
    }
}

//==============================================================================
juce::String TimecodeDisplayFormat::toString() const
{
    auto index = static_cast<int> (type);

    if (index > 0 && index < (int) std::size (timecodeTypeTexts))
        return timecodeTypeTexts[index];

    return timecodeTypeTexts[0];
}

TimecodeDisplayFormat TimecodeDisplayFormat::fromString (const juce::String& text)
{
    for (int i = 1; i < (int) std::size (timecodeTypeTexts); ++i)
        if (text == timecodeTypeTexts[i])
            return TimecodeDisplayFormat (static_cast<TimecodeType> (i));

    return {};
}

int getTimecodeSubdivisions (TimecodeType t) noexcept
{
    return timecodeSubdivisions[typeIndex (t)];
}

int TimecodeDisplayFormat::getSubdivisions() const noexcept
{
    return getTimecodeSubdivisions (type);
}

//==============================================================================
juce::String formatSecondsAsTimecode (double seconds, int subdivisions, bool showHours)
{
    if (! std::isfinite (seconds))
        seconds = 0.0;

    juce::String text;

    if (seconds < 0)
    {
        text << "-";
        seconds = -seconds;
    }

    const auto wholeSeconds = static_cast<juce::int64> (seconds);

    if (seconds >= 3600.0 || showHours)
        text << padded (static_cast<juce::int64> (seconds / 3600.0), 2) << ":"
             << padded (static_cast<juce::int64> (seconds / 60.0) % 60, 2) << ":"
             << padded (wholeSeconds % 60, 2);
    else
        text << juce::String (static_cast<juce::int64> (seconds / 60.0) % 60) << ":"
             << padded (wholeSeconds % 60, 2);

    if (subdivisions > 0)
    {
        const auto width = juce::String (subdivisions - 1).length();
        // nearbyint rounds halves to the even neighbour in the default rounding mode.
        const auto sub = static_cast<juce::int64> (std::nearbyint (seconds * subdivisions)) % subdivisions;
        text << ":" << padded (sub, width);
    }

    return text;
}

//==============================================================================
juce::String TimecodeDisplayFormat::getString (const TempoSequence& sequence, TimePosition t, bool isRelative) const
{
    if (type == TimecodeType::beats)
    {
        if (t < TimePosition() && isRelative)
        {
            // A negative length counts back from bar 1 beat 1: "-0|3|480" is a
            // beat and a half short of a bar in 4/4.
            const auto bb = sequence.toBarsAndBeats (t - TimeDuration::fromSeconds (nudge));
            const auto* firstSig = sequence.getTimeSig (0);
            const auto numerator = firstSig != nullptr ? firstSig->numerator.get() : 4;
            const auto wholeBeats = static_cast<int> (std::floor (bb.beats));

            return "-" + barsBeatsTicks (-bb.bars - 1,
                                         numerator - wholeBeats - 1,
                                         static_cast<int> ((1.0 - (bb.beats - std::floor (bb.beats))) * 960.0));
        }

        const auto bb = sequence.toBarsAndBeats (t + TimeDuration::fromSeconds (nudge));
        auto text = barsBeatsTicks (bb.bars + 1, bb.getWholeBeats() + 1, ticksOf (bb.beats));
        return t < TimePosition() ? "-" + text : text;
    }

    return formatSecondsAsTimecode (t.inSeconds(), getSubdivisions(), false);
}

void TimecodeDisplayFormat::getPartStrings (const TimecodeDuration& value, const TempoSequence& sequence,
                                            bool isRelative, std::array<juce::String, 4>& parts) const
{
    if (type == TimecodeType::beats)
    {
        int bars = 0;
        double beats = 0.0;
        juce::String sign;

        if (value.beats.has_value())
        {
            // A numerator below 1 (from a damaged value) would divide by zero.
            const auto beatsPerBar = std::max (1, value.beatsPerBar);
            const auto v = *value.beats + nudge;
            bars = static_cast<int> (v / beatsPerBar);
            beats = v - beatsPerBar * bars;
        }
        else if (value.time.has_value())
        {
            auto time = *value.time;

            if (time < 0)
            {
                sign = "-";
                time = -time;
            }

            const auto bb = sequence.toBarsAndBeats (TimePosition::fromSeconds (time + nudge));
            bars = bb.bars;
            beats = bb.beats;
        }

        const auto offset = isRelative ? 0 : 1;
        parts[0] = padded (ticksOf (beats), 3);
        parts[1] = juce::String (static_cast<int> (std::floor (beats)) + offset);
        parts[2] = sign + juce::String (bars + offset);
        return;
    }

    if (! value.time.has_value())
        return;

    const auto v = std::abs (*value.time) + nudge;
    const auto whole = static_cast<juce::int64> (v);

    if (isFrames())
    {
        const auto rate = frameRate (type);
        parts[0] = padded (static_cast<juce::int64> (v * rate) % rate, 2);
    }
    else
    {
        parts[0] = padded (static_cast<juce::int64> (v * 1000.0) % 1000, 3);
    }

    parts[3] = (*value.time < 0 ? "-" : "") + padded (static_cast<juce::int64> (v / 3600.0), 2);
    parts[2] = padded ((whole / 60) % 60, 2);
    parts[1] = padded (whole % 60, 2);
}

//==============================================================================
TimecodeDuration::TimecodeDuration (TimecodeDisplayFormat format, const TimecodeDuration& current,
                                    const TempoSequence& sequence, int partIndex, int newValue, bool isRelative)
    : TimecodeDuration (current)
{
    if (format.type == TimecodeType::beats)
    {
        if (current.beats.has_value())
        {
            // Typed values are taken as they are: beat 0 of bar 0 is the start.
            const auto beatsPerBar = static_cast<double> (std::max (1, current.beatsPerBar));
            const auto value = *current.beats;
            const auto bars = static_cast<double> (static_cast<juce::int64> (value / beatsPerBar));
            const auto inBar = value - beatsPerBar * bars;
            const auto whole = static_cast<double> (static_cast<juce::int64> (inBar));
            const auto fraction = inBar - whole;
            auto result = value;

            switch (partIndex)
            {
                case 0:  result = beatsPerBar * bars + whole + newValue / 960.0; break;
                case 1:  result = beatsPerBar * bars + fraction + newValue; break;
                case 2:  result = beatsPerBar * newValue + whole + fraction; break;
                default: break;
            }

            time.reset();
            beats = result;
            return;
        }

        if (current.time.has_value())
        {
            const auto& sections = sequence.getInternalSequence();
            const auto wasNegative = *current.time < 0;
            auto m = std::abs (*current.time);
            const auto bb = sections.toBarsAndBeats (TimePosition::fromSeconds (m));
            const auto n = static_cast<juce::int64> (newValue) - (isRelative ? 0 : 1);
            const auto wholeBeats = std::floor (bb.beats);

            switch (partIndex)
            {
                case 2:  m = moveByBars (sections, m, n - bb.bars); break;
                case 1:  m = moveByBeats (sections, m, static_cast<double> (n) - wholeBeats); break;
                case 0:  m = moveByBeats (sections, m, wholeBeats - bb.beats + newValue / 960.0); break;
                default: break;
            }

            time = wasNegative ? -m : m;
            beats.reset();
        }

        return;
    }

    if (! current.time.has_value())
        return;

    const auto wasNegative = *current.time < 0;
    const auto s = std::abs (*current.time);
    const auto c = static_cast<juce::int64> (format.getSubdivisions());
    auto hours = static_cast<juce::int64> (s / 3600.0);
    auto minutes = static_cast<juce::int64> (s) / 60;
    auto seconds = static_cast<juce::int64> (s);
    auto fraction = s - std::trunc (s);

    // Adding an hour's worth before taking the remainder lets a typed -1 wrap
    // round to 59.
    switch (partIndex)
    {
        case 0:  fraction = static_cast<double> (positiveMod (newValue + 1000 * c, c)) / static_cast<double> (c); break;
        case 1:  seconds = static_cast<juce::int64> (newValue) + 3600; break;
        case 2:  minutes = static_cast<juce::int64> (newValue) + 3600; break;
        case 3:  hours = std::max<juce::int64> (newValue, 0); break;
        default: break;
    }

    const auto result = static_cast<double> (positiveMod (seconds, 60))
                      + static_cast<double> (hours) * 3600.0
                      + fraction
                      + static_cast<double> (positiveMod (minutes, 60)) * 60.0;

    time = wasNegative ? -result : result;
}

TimecodeDuration::TimecodeDuration (const Edit& edit, TimePosition start, TimePosition end)
{
    const auto& sequence = edit.getTempoSequence();
    time = (end - start).inSeconds();
    beats = (sequence.toBeats (end) - sequence.toBeats (start)).inBeats();

    if (auto* sig = timeSigAtTime (sequence, start))
        beatsPerBar = sig->numerator.get();
}

//==============================================================================
int TimecodeSnapType::getMaxLevel (TimecodeType t) noexcept
{
    if (t == TimecodeType::beats)   return 18;
    if (isFrameType (t))            return 14;
    return 12;
}

juce::String TimecodeSnapType::getDescription (const TempoSetting& tempo, bool forceTriplets) const
{
    const auto lvl = usableLevel (level);

    if (type == TimecodeType::beats)
    {
        if (lvl < beatLevel)
            return TRANS (beatRow (lvl, usesTriplets (tempo, forceTriplets)).description);

        if (lvl == beatLevel)
            return TRANS ("Beat");

        if (lvl == firstBarLevel)
            return TRANS ("Bar");

        return TRANS ("33 bars").replace ("33", juce::String (barCountForLevel (std::min (lvl, 19))));
    }

    if (isFrameType (type))
    {
        if (lvl == 0)  return TRANS ("1/100 frame");
        if (lvl == 1)  return TRANS ("Frame");
        return TRANS (frameClockRow (lvl).description);
    }

    return TRANS (clockRows[std::min (lvl, lastClockRow)].description);
}

double TimecodeSnapType::getApproxIntervalTime (const TempoSetting& tempo, bool forceTriplets) const
{
    const auto lvl = usableLevel (level);

    if (type == TimecodeType::beats)
    {
        const auto beatLength = tempo.getBeatLengthSeconds();

        if (lvl < beatLevel)
            return beatLength * beatRow (lvl, usesTriplets (tempo, forceTriplets)).step;

        if (lvl == beatLevel)
            return beatLength;

        return beatLength * timeSigForTempo (tempo).numerator.get() * barCountForLevel (lvl);
    }

    if (isFrameType (type))
        return frameStep (type, lvl);

    return clockRows[std::min (lvl, lastClockRow)].step;
}

TimePosition TimecodeSnapType::roundTime (TimePosition t, const TempoSequence& sequence, bool triplets, double adjustment) const
{
    const auto lvl = usableLevel (level);

    if (type == TimecodeType::beats)
    {
        auto bb = sequence.toBarsAndBeats (t);

        if (lvl < beatLevel)
        {
            const auto step = beatRow (lvl, triplets).step;
            bb.beats = std::floor (bb.beats / step + adjustment) * step;
        }
        else if (lvl == beatLevel)
        {
            bb.beats = std::floor (bb.beats + adjustment);
        }
        else
        {
            const auto& tempo = sequence.getTempoAt (t);
            const auto n = static_cast<double> (std::max (1, timeSigForTempo (tempo).numerator.get()));
            const auto numBars = static_cast<double> (barCountForLevel (lvl));
            bb.bars = static_cast<int> (numBars * std::floor ((bb.beats / n + bb.bars) / numBars + adjustment));
            bb.beats = 0.0;
        }

        return sequence.barsAndBeatsToTime (bb);
    }

    const auto step = isFrameType (type) ? frameStep (type, lvl)
                                         : clockRows[std::min (lvl, lastClockRow)].step;

    return TimePosition::fromSeconds (std::floor (t.inSeconds() / step + adjustment) * step);
}

juce::String TimecodeSnapType::getGridLabel (TimePosition t, const TempoSequence& sequence, bool useStartLabel) const
{
    const auto lvl = usableLevel (level);
    const auto atStart = t == TimePosition() && useStartLabel;

    if (type == TimecodeType::beats)
    {
        if (atStart)
            return TRANS ("Bar 1");

        const auto bb = sequence.toBarsAndBeats (t + TimeDuration::fromSeconds (nudge));
        const auto bar = bb.bars + 1;
        const auto beat = bb.getWholeBeats() + 1;

        if (lvl < beatLevel)
            return barsBeatsTicks (bar, beat, ticksOf (bb.beats));

        if (lvl == beatLevel)
            return juce::String (bar) + "|" + juce::String (beat);

        return TRANS ("Bar") + " " + juce::String (bar);
    }

    if (atStart)
        return "0";

    const auto frames = isFrameType (type);

    if (lvl >= (frames ? 7 : beatLevel))
        return juce::RelativeTime (t.inSeconds()).getDescription ("0");

    if (frames)
        return formatSecondsAsTimecode (t.inSeconds(), lvl <= 1 ? frameRate (type) : 0, false);

    return formatSecondsAsTimecode (t.inSeconds(), lvl <= 3 ? 1000 : 0, false);
}

//==============================================================================
TimePosition TimecodeDisplayIterator::next()
{
    auto triplets = forceTriplets;

    if (! triplets)
        if (auto* sig = timeSigAtTime (sequence, time))
            triplets = sig->triplets.get();

    auto t = snapType.roundTime (time + TimeDuration::fromSeconds (0.00001), sequence, triplets, 0.9999999999);
    t = std::max (t, TimePosition());

    if (t <= time)
        if (auto* firstTempo = sequence.getTempo (0))
            t = time + TimeDuration::fromSeconds (snapType.getApproxIntervalTime (*firstTempo, triplets));

    time = t;

    // The coarsest level on whose grid this line still lies.
    const auto limit = snapType.type == TimecodeType::beats ? 19
                     : isFrameType (snapType.type)          ? 15
                                                            : 13;
    auto found = limit;

    for (auto lvl = snapType.level; lvl < limit; ++lvl)
    {
        const auto rounded = TimecodeSnapType (snapType.type, lvl).roundTime (t, sequence, triplets, 0.4999999999);

        if (std::abs ((rounded - t).inSeconds()) > 0.000001)
        {
            found = lvl - 1;
            break;
        }
    }

    currentSnapType = TimecodeSnapType (snapType.type, std::clamp (found, 0, TimecodeSnapType::getMaxLevel (snapType.type)));
    return time;
}

} // namespace quorvalen::engine
