#include "engine/audio_files/AudioSegmentList.h"

#include <cmath>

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
    const auto tailSamples = s.length > 0.0 ? (juce::int64) (juce::int32) std::nearbyint ((double) s.lengthInSamples * tail / s.length) : 0;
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
    newSegment.speedRatio = (float) pitch.speedRatio;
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

} // namespace quorvalen::engine
