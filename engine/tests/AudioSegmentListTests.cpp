#include <doctest/doctest.h>

#include "engine/audio_files/AudioSegmentList.h"

using namespace quorvalen::engine;

namespace
{
    AudioSegmentList::Segment makeSegment (double start, double length, juce::int64 startSample, juce::int64 lengthInSamples)
    {
        AudioSegmentList::Segment s;
        s.start = start;
        s.length = length;
        s.startSample = startSample;
        s.lengthInSamples = lengthInSamples;
        return s;
    }
}

TEST_CASE ("AudioSegmentList: folding intervals into the nearest octave")
{
    struct Case { int d, expected; };

    for (auto c : { Case { 0, 0 }, Case { 5, 5 }, Case { 6, 6 }, Case { -6, -6 }, Case { 7, -5 }, Case { 13, 1 },
                    Case { 18, 6 }, Case { -18, -6 }, Case { -7, 5 }, Case { 24, 0 } })
    {
        CAPTURE (c.d);
        CHECK (AudioSegmentList::foldToNearestOctave (c.d) == c.expected);
    }
}

TEST_CASE ("AudioSegmentList: linking touching segments")
{
    AudioSegmentList list;
    list.crossfadeLength = 0.01;

    SUBCASE ("segments within 0.1 ms crossfade; a wider gap is silence")
    {
        list.segments = { makeSegment (0.0, 1.0, 0, 44100), makeSegment (1.00005, 1.0, 44100, 44100),
                          makeSegment (2.0003, 1.0, 88200, 44100) };
        list.linkAdjacentSegments();

        auto& a = list.segments.getReference (0);
        auto& b = list.segments.getReference (1);
        auto& c = list.segments.getReference (2);

        CHECK (a.fadeOut);
        CHECK (a.length == doctest::Approx (1.01));
        CHECK (a.lengthInSamples == 44541);
        CHECK_FALSE (a.followedBySilence);
        CHECK (b.fadeIn);
        CHECK_FALSE (b.fadeOut);   // judged by its length before lengthening: 1.00005 + 1.0 vs 2.0003
        CHECK (b.followedBySilence);
        CHECK_FALSE (c.fadeIn);
        CHECK (c.followedBySilence);
    }

    SUBCASE ("a single segment is followed by silence")
    {
        list.segments = { makeSegment (0.0, 1.0, 0, 44100) };
        list.linkAdjacentSegments();
        CHECK (list.segments[0].followedBySilence);
        CHECK_FALSE (list.segments[0].fadeOut);
    }
}

