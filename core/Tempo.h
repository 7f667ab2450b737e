#pragma once

#include "core/Range.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

/*  The tempo map: a table of sections of constant tempo, time signature and key,
    built from the tempo, time-signature and key changes of an edit. Every
    conversion between seconds and beats (and bars and beats) reads it. A table is
    never changed once built; a change of the map builds a new one. */
namespace quorvalen::core::tempo
{

/** One tempo change: from its start beat the tempo is bpm, and the curve shapes
    the ramp towards the next change (-1 to 1; 0 is a straight ramp, +1 keeps this
    tempo up to the next change, -1 jumps to the next tempo at once). */
struct TempoChange
{
    BeatPosition startBeat;
    double bpm = 120.0;
    float curve = 0.0f;
};

/** One time-signature change. */
struct TimeSigChange
{
    BeatPosition startBeat;
    int numerator = 4;
    int denominator = 4;
    bool triplets = false;
};

/** One key change: a root note number and a scale type. */
struct KeyChange
{
    BeatPosition startBeat;
    int pitch = 60;
    int scale = 0;
};

/** The key in force in a section. */
struct Key
{
    int pitch = 60;
    int scale = 0;

    friend bool operator== (const Key&, const Key&) = default;
};

/** Bars and beats at a time: a zero-based bar (negative before bar 0), beats into
    that bar (0 up to the numerator) and the bar's numerator. */
struct BarsAndBeats
{
    int bars = 0;
    double beats = 0.0;
    int numerator = 0;

    /** The whole beat number within the bar, counted from 0. */
    int getWholeBeats() const noexcept      { return static_cast<int> (std::floor (beats)); }
};

/** Whether a beat is one note of the time signature's denominator (an eighth in
    6/8) or always a quarter note. */
enum class LengthOfOneBeat
{
    dependsOnTimeSignature,
    isAlwaysACrotchet
};

//==============================================================================
/** The tempo at beat x on the ramp from one tempo change (x1, y1, curve c) to the
    next (x2, y2). The ramp is a quadratic Bezier curve in the (beat, tempo) plane;
    curves steeper than 0.5 hold one end's tempo over part of the span. */
inline double getTempoOnCurve (double x1, double y1, double x2, double y2, double c, double x) noexcept
{
    struct Point { double x, y; };

    const auto bezierAt = [] (Point a, Point ctl, Point e, double beat)
    {
        const auto qa = a.x - 2.0 * ctl.x + e.x;
        const auto qb = 2.0 * (ctl.x - a.x);
        double t;

        if (qa == 0.0)
        {
            t = (beat - a.x) / qb;
        }
        else
        {
            const auto root = std::sqrt (std::max (0.0, qb * qb - 4.0 * qa * (a.x - beat)));
            t = (-qb + root) / (2.0 * qa);

            if (t < 0.0 || t > 1.0)
                t = (-qb - root) / (2.0 * qa);
        }

        return (1.0 - t) * (1.0 - t) * a.y + 2.0 * t * (1.0 - t) * ctl.y + t * t * e.y;
    };

    const Point control { x1 + (x2 - x1) * (1.0 + c) / 2.0,
                          y1 < y2 ? y1 + (y2 - y1) * (1.0 - c) / 2.0
                                  : y2 + (y1 - y2) * (1.0 + c) / 2.0 };

    if (std::abs (c) <= 0.5)
    {
        if (x <= x1 || x1 == x2 || y1 == y2)
            return y1;

        if (x >= x2)
            return y2;

        return bezierAt ({ x1, y1 }, control, { x2, y2 }, x);
    }

    const auto e = 2.0 * std::abs (c) - 1.0;
    Point s, f;

    if (c > 0)
    {
        s = { x1 + e * (x2 - x1), y1 };
        f = { x2, y2 + e * (y1 - y2) };
    }
    else
    {
        s = { x1, y1 + e * (y2 - y1) };
        f = { x2 - e * (x2 - x1), y2 };
    }

    s.y = static_cast<float> (s.y);
    f.y = static_cast<float> (f.y);

    if (x <= s.x)
        return s.y;

    if (x >= f.x)
        return f.y;

    if (s.x == f.x || s.y == f.y)
        return s.y;

    return bezierAt (s, control, f, x);
}

//==============================================================================
/**
    The section table of a tempo map, in ascending start. Each section has one
    tempo, one time signature and one key; a curved ramp between two tempo changes
    is cut into short sections of constant tempo (four per beat, 1 to 100 of them).

    The first section starts at time 0 and beat 0 and also covers everything before
    it; the last goes on for ever. A time or beat exactly where two sections meet
    belongs to the later one.
*/
class Sequence
{
public:
    struct Section
    {
        double bpm = 120.0;
        double startTime = 0.0;             // seconds
        double startBeat = 0.0;
        double secondsPerBeat = 0.5;
        double beatsPerSecond = 2.0;
        double ppqAtStart = 0.0;            // quarter notes at the section's start
        double timeOfFirstBar = 0.0;        // first bar line at or after the start
        double beatsUntilFirstBar = 0.0;
        int barNumberOfFirstBar = 0;
        int numerator = 4;
        int prevNumerator = 4;              // numerator of the bar that ends at the first bar line
        int denominator = 4;
        bool triplets = false;
        Key key;
    };

