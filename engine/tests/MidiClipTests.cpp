#include <doctest/doctest.h>

#include "engine/model/clips/FollowActions.h"

#include "engine/tests/support/MidiClipTestSupport.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/selection/SelectionManager.h"

#include <cmath>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    juce::ValueTree clipWithTakes (int numTakes, bool lastIsComp)
    {
        juce::ValueTree clip (IDs::MIDICLIP);
        juce::ValueTree takes (IDs::TAKES);

        for (int i = 0; i < numTakes; ++i)
        {
            auto seq = sequenceWithNotes ({ { (double) i, 1.0 } });

            if (lastIsComp && i == numTakes - 1)
                seq.setProperty (IDs::isComp, true, nullptr);

            takes.appendChild (seq, nullptr);
        }

        clip.appendChild (takes, nullptr);

        if (lastIsComp)
            clip.appendChild (juce::ValueTree (IDs::COMPS), nullptr);

        return clip;
    }

    double startOf (const Clip& c)      { return c.getPosition().getStart().inSeconds(); }
    double lengthOf (const Clip& c)     { return c.getPosition().getLength().inSeconds(); }
    double offsetOf (const Clip& c)     { return c.getPosition().getOffset().inSeconds(); }

    struct LoopedBehaviour : public HeadlessEngineBehaviour
    {
        int getDefaultLoopedSequenceType() override { return 1; }
    };
}

//==============================================================================
TEST_CASE ("MidiClip: a new node is completed with its children and defaults")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP, { { IDs::speed, 2.0 }, { IDs::name, "Riff" } });
    auto& clip = f.addClip (1.0, 2.0, node);

    CHECK (clip.state.getChildWithName (IDs::QUANTISATION).isValid());
    CHECK (clip.state.getChildWithName (IDs::GROOVE).isValid());
    CHECK (clip.state.getChildWithName (IDs::AUTOMATIONCURVES).isValid());

    const auto seq = clip.state.getChildWithName (IDs::SEQUENCE);
    REQUIRE (seq.isValid());
    CHECK ((int) seq.getProperty (IDs::ver) == 1);
    CHECK ((int) seq.getProperty (IDs::channelNumber) == 1);
    CHECK (clip.getNumLists() == 1);
    CHECK (&clip.getSequence() == clip.getList (0));
    CHECK (clip.getCurrentTake() == 0);
    CHECK (clip.getSpeedRatio() == 1.0);

    CHECK (clip.grooveStrength.get() == doctest::Approx (0.1f));
    CHECK (clip.sendProgramChange.get());
    CHECK (clip.sendBankChange.get());
    CHECK_FALSE (clip.mpeMode.get());
    CHECK (clip.usesProxy());
    CHECK (clip.loopedSequenceType.get() == MidiClip::loopRangeDefinesAllRepetitions);

    CHECK (clip.isMidi());
    CHECK (clip.canLoop());
    CHECK_FALSE (clip.isLooping());
    CHECK (clip.getDefaultColour() == juce::Colour (0xff00ff00));
    CHECK (clip.getSelectableDescription() == "MIDI Clip - \"Riff\"");
    CHECK (clip.canBeAddedTo (f.track()));
    CHECK_FALSE (clip.canBeAddedTo (*f.edit->getArrangerTrack()));
}

TEST_CASE ("MidiClip: stored state is read back rather than replaced")
{
    SUBCASE ("an existing sequence becomes the only list and a legacy quantisation is taken over")
    {
        MidiClipFixture f;
        juce::ValueTree node (IDs::MIDICLIP, { { IDs::quantisation, "1/4 beat" } });
        node.appendChild (sequenceWithNotes ({ { 0.0, 1.0 }, { 2.0, 0.5 } }, 3), nullptr);
        auto& clip = f.addClip (0.0, 4.0, node);

        CHECK (clip.getNumLists() == 1);
        CHECK (notesOf (clip.getSequence()).size() == 2);
        CHECK (clip.getMidiChannel().getChannelNumber() == 3);
        CHECK (clip.getQuantisation().fractionOfBeat == doctest::Approx (0.25));
        CHECK (clip.state.getChildWithName (IDs::QUANTISATION).getProperty (IDs::type).toString() == "1/4 beat");
    }

    SUBCASE ("a legacy CLIP node of type midi makes a MIDI clip")
    {
        MidiClipFixture f;
        juce::ValueTree node ("CLIP", { { IDs::type, "midi" }, { IDs::start, 0.0 }, { IDs::length, 1.0 } });
        auto clip = createClipForState (node, f.track());
        CHECK (dynamic_cast<MidiClip*> (clip.get()) != nullptr);
    }

    SUBCASE ("the engine policy decides the default looped-sequence type")
    {
        MidiClipFixture f (1, std::make_unique<LoopedBehaviour>());
        auto& clip = f.addClip (0.0, 1.0);
        CHECK (clip.loopedSequenceType.get() == MidiClip::loopRangeDefinesSubsequentRepetitions);
    }
}

