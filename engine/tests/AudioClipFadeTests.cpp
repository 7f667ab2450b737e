#include <doctest/doctest.h>

#include "engine/tests/support/AudioTrackClipFixture.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    using Direction = AudioClipBase::ClipDirection;

    double seconds (TimeDuration d)     { return d.inSeconds(); }

    /** The gain a fade-in (or fade-out) of the clip applies at an edit time. */
    float fadeGainAt (AudioClipBase& clip, double t)
    {
        const auto pos = clip.getPosition();
        float gain = 1.0f;

        if (const double in = seconds (clip.getFadeIn()); in > 0.0 && t < pos.getStart().inSeconds() + in)
            gain *= AudioFadeCurve::alphaToGain ((float) ((t - pos.getStart().inSeconds()) / in), clip.fadeInType.get());

        if (const double out = seconds (clip.getFadeOut()); out > 0.0 && t > pos.getEnd().inSeconds() - out)
            gain *= AudioFadeCurve::alphaToGain ((float) ((pos.getEnd().inSeconds() - t) / out), clip.fadeOutType.get());

        return gain;
    }
}

TEST_CASE ("Audio clip level: a new clip reads unity level and both channels")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    CHECK (clip.getLevel()->getGainDb() == 0.0f);
    CHECK (clip.getLevel()->getPan() == 0.0f);
    CHECK_FALSE (clip.isMuted());
    CHECK (clip.channels.get() == "L R");
    CHECK (clip.isLeftChannelActive());
    CHECK (clip.isRightChannelActive());
    CHECK (seconds (clip.getFadeIn()) == 0.0);
    CHECK (seconds (clip.getFadeOut()) == 0.0);
    CHECK (clip.fadeInType.get() == AudioFadeCurve::linear);
    CHECK (clip.fadeOutType.get() == AudioFadeCurve::linear);
}

TEST_CASE ("Audio clip level: stored pans and fades are brought into range on load")
{
    AudioTrackClipFixture f;

    struct Case { float storedPan, expectedPan; };

    for (auto c : { Case { 3.0f, 1.0f }, Case { -2.0f, -1.0f }, Case { 0.25f, 0.25f } })
    {
        CAPTURE (c.storedPan);
        auto& clip = f.addClip (0.0, 4.0, { { IDs::pan, c.storedPan } });
        CHECK (clip.getLevel()->getPan() == c.expectedPan);
        CHECK ((float) clip.state.getProperty (IDs::pan) == c.expectedPan);
    }

    // Fades that together overrun the clip are scaled down in proportion.
    auto& clip = f.addClip (10.0, 4.0, { { IDs::fadeIn, 3.0 }, { IDs::fadeOut, 2.0 } });
    CHECK ((double) clip.state.getProperty (IDs::fadeIn) == doctest::Approx (2.4));
    CHECK ((double) clip.state.getProperty (IDs::fadeOut) == doctest::Approx (1.6));

    // A negative stored fade would make the scaling overshoot: it reads as none.
    auto& damaged = f.addClip (20.0, 1.0, { { IDs::fadeIn, 3.0 }, { IDs::fadeOut, -1.0 } });
    CHECK (seconds (damaged.fadeOut.get()) == 0.0);
    CHECK (seconds (damaged.fadeIn.get()) == doctest::Approx (1.0));
}

TEST_CASE ("Audio clip level: gain and pan setters limit their values")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    struct GainCase { float set, stored; };

    for (auto c : { GainCase { 30.0f, 24.0f }, GainCase { -200.0f, -100.0f }, GainCase { -6.0f, -6.0f } })
    {
        CAPTURE (c.set);
        clip.setGainDB (c.set);
        CHECK ((float) clip.state.getProperty (IDs::gain) == c.stored);
    }

    struct PanCase { float set, stored; };

    for (auto c : { PanCase { 0.005f, 0.0f }, PanCase { -0.009f, 0.0f }, PanCase { -1.5f, -1.0f },
                    PanCase { 1.5f, 1.0f }, PanCase { 0.01f, 0.01f }, PanCase { -0.5f, -0.5f } })
    {
        CAPTURE (c.set);
        clip.setPan (c.set);
        CHECK ((float) clip.state.getProperty (IDs::pan) == c.stored);
        CHECK (clip.getLevel()->getPan() == c.stored);
    }
}