    /** Builds the table. The lists must be in ascending start beat; an empty key
        list stands for C (60), scale 0 from beat 0. An empty tempo or
        time-signature list stands for the default 120 bpm, 4/4. */
    Sequence (const std::vector<TempoChange>& tempos,
              const std::vector<TimeSigChange>& timeSigs,
              const std::vector<KeyChange>& keys,
              LengthOfOneBeat lengthOfOneBeat)
    {
        build (tempos.empty() ? std::vector<TempoChange> { TempoChange() } : tempos,
               timeSigs.empty() ? std::vector<TimeSigChange> { TimeSigChange() } : timeSigs,
               keys.empty() ? std::vector<KeyChange> { KeyChange() } : keys,
               lengthOfOneBeat);
    }

    const std::vector<Section>& getSections() const noexcept   { return sections; }

    /** A hash of the inputs: equal inputs give equal hashes. */
    std::uint64_t getHash() const noexcept                      { return hash; }

    //==============================================================================
    /** The index of the section in force at a time (the first one before it). */
    std::size_t indexOfTime (double t) const noexcept
    {
        const auto it = std::upper_bound (sections.begin() + 1, sections.end(), t,
                                          [] (double v, const Section& s) { return v < s.startTime; });
        return static_cast<std::size_t> (it - sections.begin()) - 1;
    }

    /** The index of the section in force at a beat (the first one before it). */
    std::size_t indexOfBeat (double b) const noexcept
    {
        const auto it = std::upper_bound (sections.begin() + 1, sections.end(), b,
                                          [] (double v, const Section& s) { return v < s.startBeat; });
        return static_cast<std::size_t> (it - sections.begin()) - 1;
    }

    BeatPosition toBeats (TimePosition time) const noexcept
    {
        const auto t = time.inSeconds();
        const auto& s = sections[indexOfTime (t)];
        return BeatPosition::fromBeats ((t - s.startTime) * s.beatsPerSecond + s.startBeat);
    }

    TimePosition toTime (BeatPosition beat) const noexcept
    {
        const auto b = beat.inBeats();
        const auto& s = sections[indexOfBeat (b)];
        return TimePosition::fromSeconds ((b - s.startBeat) * s.secondsPerBeat + s.startTime);
    }

    BeatRange toBeats (TimeRange r) const noexcept   { return { toBeats (r.getStart()), toBeats (r.getEnd()) }; }
    TimeRange toTime (BeatRange r) const noexcept    { return { toTime (r.getStart()), toTime (r.getEnd()) }; }

    /** Beats per second at a time: the section's own beats, or quarter notes
        (bpm / 60) whatever the time signature. */
    double getBeatRateAt (TimePosition t, bool useSectionBeats) const noexcept
    {
        if (sections.empty())
            return 2.0;

        const auto& s = sections[indexOfTime (t.inSeconds())];
        return useSectionBeats ? s.beatsPerSecond : s.bpm / 60.0;
    }

    const Section& getSectionAt (TimePosition t) const noexcept    { return sections[indexOfTime (t.inSeconds())]; }

    BarsAndBeats toBarsAndBeats (TimePosition time) const noexcept
    {
        if (sections.empty())
            return {};

        const auto& s = sections[indexOfTime (time.inSeconds())];
        return barsAndBeatsInSection (s, time.inSeconds());
    }

    TimePosition barsAndBeatsToTime (BarsAndBeats bb) const noexcept
    {
        for (auto i = sections.size(); i-- > 0;)
        {
            const auto& s = sections[i];

            if (s.barNumberOfFirstBar == bb.bars + 1 && bb.beats >= s.prevNumerator - s.beatsUntilFirstBar)
                return TimePosition::fromSeconds (s.timeOfFirstBar + (bb.beats - s.prevNumerator) * s.secondsPerBeat);

            if (bb.bars >= s.barNumberOfFirstBar || i == 0)
                return TimePosition::fromSeconds (s.timeOfFirstBar
                                                  + (bb.beats + (bb.bars - s.barNumberOfFirstBar) * s.numerator) * s.secondsPerBeat);
        }

        return {};
    }

