#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"

#include <cmath>

namespace quorvalen::engine
{

//==============================================================================
double AudioClipBase::getBeatsPerSecondAtStart() const
{
    return edit.getTempoSequence().getBeatRateAt (getPosition().getStart(), false);
}

bool AudioClipBase::canLoop() const
{
    if (timeStretchMode.get() == TimeStretcher::melodyne)
        return false;

    return loopInfo.isLoopable();
}

bool AudioClipBase::isLooping() const
{
    if (autoTempo.get())
        return loopLengthBeats.get() > BeatDuration();

    return loopLength.get() > TimeDuration();
}

bool AudioClipBase::beatBasedLooping() const
{
    return isLooping() && autoTempo.get();
}

BeatPosition AudioClipBase::getLoopStartBeats() const
{
    if (beatBasedLooping())
        return loopStartBeats.get();

    return BeatPosition::fromBeats (loopStart.get().inSeconds() * getBeatsPerSecondAtStart());
}

TimePosition AudioClipBase::getLoopStart() const
{
    if (! beatBasedLooping())
        return loopStart.get();

    return TimePosition::fromSeconds (loopStartBeats.get().inBeats() / getBeatsPerSecondAtStart());
}

BeatDuration AudioClipBase::getLoopLengthBeats() const
{
    if (beatBasedLooping())
        return loopLengthBeats.get();

    return BeatDuration::fromBeats (loopLength.get().inSeconds() * getBeatsPerSecondAtStart());
}

TimeDuration AudioClipBase::getLoopLength() const
{
    if (! beatBasedLooping())
        return loopLength.get();

    return TimeDuration::fromSeconds (loopLengthBeats.get().inBeats() / getBeatsPerSecondAtStart());
}

TimeRange AudioClipBase::getLoopRange() const
{
    if (beatBasedLooping())
    {
        const auto bps = getBeatsPerSecondAtStart();
        const auto startBeat = loopStartBeats.get().inBeats();
        return { TimePosition::fromSeconds (startBeat / bps),
                 TimePosition::fromSeconds ((startBeat + loopLengthBeats.get().inBeats()) / bps) };
    }

    return { loopStart.get(), loopStart.get() + loopLength.get() };
}

//==============================================================================
void AudioClipBase::setLoopRange (TimeRange newRange)
{
    if (autoTempo.get())
    {
        // The range is held in beats: its start at the tempo of the clip's start, its
        // length as the beats the range covers from the clip's start.
        auto& ts = edit.getTempoSequence();
        const auto clipStartTime = getPosition().getStart();
        const auto startBeat = BeatPosition::fromBeats (newRange.getStart().inSeconds() * getBeatsPerSecondAtStart());
        const auto lengthInBeats = ts.toBeats (clipStartTime + newRange.getLength()) - ts.toBeats (clipStartTime);
        setLoopRangeBeats ({ startBeat, startBeat + lengthInBeats });
        return;
    }

    const auto sourceLength = getSourceDuration().inSeconds();

    if (sourceLength <= 0.0)
        return;

    const auto clipTimeLength = sourceLength / speedRatio.get();
    const auto newStart = TimePosition::fromSeconds (juce::jlimit (0.0, clipTimeLength, newRange.getStart().inSeconds()));
    const auto newLength = TimeDuration::fromSeconds (juce::jlimit (0.0, 50.0 * clipTimeLength, newRange.getLength().inSeconds()));

    if (newStart == loopStart.get() && newLength == loopLength.get())
        return;

    loopStart = newStart;
    loopLength = newLength;
}

void AudioClipBase::setLoopRangeBeats (BeatRange newRange)
{
    const auto numBeats = std::max (0.0, loopInfo.getNumBeats());

    const auto newStart = BeatPosition::fromBeats (juce::jlimit (0.0, numBeats, newRange.getStart().inBeats()));
    const auto newLength = BeatDuration::fromBeats (juce::jlimit (0.0, 2.0 * numBeats, newRange.getLength().inBeats()));

    if (newStart == loopStartBeats.get() && newLength == loopLengthBeats.get())
        return;

    // A beat range only means something while the clip follows the tempo.
    if (speedRatio.get() != 1.0)
        speedRatio = 1.0;

    autoTempo = true;
    loopStartBeats = newStart;
    loopLengthBeats = newLength;
}

void AudioClipBase::setNumberOfLoops (int numLoops)
{
    // A clip that cannot loop, or a count below one, would leave the clip with no
    // length at all: leave it alone.
    if (! canLoop() || numLoops < 1)
        return;

    const int count = numLoops;

    const auto pos = getPosition();
    const auto start = pos.getStart();
    const auto clipLength = pos.getLength().inSeconds();
    const auto length = std::min (clipLength, getSourceDuration().inSeconds() / speedRatio.get());

    if (length <= 0.0)
        return;

    double newLength = 0.0;

    if (autoTempo.get())
    {
        const auto offsetBeat = BeatPosition::fromBeats (pos.getOffset().inSeconds() * getBeatsPerSecondAtStart());
        setLoopRangeBeats ({ offsetBeat, offsetBeat + getLengthInBeats() });
        newLength = count * clipLength;
    }
    else
    {
        const auto offset = toPosition (pos.getOffset());
        setLoopRange ({ offset, offset + TimeDuration::fromSeconds (length) });
        newLength = count * length;
    }

    setPosition ({ TimeRange (start, start + TimeDuration::fromSeconds (newLength)), pos.getOffset() });
    setOffset ({});
}

void AudioClipBase::disableLooping()
{
    const auto pos = getPosition();
    const auto start = pos.getStart();
    const bool wasLooping = isLooping();

    TimePosition newStart = start, newEnd = pos.getEnd();
    TimeDuration newOffset = pos.getOffset();

    // A clip whose loop has no length (a linked clip whose partner stopped looping)
    // has no pass to unroll: it keeps its place and is only held to its maximum length.
    if (wasLooping)
    {
        if (autoTempo.get())
        {
            newEnd = getTimeOfRelativeBeat (loopLengthBeats.get());
            newStart = std::min (start, newEnd);
            newOffset = getTimeOfRelativeBeat (toDuration (loopStartBeats.get())) - newStart;
        }
        else
        {
            newEnd = start + loopLength.get();
            newStart = std::min (start, newEnd);
            newOffset = toDuration (loopStart.get());
        }
    }

    setLoopRange ({});

    // Without a known source length the range setter leaves the values alone, but
    // the clip must stop looping all the same.
    if (! autoTempo.get())
    {
        loopStart = TimePosition();
        loopLength = TimeDuration();
    }

    if (wasLooping)
        setPosition ({ TimeRange (newStart, newEnd), newOffset });

    const auto maximum = getMaximumLength();

    if (getPosition().getLength() > maximum)
        setPosition ({ TimeRange (newStart, newStart + maximum), getPosition().getOffset() });
}

void AudioClipBase::setSpeedRatio (double newRatio)
{
    if (autoTempo.get())
        return;

    const auto oldRatio = speedRatio.get();
    const auto oldLoopStart = getLoopStart().inSeconds();
    const auto oldLoopLength = getLoopLength().inSeconds();

    newRatio = juce::jlimit (0.01, 20.0, newRatio);

    if (newRatio != speedRatio.get())
        speedRatio = newRatio;

    // The loop keeps covering the same source material at the new speed.
    const auto scale = oldRatio / speedRatio.get();
    const auto newLoopStart = TimePosition::fromSeconds (oldLoopStart * scale);
    setLoopRange ({ newLoopStart, newLoopStart + TimeDuration::fromSeconds (oldLoopLength * scale) });
}

//==============================================================================
juce::Array<TimePosition> AudioClipBase::getRescaledMarkPoints() const
{
    juce::Array<TimePosition> times;
    const auto id = getSourceProjectItemID();

    if (! id.isValid())
        return times;

    auto item = edit.engine.getProjectManager().getProjectItem (id);

    if (item == nullptr)
        return times;

    const auto marks = item->getMarkedPoints();
    const auto pos = getPosition();
    const auto clipStart = pos.getStart();

    if (autoTempo.get())
    {
        const auto bps = loopInfo.getBeatsPerSecond (const_cast<AudioClipBase&> (*this).getSourceFileInfo());
        const auto offsetBeats = getOffsetInBeats().inBeats();

        auto addBeat = [&] (double beat)
        {
            times.add (TimePosition::fromSeconds ((getTimeOfRelativeBeat (BeatDuration::fromBeats (beat)) - clipStart).inSeconds()));
        };

        if (beatBasedLooping())
        {
            const auto loopStartBeat = getLoopStartBeats().inBeats();
            const auto loopBeats = getLoopLengthBeats().inBeats();
            const auto lengthBeats = getLengthInBeats().inBeats();

            for (auto m : marks)
            {
                const auto x = m * bps - loopStartBeat - offsetBeats;

                if (x > 0.0 && x < loopBeats - offsetBeats)
                    addBeat (x);
            }

            for (auto passStart = loopBeats - offsetBeats; lengthBeats > passStart; passStart += loopBeats)
            {
                for (auto m : marks)
                {
                    const auto x = m * bps - loopStartBeat + passStart;

                    if (x >= passStart && x < passStart + loopBeats)
                        addBeat (x);
                }
            }
        }
        else
        {
            for (auto m : marks)
            {
                const auto x = m * bps - offsetBeats;
                const auto t = (getTimeOfRelativeBeat (BeatDuration::fromBeats (x)) - clipStart).inSeconds();

                if (t >= 0.0)
                    times.add (TimePosition::fromSeconds (t));
            }
        }

        return times;
    }

    const auto speed = speedRatio.get();
    const auto offset = pos.getOffset().inSeconds();

    if (isLooping())
    {
        const auto loopStartTime = loopStart.get().inSeconds();
        const auto loopTime = loopLength.get().inSeconds();
        const auto clipLength = pos.getLength().inSeconds();

        for (auto m : marks)
        {
            const auto t = m / speed - offset - loopStartTime;

            if (t >= 0.0 && t < loopTime - offset)
                times.add (TimePosition::fromSeconds (t));
        }

        for (auto passStart = loopTime - offset; clipLength > passStart; passStart += loopTime)
        {
            for (auto m : marks)
            {
                const auto x = m / speed - loopStartTime + passStart;

                if (x >= passStart && x < passStart + loopTime)
                    times.add (TimePosition::fromSeconds (x));
            }
        }

        return times;
    }

    for (auto m : marks)
        times.add (TimePosition::fromSeconds (m / speed - offset));

    return times;
}

//==============================================================================
void AudioClipBase::tempoOrPitchSequenceChanged()
{
    cachedSegmentList.reset();

    startProxyTimerIfAllowed (600);

    updateAraContent();
}

//==============================================================================
void AudioClipBase::reverseLoopPoints()
{
    auto info = getSourceFileInfo();

    // The clip has just been reversed: mirror within the forward file.
    if (isReversed.get())
        info = AudioFile (edit.engine, SourceFileReference::findFileFromString (edit, sourceText.get())).getInfo();

    const auto length = info.lengthInSamples;

    if (length <= 0)
        return;

    const auto speed = autoTempo.get() ? getBeatsPerSecondAtStart() / std::max (loopInfo.getBeatsPerSecond (info), 1.0)
                                       : speedRatio.get();

    const auto sourceTimeLength = getSourceDuration().inSeconds() / speed;

    if (! (sourceTimeLength > 0.0))
        return;

    const auto pos = getPosition();
    const auto clipLength = pos.getLength().inSeconds();
    const auto offset = pos.getOffset().inSeconds();

    if (isLooping())
    {
        const auto range = getLoopRange();
        const auto ls = range.getStart().inSeconds(), le = range.getEnd().inSeconds();

        setLoopRange ({ TimePosition::fromSeconds (sourceTimeLength - le),
                        TimePosition::fromSeconds (sourceTimeLength - ls) });

        if (const auto loopTime = le - ls; loopTime > 0.0)
        {
            // The reversed clip starts at the loop phase where the forward clip ended.
            const auto m = std::fmod (offset, sourceTimeLength);
            const auto cycles = (clipLength + m) / loopTime;
            const auto phase = (cycles - std::floor (cycles)) * loopTime;
            setPosition ({ pos.time, TimeDuration::fromSeconds (std::max (0.0, loopTime - phase)) });
        }
    }
    else
    {
        setPosition ({ pos.time, TimeDuration::fromSeconds (std::max (0.0, sourceTimeLength - clipLength - offset)) });
    }

    const juce::ScopedLock sl (loopInfo.lock);

    const auto oldIn = loopInfo.getInMarker();
    const auto oldOut = loopInfo.getOutMarker();
    loopInfo.setInMarker (oldOut >= 0 ? length - oldOut : 0);
    loopInfo.setOutMarker (oldIn != 0 ? length - oldIn : -1);

    for (int i = loopInfo.getNumLoopPoints(); --i >= 0;)
    {
        const auto point = loopInfo.getLoopPoint (i);
        loopInfo.changeLoopPoint (i, length - point.position, point.type);
    }
}

} // namespace quorvalen::engine