TEST_CASE ("Audio clip channels: switching sides never silences the clip")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    struct Case { const char* before; bool left; bool active; const char* after; };

    const Case cases[] =
    {
        { "L R", true,  false, "R" },
        { "",    true,  false, "R" },     // an empty set plays every channel
        { "R",   false, false, "L" },
        { "L",   true,  false, "R" },
        { "R",   true,  true,  "L R" },
        { "L",   false, true,  "L R" },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.before);
        CAPTURE (c.left);
        CAPTURE (c.active);

        clip.state.setProperty (IDs::channels, c.before, nullptr);
        REQUIRE (clip.getActiveChannels().size() == juce::StringArray::fromTokens (c.before, " ", {}).size());

        if (c.left)
            clip.setLeftChannelActive (c.active);
        else
            clip.setRightChannelActive (c.active);

        CHECK (clip.state.getProperty (IDs::channels).toString() == c.after);

        // The active set follows the text at once.
        const auto expected = juce::String (c.after);
        CHECK (clip.isLeftChannelActive() == expected.contains ("L"));
        CHECK (clip.isRightChannelActive() == expected.contains ("R"));
    }

    SUBCASE ("asking for the state a side already has records nothing")
    {
        clip.state.setProperty (IDs::channels, "L R", nullptr);
        f.undoManager().clearUndoHistory();
        clip.setLeftChannelActive (true);
        clip.setRightChannelActive (true);
        CHECK_FALSE (f.undoManager().canUndo());

        clip.state.setProperty (IDs::channels, "L", nullptr);
        clip.setRightChannelActive (false);
        CHECK (clip.state.getProperty (IDs::channels).toString() == "L");
        CHECK_FALSE (f.undoManager().canUndo());
    }
}

TEST_CASE ("Audio clip fades: setters keep both fades inside the clip")
{
    AudioTrackClipFixture f;

    struct Case { double clipLength, storedIn, storedOut; bool setIn; double value, expectedIn, expectedOut; };

    const Case cases[] =
    {
        { 4.0, 0.0, 3.0, true,   2.0, 1.6, 2.4 },
        { 4.0, 0.0, 3.0, true,   1.0, 1.0, 3.0 },
        { 4.0, 0.0, 3.0, true,  -1.0, 0.0, 3.0 },
        { 4.0, 0.0, 0.0, true,   9.0, 4.0, 0.0 },
        { 4.0, 3.0, 0.0, false,  2.0, 2.4, 1.6 },
        { 4.0, 1.0, 1.0, false,  0.5, 1.0, 0.5 },
        { 0.0, 0.0, 1.0, true,   1.0, 0.0, 0.0 },
    };

    double start = 0.0;

    for (auto& c : cases)
    {
        CAPTURE (c.clipLength);
        CAPTURE (c.setIn);
        CAPTURE (c.value);

        auto& clip = f.addClip (start, c.clipLength);
        start += 10.0;

        // Written after construction so that the load-time clamp does not touch them.
        clip.state.setProperty (IDs::fadeIn, c.storedIn, nullptr);
        clip.state.setProperty (IDs::fadeOut, c.storedOut, nullptr);

        if (c.setIn)
            clip.setFadeIn (TimeDuration::fromSeconds (c.value));
        else
            clip.setFadeOut (TimeDuration::fromSeconds (c.value));

        CHECK ((double) clip.state.getProperty (IDs::fadeIn) == doctest::Approx (c.expectedIn));
        CHECK ((double) clip.state.getProperty (IDs::fadeOut) == doctest::Approx (c.expectedOut));
    }
}