TEST_CASE ("MidiClip: takes are described, counted and chosen")
{
    SUBCASE ("three plain takes")
    {
        MidiClipFixture f;
        auto& clip = f.addClip (0.0, 4.0, clipWithTakes (3, false));

        CHECK (clip.getNumLists() == 3);
        CHECK (clip.hasAnyTakes());
        CHECK (clip.getTakeDescriptions() == juce::StringArray { "Take #1", "Take #2", "Take #3" });
        CHECK (clip.getNumTakes (true) == 3);
        CHECK (clip.getNumTakes (false) == 3);

        // Each take carries one note at its own index, so the playing list is visible.
        clip.setCurrentTake (2);
        CHECK (clip.getCurrentTake() == 2);
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 2.0, 1.0 } });

        clip.setCurrentTake (3);
        clip.setCurrentTake (-1);
        CHECK (clip.getCurrentTake() == 2);
    }

    SUBCASE ("a comp after three takes")
    {
        MidiClipFixture f;
        auto& clip = f.addClip (0.0, 4.0, clipWithTakes (4, true));

        CHECK (clip.getTakeDescriptions() == juce::StringArray { "1. Take #1", "2. Take #2", "3. Take #3", "4. Comp #1" });
        CHECK (clip.getNumTakes (true) == 4);
        CHECK (clip.getNumTakes (false) == 3);
        CHECK_FALSE (clip.isCurrentTakeComp());
        clip.setCurrentTake (3);
        CHECK (clip.isCurrentTakeComp());
    }

    SUBCASE ("a clip without takes counts none")
    {
        MidiClipFixture f;
        auto& clip = f.addClip (0.0, 4.0);
        CHECK_FALSE (clip.hasAnyTakes());
        CHECK (clip.getNumTakes (false) == 0);
        CHECK (clip.getNumTakes (true) == 1);
        CHECK (clip.getTakeDescriptions() == juce::StringArray { "Take #1" });
    }
}

TEST_CASE ("MidiClip: recording a take, clearing takes and undoing")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    node.appendChild (sequenceWithNotes ({ { 0.0, 1.0 } }, 5), nullptr);
    auto& clip = f.addClip (0.0, 4.0, node);
    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();

    // One note from 1 s to 1.5 s after the content start (beats 2 to 3 at 120 bpm).
    juce::MidiMessageSequence recorded;
    recorded.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 1.0);
    recorded.addEvent (juce::MidiMessage::noteOff (1, 64), 1.5);
    recorded.updateMatchedPairs();
    clip.addTake (recorded, MidiSequenceImportMode::plainNotes);

    const auto takes = clip.state.getChildWithName (IDs::TAKES);
    REQUIRE (takes.getNumChildren() == 2);
    CHECK_FALSE (clip.state.getChildWithName (IDs::SEQUENCE).isValid());
    REQUIRE (clip.getNumLists() == 2);
    CHECK (clip.getCurrentTake() == 1);
    CHECK (clip.getMidiChannel().getChannelNumber() == 5);
    CHECK (notesOf (*clip.getList (0)) == std::vector<std::pair<double, double>> { { 0.0, 1.0 } });

    const auto recordedNotes = notesOf (clip.getSequence());
    REQUIRE (recordedNotes.size() == 1);
    CHECK (recordedNotes[0].first == doctest::Approx (2.0));
    CHECK (recordedNotes[0].second == doctest::Approx (1.0));

    SUBCASE ("clearing keeps only the current take as the clip's sequence")
    {
        clip.clearTakes();

        CHECK_FALSE (clip.state.getChildWithName (IDs::TAKES).isValid());
        CHECK (clip.state.getChildWithName (IDs::SEQUENCE).isValid());
        REQUIRE (clip.getNumLists() == 1);
        CHECK (clip.getCurrentTake() == 0);
        CHECK (notesOf (clip.getSequence()) == recordedNotes);
    }

    SUBCASE ("undo brings back the single sequence")
    {
        um.undo();

        CHECK_FALSE (clip.state.getChildWithName (IDs::TAKES).isValid());
        REQUIRE (clip.getNumLists() == 1);
        CHECK (clip.getCurrentTake() == 0);
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 0.0, 1.0 } });
    }
}