    //==============================================================================
    /** A cursor that walks the sections by beats and bars. Valid while its
        sequence lives. */
    class Position
    {
    public:
        explicit Position (const Sequence& s) noexcept : sequence (s) {}

        TimePosition getTime() const noexcept       { return TimePosition::fromSeconds (time); }
        std::size_t getSectionIndex() const noexcept { return index; }

        void moveTo (TimePosition t) noexcept
        {
            time = t.inSeconds();
            index = sequence.indexOfTime (time);
        }

        void advanceBeats (BeatDuration beats) noexcept
        {
            const auto& s = sequence.sections;
            auto d = beats.inBeats();

            if (d > 0)
            {
                auto candidate = time + s[index].secondsPerBeat * d;

                while (index + 1 < s.size() && candidate >= s[index + 1].startTime)
                {
                    d -= (s[index + 1].startTime - time) * s[index].beatsPerSecond;
                    time = s[index + 1].startTime;
                    ++index;
                    candidate = time + s[index].secondsPerBeat * d;
                }

                time = candidate;
            }
            else
            {
                auto candidate = time + s[index].secondsPerBeat * d;

                while (index > 0 && candidate < s[index].startTime)
                {
                    d += (time - s[index].startTime) * s[index].beatsPerSecond;
                    time = s[index].startTime;
                    --index;
                    candidate = time + s[index].secondsPerBeat * d;
                }

                time = candidate;
            }
        }

        void advanceBars (int bars) noexcept
        {
            advanceBeats (BeatDuration::fromBeats (static_cast<double> (bars) * sequence.sections[index].numerator));
        }

        BarsAndBeats getBarAndBeat() const noexcept
        {
            return sequence.barsAndBeatsInSection (sequence.sections[index], time);
        }

        /** The quarter-note position of the start of the bar holding the cursor. */
        double getBarStartPpq() const noexcept
        {
            const auto& s = sequence.sections[index];
            const auto beatsIn = std::floor ((time - s.timeOfFirstBar) * s.beatsPerSecond / s.numerator) * s.numerator
                                   + s.beatsUntilFirstBar;
            return beatsIn * 4.0 / s.denominator + s.ppqAtStart;
        }

    private:
        const Sequence& sequence;
        double time = 0.0;
        std::size_t index = 0;
    };

private:
    std::vector<Section> sections;
    std::uint64_t hash = 0;

    static BarsAndBeats barsAndBeatsInSection (const Section& s, double t) noexcept
    {
        const auto x = (t - s.timeOfFirstBar) * s.beatsPerSecond;
        const auto n = static_cast<double> (s.numerator);
        auto beats = std::fmod (x, n);

        if (x < 0)
            beats = std::fmod (beats + n, n);

        return { static_cast<int> (std::floor (x / n)) + s.barNumberOfFirstBar, beats, s.numerator };
    }

    static std::uint64_t hashOf (double v) noexcept
    {
        if (v == 0.0)
            return 0;

        std::uint64_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return bits;
    }

    static std::uint64_t hashOf (float v) noexcept
    {
        if (v == 0.0f)
            return 0;

        std::uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        return bits;
    }

    static std::uint64_t hashOf (int v) noexcept     { return static_cast<std::uint64_t> (static_cast<std::int64_t> (v)); }
    static std::uint64_t hashOf (bool v) noexcept    { return v ? 1u : 0u; }

    template <typename T>
    void fold (T v) noexcept
    {
        hash ^= hashOf (v) + 0x9e3779b9ull + hash * 65537ull + hash / 3ull;
    }

    // Numerators, denominators and tempos that would make a beat or a bar
    // meaningless (zero or negative, from a damaged file) are read as the nearest
    // usable value, so that no conversion divides by zero.
    static int usableSignaturePart (int v) noexcept              { return std::max (1, v); }
    static double usableTempo (double bpm) noexcept              { return std::isfinite (bpm) && bpm > 0 ? bpm : 20.0; }

