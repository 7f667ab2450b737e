#include "engine/audio_files/AudioSegmentList.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/WarpTimeManager.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/PitchSequence.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/PropertyStorage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvalen::engine
{

int AudioSegmentList::foldToNearestOctave (int d) noexcept
{
    // n is the integer nearest to d / 12, an exact half going to the one nearer zero.
    const int q = d / 12, r = d % 12;
    int n = q;

    if (r > 6)        n = q + 1;
    else if (r < -6)  n = q - 1;

    return d - 12 * n;
}

void AudioSegmentList::linkAdjacentSegments()
{
    const int n = segments.size();

    if (n == 0)
        return;

    if (n == 1)
    {
        segments.getReference (0).followedBySilence = true;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        auto& s = segments.getReference (i);

        if (i < n - 1 && std::abs (s.start + s.length - segments.getReference (i + 1).start) < 0.0001)
        {
            const auto oldLength = s.length;
            s.fadeOut = true;
            s.length += crossfadeLength;

            if (oldLength > 0.0)
                s.lengthInSamples = (juce::int64) ((double) s.lengthInSamples * s.length / oldLength + 0.5);

            s.followedBySilence = false;
        }
        else
        {
            s.followedBySilence = true;
        }

        if (i > 0 && segments.getReference (i - 1).fadeOut)
            s.fadeIn = true;
    }
}

float AudioSegmentList::splitSegmentAt (int segmentIndex, int insertIndex, double t)
{
    jassert (juce::isPositiveAndBelow (segmentIndex, segments.size()));

    auto& s = segments.getReference (segmentIndex);
    const auto tail = s.start + s.length - t;
    const auto transposition = getTransposeAt (t + 0.0001);
    // Sample counts stay 64-bit: long sources pass 2^31 samples.
    const auto tailSamples = s.length > 0.0 ? (juce::int64) std::nearbyint ((double) s.lengthInSamples * tail / s.length) : 0;
    const auto endSample = std::max (s.startSample, s.startSample + s.lengthInSamples);
    const auto newStartSample = endSample - tailSamples;

    const bool oldFadeOut = s.fadeOut;
    s.length -= tail;
    s.lengthInSamples = newStartSample - s.startSample;
    s.fadeOut = true;
    s.followedBySilence = false;

    Segment newSegment;
    newSegment.start = t;
    newSegment.length = tail;
    newSegment.startSample = newStartSample;
    newSegment.lengthInSamples = tailSamples;
    newSegment.speedRatio = s.speedRatio;
    newSegment.transposition = transposition;
    newSegment.fadeIn = true;
    newSegment.fadeOut = oldFadeOut;
    newSegment.followedBySilence = false;

    segments.insert (insertIndex, newSegment);
    return transposition;
}

float AudioSegmentList::getTransposeAt (double time) const
{
    if (pitch.autoPitch && pitch.keyAt)
    {
        const auto key = pitch.keyAt (time);

        if (pitch.autoPitchMode == 1 && pitch.chordAt)
        {
            if (const auto chord = pitch.chordAt (time, key))
            {
                const int keyNote = key.pitch % 12;
                const int root = pitch.loopRootNote % 12;
                return (float) (foldToNearestOctave (keyNote - root) + (chord->chordRoot - keyNote)
                                 + 12 * chord->octave + pitch.transpose);
            }
        }

        return (float) (foldToNearestOctave (key.pitch - pitch.loopRootNote) + pitch.transpose);
    }

    return pitch.pitchChange;
}

void AudioSegmentList::splitAtChordChanges()
{
    if (pitch.autoPitchMode != 1 || ! pitch.chordStartTimes)
        return;

    for (auto t : pitch.chordStartTimes())
    {
        if (segments.isEmpty())
            return;

        const auto& first = segments.getReference (0);
        const auto& last = segments.getReference (segments.size() - 1);

        if (! (t > first.start + 0.01 && t < last.start + last.length - 0.01))
            continue;

        for (int i = 0; i < segments.size(); ++i)
        {
            const auto& s = segments.getReference (i);
            const auto margin = std::min (0.01, s.length / 2.0);

            if (s.start + margin <= t && t < s.start + s.length - margin)
            {
                splitSegmentAt (i, i + 1, t);
                break;
            }
        }
    }
}

//==============================================================================
namespace
{
    /** Rounds half away from zero and truncates. */
    juce::int64 roundAway (double v) noexcept
    {
        return (juce::int64) (v >= 0.0 ? v + 0.5 : v - 0.5);
    }

    bool sourceOrTakeExists (AudioClipBase& clip)
    {
        const auto source = clip.getCurrentSourceFile();

        if (source != juce::File() && source.existsAsFile())
            return true;

        auto& projects = clip.edit.engine.getProjectManager();

        for (auto id : clip.getTakeProjectItemIDs())
            if (auto item = projects.getProjectItem (id))
                if (item->getSourceFile().existsAsFile())
                    return true;

        return false;
    }

    /** Cuts a segment to a new time range, keeping its proportion of samples to time. */
    void cutSegment (AudioSegmentList::Segment& s, double newStart, double newLength, bool keepEndSample)
    {
        const auto oldLength = s.length;
        const auto endSample = s.startSample + s.lengthInSamples;

        if (oldLength > 0.0)
            s.lengthInSamples = (juce::int64) ((double) s.lengthInSamples * newLength / oldLength + 0.5);

        if (keepEndSample)
            s.startSample = endSample - s.lengthInSamples;

        s.start = newStart;
        s.length = newLength;
    }
}

AudioSegmentList::PitchContext AudioSegmentList::makePitchContext (AudioClipBase& c)
{
    PitchContext p;
    p.autoPitch = c.autoPitch.get();
    p.autoPitchMode = (int) c.autoPitchMode.get();
    p.transpose = c.transpose.get();
    p.pitchChange = c.pitchChange.get();
    p.speedRatio = c.getSpeedRatio();
    p.loopRootNote = c.getLoopInfo().getRootNote();

    auto* edit = &c.edit;

    p.keyAt = [edit] (double time)
    {
        auto& setting = edit->getPitchSequence().getPitchAt (TimePosition::fromSeconds (time));
        return KeyAt { setting.pitch.get(), setting.scale.get() };
    };

    if (p.autoPitch && p.autoPitchMode == 1)
    {
        if (auto* generator = c.getPatternGenerator())
        {
            p.chordAt = [edit, generator] (double time, const KeyAt& key) -> std::optional<ChordAt>
            {
                const auto beat = edit->getTempoSequence().toBeats (TimePosition::fromSeconds (time)).inBeats();
                double acc = 0.0;

                for (int i = 0; i < generator->getNumProgressionItems(); ++i)
                {
                    auto* item = generator->getProgressionItem (i);
                    const auto length = item->getLengthInBeats();

                    if (! item->isRest() && acc <= beat && beat < acc + length)
                    {
                        const int keyNote = key.pitch % 12;
                        const Scale scale (static_cast<Scale::ScaleType> (key.scale));
                        return ChordAt { item->getChordRoot (keyNote, scale), item->octave.get() };
                    }

                    acc += length;
                }

                return std::nullopt;
            };

            p.chordStartTimes = [edit, generator]
            {
                juce::Array<double> times;
                double acc = 0.0;

                for (int i = 0; i < generator->getNumProgressionItems(); ++i)
                {
                    times.add (edit->getTempoSequence().toTime (BeatPosition::fromBeats (acc)).inSeconds());
                    acc += generator->getProgressionItem (i)->getLengthInBeats();
                }

                return times;
            };
        }
    }

    return p;
}

AudioSegmentList::AudioSegmentList (AudioClipBase& c, bool relative, bool crossfade)
    : clip (&c), relativeTime (relative)
{
    crossfadeLength = crossfade ? (double) c.edit.engine.getPropertyStorage().getProperty (EngineSetting::crossfadeBlock, 0.012)
                                : 0.0;

    if (! sourceOrTakeExists (c))
        return;

    pitch = makePitchContext (c);

    if (c.autoTempo.get())
        buildAutoTempo (c, crossfade);
    else
        buildNormal (c, crossfade);

    if (relativeTime && ! segments.isEmpty())
    {
        const auto first = segments.getReference (0).start;

        for (auto& s : segments)
            s.start -= first;
    }
}

void AudioSegmentList::buildNormal (AudioClipBase& c, bool crossfade)
{
    QUORVALEN_CRASH_TRACER_NAMED ("buildNormal");

    const auto info = c.getSourceFileInfo();

    if (! (info.sampleRate > 0.0))
        return;

    const auto speed = c.getSpeedRatio();
    const auto rate = info.sampleRate * speed;
    const auto pos = c.getPosition();
    const auto start = pos.getStart().inSeconds();
    const auto end = pos.getEnd().inSeconds();
    const auto offset = pos.getOffset().inSeconds();

    if (c.isLooping())
    {
        const auto loopLength = c.getLoopLength().inSeconds();

        if (! (loopLength > 0.0))
            return;

        const auto loopStartSample = std::max ((juce::int64) 0, (juce::int64) (c.getLoopStart().inSeconds() * rate));
        const auto loopLengthSamples = std::max ((juce::int64) 0, (juce::int64) (loopLength * rate));

        // Iterations that end before the clip's start add nothing: begin at the last
        // one that does not.
        const auto firstIteration = std::max (0.0, std::floor (offset / loopLength) - 1.0);

        for (double k = firstIteration;; k += 1.0)
        {
            auto t = start - offset + k * loopLength;

            if (! (t < end))
                break;

            const auto iterationEnd = t + loopLength;

            if (start > iterationEnd)
                continue;

            juce::int64 segmentStart = loopStartSample, n = loopLengthSamples;

            if (start > t)
            {
                const auto skip = (juce::int64) ((start - t) * rate);
                segmentStart = loopStartSample + skip;
                n = loopLengthSamples - skip;
                t = start;
            }

            if (iterationEnd > end)
                n -= (juce::int64) ((iterationEnd - end) * rate);

            if (n <= 0)
                continue;

            if (! segments.isEmpty())
            {
                auto& previous = segments.getReference (segments.size() - 1);

                if (std::abs (previous.start + previous.length - t) < 0.01)
                    previous.followedBySilence = false;
            }

            segments.add ({ t, std::min (end, iterationEnd) - t, segmentStart, n, (float) speed,
                            getTransposeAt (t + 0.0001), true, true, true });
        }

        if (! segments.isEmpty())
        {
            segments.getReference (0).fadeIn = false;
            segments.getReference (segments.size() - 1).fadeOut = false;
        }
    }
    else
    {
        const auto length = end - start;
        const auto sourceLength = std::max ((juce::int64) 0, info.lengthInSamples);
        const auto n = juce::jlimit ((juce::int64) 0, sourceLength, (juce::int64) (length * rate));
        const auto first = juce::jlimit ((juce::int64) 0, sourceLength, (juce::int64) (rate * offset));

        if (length > 0.0)
            segments.add ({ start, length, first, n, (float) speed, getTransposeAt (start + 0.0001), false, false, true });
    }

    if (pitch.autoPitch)
    {
        for (auto* setting : c.edit.getPitchSequence().getPitches())
        {
            if (segments.isEmpty())
                break;

            const auto t = c.edit.getTempoSequence().toTime (setting->startBeat.get()).inSeconds();
            const auto& first = segments.getReference (0);
            const auto& last = segments.getReference (segments.size() - 1);

            if (! (first.start + 0.01 < t && t < last.start + last.length - 0.01))
                continue;

            for (int i = 0; i < segments.size(); ++i)
            {
                const auto& s = segments.getReference (i);
                const auto margin = std::min (s.length * 0.5, 0.01);

                if (s.start + margin <= t && t < s.start + s.length - margin)
                {
                    if (std::abs (getTransposeAt (t) - getTransposeAt (s.start)) > 0.0001f)
                        splitSegmentAt (i, i + 1, t);

                    break;
                }
            }
        }

        splitAtChordChanges();
    }

    if (crossfade)
        linkAdjacentSegments();
}

void AudioSegmentList::buildAutoTempo (AudioClipBase& c, bool crossfade)
{
    QUORVALEN_CRASH_TRACER_NAMED ("buildAutoTempo");

    const auto info = c.getSourceFileInfo();
    const auto sr = info.sampleRate;
    const auto& loopInfo = c.getLoopInfo();
    const auto in = loopInfo.getInMarker();
    const auto outMarker = loopInfo.getOutMarker();
    const auto out = outMarker == -1 ? info.lengthInSamples : outMarker;
    const auto end = std::max (in, out);

    if (! (sr > 0.0) || in >= end)
        return;

    juce::Array<juce::int64> grid;

    if (loopInfo.getNumLoopPoints() > 0)
    {
        for (int i = 0; i < loopInfo.getNumLoopPoints(); ++i)
        {
            const auto p = loopInfo.getLoopPoint (i).position;

            if (p >= in && p < end)
                grid.add (p);
        }
    }
    else
    {
        const auto n = (int) std::ceil (loopInfo.getNumBeats());

        for (int i = 0; i < n; ++i)
            grid.add ((juce::int64) ((double) in + 0.5 + (double) i * (double) (end - in) / n));
    }

    grid.addIfNotAlreadyThere (in);
    std::sort (grid.begin(), grid.end());

    auto& ts = c.edit.getTempoSequence();
    const auto pos = c.getPosition();
    const auto startBeat = ts.toBeats (pos.getStart()).inBeats();
    const auto bps = loopInfo.getBeatsPerSecond (info);

    if (! (bps > 0.0))
        return;

    auto timeOfBeat = [&] (double beat)     { return ts.toTime (BeatPosition::fromBeats (startBeat + beat)).inSeconds(); };

    // Slices from a first sample: that sample, then every grid position after it,
    // each running to the next, the last to the end marker.
    auto slicesFrom = [&] (juce::int64 first)
    {
        juce::Array<std::pair<juce::int64, juce::int64>> slices;
        auto sliceStart = first;

        for (auto p : grid)
        {
            if (p > sliceStart)
            {
                slices.add ({ sliceStart, p });
                sliceStart = p;
            }
        }

        if (sliceStart < end)
            slices.add ({ sliceStart, end });

        return slices;
    };

    // Lays slices one after the other from beat acc, cutting the slice that would
    // pass the limit (in beats, counted from the clip's start).
    auto walk = [&] (const juce::Array<std::pair<juce::int64, juce::int64>>& slices, double acc, double limit)
    {
        for (auto [sliceStart, sliceEnd] : slices)
        {
            if (acc >= limit)
                break;

            const auto samples = sliceEnd - sliceStart;
            const auto beats = bps * (double) samples / sr;
            const auto t0 = timeOfBeat (acc);
            auto t1 = timeOfBeat (acc + beats);
            auto n = samples;

            if (acc + beats > limit)
            {
                t1 = timeOfBeat (limit);
                n = (juce::int64) ((limit - acc) * (double) samples / beats + 0.5);
            }

            const auto length = t1 - t0;
            const auto ratio = sr * length > 0.0 ? (double) std::max ((juce::int64) 0, n) / (sr * length) : 1.0;

            segments.add ({ t0, length, sliceStart, n, (float) ratio, getTransposeAt (t0 + 0.0001), false, false, false });
            acc += beats;
        }
    };

    const auto offsetBeats = c.getOffsetInBeats().inBeats();

    if (! c.isLooping())
    {
        walk (slicesFrom (in + roundAway (offsetBeats / bps * sr)), 0.0, std::numeric_limits<double>::max());
    }
    else
    {
        const auto loopLength = c.getLoopLengthBeats().inBeats();

        if (! (loopLength > 0.0))
            return;

        auto off = offsetBeats;

        while (off > loopLength)
            off -= loopLength;

        if (std::abs (off) < 0.00001)
            off = 0.0;

        const auto loopStartBeats = c.getLoopStartBeats().inBeats();
        const auto firstPass = loopLength - off;
        walk (slicesFrom (in + roundAway ((loopStartBeats + off) / bps * sr)), 0.0, firstPass);

        const auto loopSlices = slicesFrom (in + roundAway (loopStartBeats / bps * sr));
        const auto clipLengthBeats = ts.toBeats (pos.getEnd()).inBeats() - startBeat;

        for (auto passStart = firstPass; passStart < clipLengthBeats; passStart += loopLength)
            walk (loopSlices, passStart, passStart + loopLength);
    }

    splitAtChordChanges();

    const auto clipStart = pos.getStart().inSeconds();
    const auto clipEnd = pos.getEnd().inSeconds();

    for (int i = segments.size(); --i >= 0;)
    {
        auto& s = segments.getReference (i);
        const auto segmentEnd = s.start + s.length;

        if (segmentEnd <= clipStart || s.start >= clipEnd)
            segments.remove (i);
        else if (segmentEnd > clipEnd)
            cutSegment (s, s.start, clipEnd - s.start, false);
        else if (s.start < clipStart)
            cutSegment (s, clipStart, segmentEnd - clipStart, true);
    }

    for (int i = segments.size() - 1; --i >= 0;)
    {
        auto& a = segments.getReference (i);
        const auto& b = segments.getReference (i + 1);

        if (std::abs (a.speedRatio - b.speedRatio) < 0.0001f
             && std::abs (a.transposition - b.transposition) < 0.0001f
             && std::abs (a.start + a.length - b.start) < 0.0001
             && a.startSample + a.lengthInSamples == b.startSample)
        {
            a.length += b.length;
            a.lengthInSamples += b.lengthInSamples;
            a.speedRatio = a.length * sr > 0.0 ? (float) ((double) std::max ((juce::int64) 0, a.lengthInSamples) / (a.length * sr))
                                               : 1.0f;
            segments.remove (i + 1);
        }
    }

    if (crossfade)
        linkAdjacentSegments();
}

//==============================================================================
std::unique_ptr<AudioSegmentList> AudioSegmentList::create (AudioClipBase& c, const WarpTimeManager& warp,
                                                            const AudioFileInfo& info, const LoopInfo& loopInfo)
{
    QUORVALEN_CRASH_TRACER_NAMED ("create");

    auto list = std::make_unique<AudioSegmentList>();
    list->clip = &c;
    list->relativeTime = true;

    const auto sr = info.sampleRate;
    const auto in = loopInfo.getInMarker();
    const auto outMarker = loopInfo.getOutMarker();
    const auto out = outMarker == -1 ? info.lengthInSamples : outMarker;

    if (in > out || ! (sr > 0.0))
        return list;

    juce::Array<core::TimeRange> pieces;

    auto readPieces = [&]
    {
        const auto& markers = warp.getMarkers();
        const auto start = markers.isEmpty() ? 0.0 : std::max (0.0, markers.getFirst()->warpTime.get());
        const auto end = std::max (start, warp.getWarpEndMarkerTime());
        pieces = warp.getMarkersInRange (core::TimeRange (TimePosition::fromSeconds (start), TimePosition::fromSeconds (end)));
    };

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        readPieces();
    else
        callBlocking (readPieces);

    if (pieces.isEmpty())
        return list;

    auto acc = pieces.getFirst().getStart().inSeconds();

    for (auto piece : pieces)
    {
        const auto s = piece.getStart().inSeconds();
        const auto e = piece.getEnd().inSeconds();
        const auto first = in + roundAway (sr * warp.warpTime (s));
        const auto last = in + roundAway (sr * warp.warpTime (e));
        const auto ratio = sr * (e - s) > 0.0 ? (double) (std::max (first, last) - first) / (sr * (e - s)) : 1.0;

        list->segments.add ({ acc, e - s, first, last - first, (float) ratio, 0.0f, false, false, false });
        acc += e - s;
    }

    list->crossfadeLength = 0.01;
    list->linkAdjacentSegments();
    return list;
}

std::unique_ptr<AudioSegmentList> AudioSegmentList::create (AudioClipBase& c)
{
    auto warp = c.getWarpTimeManager();

    if (warp == nullptr)
    {
        auto list = std::make_unique<AudioSegmentList>();
        list->clip = &c;
        list->relativeTime = true;
        return list;
    }

    return create (c, *warp, c.getSourceFileInfo(), c.getLoopInfo());
}

std::unique_ptr<AudioSegmentList> AudioSegmentList::create (AudioClipBase& c, const WarpTimeManager& warp, const AudioFile& file)
{
    const auto info = file.getInfo();
    return create (c, warp, info, info.loopInfo);
}

} // namespace quorvalen::engine