TEST_CASE ("MidiClip: unpacking takes puts each take into a clip of its own")
{
    MidiClipFixture f (2);
    auto& clip = f.addClip (2.0, 2.0, clipWithTakes (3, true));
    const auto tracksBefore = getAudioTracks (*f.edit);

    SUBCASE ("onto new tracks below the clip's track")
    {
        auto clips = clip.unpackTakes (true);
        REQUIRE (clips.size() == 2);

        auto tracks = getAudioTracks (*f.edit);
        REQUIRE (tracks.size() == 4);
        CHECK (tracks[0] == tracksBefore[0]);
        CHECK (tracks[3] == tracksBefore[1]);
        CHECK (clips[0]->getTrack() == tracks[1]);
        CHECK (clips[1]->getTrack() == tracks[2]);
        CHECK (clips[0]->getName() == "Take #1");
        CHECK (clips[1]->getName() == "Take #2");
        CHECK (startOf (*clips[1]) == 2.0);
        CHECK (lengthOf (*clips[1]) == 2.0);
        CHECK (notesOf (dynamic_cast<MidiClip&> (*clips[1]).getSequence()) == std::vector<std::pair<double, double>> { { 1.0, 1.0 } });
    }

    SUBCASE ("onto the clip's own track")
    {
        auto clips = clip.unpackTakes (false);
        REQUIRE (clips.size() == 2);
        CHECK (getAudioTracks (*f.edit).size() == 2);
        CHECK (clips[0]->getTrack() == &f.track());
        CHECK (clips[1]->getTrack() == &f.track());
    }

    CHECK (clip.getNumLists() == 3);
}

//==============================================================================
TEST_CASE ("MidiClip: loop ranges in beats and in time")
{
    MidiClipFixture f;
    auto& clip = f.addClip (1.0, 2.0);     // 4 beats at 120 bpm

    SUBCASE ("a negative start is stored as 0 and an inverted range turns looping off")
    {
        clip.setSpeedRatio (2.0);
        clip.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (-1.0), BeatPosition::fromBeats (2.0)));
        CHECK (clip.getLoopStartBeats().inBeats() == 0.0);
        CHECK (clip.getLoopLengthBeats().inBeats() == 3.0);
        CHECK (clip.originalLength.get().inBeats() == doctest::Approx (4.0));
        CHECK (clip.getSpeedRatio() == 1.0);
        CHECK (clip.isLooping());
        CHECK (clip.beatBasedLooping());

        clip.setLoopRangeBeats (BeatRange::between (BeatPosition::fromBeats (3.0), BeatPosition::fromBeats (1.0)));
        CHECK (clip.getLoopStartBeats().inBeats() == 1.0);
        CHECK (clip.getLoopLengthBeats().inBeats() == 2.0);

        clip.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (3.0), BeatPosition::fromBeats (1.0)));
        CHECK (clip.getLoopLengthBeats().inBeats() == 0.0);
        CHECK_FALSE (clip.isLooping());
    }

    SUBCASE ("a time range is converted at the tempo at the clip's start")
    {
        clip.setLoopRange (TimeRange (TimePosition::fromSeconds (0.5), TimePosition::fromSeconds (1.5)));
        CHECK (clip.getLoopStartBeats().inBeats() == doctest::Approx (1.0));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (2.0));
        CHECK (clip.getLoopStart().inSeconds() == doctest::Approx (0.5));
        CHECK (clip.getLoopLength().inSeconds() == doctest::Approx (1.0));
    }
}

