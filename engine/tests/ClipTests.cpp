#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EditTreeWatcher.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackKinds.h"

#include <cmath>
#include <limits>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ClipFixture
    {
        ScopedTempFolder temp;
        std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);

        ArrangerTrack& arranger()
        {
            REQUIRE (edit != nullptr);
            auto* t = edit->getArrangerTrack();
            REQUIRE (t != nullptr);
            return *t;
        }

        /** Adds an ARRANGERCLIP node to the arranger track and returns its clip. */
        Clip& addClip (double start, double length, const juce::String& name = {}, juce::ValueTree extra = {})
        {
            juce::ValueTree v (IDs::ARRANGERCLIP);
            v.setProperty (IDs::start, start, nullptr);
            v.setProperty (IDs::length, length, nullptr);

            if (name.isNotEmpty())
                v.setProperty (IDs::name, name, nullptr);

            if (extra.isValid())
                v.copyPropertiesFrom (extra, nullptr);

            arranger().state.appendChild (v, nullptr);
            return clipFor (v);
        }

        Clip& clipFor (const juce::ValueTree& v)
        {
            for (auto* c : arranger().getClips())
                if (c->state == v)
                    return *c;

            FAIL ("no clip for the node");
            throw std::runtime_error ("unreachable");
        }

        static void pumpUntil (const std::function<bool()>& condition)
        {
            for (int i = 0; i < 200 && ! condition(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        static void pump()
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    };

    double lengthOf (Clip& c)   { return c.getPosition().getLength().inSeconds(); }
    double startOf (Clip& c)    { return c.getPosition().getStart().inSeconds(); }
    double offsetOf (Clip& c)   { return c.getPosition().getOffset().inSeconds(); }
}

TEST_CASE ("Clip: bad stored lengths are repaired on construction and written back")
{
    ClipFixture f;

    struct Case { double stored; double expected; };

    for (auto c : { Case { -1.0, 0.0 }, Case { std::numeric_limits<double>::quiet_NaN(), 0.0 },
                    Case { 1.0e10, 0.0 }, Case { 9.9e9, 9.9e9 }, Case { 4.0, 4.0 } })
    {
        CAPTURE (c.stored);
        auto& clip = f.addClip (0.0, c.stored);
        CHECK (lengthOf (clip) == c.expected);
        CHECK ((double) clip.state.getProperty (IDs::length) == c.expected);
    }
}

TEST_CASE ("Clip: a disabled flag stored as text becomes a boolean")
{
    ClipFixture f;
    juce::ValueTree extra ("X");
    extra.setProperty (IDs::disabled, "1", nullptr);
    auto& clip = f.addClip (0.0, 1.0, "A", extra);

    CHECK (clip.isDisabled());
    CHECK (clip.state.getProperty (IDs::disabled).isBool());
}

TEST_CASE ("Clip: position setters clamp and keep what they promise")
{
    ClipFixture f;
    auto& clip = f.addClip (0.0, 5.0);

    SUBCASE ("setPosition clamps start, end and offset")
    {
        clip.setPosition ({ TimeRange (TimePosition::fromSeconds (-5.0), TimePosition::fromSeconds (10.0)), TimeDuration::fromSeconds (-1.0) });
        CHECK (startOf (clip) == 0.0);
        CHECK (lengthOf (clip) == 10.0);
        CHECK (offsetOf (clip) == 0.0);

        clip.setPosition ({ TimeRange (TimePosition::fromSeconds (200000.0), TimePosition::fromSeconds (200010.0)), {} });
        CHECK (startOf (clip) == Clip::maximumClipLengthSeconds);
        CHECK (lengthOf (clip) == 0.0);
    }

    SUBCASE ("setting the current position records nothing once the three properties exist")
    {
        clip.setOffset (TimeDuration::fromSeconds (0.5));
        f.edit->getUndoManager().clearUndoHistory();
        clip.setPosition (clip.getPosition());
        CHECK_FALSE (f.edit->getUndoManager().canUndo());
    }

    SUBCASE ("setStart with and without keeping the duration and the source")
    {
        struct Case { bool keepSource, keepDuration; double start, end, offset; };

        for (auto c : { Case { false, true, 4, 8, 1 }, Case { false, false, 4, 6, 1 }, Case { true, false, 4, 6, 3 } })
        {
            clip.setPosition ({ TimeRange (TimePosition::fromSeconds (2.0), TimePosition::fromSeconds (6.0)), TimeDuration::fromSeconds (1.0) });
            clip.setStart (TimePosition::fromSeconds (4.0), c.keepSource, c.keepDuration);
            CHECK (startOf (clip) == c.start);
            CHECK (startOf (clip) + lengthOf (clip) == c.end);
            CHECK (offsetOf (clip) == c.offset);
        }

        clip.setPosition ({ TimeRange (TimePosition::fromSeconds (2.0), TimePosition::fromSeconds (6.0)), TimeDuration::fromSeconds (1.0) });
        clip.setStart (TimePosition::fromSeconds (1.0), true, false);
        CHECK (offsetOf (clip) == 0.0);

        clip.setStart (TimePosition::fromSeconds (9.0), false, false);
        CHECK (startOf (clip) == 9.0);
        CHECK (lengthOf (clip) == 0.0);
    }

    SUBCASE ("moving and lengthening")
    {
        clip.setStart (TimePosition::fromSeconds (10.0), false, true);
        CHECK (startOf (clip) == 10.0);
        CHECK (lengthOf (clip) == 5.0);
        clip.setOffset (TimeDuration::fromSeconds (1.0));
        CHECK (startOf (clip) == 10.0);
        CHECK (lengthOf (clip) == 5.0);
        clip.setLength (TimeDuration::fromSeconds (10.0), true);
        CHECK (startOf (clip) + lengthOf (clip) == 20.0);
    }
}

TEST_CASE ("Clip: trimming a time range away cuts only real overlaps")
{
    ClipFixture f;
    auto& clip = f.addClip (4.0, 4.0);

    struct Case { double rangeStart, rangeEnd, start, end; };

    for (auto c : { Case { 2, 6, 6, 8 }, Case { 6, 10, 4, 6 }, Case { 2, 4, 4, 8 }, Case { 10, 12, 4, 8 } })
    {
        CAPTURE (c.rangeStart);
        clip.setPosition ({ TimeRange (TimePosition::fromSeconds (4.0), TimePosition::fromSeconds (8.0)), {} });
        clip.trimAwayOverlap (TimeRange (TimePosition::fromSeconds (c.rangeStart), TimePosition::fromSeconds (c.rangeEnd)));
        CHECK (startOf (clip) == c.start);
        CHECK (startOf (clip) + lengthOf (clip) == c.end);
    }
}

TEST_CASE ("Clip: speed ratio, colour and group setters")
{
    ClipFixture f;
    auto& clip = f.addClip (0.0, 2.0, "Verse");

    clip.setSpeedRatio (0.001);
    CHECK (clip.getSpeedRatio() == 0.01);
    clip.setSpeedRatio (25.0);
    CHECK (clip.getSpeedRatio() == 20.0);

    f.edit->getUndoManager().clearUndoHistory();
    clip.setSpeedRatio (20.0);
    CHECK_FALSE (f.edit->getUndoManager().canUndo());

    CHECK (clip.getColour() == juce::Colour::fromHSV (7.0f / 9.0f, 1.0f, 1.0f, 1.0f));
    clip.setColour (juce::Colours::blue);
    CHECK (clip.getColour() == juce::Colours::blue);
    clip.setColour (juce::Colours::transparentBlack);
    CHECK_FALSE (clip.state.hasProperty (IDs::colour));
    CHECK (clip.getColour() == clip.getDefaultColour());

    clip.setGroup (EditItemID::fromRawID (77));
    CHECK (clip.isGrouped());
    clip.setGroup ({});
    CHECK_FALSE (clip.isGrouped());
    CHECK_FALSE (clip.state.hasProperty (IDs::groupID));

    CHECK (clip.getSelectableDescription() == "Arranger Clip - \"Verse\"");
    CHECK (f.addClip (3.0, 1.0).getSelectableDescription() == "Arranger Clip - \"\"");
}

TEST_CASE ("Clip: an arranger clip lives only on the arranger track and carries no curves")
{
    ClipFixture f;
    auto& clip = f.addClip (0.0, 1.0);

    CHECK (clip.canBeAddedTo (f.arranger()));
    CHECK_FALSE (clip.canBeAddedTo (*f.edit->getMarkerTrack()));
    CHECK_FALSE (clip.isMidi());
    CHECK_FALSE (clip.isMuted());
    CHECK_FALSE (clip.state.getChildWithName (IDs::AUTOMATIONCURVES).isValid());
    CHECK (clip.getTrack() == &f.arranger());
    CHECK (clip.getParent() == &f.arranger());
}

TEST_CASE ("Clip: content beats follow the tempo map, not the speed ratio")
{
    ClipFixture f;
    auto& clip = f.addClip (10.0, 10.0);
    clip.setOffset (TimeDuration::fromSeconds (2.0));
    clip.setSpeedRatio (2.0);

    // The default tempo is 120 bpm: two beats a second from the content start at 8 s.
    CHECK (clip.getContentBeatAtTime (TimePosition::fromSeconds (12.0)).inBeats() == doctest::Approx (8.0));
    CHECK (clip.getTimeOfContentBeat (BeatPosition::fromBeats (8.0)).inSeconds() == doctest::Approx (12.0));
}

TEST_CASE ("Clip factory: tags, legacy type texts and existing IDs")
{
    ClipFixture f;
    auto& track = f.arranger();

    CHECK (Clip::isClipState (IDs::AUDIOCLIP));
    CHECK (Clip::isClipState (IDs::CONTAINERCLIP));
    CHECK_FALSE (Clip::isClipState ("CLIP"));
    CHECK_FALSE (Clip::isClipState (IDs::TRACK));

    SUBCASE ("legacy CLIP nodes are dispatched by their type text")
    {
        juce::ValueTree legacy ("CLIP");
        legacy.setProperty (IDs::type, "arranger", nullptr);
        auto clip = createClipForState (legacy, track);
        REQUIRE (clip != nullptr);
        CHECK (dynamic_cast<ArrangerClip*> (clip.get()) != nullptr);

        for (auto text : { "video", "pitch", "unknown" })
        {
            juce::ValueTree v ("CLIP");
            v.setProperty (IDs::type, text, nullptr);
            CHECK (createClipForState (v, track) == nullptr);
        }

        CHECK (createClipForState (juce::ValueTree ("NOTACLIP"), track) == nullptr);
    }

    SUBCASE ("a node without an ID gets one; a live ID returns the same clip")
    {
        juce::ValueTree v (IDs::ARRANGERCLIP);
        auto first = createClipForState (v, track);
        REQUIRE (first != nullptr);
        CHECK (EditItemID::fromID (v).isValid());

        auto again = createClipForState (v.createCopy(), track);
        CHECK (again.get() == first.get());
        CHECK_FALSE (first->hasPendingChange());
    }
}

TEST_CASE ("Clip list: the array follows the states and the states stay sorted by start")
{
    ClipFixture f;
    auto& track = f.arranger();
    auto& a = f.addClip (0.0, 1.0, "A");
    auto& b = f.addClip (5.0, 1.0, "B");
    CHECK (track.getClips().size() == 2);

    SUBCASE ("inserting before existing clips places the clip to match")
    {
        juce::ValueTree v (IDs::ARRANGERCLIP);
        v.setProperty (IDs::start, 2.0, nullptr);
        track.state.addChild (v, track.state.indexOf (b.state), nullptr);
        CHECK (track.getClips().indexOf (&f.clipFor (v)) == 1);
    }

    SUBCASE ("moving a clip past its neighbour re-sorts the states undoably")
    {
        f.edit->getUndoManager().beginNewTransaction();
        a.setStart (TimePosition::fromSeconds (8.0), false, true);
        f.pumpUntil ([&] { return track.getClips().getFirst() == &b; });
        CHECK (track.getClips().getFirst() == &b);
        CHECK (track.state.indexOf (b.state) < track.state.indexOf (a.state));

        f.edit->getUndoManager().undo();
        CHECK (track.state.indexOf (a.state) < track.state.indexOf (b.state));
    }

    SUBCASE ("equal starts keep their order; plug-ins go after the clips")
    {
        track.state.addChild (juce::ValueTree (IDs::PLUGIN), 0, nullptr);
        b.setStart (TimePosition(), false, true);
        f.pumpUntil ([&] { return track.state.getChild (track.state.getNumChildren() - 1).hasType (IDs::PLUGIN); });

        CHECK (track.state.getChild (track.state.getNumChildren() - 1).hasType (IDs::PLUGIN));
        CHECK (track.state.indexOf (a.state) < track.state.indexOf (b.state));
    }

    SUBCASE ("removing a state removes exactly its clip")
    {
        track.state.removeChild (a.state, nullptr);
        REQUIRE (track.getClips().size() == 1);
        CHECK (track.getClips().getFirst() == &b);
    }
}

TEST_CASE ("Clip: linked clips copy their shared settings once, and only to the same class")
{
    ClipFixture f;
    juce::ValueTree link ("X");
    link.setProperty (IDs::linkID, "L1", nullptr);

    auto& a = f.addClip (0.0, 1.0, "A", link);
    auto& b = f.addClip (2.0, 1.0, "B", link);
    auto& c = f.addClip (4.0, 1.0, "C", link);
    auto& loner = f.addClip (6.0, 1.0, "D");

    a.setName ("Chorus");
    f.pumpUntil ([&] { return b.getName() == "Chorus" && c.getName() == "Chorus"; });

    CHECK (b.getName() == "Chorus");
    CHECK (c.getName() == "Chorus");
    CHECK (loner.getName() == "D");

    // The copies must not start an update of their own: nothing is pending after one turn.
    f.pump();
    CHECK (a.getName() == "Chorus");

    auto* watcher = f.edit->getTreeWatcher();
    REQUIRE (watcher != nullptr);
    CHECK (watcher->getClipsInLinkGroup ("nothing").isEmpty());
    CHECK (watcher->getClipsInLinkGroup ("L1").size() == 3);
}