    void build (const std::vector<TempoChange>& tempos,
                const std::vector<TimeSigChange>& timeSigs,
                const std::vector<KeyChange>& keys,
                LengthOfOneBeat lengthOfOneBeat)
    {
        for (auto& t : tempos)    { fold (t.startBeat.inBeats()); fold (t.bpm); fold (t.curve); }
        for (auto& t : timeSigs)  { fold (t.startBeat.inBeats()); fold (t.numerator); fold (t.denominator); fold (t.triplets); }
        for (auto& k : keys)      { fold (k.startBeat.inBeats()); fold (k.pitch); fold (k.scale); }

        std::vector<double> points;
        points.reserve (tempos.size() + timeSigs.size() + keys.size() + 1);
        points.push_back (0.0);

        for (auto& t : tempos)    points.push_back (t.startBeat.inBeats());
        for (auto& t : timeSigs)  points.push_back (t.startBeat.inBeats());
        for (auto& k : keys)      points.push_back (k.startBeat.inBeats());

        std::sort (points.begin(), points.end());
        points.erase (std::unique (points.begin(), points.end()), points.end());
        points.erase (points.begin(), std::lower_bound (points.begin(), points.end(), 0.0));

        std::size_t tempo = 0, nextTempo = 1, sig = 0, nextSig = 1, key = 0, nextKey = 1;
        double startBeat = 0.0, startTime = 0.0, ppq = 0.0;
        sections.reserve (points.size() + 16);

        for (std::size_t pi = 0; pi < points.size(); ++pi)
        {
            const auto p = points[pi];

            while (nextTempo < tempos.size() && tempos[nextTempo].startBeat.inBeats() <= p)
                tempo = nextTempo++;

            while (nextSig < timeSigs.size() && timeSigs[nextSig].startBeat.inBeats() <= p)
                sig = nextSig++;

            while (nextKey < keys.size() && keys[nextKey].startBeat.inBeats() <= p)
                key = nextKey++;

            const auto& current = tempos[tempo];
            const auto hasNextTempo = nextTempo < tempos.size();
            const auto curve = static_cast<double> (current.curve);
            int numSubSections = 1;

            if (hasNextTempo && curve != -1.0 && curve != 1.0)
                numSubSections = std::clamp (static_cast<int> (4.0 * (tempos[nextTempo].startBeat.inBeats() - p)), 1, 100);

            const auto isLast = pi + 1 == points.size();
            const auto subLength = isLast ? 1000000.0 : (points[pi + 1] - p) / numSubSections;
            const auto numerator = usableSignaturePart (timeSigs[sig].numerator);
            const auto denominator = usableSignaturePart (timeSigs[sig].denominator);
            const auto quarterNotesPerSub = subLength * 4.0 / denominator;

            const auto tempoAt = [&] (double beat)
            {
                if (! hasNextTempo)
                    return usableTempo (current.bpm);

                const auto& next = tempos[nextTempo];
                return usableTempo (getTempoOnCurve (current.startBeat.inBeats(), current.bpm,
                                                     next.startBeat.inBeats(), next.bpm, curve, beat));
            };

            auto bpm = tempoAt (p);

            for (int i = 0; i < numSubSections; ++i)
            {
                Section s;
                s.bpm = bpm;
                s.startTime = startTime;
                s.startBeat = startBeat;
                s.secondsPerBeat = lengthOfOneBeat == LengthOfOneBeat::isAlwaysACrotchet ? 60.0 / bpm
                                                                                          : 240.0 / (bpm * denominator);
                s.beatsPerSecond = 1.0 / s.secondsPerBeat;
                s.ppqAtStart = ppq;
                s.numerator = numerator;
                s.denominator = denominator;
                s.triplets = timeSigs[sig].triplets;
                s.key = { keys[key].pitch, keys[key].scale };
                setBarFields (s);
                sections.push_back (s);

                startBeat += subLength;
                ppq += quarterNotesPerSub;
                startTime += s.secondsPerBeat * subLength;
                bpm = tempoAt (startBeat);
            }
        }
    }

    void setBarFields (Section& s) const noexcept
    {
        if (sections.empty())
        {
            s.barNumberOfFirstBar = 0;
            s.beatsUntilFirstBar = 0.0;
            s.timeOfFirstBar = 0.0;
            s.prevNumerator = s.numerator;
            return;
        }

        const auto& prev = sections.back();
        const auto barsToFirstBar = static_cast<int> (std::ceil ((s.startTime - prev.timeOfFirstBar) * prev.beatsPerSecond
                                                                   / prev.numerator - 0.00001));
        s.barNumberOfFirstBar = prev.barNumberOfFirstBar + barsToFirstBar;

        const auto prevFirstBarBeat = static_cast<std::int64_t> (std::llround (prev.startBeat + prev.beatsUntilFirstBar));
        s.beatsUntilFirstBar = static_cast<double> (prevFirstBarBeat + static_cast<std::int64_t> (prev.numerator) * barsToFirstBar)
                                 - s.startBeat;
        s.timeOfFirstBar = s.startTime + s.beatsUntilFirstBar * s.secondsPerBeat;
        s.prevNumerator = s.numerator;

        for (auto i = sections.size(); i-- > 0;)
        {
            if (sections[i].barNumberOfFirstBar < s.barNumberOfFirstBar)
            {
                s.prevNumerator = sections[i].numerator;
                break;
            }
        }
    }
};

/** The section of a tempo map, under the name the conversions use. */
using TempoSection = Sequence::Section;

} // namespace quorvalen::core::tempo