TEST_CASE ("MidiClip: looping a number of times and switching looping off")
{
    MidiClipFixture f;
    auto& clip = f.addClip (2.0, 1.0);     // 2 beats at 120 bpm

    clip.setNumberOfLoops (4);
    CHECK (clip.isLooping());
    CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (2.0));
    CHECK (clip.originalLength.get().inBeats() == doctest::Approx (2.0));
    CHECK (startOf (clip) == doctest::Approx (2.0));
    CHECK (lengthOf (clip) == doctest::Approx (4.0));
    CHECK (offsetOf (clip) == 0.0);

    clip.disableLooping();
    CHECK_FALSE (clip.isLooping());
    CHECK (clip.getLoopStartBeats().inBeats() == 0.0);
    CHECK (startOf (clip) == doctest::Approx (2.0));
    CHECK (lengthOf (clip) == doctest::Approx (1.0));
    CHECK (offsetOf (clip) == doctest::Approx (0.0));
}

TEST_CASE ("MidiClip: the looped sequence unrolls the loop over the clip")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    auto seq = sequenceWithNotes ({ { 0.5, 1.0 }, { 2.5, 1.5 } }, 7);
    seq.appendChild (MidiControllerEvent::createControllerEventStateWithMetadata (7, 64 * 128, 0, 1.5), nullptr);
    node.appendChild (seq, nullptr);
    auto& clip = f.addClip (0.0, 2.5, node);      // 5 beats

    CHECK (&clip.getSequenceLooped() == &clip.getSequence());

    clip.setLoopRangeBeats (BeatRange::startAndLength (BeatPosition::fromBeats (1.0), BeatDuration::fromBeats (2.0)));
    auto& looped = clip.getSequenceLooped();
    CHECK (&looped != &clip.getSequence());
    CHECK (looped.getMidiChannel().getChannelNumber() == 7);

    // Three repetitions: the first note keeps only its part after the loop start,
    // the second is cut at each repetition's end.
    const std::vector<std::pair<double, double>> expected { { 0.0, 0.5 }, { 1.5, 0.5 }, { 2.0, 0.5 },
                                                            { 3.5, 0.5 }, { 4.0, 0.5 }, { 5.5, 0.5 } };
    auto unrolled = notesOf (looped);
    REQUIRE (unrolled.size() == expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        CAPTURE (i);
        CHECK (unrolled[i].first == doctest::Approx (expected[i].first));
        CHECK (unrolled[i].second == doctest::Approx (expected[i].second));
    }

    const auto& controllers = looped.getControllerEvents();
    REQUIRE (controllers.size() == 3);
    CHECK (controllers[0]->getBeatPosition() == doctest::Approx (0.5));
    CHECK (controllers[2]->getBeatPosition() == doctest::Approx (4.5));

    SUBCASE ("it is kept until something that shapes it changes")
    {
        CHECK (&clip.getSequenceLooped() == &looped);

        clip.getSequence().addNote (60, 1.25, 0.25, 100, 0, nullptr);
        CHECK (notesOf (clip.getSequenceLooped()).size() == 9);
    }

    SUBCASE ("an offset adds the repetitions it covers")
    {
        clip.setOffset (TimeDuration::fromSeconds (1.0));     // 2 beats
        CHECK (notesOf (clip.getSequenceLooped()).size() == 8);
    }
}

//==============================================================================
TEST_CASE ("MidiClip: recorded MIDI merges into the current take and grows the clip")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    node.appendChild (sequenceWithNotes ({ { 1.0, 1.0 } }), nullptr);
    auto& clip = f.addClip (4.0, 2.0, node);

    const auto timeOfFirstNote = clip.getTimeOfContentBeat (BeatPosition::fromBeats (1.0)).inSeconds();
    CHECK (timeOfFirstNote == doctest::Approx (4.5));

    SUBCASE ("events before and after the clip")
    {
        juce::MidiMessageSequence recorded;
        recorded.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 2.0);
        recorded.addEvent (juce::MidiMessage::noteOff (1, 62), 3.5);
        recorded.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 6.5);
        recorded.addEvent (juce::MidiMessage::noteOff (1, 64), 7.0);
        recorded.updateMatchedPairs();

        // Shifted by one second, the first event lands 1 s before the clip.
        clip.mergeInMidiSequence (recorded, MidiSequenceImportMode::plainNotes, TimeDuration::fromSeconds (1.0));

        CHECK (startOf (clip) == doctest::Approx (2.9));
        CHECK (startOf (clip) + lengthOf (clip) == doctest::Approx (8.1));
        CHECK (offsetOf (clip) == 0.0);

        // The existing note keeps its edit time; the recorded ones land where they were played.
        std::vector<double> times;

        for (auto* n : clip.getSequence().getNotes())
            times.push_back (clip.getTimeOfContentBeat (BeatPosition::fromBeats (n->getStartBeat())).inSeconds());

        REQUIRE (times.size() == 3);
        CHECK (times[0] == doctest::Approx (3.0));
        CHECK (times[1] == doctest::Approx (4.5));
        CHECK (times[2] == doctest::Approx (7.5));
    }

    SUBCASE ("a start close to zero is not moved below it")
    {
        clip.setStart (TimePosition::fromSeconds (0.05), false, true);
        juce::MidiMessageSequence recorded;
        recorded.addEvent (juce::MidiMessage::controllerEvent (1, 1, 10), 0.0);
        clip.mergeInMidiSequence (recorded, MidiSequenceImportMode::plainNotes, {});
        CHECK (startOf (clip) == 0.0);
    }

    SUBCASE ("an empty recording leaves the clip where it is")
    {
        clip.mergeInMidiSequence ({}, MidiSequenceImportMode::plainNotes, {});
        CHECK (startOf (clip) == 4.0);
        CHECK (lengthOf (clip) == 2.0);
    }
}