TEST_CASE ("Audio clip fades: edge fades, shape setters and effective lengths")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    SUBCASE ("edge fades lengthen only the fades shorter than 5 ms")
    {
        clip.setFadeOut (TimeDuration::fromSeconds (0.3));
        clip.applyEdgeFades();
        CHECK (seconds (clip.fadeIn.get()) == doctest::Approx (0.005));
        CHECK (seconds (clip.fadeOut.get()) == doctest::Approx (0.3));
    }

    SUBCASE ("setting the current shape writes nothing but still announces a change")
    {
        ChangeCounter counter (clip);
        REQUIRE_FALSE (clip.state.hasProperty (IDs::fadeInType));

        clip.setFadeInType (AudioFadeCurve::linear);
        CHECK_FALSE (clip.state.hasProperty (IDs::fadeInType));
        CHECK (pumpUntil ([&] { return counter.changes > 0; }));

        clip.setFadeOutType (AudioFadeCurve::sCurve);
        CHECK ((int) clip.state.getProperty (IDs::fadeOutType) == (int) AudioFadeCurve::sCurve);
    }

    SUBCASE ("stored fades that overrun the clip are scaled when read, not when stored")
    {
        clip.state.setProperty (IDs::fadeIn, 3.0, nullptr);
        clip.state.setProperty (IDs::fadeOut, 2.0, nullptr);

        CHECK (seconds (clip.getFadeIn()) == doctest::Approx (2.4));
        CHECK (seconds (clip.getFadeOut()) == doctest::Approx (1.6));
        CHECK ((double) clip.state.getProperty (IDs::fadeIn) == 3.0);
        CHECK ((double) clip.state.getProperty (IDs::fadeOut) == 2.0);

        // Automatic crossfades without a neighbour fall back on the stored fades
        // (which the crossfade update now stores scaled).
        clip.autoCrossfade = true;
        CHECK (seconds (clip.getFadeIn()) == doctest::Approx (2.4));
        CHECK (seconds (clip.getFadeOut()) == doctest::Approx (1.6));
        CHECK (clip.autoFadeIn.inSeconds() == doctest::Approx (2.4));
        CHECK (clip.autoFadeOut.inSeconds() == doctest::Approx (1.6));
    }
}

TEST_CASE ("Audio clip crossfades: only clips reaching across an edge overlap")
{
    AudioTrackClipFixture f;

    struct Case { double as, ae, bs, be; bool aNextIsB, bPreviousIsA; };

    const Case cases[] =
    {
        { 0.0, 3.0, 2.0,    4.0, true,  true  },    // B overlaps A's end
        { 0.0, 3.0, 1.0,    3.0, true,  true  },    // B ends with A
        { 0.0, 3.0, 1.0,    2.0, false, false },    // B lies wholly inside A
        { 0.0, 3.0, 3.0,    5.0, false, false },    // B starts where A ends
        { 0.0, 3.0, 2.9995, 5.0, false, false },    // less than a millisecond is no overlap
    };

    // Each pair sits far from the others so that the pairs cannot overlap.
    double offset = 0.0;

    for (auto& c : cases)
    {
        CAPTURE (c.bs);
        CAPTURE (c.be);

        auto& a = f.addClip (offset + c.as, c.ae - c.as);
        auto& b = f.addClip (offset + c.bs, c.be - c.bs);
        offset += 100.0;

        CHECK ((a.getOverlappingClip (Direction::next) == &b) == c.aNextIsB);
        CHECK ((b.getOverlappingClip (Direction::previous) == &a) == c.bPreviousIsA);
        CHECK (a.getOverlappingClip (Direction::previous) == nullptr);
        CHECK (b.getOverlappingClip (Direction::next) == nullptr);
    }

    // A clip off any track has no neighbours.
    auto& lone = f.addClip (500.0, 1.0);
    auto held = Clip::Ptr (&lone);
    f.track->state.removeChild (lone.state, nullptr);
    CHECK (lone.getOverlappingClip (Direction::previous) == nullptr);
    CHECK (lone.getOverlappingClip (Direction::next) == nullptr);
}