TEST_CASE ("AudioSegmentList: splitting and transposition")
{
    AudioSegmentList list;
    list.pitch.speedRatio = 1.5;

    SUBCASE ("a split keeps the samples and hands the fade-out to the tail")
    {
        auto s = makeSegment (0.0, 2.0, 1000, 88200);
        s.fadeOut = true;
        s.speedRatio = 1.25f;   // an auto-tempo piece's own ratio, not the clip's speed
        list.segments = { s };
        list.pitch.pitchChange = -3.0f;

        CHECK (list.splitSegmentAt (0, 1, 0.5) == -3.0f);
        REQUIRE (list.segments.size() == 2);

        const auto& head = list.segments.getReference (0);
        const auto& tail = list.segments.getReference (1);
        CHECK (head.length == doctest::Approx (0.5));
        CHECK (head.lengthInSamples == 22050);
        CHECK (head.fadeOut);
        CHECK (tail.start == 0.5);
        CHECK (tail.length == doctest::Approx (1.5));
        CHECK (tail.startSample == 23050);
        CHECK (tail.lengthInSamples == 66150);
        CHECK (tail.fadeIn);
        CHECK (tail.fadeOut);
        CHECK (tail.speedRatio == 1.25f);
        CHECK (tail.transposition == -3.0f);
    }

    SUBCASE ("sample counts beyond 32 bits survive a split")
    {
        list.segments = { makeSegment (0.0, 200000.0, 0, 8'820'000'000) };   // 200000 s at 44.1 kHz
        list.splitSegmentAt (0, 1, 100000.0);
        REQUIRE (list.segments.size() == 2);
        CHECK (list.segments.getReference (0).lengthInSamples == 4'410'000'000);
        CHECK (list.segments.getReference (1).startSample == 4'410'000'000);
        CHECK (list.segments.getReference (1).lengthInSamples == 4'410'000'000);
    }

    SUBCASE ("key mode follows the key note against the loop's root")
    {
        list.pitch.autoPitch = true;
        list.pitch.loopRootNote = 57;   // A
        int keyNote = 62;
        list.pitch.keyAt = [&] (double) { return AudioSegmentList::KeyAt { keyNote, 0 }; };

        struct Case { int key, transpose; float expected; };

        for (auto c : { Case { 62, 0, 5.0f }, Case { 63, 0, 6.0f }, Case { 51, 0, -6.0f }, Case { 62, 12, 17.0f } })
        {
            keyNote = c.key;
            list.pitch.transpose = c.transpose;
            CHECK (list.getTransposeAt (1.0) == c.expected);
        }

        list.pitch.autoPitch = false;
        list.pitch.pitchChange = 2.5f;
        CHECK (list.getTransposeAt (1.0) == 2.5f);
    }

    SUBCASE ("chord mode adds the chord root's offset from the key and its octave")
    {
        list.pitch.autoPitch = true;
        list.pitch.autoPitchMode = 1;
        list.pitch.loopRootNote = 57;
        list.pitch.transpose = 0;
        list.pitch.keyAt = [] (double) { return AudioSegmentList::KeyAt { 62, 0 }; };
        list.pitch.chordAt = [] (double t, const AudioSegmentList::KeyAt&) -> std::optional<AudioSegmentList::ChordAt>
        {
            if (t < 2.0)
                return AudioSegmentList::ChordAt { 7, -1 };   // G below

            return std::nullopt;
        };

        // T(2 - 9) = 5, chord root 7 - key 2 = 5, octave -12.
        CHECK (list.getTransposeAt (1.0) == -2.0f);
        // No chord covers the time: key mode.
        CHECK (list.getTransposeAt (3.0) == 5.0f);
    }
}

TEST_CASE ("AudioSegmentList: splitting at chord changes")
{
    AudioSegmentList list;
    list.pitch.autoPitchMode = 1;
    list.segments = { makeSegment (0.0, 2.0, 0, 88200), makeSegment (2.0, 2.0, 88200, 88200) };

    juce::Array<double> starts;
    list.pitch.chordStartTimes = [&] { return starts; };

    // Chord starts at the list's start, near a segment boundary, and inside the segments.
    starts = { 0.0, 1.0, 2.005, 3.0, 3.995 };
    list.splitAtChordChanges();

    juce::Array<double> segmentStarts;

    for (auto& s : list.segments)
        segmentStarts.add (s.start);

    CHECK (segmentStarts == juce::Array<double> { 0.0, 1.0, 2.0, 3.0 });

    list.pitch.autoPitchMode = 0;
    starts = { 0.5 };
    list.splitAtChordChanges();
    CHECK (list.segments.size() == 4);
}

//==============================================================================
// Lists built from clips.

#include "engine/model/edit/TempoSequence.h"
#include "engine/tests/support/WaveClipTestSupport.h"

using namespace quorvalen::engine::test;

TEST_CASE ("AudioSegmentList: a clip playing at its speed gives one segment of its source range")
{
    WaveClipFixture f;

    struct Case { double sourceSeconds, start, length, offset, speed; bool relative;
                  double segmentStart; juce::int64 startSample, lengthInSamples; };

    for (auto c : { Case { 4.0, 3.0, 2.0, 0.5, 1.0, true,  0.0, 22050, 88200 },
                    Case { 4.0, 3.0, 2.0, 0.5, 1.0, false, 3.0, 22050, 88200 },
                    Case { 4.0, 0.0, 1.0, 1.0, 2.0, false, 0.0, 88200, 88200 },   // source samples per second double
                    Case { 1.0, 0.0, 2.0, 0.0, 1.0, false, 0.0, 0, 44100 },       // held to the source length
                    Case { 1.0, 0.0, 2.0, 3.0, 1.0, false, 0.0, 44100, 44100 } }) // offset past the end held too
    {
        CAPTURE (c.sourceSeconds); CAPTURE (c.offset); CAPTURE (c.speed);
        auto& clip = f.addClip (f.sine ("s" + juce::String (c.sourceSeconds) + ".wav", c.sourceSeconds), c.start, c.length,
                                WaveClipFixture::props ({ { IDs::offset, c.offset }, { IDs::speed, c.speed } }));

        AudioSegmentList list (clip, c.relative, false);
        REQUIRE (list.segments.size() == 1);
        const auto& s = list.segments.getReference (0);
        CHECK (s.start == doctest::Approx (c.segmentStart));
        CHECK (s.length == doctest::Approx (c.length));
        CHECK (s.startSample == c.startSample);
        CHECK (s.lengthInSamples == c.lengthInSamples);
        CHECK (s.speedRatio == doctest::Approx (c.speed));
        CHECK (s.followedBySilence);
        CHECK_FALSE (s.fadeIn);
        CHECK_FALSE (s.fadeOut);
    }
}

TEST_CASE ("AudioSegmentList: a looping clip plays its first pass from the offset, then whole passes")
{
    WaveClipFixture f;
    auto& clip = f.addClip (f.sine ("loop.wav", 4.0), 10.0, 3.0,
                            WaveClipFixture::props ({ { IDs::offset, 0.25 }, { IDs::loopStart, 0.5 }, { IDs::loopLength, 1.0 } }));
    REQUIRE (clip.isLooping());

    AudioSegmentList list (clip, false, true);

    struct Expected { double start, length; juce::int64 startSample, lengthInSamples; };
    const Expected expected[] = { { 10.0, 0.75, 33075, 33075 }, { 10.75, 1.0, 22050, 44100 },
                                  { 11.75, 1.0, 22050, 44100 }, { 12.75, 0.25, 22050, 11025 } };

    REQUIRE (list.segments.size() == (int) std::size (expected));

    for (int i = 0; i < list.segments.size(); ++i)
    {
        CAPTURE (i);
        const auto& seg = list.segments.getReference (i);
        CHECK (seg.start == doctest::Approx (expected[i].start));
        const bool last = i == list.segments.size() - 1;

        // Joined passes reach one crossfade into the next.
        CHECK (seg.length == doctest::Approx (expected[i].length + (last ? 0.0 : list.crossfadeLength)));
        CHECK (seg.startSample == expected[i].startSample);
        CHECK (seg.lengthInSamples >= expected[i].lengthInSamples);
        CHECK (seg.followedBySilence == last);
    }

    CHECK_FALSE (list.segments.getReference (0).fadeIn);
    CHECK_FALSE (list.segments.getLast().fadeOut);
}

TEST_CASE ("AudioSegmentList: nothing to play gives an empty list")
{
    WaveClipFixture f;
    const auto file = f.sine ("a.wav", 2.0);

    SUBCASE ("a clip of zero length")
    {
        auto& clip = f.addClip (file, 1.0, 0.0);
        CHECK (AudioSegmentList (clip, true, true).segments.isEmpty());
    }

    SUBCASE ("a missing source without takes")
    {
        auto& clip = f.addClip (f.temp.folder.getChildFile ("missing.wav"), 0.0, 1.0);
        CHECK (AudioSegmentList (clip, false, false).segments.isEmpty());
    }

    SUBCASE ("an auto-tempo clip whose in marker is at or after its out marker")
    {
        auto& clip = f.addClip (file, 0.0, 1.0, WaveClipFixture::props ({ { IDs::autoTempo, true } }));
        clip.getLoopInfo().setInMarker (1000);
        clip.getLoopInfo().setOutMarker (1000);
        CHECK (AudioSegmentList (clip, false, false).segments.isEmpty());
    }
}

TEST_CASE ("AudioSegmentList: an auto-tempo clip follows the edit's tempo beat by beat")
{
    // A 4 s source of 8 beats (120 bpm) under an edit at 120 bpm that drops to 60 bpm at beat 4.
    WaveClipFixture f;
    f.edit->getTempoSequence().insertTempoAtBeat (BeatPosition::fromBeats (4), 60.0, 0.0f, nullptr);
    const auto file = f.sine ("beats.wav", 4.0);
    auto& clip = f.addClip (file, 0.0, 6.0, WaveClipFixture::props ({ { IDs::autoTempo, true } }));
    clip.getLoopInfo().setNumBeats (8.0);
    clip.getLoopInfo().setOutMarker (-1);

    SUBCASE ("equal beats merge; the slower half plays at half speed")
    {
        AudioSegmentList list (clip, false, false);
        REQUIRE (list.segments.size() == 2);

        const auto& a = list.segments.getReference (0);
        const auto& b = list.segments.getReference (1);
        CHECK (a.start == doctest::Approx (0.0));
        CHECK (a.length == doctest::Approx (2.0));
        CHECK (a.startSample == 0);
        CHECK (a.lengthInSamples == 88200);
        CHECK (a.speedRatio == doctest::Approx (1.0));
        CHECK (b.start == doctest::Approx (2.0));
        CHECK (b.length == doctest::Approx (4.0));
        CHECK (b.startSample == 88200);
        CHECK (b.lengthInSamples == 88200);   // the out marker -1 means the whole file
        CHECK (b.speedRatio == doctest::Approx (0.5));
    }

    SUBCASE ("crossfades lengthen the segment that runs into the next, never the last")
    {
        AudioSegmentList list (clip, false, true);
        REQUIRE (list.segments.size() == 2);
        CHECK (list.crossfadeLength == doctest::Approx (0.012));

        const auto& a = list.segments.getReference (0);
        const auto& b = list.segments.getReference (1);
        CHECK (a.length == doctest::Approx (2.012));
        CHECK (a.lengthInSamples == 88729);
        CHECK (a.fadeOut);
        CHECK_FALSE (a.followedBySilence);
        CHECK (b.fadeIn);
        CHECK_FALSE (b.fadeOut);
        CHECK (b.length == doctest::Approx (4.0));
        CHECK (b.followedBySilence);
    }

    SUBCASE ("a clip shorter than the source is cut at its end, keeping samples in proportion")
    {
        clip.setLength (TimeDuration::fromSeconds (4.0), true);
        AudioSegmentList list (clip, false, false);
        REQUIRE (list.segments.size() == 2);
        const auto& b = list.segments.getReference (1);
        CHECK (b.start + b.length == doctest::Approx (4.0));
        CHECK (b.lengthInSamples == 44100);
    }
}