TEST_CASE ("MidiClip: adding a plain sequence gives channel messages the list's channel")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    node.appendChild (sequenceWithNotes ({}, 10), nullptr);
    auto& clip = f.addClip (2.0, 4.0, node);
    clip.setOffset (TimeDuration::fromSeconds (1.0));

    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 1.5);
    seq.addEvent (juce::MidiMessage::noteOff (1, 36), 2.0);
    seq.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
    seq.updateMatchedPairs();

    clip.addMidiSequence (seq, MidiSequenceImportMode::plainNotes);

    int noteOns = 0;

    for (auto* e : seq)
    {
        if (e->message.isNoteOn())
        {
            ++noteOns;
            CHECK (e->message.getRawData()[0] == 0x99);
        }

        if (e->message.isMetaEvent())
            CHECK (e->message.getRawData()[0] == 0xff);
    }

    CHECK (noteOns == 1);

    // Timestamps count from the content start (clip start minus offset).
    const auto notes = notesOf (clip.getSequence());
    REQUIRE (notes.size() == 1);
    CHECK (notes[0].first == doctest::Approx (3.0));
    CHECK (notes[0].second == doctest::Approx (1.0));
}

TEST_CASE ("MidiClip: extending the start, trimming and legato")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    node.appendChild (sequenceWithNotes ({ { 0.0, 1.0 }, { 1.5, 1.0 }, { 3.0, 2.0 } }), nullptr);
    auto& clip = f.addClip (2.0, 2.0, node);     // beats 4..8 of the edit, content from beat 4

    SUBCASE ("moving the start earlier shifts the notes to keep their edit times")
    {
        clip.extendStart (TimePosition::fromSeconds (1.0));
        CHECK (startOf (clip) == 1.0);
        CHECK (lengthOf (clip) == 3.0);
        CHECK (notesOf (clip.getSequence()).front().first == doctest::Approx (2.0));

        clip.extendStart (TimePosition::fromSeconds (1.5));
        CHECK (startOf (clip) == 1.5);
        CHECK (notesOf (clip.getSequence()).front().first == doctest::Approx (2.0));
    }

    SUBCASE ("trimming beyond the start removes hidden events and the offset")
    {
        clip.setOffset (TimeDuration::fromSeconds (1.0));     // 2 beats hidden
        clip.trimBeyondEnds (true, false, nullptr);

        CHECK (offsetOf (clip) == 0.0);
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 0.0, 0.5 }, { 1.0, 2.0 } });
    }

    SUBCASE ("trimming beyond the end cuts the notes at the clip's end")
    {
        clip.trimBeyondEnds (false, true, nullptr);
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 0.0, 1.0 }, { 1.5, 1.0 }, { 3.0, 1.0 } });
    }

    SUBCASE ("legato lengthens to the next quantised start, or to the end for the last note")
    {
        auto& um = f.edit->getUndoManager();
        auto notes = clip.getSequence().getNotes();
        REQUIRE (notes.size() == 3);

        CHECK (clip.legatoNote (*notes[0], notes, 8.0, um) == doctest::Approx (1.5));
        CHECK (notes[0]->getLengthBeats() == doctest::Approx (1.5));

        CHECK (clip.legatoNote (*notes[2], notes, 8.0, um) == doctest::Approx (5.0));
        CHECK (notes[2]->getLengthBeats() == doctest::Approx (5.0));

        // A note that is not the take's last and has no later start is left alone.
        juce::Array<MidiNote*> only { notes[1] };
        CHECK (clip.legatoNote (*notes[1], only, 8.0, um) == 0.0);
        CHECK (notes[1]->getLengthBeats() == doctest::Approx (1.0));
    }
}