TEST_CASE ("Audio clip crossfades: overlapping clips fade across the overlap without a level bump")
{
    AudioTrackClipFixture f;
    auto& a = f.addClip (0.0, 3.0, { { IDs::fadeIn, 0.5 } });
    auto& b = f.addClip (2.0, 2.0, { { IDs::fadeOut, 0.25 } });

    auto peakOfSum = [&] (float level)
    {
        float peak = 0.0f;

        for (double t = 1.5; t <= 3.5; t += 0.01)
        {
            const float sum = (t < 3.0 ? level * fadeGainAt (a, t) : 0.0f)
                            + (t >= 2.0 ? level * fadeGainAt (b, t) : 0.0f);
            peak = std::max (peak, sum);
        }

        return peak;
    };

    SUBCASE ("without automatic crossfades the clips sum in the overlap")
    {
        CHECK (seconds (a.getFadeOut()) == 0.0);
        CHECK (seconds (b.getFadeIn()) == 0.0);
        CHECK (peakOfSum (0.5f) == doctest::Approx (1.0f));
    }

    SUBCASE ("with automatic crossfades each fade spans the overlap and the sum stays at one clip's level")
    {
        // The change asks for an update later; reading the fades runs it at once.
        a.autoCrossfade = true;
        b.autoCrossfade = true;

        CHECK (seconds (a.getFadeOut()) == doctest::Approx (1.0));
        CHECK (seconds (b.getFadeIn()) == doctest::Approx (1.0));

        // The outer edges keep their own fades.
        CHECK (seconds (a.getFadeIn()) == doctest::Approx (0.5));
        CHECK (seconds (b.getFadeOut()) == doctest::Approx (0.25));

        for (auto type : { AudioFadeCurve::linear, AudioFadeCurve::concave })
        {
            CAPTURE ((int) type);
            a.fadeOutType = type;
            b.fadeInType = type;
            CHECK (peakOfSum (0.5f) <= 0.5f + 1.0e-4f);
            CHECK (peakOfSum (0.5f) >= 0.49f);
        }
    }

    SUBCASE ("moving a clip refreshes the crossfades on the next message-loop turn")
    {
        a.autoCrossfade = true;
        b.autoCrossfade = true;
        REQUIRE (seconds (b.getFadeIn()) == doctest::Approx (1.0));

        b.setStart (TimePosition::fromSeconds (2.5), false, true);

        // Read the stored lengths directly: the fade getters would run the update themselves.
        CHECK (pumpUntil ([&] { return b.autoFadeIn == TimeDuration::fromSeconds (0.5)
                                        && a.autoFadeOut == TimeDuration::fromSeconds (0.5); }));
    }

    SUBCASE ("a clip moved onto another track looks for neighbours there")
    {
        a.autoCrossfade = true;
        b.autoCrossfade = true;
        REQUIRE (seconds (b.getFadeIn()) == doctest::Approx (1.0));

        auto* other = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, f.track->itemID), nullptr);
        REQUIRE (other != nullptr);

        auto moved = b.state;
        f.track->state.removeChild (moved, nullptr);
        other->state.appendChild (moved, nullptr);

        auto& b2 = AudioTrackClipFixture::clipFor (*other, moved);
        CHECK (seconds (b2.getFadeIn()) == 0.0);

        // A's neighbour went, so its fade-out falls back on its stored one.
        CHECK (seconds (a.getFadeOut()) == 0.0);
    }
}

TEST_CASE ("Audio clip crossfades: a loaded edit computes its crossfades once loading is over")
{
    AudioTrackClipFixture f;
    f.addClip (0.0, 3.0, { { IDs::autoCrossfade, true } });
    f.addClip (2.5, 2.0, { { IDs::autoCrossfade, true } });

    const auto saved = f.edit->state.createCopy();
    f.edit.reset();

    auto loaded = createEditFromState (*f.engine, saved, {}, Edit::editing);
    REQUIRE (loaded != nullptr);

    AudioTrack* track = nullptr;

    for (auto* t : getAudioTracks (*loaded))
        if (t->getClips().size() == 2)
            track = t;

    REQUIRE (track != nullptr);

    auto* first = dynamic_cast<AudioClipBase*> (track->getClips()[0]);
    auto* second = dynamic_cast<AudioClipBase*> (track->getClips()[1]);
    REQUIRE (first != nullptr);
    REQUIRE (second != nullptr);

    // Read the stored lengths directly: the fade getters would run the update themselves.
    CHECK (pumpUntil ([&] { return first->autoFadeOut == TimeDuration::fromSeconds (0.5)
                                    && second->autoFadeIn == TimeDuration::fromSeconds (0.5); }));
}
