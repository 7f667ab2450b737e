#include <doctest/doctest.h>

#include "engine/tests/support/AudioFileTestSupport.h"
#include "engine/tests/support/AudioTrackClipFixture.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/edit/TempoSequence.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct LoopValues
    {
        double start, length, startBeats, lengthBeats;
        bool operator== (const LoopValues&) const = default;
    };

    LoopValues loopValuesOf (const AudioClipBase& clip)
    {
        return { clip.loopStart.get().inSeconds(), clip.loopLength.get().inSeconds(),
                 clip.loopStartBeats.get().inBeats(), clip.loopLengthBeats.get().inBeats() };
    }

    void setTempo (Edit& edit, double bpm)
    {
        auto& ts = edit.getTempoSequence();
        REQUIRE (ts.getNumTempos() > 0);
        ts.getTempo (0)->bpm = bpm;
    }
}

TEST_CASE ("Audio clip state: a changed channel text rebuilds the active channels")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    struct Case { const char* text; bool left, right; int size; };

    for (auto c : { Case { "L", true, false, 1 }, Case { "R", false, true, 1 }, Case { "L R", true, true, 2 },
                    Case { "", true, true, 0 } })
    {
        CAPTURE (c.text);
        clip.state.setProperty (IDs::channels, c.text, nullptr);
        CHECK (clip.channels.get() == c.text);
        CHECK (clip.getActiveChannels().size() == c.size);
        CHECK (clip.isLeftChannelActive() == c.left);
        CHECK (clip.isRightChannelActive() == c.right);
    }
}

TEST_CASE ("Audio clip state: switching auto-tempo converts a loop between seconds and beats")
{
    AudioTrackClipFixture f;
    setTempo (*f.edit, 120.0);
    auto& um = f.undoManager();

    SUBCASE ("a looping clip converts both ways")
    {
        auto& clip = f.addClip (0.0, 8.0, { { IDs::loopStart, 1.0 }, { IDs::loopLength, 2.0 } });

        um.beginNewTransaction();
        clip.autoTempo = true;
        CHECK (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 2.0, 4.0 });

        um.beginNewTransaction();
        clip.autoTempo = false;
        CHECK (loopValuesOf (clip) == LoopValues { 1.0, 2.0, 0.0, 0.0 });

        SUBCASE ("undo and redo restore the values the edit recorded")
        {
            um.undo();
            CHECK (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 2.0, 4.0 });
            um.undo();
            CHECK (loopValuesOf (clip) == LoopValues { 1.0, 2.0, 0.0, 0.0 });
            CHECK_FALSE (clip.autoTempo.get());
            um.redo();
            CHECK (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 2.0, 4.0 });
            CHECK (clip.autoTempo.get());
        }
    }

    SUBCASE ("the tempo at the clip's start sets the rate")
    {
        setTempo (*f.edit, 90.0);
        auto& clip = f.addClip (0.0, 8.0, { { IDs::loopStart, 2.0 }, { IDs::loopLength, 4.0 } });
        clip.autoTempo = true;
        CHECK (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 3.0, 6.0 });
    }

    SUBCASE ("a clip that was not looping keeps all four values")
    {
        auto& clip = f.addClip (0.0, 8.0, { { IDs::loopStart, 1.0 }, { IDs::loopStartBeats, 3.0 } });
        clip.autoTempo = true;
        CHECK (loopValuesOf (clip) == LoopValues { 1.0, 0.0, 3.0, 0.0 });
        clip.autoTempo = false;
        CHECK (loopValuesOf (clip) == LoopValues { 1.0, 0.0, 3.0, 0.0 });
    }

    SUBCASE ("undoing a switch converts nothing of its own")
    {
        // A beat loop stored while auto-tempo was off: converting it on the undo
        // below would wrongly turn it into seconds.
        auto& clip = f.addClip (0.0, 8.0, { { IDs::loopStartBeats, 2.0 }, { IDs::loopLengthBeats, 4.0 } });

        um.beginNewTransaction();
        clip.autoTempo = true;
        REQUIRE (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 2.0, 4.0 });

        um.undo();
        CHECK_FALSE (clip.autoTempo.get());
        CHECK (loopValuesOf (clip) == LoopValues { 0.0, 0.0, 2.0, 4.0 });
    }
}