TEST_CASE ("MidiClip: rescaling scales the events and the loop with the clip")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP);
    node.appendChild (sequenceWithNotes ({ { 1.0, 1.0 } }), nullptr);
    auto& clip = f.addClip (2.0, 2.0, node);
    clip.setLoopRangeBeats (BeatRange::startAndLength (BeatPosition::fromBeats (1.0), BeatDuration::fromBeats (2.0)));

    SUBCASE ("a plain factor")
    {
        clip.rescale (TimePosition(), 2.0);
        CHECK (startOf (clip) == doctest::Approx (4.0));
        CHECK (lengthOf (clip) == doctest::Approx (4.0));
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 2.0, 2.0 } });
        CHECK (clip.getLoopStartBeats().inBeats() == doctest::Approx (2.0));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (4.0));
    }

    SUBCASE ("a factor that would start the clip before zero is reduced for everything")
    {
        clip.rescale (TimePosition::fromSeconds (10.0), 2.0);     // reduced to 1.25
        CHECK (startOf (clip) == doctest::Approx (0.0));
        CHECK (notesOf (clip.getSequence()).front().second == doctest::Approx (1.25));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (2.5));
    }

    SUBCASE ("a refused factor changes nothing")
    {
        clip.rescale (TimePosition(), 0.005);
        CHECK (notesOf (clip.getSequence()) == std::vector<std::pair<double, double>> { { 1.0, 1.0 } });
        CHECK (clip.getLoopLengthBeats().inBeats() == 2.0);
    }
}

//==============================================================================
TEST_CASE ("MidiClip: launcher settings")
{
    MidiClipFixture f;
    auto& clip = f.addClip (0.0, 2.0);

    auto handle = clip.getLaunchHandle();
    REQUIRE (handle != nullptr);
    CHECK (clip.getLaunchHandle() == handle);

    CHECK (clip.usesGlobalLaunchQuantisation());
    clip.setUsesGlobalLaunchQuantisation (true);
    CHECK (clip.state.hasProperty (IDs::useClipLaunchQuantisation));
    CHECK_FALSE ((bool) clip.state.getProperty (IDs::useClipLaunchQuantisation));
    clip.setUsesGlobalLaunchQuantisation (false);
    CHECK ((bool) clip.state.getProperty (IDs::useClipLaunchQuantisation));
    CHECK_FALSE (clip.usesGlobalLaunchQuantisation());

    auto* lq = clip.getLaunchQuantisation();
    REQUIRE (lq != nullptr);
    CHECK (clip.getLaunchQuantisation() == lq);
    CHECK (lq->type.get() == LaunchQType::bar);
    lq->type = LaunchQType::twoBars;
    CHECK ((double) clip.state.getProperty (IDs::launchQuantisation) == 2.0);

    clip.setUsesProxy (false);
    CHECK ((int) clip.state.getProperty (IDs::proxyAllowed) == 0);
    CHECK_FALSE (clip.usesProxy());

    auto* actions = clip.getFollowActions();
    REQUIRE (actions != nullptr);
    CHECK (clip.getFollowActions() == actions);
    clip.followActionNumLoops = 2.0;
    CHECK (actions->getActions().size() == 1);
}

TEST_CASE ("MidiClip: mute is shared with playback and flags enclosing folders")
{
    MidiClipFixture f (0);
    auto* outer = f.edit->insertNewFolderTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (outer != nullptr);
    auto* inner = f.edit->insertNewFolderTrack (TrackInsertPoint (outer->itemID, {}), nullptr);
    REQUIRE (inner != nullptr);
    auto* track = f.edit->insertNewAudioTrack (TrackInsertPoint (inner->itemID, {}), nullptr);
    REQUIRE (track != nullptr);

    juce::ValueTree node (IDs::MIDICLIP, { { IDs::start, 0.0 }, { IDs::length, 1.0 } });
    track->state.appendChild (node, nullptr);
    REQUIRE (track->getClips().size() == 1);
    auto& clip = *dynamic_cast<MidiClip*> (track->getClips()[0]);

    SelectionManager sm (*f.engine);
    outer->generateCollectionClips (sm);
    inner->generateCollectionClips (sm);
    REQUIRE_FALSE (outer->areCollectionClipsStale());
    auto level = clip.getClipLevel();

    clip.setMuted (true);
    CHECK (clip.isMuted());
    CHECK (level->isMute());
    CHECK ((bool) clip.state.getProperty (IDs::mute));
    CHECK (inner->areCollectionClipsStale());
    CHECK (outer->areCollectionClipsStale());
}

