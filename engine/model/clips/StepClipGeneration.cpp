#include "engine/model/clips/StepClip.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"

#include <cmath>
#include <vector>

namespace quorvalen::engine
{

namespace
{
    /** Notes shorter than this (in beats) are not generated, and no note ends later
        than this before the clip's end. */
    constexpr double minimumNoteBeats = 0.0001;

    /** A pattern occurrence shorter than this (in beats) would make the list of
        pattern starts practically endless; it is counted like a missing one. */
    constexpr double minimumPatternBeats = 0.001;

    constexpr double missingPatternBeats = 4.0;

    /** One generator per thread, seeded randomly the first time the thread uses it,
        so that generations on two threads never share one. */
    juce::Random& getThreadRandom()
    {
        thread_local juce::Random random;
        return random;
    }

    /** Moves an edit beat through a groove template: grid point k of the groove
        moves later by half its scaled shift (in groove notes), and beats between
        two grid points move linearly with them. */
    double applyGrooveToBeat (const GrooveTemplate& groove, double beat, float strength)
    {
        if (groove.numberOfNotes < 1 || groove.notesPerBeat < 1)
            return beat;

        const auto notesPerBeat = static_cast<double> (groove.notesPerBeat);
        const auto k = std::floor (beat * notesPerBeat);

        if (! std::isfinite (k))
            return beat;

        // The remainder keeps the sign of k, so grid points before 0 read no shift.
        const auto i = static_cast<juce::int64> (k) % groove.numberOfNotes;
        const auto j = (i + 1) % groove.numberOfNotes;
        const float s = groove.parameterized ? strength : 1.0f;
        const double a = groove.latenesses[static_cast<int> (i)] * s;
        const double b = groove.latenesses[static_cast<int> (j)] * s;
        const double f = beat * notesPerBeat - k;

        return (k + a / 2.0 + f * (1.0 + (b - a) / 2.0)) / notesPerBeat;
    }
}

//==============================================================================
StepClip::PatternInstance* StepClip::getInstanceForOccurrence (int j) const
{
    const int n = patternInstances.size();

    if (n == 0)
        return nullptr;

    return patternInstances[repeatSequence.get() ? j % n : std::min (j, n - 1)].get();
}

double StepClip::getPatternLengthInBeats (const PatternInstance* instance) const
{
    if (instance == nullptr)
        return missingPatternBeats;

    const auto pattern = instance->getPattern();
    const double length = pattern.getNoteLength() * pattern.getNumNotes() / getSpeedRatio();

    return std::isfinite (length) && length >= minimumPatternBeats ? length : missingPatternBeats;
}

juce::Array<double> StepClip::getBeatTimesOfPatternStarts()
{
    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const double end = ts.toBeats (pos.getEnd()).inBeats();
    double a = ts.toBeats (pos.getStartOfSource()).inBeats();

    juce::Array<double> starts;

    for (int j = 0;; ++j)
    {
        starts.add (a);
        a += getPatternLengthInBeats (getInstanceForOccurrence (j));

        if (! (a < end))
            break;
    }

    return starts;
}

void StepClip::generateMidiSequence (juce::MidiMessageSequence& result, bool convertToSeconds)
{
    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const double clipStartBeat = ts.toBeats (pos.getStart()).inBeats();
    const double clipEndBeat = ts.toBeats (pos.getEnd()).inBeats();
    const auto starts = getBeatTimesOfPatternStarts();

    for (int k = 0; k < starts.size(); ++k)
        if (auto* instance = getInstanceForOccurrence (k))
            generateMidiSequenceForChannels (result, convertToSeconds, instance->getPattern(), ts,
                                             starts.getUnchecked (k), clipStartBeat, clipEndBeat);

    result.sort();
    result.updateMatchedPairs();
}

juce::MidiMessageSequence StepClip::generateMidiSequence (int timeBase)
{
    juce::MidiMessageSequence sequence;
    generateMidiSequence (sequence, timeBase == 0);
    return sequence;
}

void StepClip::generateMidiSequenceForChannels (juce::MidiMessageSequence& result, bool convertToSeconds,
                                                const Pattern& pattern, const TempoSequence& ts,
                                                double patternStartBeat, double clipStartBeat, double clipEndBeat)
{
    const CrashStackTracer traceFrame ("quorvalen_StepClip", __func__, __LINE__, nullptr);

    const int numNotes = pattern.getNumNotes();

    if (numNotes <= 0)
        return;

    const auto& channels = getChannels();
    const auto clipStart = getPosition().getStart();
    auto& grooves = edit.engine.getGrooveTemplateManager();
    auto& random = getThreadRandom();

    // Each row is parsed once for this occurrence, not once per step.
    std::vector<Pattern::CachedPattern> rows;
    rows.reserve (static_cast<size_t> (channels.size()));

    for (int c = 0; c < channels.size(); ++c)
        rows.emplace_back (pattern, c);

    const double stepLength = pattern.getNoteLength() / getSpeedRatio();
    const double endLimit = clipEndBeat - minimumNoteBeats;
    double c = patternStartBeat;

    for (int i = 0; i < numNotes; ++i, c += stepLength)
    {
        if (c >= clipEndBeat)
            break;

        if (! (clipStartBeat < c + stepLength))
            continue;

        const double noteStart = std::max (c, clipStartBeat);

        for (size_t r = 0; r < rows.size(); ++r)
        {
            const auto& row = rows[r];

            if (! row.getNote (i))
                continue;

            if (! (random.nextFloat() < row.getProbability (i)))
                continue;

            const double noteEnd = std::min (c + row.getGate (i) * stepLength, endLimit);

            if (! (noteEnd > noteStart + minimumNoteBeats))
                continue;

            const auto& channel = *channels.getUnchecked (static_cast<int> (r));
            const auto grooveName = channel.groove.get();
            const auto* groove = grooveName.isNotEmpty() ? grooves.getTemplateByName (grooveName) : nullptr;
            const float strength = channel.grooveStrength.get();

            double onTime = noteStart, offTime = noteEnd;

            if (convertToSeconds)
            {
                auto on = ts.toTime (BeatPosition::fromBeats (noteStart));
                auto off = ts.toTime (BeatPosition::fromBeats (noteEnd));

                // The groove is applied to the edit time, so that its grid lines up
                // with the edit's beats wherever the clip starts.
                if (groove != nullptr)
                {
                    on = groove->editTimeToGroovyTime (on, edit, strength);
                    off = groove->editTimeToGroovyTime (off, edit, strength);
                }

                onTime = (on - clipStart).inSeconds();
                offTime = (off - clipStart).inSeconds();
            }
            else if (groove != nullptr)
            {
                onTime = applyGrooveToBeat (*groove, noteStart, strength);
                offTime = applyGrooveToBeat (*groove, noteEnd, strength);
            }

            const int channelVelocity = channel.velocity.get();
            const float scaled = static_cast<float> (channelVelocity) * (1.0f / 127.0f) * static_cast<float> (row.getVelocity (i));
            const int noteOnVelocity = juce::jlimit (0, 127, juce::roundToInt (scaled));
            const int noteOffVelocity = juce::jlimit (0, 127, channelVelocity);
            const int nibble = juce::jlimit (1, 16, channel.channel.get().getChannelNumber()) - 1;
            const int noteNumber = channel.note.get() & 127;

            result.addEvent (juce::MidiMessage (0x90 + nibble, noteNumber, noteOnVelocity, onTime));
            result.addEvent (juce::MidiMessage (0x80 + nibble, noteNumber, noteOffVelocity, offTime));
        }
    }
}

bool StepClip::usesProbability()
{
    const auto instances = patternInstances;
    const int numChannels = getChannels().size();

    for (auto* instance : instances)
    {
        const auto pattern = instance->getPattern();

        for (int c = 0; c < numChannels; ++c)
            for (auto p : pattern.getProbabilities (c))
                if (p < 1.0f)
                    return true;
    }

    return false;
}

void StepClip::resizeClipForPatternInstances()
{
    if (patternInstances.isEmpty() || patternInstances.getLast() == nullptr)
        return;

    double total = 0.0;

    for (auto* instance : patternInstances)
        total += getPatternLengthInBeats (instance);

    total -= getOffsetInBeats().inBeats();

    if (! (getLengthInBeats().inBeats() < total))
        return;

    auto& ts = edit.getTempoSequence();
    const auto pos = getPosition();
    const auto newEnd = ts.toTime (ts.toBeats (pos.getStart()) + BeatDuration::fromBeats (total));
    const auto end = TimePosition::fromSeconds (juce::jlimit (pos.getStart().inSeconds(), maximumClipLengthSeconds, newEnd.inSeconds()));
    const auto start = std::min (pos.getStart(), end);

    setPosition ({ TimeRange (start, end), pos.getOffset() + (pos.getEnd() - end) });
}

} // namespace quorvalen::engine