TEST_CASE ("Audio clip state: which changes announce a change of the clip")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);
    auto warpMarkers = juce::ValueTree (IDs::WARPMARKERS);
    auto marker = juce::ValueTree (IDs::WARPMARKER);
    warpMarkers.appendChild (marker, nullptr);
    clip.state.appendChild (warpMarkers, nullptr);

    ChangeCounter counter (clip);
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); };
    settle();
    counter.changes = 0;

    SUBCASE ("a loop length change is announced and touches no other loop value")
    {
        clip.state.setProperty (IDs::loopLength, 2.0, &f.undoManager());
        CHECK (pumpUntil ([&] { return counter.changes > 0; }));
        CHECK (loopValuesOf (clip) == LoopValues { 0.0, 2.0, 0.0, 0.0 });
    }

    SUBCASE ("only a warp marker's two times count")
    {
        marker.setProperty ("colour", 3, nullptr);
        settle();
        CHECK (counter.changes == 0);

        for (auto id : { IDs::warpTime, IDs::sourceTime })
        {
            CAPTURE (id.toString());
            counter.changes = 0;
            marker.setProperty (id, 1.5, nullptr);
            CHECK (pumpUntil ([&] { return counter.changes > 0; }));
        }

        counter.changes = 0;
        warpMarkers.appendChild (juce::ValueTree (IDs::WARPMARKER), nullptr);
        CHECK (pumpUntil ([&] { return counter.changes > 0; }));
    }

    SUBCASE ("loop info edits count once the clip is initialised")
    {
        REQUIRE (clip.isInitialised);
        clip.getLoopInfo().setNumBeats (8.0);
        CHECK (pumpUntil ([&] { return counter.changes > 0; }));
    }
}

TEST_CASE ("Audio clip state: pattern generator and loop info children")
{
    AudioTrackClipFixture f;
    auto& clip = f.addClip (0.0, 4.0);

    SUBCASE ("removing the generator's node drops it; adding one makes a fresh generator")
    {
        auto* first = clip.getPatternGenerator();
        REQUIRE (first != nullptr);
        auto firstState = clip.state.getChildWithName (IDs::PATTERNGENERATOR);
        CHECK (first->getState() == firstState);

        clip.state.removeChild (firstState, nullptr);

        juce::ValueTree replacement (IDs::PATTERNGENERATOR);
        clip.state.appendChild (replacement, nullptr);

        // The clip's generator now works on the new node, not the removed one.
        auto* second = clip.getPatternGenerator();
        REQUIRE (second != nullptr);
        CHECK (second->getState() == replacement);

        int generators = 0;

        for (auto child : clip.state)
            generators += child.hasType (IDs::PATTERNGENERATOR) ? 1 : 0;

        CHECK (generators == 1);
    }

    SUBCASE ("a replaced loop info node becomes the clip's loop info")
    {
        auto old = clip.state.getChildWithName (IDs::LOOPINFO);
        REQUIRE (old.isValid());
        clip.state.removeChild (old, nullptr);

        // Without a node the clip keeps working on fresh defaults of its own.
        CHECK_FALSE (clip.getLoopInfo().state.getParent().isValid());
        CHECK (clip.getLoopInfo().state != old);

        juce::ValueTree replacement (IDs::LOOPINFO);
        replacement.setProperty (IDs::numBeats, 16.0, nullptr);
        clip.state.appendChild (replacement, nullptr);

        CHECK (clip.getLoopInfo().state == replacement);
        CHECK (clip.getLoopInfo().getNumBeats() == 16.0);

        // Edits land in the clip's own tree (the loop info copies a node that others
        // share before writing, and the clip follows the copy).
        clip.getLoopInfo().setNumBeats (12.0);
        const auto current = clip.state.getChildWithName (IDs::LOOPINFO);
        CHECK (clip.getLoopInfo().state == current);
        CHECK ((double) current.getProperty (IDs::numBeats) == 12.0);
    }
}

TEST_CASE ("Audio clip state: reversal switches the clip between its file and a rendered one")
{
    AudioTrackClipFixture f;
    const auto file = f.temp.folder.getChildFile ("source.wav");
    REQUIRE (writeSineWav (file, 1.0));

    auto& clip = f.addClip (0.0, 1.0, { { IDs::source, file.getFullPathName() } });
    REQUIRE (clip.getCurrentSourceFile() == file);

    clip.isReversed = true;
    CHECK (clip.getCurrentSourceFile() != file);
    CHECK (clip.getCurrentSourceFile() != juce::File());

    clip.isReversed = false;
    CHECK (clip.getCurrentSourceFile() == file);
}