TEST_CASE ("MidiClip: cloning copies the shared settings and every take")
{
    MidiClipFixture f;
    auto& source = f.addClip (0.0, 2.0, clipWithTakes (2, false));
    source.setCurrentTake (1);
    source.mpeMode = true;
    source.sendBankChange = false;
    source.grooveTemplate = "Basic 8th Swing";
    source.grooveStrength = 0.4f;
    source.getQuantisation().typeName = "1/8";
    source.getQuantisation().setProportion (0.5f);

    auto& dest = f.addClip (4.0, 2.0);
    dest.cloneFrom (source);

    CHECK (dest.getNumLists() == 2);
    CHECK (dest.getCurrentTake() == 1);
    CHECK (notesOf (*dest.getList (1)) == notesOf (*source.getList (1)));
    CHECK (dest.mpeMode.get());
    CHECK_FALSE (dest.sendBankChange.get());
    CHECK (dest.grooveTemplate.get() == "Basic 8th Swing");
    CHECK (dest.grooveStrength.get() == doctest::Approx (0.4f));
    CHECK (dest.getQuantisation().fractionOfBeat == doctest::Approx (0.125));
    CHECK (dest.getQuantisation().proportion.get() == doctest::Approx (0.5f));

    SUBCASE ("surplus lists go")
    {
        auto& single = f.addClip (8.0, 2.0);
        dest.cloneFrom (single);
        CHECK (dest.getNumLists() == 1);
    }
}

TEST_CASE ("MidiClip: the pattern generator follows its node")
{
    MidiClipFixture f;
    auto& clip = f.addClip (0.0, 2.0);
    auto& um = f.edit->getUndoManager();
    um.beginNewTransaction();

    auto* generator = clip.getPatternGenerator();
    REQUIRE (generator != nullptr);
    CHECK (clip.state.getChildWithName (IDs::PATTERNGENERATOR).isValid());
    CHECK (clip.getPatternGenerator() == generator);

    um.undo();
    CHECK_FALSE (clip.state.getChildWithName (IDs::PATTERNGENERATOR).isValid());
    um.redo();
    CHECK (clip.getPatternGenerator() != nullptr);
}

TEST_CASE ("MidiClip: a groove template carried by the edit joins the library")
{
    MidiClipFixture f;
    auto& manager = f.engine->getGrooveTemplateManager();

    GrooveTemplate g;
    g.name = "Carried groove";
    g.setLatenessProportion (1, 0.5f, 1.0f);
    auto xml = g.createXml();

    juce::ValueTree node (IDs::MIDICLIP);
    juce::ValueTree groove (IDs::GROOVE, { { IDs::current, "Carried groove" } });
    groove.appendChild (juce::ValueTree::fromXml (*xml), nullptr);
    node.appendChild (groove, nullptr);

    REQUIRE (manager.getTemplateByName ("Carried groove") == nullptr);
    auto& clip = f.addClip (0.0, 2.0, node);

    CHECK (manager.getTemplateByName ("Carried groove") != nullptr);
    CHECK (clip.getActiveGrooveTemplate() != nullptr);
    CHECK (clip.usesGrooveStrength());
}

TEST_CASE ("MidiClip: a tempo change is announced as a mute change without writing anything")
{
    MidiClipFixture f;
    auto& clip = f.addClip (0.0, 2.0);

    struct Recorder : public juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property == IDs::mute)
                trees.add (tree);
        }

        juce::Array<juce::ValueTree> trees;
    };

    Recorder recorder;
    auto trackState = f.track().state;
    trackState.addListener (&recorder);
    f.edit->getUndoManager().clearUndoHistory();

    clip.tempoOrPitchSequenceChanged();
    trackState.removeListener (&recorder);

    CHECK (recorder.trees.contains (clip.state));
    CHECK_FALSE (clip.state.hasProperty (IDs::mute));
    CHECK_FALSE (f.edit->getUndoManager().canUndo());
}
