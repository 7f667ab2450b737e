#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/clips/ArrangerClip.h"
#include "engine/model/clips/LaunchHandle.h"
#include "engine/model/clips/StepClip.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/GrooveTemplate.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/ClipSlot.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/UIBehaviour.h"

#include <algorithm>
#include <set>
#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct RecordingUI : public UIBehaviour
    {
        juce::StringArray warnings;
        void showWarningMessage (const juce::String& message) override     { warnings.add (message); }
    };

    /** An edit at 120 bpm in 4/4 (two beats per second) with one audio track that
        has one launcher slot. */
    struct StepFixture
    {
        ScopedTempFolder temp;
        RecordingUI* ui = nullptr;
        std::unique_ptr<Engine> engine = makeEngine();
        std::unique_ptr<Edit> edit = makeEdit();

        std::unique_ptr<Engine> makeEngine()
        {
            auto recordingUI = std::make_unique<RecordingUI>();
            ui = recordingUI.get();
            return std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder), std::move (recordingUI),
                                             std::make_unique<HeadlessEngineBehaviour>());
        }

        std::unique_ptr<Edit> makeEdit()
        {
            juce::ValueTree state (IDs::EDIT);
            juce::ValueTree scenes (IDs::SCENES);
            scenes.appendChild (juce::ValueTree (IDs::SCENE), nullptr);
            state.appendChild (scenes, nullptr);
            state.appendChild (juce::ValueTree (IDs::TRACK, { { IDs::id, 100 } }), nullptr);

            auto e = createEditFromState (*engine, state, {}, Edit::editing);
            REQUIRE (e != nullptr);
            return e;
        }

        AudioTrack& track()
        {
            auto tracks = getAudioTracks (*edit);
            REQUIRE (tracks.size() > 0);
            return *tracks.getFirst();
        }

        static juce::ValueTree makeState (double start, double length, juce::ValueTree v = juce::ValueTree (IDs::STEPCLIP))
        {
            v.setProperty (IDs::start, start, nullptr);
            v.setProperty (IDs::length, length, nullptr);
            return v;
        }

        static StepClip& find (ClipOwner& owner, const juce::ValueTree& v)
        {
            for (auto* c : owner.getClips())
                if (c->state == v)
                    if (auto* sc = dynamic_cast<StepClip*> (c))
                        return *sc;

            FAIL ("no step clip for the node");
            throw std::runtime_error ("unreachable");
        }

        /** Adds a step clip to the track; times in seconds. */
        StepClip& addClip (double start = 0.0, double length = 2.0, juce::ValueTree v = juce::ValueTree (IDs::STEPCLIP))
        {
            auto s = makeState (start, length, v);
            track().state.appendChild (s, nullptr);
            return find (track(), s);
        }

        /** Adds a step clip to the track's first launcher slot. */
        StepClip& addSlotClip (double start, double length)
        {
            track().getClipSlotList().ensureNumberOfSlots (1);
            auto* slot = track().getClipSlotList().getClipSlots().getFirst();
            REQUIRE (slot != nullptr);
            auto s = makeState (start, length);
            slot->state.appendChild (s, nullptr);
            return find (*slot, s);
        }
    };

    /** One generated note, read back from a matched sequence. */
    struct Note
    {
        double start, end;
        int status, offStatus, noteNumber, velocity, offVelocity;
    };

    std::vector<Note> notesOf (const juce::MidiMessageSequence& seq)
    {
        std::vector<Note> notes;

        for (int i = 0; i < seq.getNumEvents(); ++i)
        {
            auto* e = seq.getEventPointer (i);

            if (! e->message.isNoteOn())
                continue;

            REQUIRE (e->noteOffObject != nullptr);
            const auto& off = e->noteOffObject->message;
            const auto* onData = e->message.getRawData();
            const auto* offData = off.getRawData();
            notes.push_back ({ e->message.getTimeStamp(), off.getTimeStamp(), onData[0], offData[0],
                               onData[1], onData[2], offData[2] });
        }

        return notes;
    }

    std::vector<int> noteNumbersOf (const juce::MidiMessageSequence& seq)
    {
        std::vector<int> numbers;

        for (auto& n : notesOf (seq))
            numbers.push_back (n.noteNumber);

        return numbers;
    }

    juce::String rowAttribute (StepClip::Pattern& p, int row, const juce::Identifier& attribute)
    {
        return p.state.getChild (row).getProperty (attribute).toString();
    }
}

//==============================================================================
TEST_CASE ("Step clip: a new clip gets a drum kit, one pattern and a one-section sequence")
{
    StepFixture f;

    SUBCASE ("4/4 gives sixteen quarter-beat steps")
    {
        auto& clip = f.addClip();

        struct Row { int note; const char* name; };
        const Row expected[] = { { 36, "Bass Drum 1" }, { 38, "Acoustic Snare" }, { 42, "Closed Hi-Hat" }, { 46, "Open Hi-Hat" },
                                 { 39, "Hand Clap" }, { 45, "Low Tom" }, { 50, "High Tom" }, { 51, "Ride Cymbal 1" } };

        REQUIRE (clip.getChannels().size() == 8);

        for (int i = 0; i < 8; ++i)
        {
            auto* c = clip.getChannels()[i];
            CAPTURE (i);
            CHECK (c->note.get() == expected[i].note);
            CHECK (c->name.get() == expected[i].name);
            CHECK (c->channel.get().getChannelNumber() == 1);
            CHECK (c->velocity.get() == 96);
            CHECK (c->getIndex() == i);
        }

        REQUIRE (clip.getPatterns().size() == 1);
        CHECK (clip.getPattern (0).getNumNotes() == 16);
        CHECK (clip.getPattern (0).getNoteLength() == 0.25);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0");
        REQUIRE (clip.patternInstances.size() == 1);
        CHECK (clip.patternInstances[0]->patternIndex == 0);
        CHECK (clip.state.getChildWithName (IDs::CHANNELS).getNumChildren() == 8);
        CHECK_FALSE (clip.repeatSequence.get());
    }

    SUBCASE ("the parts a new clip creates are undoable")
    {
        auto& um = f.edit->getUndoManager();
        um.clearUndoHistory();
        auto& clip = f.addClip();
        CHECK (um.canUndo());
        um.undo();
        CHECK_FALSE (clip.state.getChildWithName (IDs::CHANNELS).isValid());
        CHECK_FALSE (clip.state.getChildWithName (IDs::PATTERNS).isValid());
        CHECK_FALSE (clip.state.hasProperty (IDs::sequence));
    }

    SUBCASE ("3/4 gives twelve steps")
    {
        f.edit->getTempoSequence().getTimeSig (0)->setSignature (3, 4);
        CHECK (f.addClip().getPattern (0).getNumNotes() == 12);
    }

    SUBCASE ("a legacy CLIP node of type sequencer becomes a step clip")
    {
        juce::ValueTree legacy ("CLIP");
        legacy.setProperty (IDs::type, "sequencer", nullptr);
        auto clip = createClipForState (legacy, f.track());
        auto* step = dynamic_cast<StepClip*> (clip.get());
        REQUIRE (step != nullptr);
        CHECK (step->type == TrackItem::Type::step);
        CHECK (step->getChannels().size() == 8);
    }
}

TEST_CASE ("Step clip: a stored clip keeps its channels, patterns and sequence")
{
    StepFixture f;

    juce::ValueTree v (IDs::STEPCLIP);
    v.setProperty (IDs::sequence, "1,0,1", nullptr);
    juce::ValueTree channels (IDs::CHANNELS);
    channels.appendChild (juce::ValueTree (IDs::CHANNEL, { { IDs::note, 40 }, { IDs::channel, 0 } }), nullptr);
    channels.appendChild (juce::ValueTree (IDs::CHANNEL), nullptr);
    v.appendChild (channels, nullptr);
    juce::ValueTree patterns (IDs::PATTERNS);

    for (int i = 0; i < 2; ++i)
        patterns.appendChild (juce::ValueTree (IDs::PATTERN, { { IDs::numNotes, 8 + i }, { IDs::noteLength, 0.5 } }), nullptr);

    v.appendChild (patterns, nullptr);

    auto& clip = f.addClip (0.0, 2.0, v);

    REQUIRE (clip.getChannels().size() == 2);
    CHECK (clip.getChannels()[0]->note.get() == 40);
    CHECK (clip.getChannels()[0]->channel.get().getChannelNumber() == 1);    // a stored 0 reads 1

    // An empty row reads every default, and names itself by its position.
    auto* plain = clip.getChannels()[1];
    CHECK (plain->note.get() == 60);
    CHECK (plain->velocity.get() == 96);
    CHECK (plain->groove.get().isEmpty());
    CHECK (plain->grooveStrength.get() == doctest::Approx (0.1));
    CHECK (plain->getDisplayName() == "2");
    CHECK (plain->getSelectableDescription().isEmpty());

    CHECK (clip.getPatterns().size() == 2);
    CHECK (clip.getPattern (1).getNumNotes() == 9);
    CHECK (clip.state.getProperty (IDs::sequence).toString() == "1,0,1");
    REQUIRE (clip.patternInstances.size() == 3);
    CHECK (clip.patternInstances[0]->patternIndex == 1);
    CHECK (clip.patternInstances[1]->patternIndex == 0);
}

TEST_CASE ("Step clip: kind, colour, description, owners, mute and launcher objects")
{
    StepFixture f;
    auto& clip = f.addClip();
    clip.setName ("Beat");

    CHECK_FALSE (clip.isMidi());
    const auto green = clip.getDefaultColour();
    CHECK (green.getARGB() == 0xff00ff00);
    CHECK (clip.getSelectableDescription() == "Step Clip - \"Beat\"");
    CHECK (clip.canBeAddedTo (f.track()));

    auto* arranger = f.edit->getArrangerTrack();
    REQUIRE (arranger != nullptr);
    CHECK_FALSE (clip.canBeAddedTo (*arranger));

    CHECK_FALSE (clip.isMuted());
    clip.setMuted (true);
    CHECK (clip.isMuted());
    CHECK ((bool) clip.state.getProperty (IDs::mute));

    clip.setUsesGlobalLaunchQuantisation (true);
    CHECK (clip.state.hasProperty (IDs::useClipLaunchQuantisation));
    CHECK_FALSE ((bool) clip.state.getProperty (IDs::useClipLaunchQuantisation));
    CHECK (clip.usesGlobalLaunchQuantisation());
    clip.setUsesGlobalLaunchQuantisation (false);
    CHECK_FALSE (clip.usesGlobalLaunchQuantisation());

    auto handle = clip.getLaunchHandle();
    REQUIRE (handle != nullptr);
    CHECK (clip.getLaunchHandle() == handle);

    auto* lq = clip.getLaunchQuantisation();
    REQUIRE (lq != nullptr);
    CHECK (clip.getLaunchQuantisation() == lq);
    CHECK (clip.getFollowActions() == nullptr);
}

//==============================================================================
TEST_CASE ("Step clip pattern: step bits are stored as binary text, step 0 rightmost")
{
    StepFixture f;
    auto& clip = f.addClip();
    auto p = clip.getPattern (0);

    p.setNote (0, 0, true);
    p.setNote (0, 3, true);
    CHECK (rowAttribute (p, 0, IDs::pattern) == "1001");
    CHECK (p.getNotes (0).toString (2) == "1001");
    CHECK (clip.getCell (0, 0, 3));
    CHECK_FALSE (clip.getCell (0, 0, 1));
    CHECK_FALSE (clip.getCell (0, 0, -1));

    p.setNote (0, 0, false);
    p.setNote (0, 3, false);
    CHECK (rowAttribute (p, 0, IDs::pattern) == "0");

    SUBCASE ("all-off bits create no row, a step on a far row creates the rows up to it")
    {
        p.clear();
        REQUIRE (p.state.getNumChildren() == 0);
        p.setNotes (4, {});
        CHECK (p.state.getNumChildren() == 0);

        p.setNote (4, 2, true);
        CHECK (p.state.getNumChildren() == 5);
        CHECK (rowAttribute (p, 4, IDs::pattern) == "100");
        CHECK (p.getNotes (2).isZero());
    }

    SUBCASE ("steps and rows outside the grid are ignored")
    {
        struct Case { int channel, step; };

        for (auto c : { Case { 0, 16 }, Case { 0, -1 }, Case { -1, 0 }, Case { 60, 0 } })
        {
            CAPTURE (c.channel);
            CAPTURE (c.step);
            const auto before = p.state.createCopy();
            p.setNote (c.channel, c.step, true);
            p.setVelocity (c.channel, c.step, 50);
            p.setGate (c.channel, c.step, 0.5);
            CHECK (p.state.isEquivalentTo (before));
        }

        p.setNote (59, 15, true);
        CHECK (p.getNotes (59)[15]);
    }

    SUBCASE ("an invalid pattern reads no steps and writes nothing")
    {
        auto missing = clip.getPattern (5);
        CHECK_FALSE (missing.isValid());
        CHECK (missing.getNumNotes() == 0);
        missing.setNote (0, 0, true);
        missing.setNotes (0, juce::BigInteger (1));
        missing.clear();
        CHECK (missing.getNotes (0).isZero());
        CHECK (clip.getPatterns().size() == 1);
    }
}

TEST_CASE ("Step clip pattern: velocity, gate and probability lists")
{
    StepFixture f;
    auto& clip = f.addClip();
    auto p = clip.getPattern (0);

    SUBCASE ("setting a late entry fills the gap with defaults and switches the step on")
    {
        p.setVelocity (0, 5, 80);
        CHECK (rowAttribute (p, 0, IDs::velocities) == "127 127 127 127 127 80");
        CHECK (p.getNotes (0)[5]);
        CHECK (p.getVelocity (0, 5) == 80);

        p.setGate (1, 2, 0.5);
        CHECK (rowAttribute (p, 1, IDs::gates) == "1 1 0.5");

        p.setProbability (1, 3, 1.0f / 3.0f);
        CHECK (rowAttribute (p, 1, IDs::probabilities) == "1 1 1 0.333333");

        p.setVelocity (0, 1, 7);     // replaces inside the list
        CHECK (rowAttribute (p, 0, IDs::velocities) == "127 7 127 127 127 80");
    }

    SUBCASE ("a zero gate or probability switches the step off but is stored")
    {
        p.setNote (0, 2, true);
        p.setGate (0, 2, 0.0);
        CHECK_FALSE (p.getNotes (0)[2]);
        CHECK (rowAttribute (p, 0, IDs::gates) == "1 1 0");

        p.setNote (0, 1, true);
        p.setProbability (0, 1, 0.0f);
        CHECK_FALSE (p.getNotes (0)[1]);
        CHECK (rowAttribute (p, 0, IDs::probabilities) == "1 0");
    }

    SUBCASE ("switching on restores a stored zero velocity or gate, and leaves other lists alone")
    {
        p.setNote (0, 5, true);
        auto row = p.state.getChild (0);
        row.setProperty (IDs::velocities, "127 0", nullptr);
        row.setProperty (IDs::gates, "1 0", nullptr);

        p.setNote (0, 1, true);
        CHECK (p.getVelocity (0, 1) == 96);
        CHECK (p.getGates (0)[1] == 1.0);

        p.setNote (0, 9, true);
        CHECK (rowAttribute (p, 0, IDs::velocities) == "127 96");
        CHECK (rowAttribute (p, 0, IDs::gates) == "1 1");
        CHECK (p.getVelocity (0, 9) == 127);
    }

    SUBCASE ("velocity reads of off steps and of rows without a channel")
    {
        p.setNote (0, 4, true);
        CHECK (p.getVelocity (0, 4) == 127);
        CHECK (p.getVelocity (0, 3) == -1);

        // A pattern row with no channel above it reads -1 even when its step is on.
        p.setNote (20, 4, true);
        CHECK (p.getVelocity (20, 4) == -1);
    }

    SUBCASE ("lists are split at every whitespace character, empty entries read 0")
    {
        p.setNote (0, 5, true);
        auto row = p.state.getChild (0);
        row.setProperty (IDs::velocities, "10  20\t30\n40\r50 x", nullptr);
        row.setProperty (IDs::probabilities, "0.5 1", nullptr);

        CHECK (p.getVelocities (0) == juce::Array<int> { 10, 0, 20, 30, 40, 50, 0 });
        CHECK (p.getProbabilities (0) == juce::Array<float> { 0.5f, 1.0f });
        CHECK (p.getGates (0).isEmpty());
    }
}

TEST_CASE ("Step clip pattern: row operations")
{
    StepFixture f;
    auto& clip = f.addClip();
    auto p = clip.getPattern (0);

    SUBCASE ("shifting later keeps the last step's bit beyond the grid, earlier loses step 0")
    {
        p.setNote (0, 15, true);
        p.setNote (0, 3, true);
        p.setVelocity (0, 3, 50);
        p.shiftChannel (0, true);
        CHECK (p.getNotes (0)[16]);
        CHECK (p.getNotes (0)[4]);
        CHECK_FALSE (p.getNotes (0)[15]);
        CHECK (p.getVelocities (0)[3] == 50);     // only the bits move

        p.clear();
        p.setNote (1, 0, true);
        p.setNote (1, 5, true);
        p.shiftChannel (1, false);
        CHECK (p.getNotes (1).toString (2) == "10000");

        const auto before = p.state.createCopy();
        p.shiftChannel (2, true);
        CHECK (p.state.isEquivalentTo (before));
    }

    SUBCASE ("every n steps touches only the steps of the grid")
    {
        juce::BigInteger bits;
        bits.setBit (1);
        bits.setBit (20);
        p.setNotes (0, bits);
        p.setChannelEvery (0, 4);

        auto result = p.getNotes (0);
        CHECK (result[20]);
        result.clearBit (20);
        CHECK (result.toString (2) == "1000100010001");

        p.setChannelEvery (1, 0);    // read as every step
        CHECK (p.getNotes (1).countNumberOfSetBits() == 16);
    }

    SUBCASE ("random steps leave each step on in exactly one row")
    {
        p.setNotes (2, juce::BigInteger (0xffff));
        p.randomiseSteps();

        for (int step = 0; step < 16; ++step)
        {
            int count = 0;

            for (int c = 0; c < clip.getChannels().size(); ++c)
                count += p.getNotes (c)[step] ? 1 : 0;

            CAPTURE (step);
            CHECK (count == 1);
        }
    }

    SUBCASE ("a random row stays inside the grid and touches no other row")
    {
        p.setNote (1, 2, true);
        juce::BigInteger high;
        high.setBit (30);
        p.setNotes (0, high);
        p.randomiseChannel (0);

        CHECK (p.getNotes (0).getHighestBit() < 16);
        CHECK (p.getNotes (1).toString (2) == "100");
    }

    SUBCASE ("clearing removes every row, undoably")
    {
        p.setNote (3, 1, true);
        f.edit->getUndoManager().beginNewTransaction();
        p.clear();
        CHECK (p.state.getNumChildren() == 0);
        f.edit->getUndoManager().undo();
        CHECK (p.getNotes (3)[1]);
    }
}

//==============================================================================
TEST_CASE ("Step clip: inserting and removing channels keeps every pattern's rows aligned")
{
    StepFixture f;
    auto& clip = f.addClip();
    clip.insertPattern (-1);
    auto patterns = clip.getPatterns();
    REQUIRE (patterns.size() == 2);

    for (auto& p : patterns)
        for (int row = 0; row < 4; ++row)
            p.setNote (row, row, true);

    clip.insertNewChannel (2);

    REQUIRE (clip.getChannels().size() == 9);
    CHECK (clip.getChannels()[2]->note.get() == 60);
    CHECK (clip.getChannels()[3]->note.get() == 42);

    for (auto& p : clip.getPatterns())
    {
        CHECK (p.getNotes (2).isZero());
        CHECK (p.getNotes (3)[2]);
        CHECK (p.getNotes (4)[3]);
    }

    clip.removeChannel (0);
    CHECK (clip.getChannels().size() == 8);
    CHECK (clip.getChannels()[0]->note.get() == 38);

    for (auto& p : clip.getPatterns())
        CHECK (p.getNotes (0)[1]);

    clip.removeChannel (8);     // not below the count: nothing
    CHECK (clip.getChannels().size() == 8);
}

TEST_CASE ("Step clip: at most sixty channels, the sixty-first is refused with a warning")
{
    StepFixture f;
    auto& clip = f.addClip();

    while (clip.getChannels().size() < 59)
        clip.insertNewChannel (-1);

    clip.insertNewChannel (-1);
    CHECK (clip.getChannels().size() == 60);
    CHECK (f.ui->warnings.isEmpty());

    const auto before = clip.state.createCopy();
    clip.insertNewChannel (0);
    CHECK (clip.getChannels().size() == 60);
    CHECK (clip.state.isEquivalentTo (before));
    CHECK (f.ui->warnings == juce::StringArray ("This clip already contains the maximum number of channels!"));
}

TEST_CASE ("Step clip channel list: follows the CHANNEL children of the state")
{
    StepFixture f;
    auto& clip = f.addClip();
    auto channels = clip.state.getChildWithName (IDs::CHANNELS);
    auto* um = &f.edit->getUndoManager();

    juce::ValueTree middle (IDs::CHANNEL, { { IDs::note, 70 } });
    channels.addChild (middle, 3, um);
    REQUIRE (clip.getChannels().size() == 9);
    CHECK (clip.getChannels()[3]->state == middle);

    channels.addChild (juce::ValueTree ("OTHER"), 1, um);
    CHECK (clip.getChannels().size() == 9);
    channels.removeChild (1, um);
    CHECK (clip.getChannels().size() == 9);

    um->beginNewTransaction();
    channels.moveChild (3, 0, um);
    CHECK (clip.getChannels()[0]->note.get() == 70);
    CHECK (clip.getChannels()[1]->note.get() == 36);

    um->undo();
    CHECK (clip.getChannels()[3]->note.get() == 70);

    channels.removeChild (middle, um);
    CHECK (clip.getChannels().size() == 8);

    for (int i = 0; i < 8; ++i)
        CHECK (clip.getChannels()[i]->state == channels.getChild (i));
}

TEST_CASE ("Step clip channel: groove strength matters only for a known parameterised template that shifts")
{
    StepFixture f;
    auto& clip = f.addClip();
    auto& grooves = f.engine->getGrooveTemplateManager();

    auto add = [&grooves] (const juce::String& name, juce::Array<float> shifts)
    {
        GrooveTemplate t;
        t.name = name;
        t.numberOfNotes = 2;
        t.notesPerBeat = 2;
        t.latenesses = shifts;
        grooves.updateTemplate (-1, t);
        REQUIRE (grooves.getTemplateByName (name) != nullptr);
    };

    add ("Step Test Shifted", { 0.0f, 0.5f });
    add ("Step Test Flat", { 0.0f, 0.0f });

    auto* c = clip.getChannels()[0];

    struct Case { const char* groove; bool expected; };

    for (auto cs : { Case { "Step Test Shifted", true }, Case { "Step Test Flat", false },
                     Case { "step test shifted", false }, Case { "", false } })
    {
        CAPTURE (cs.groove);
        c->groove = cs.groove;
        CHECK (c->usesGrooveStrength() == cs.expected);
    }
}

//==============================================================================
TEST_CASE ("Step clip: patterns and sections")
{
    StepFixture f;
    auto& clip = f.addClip();

    SUBCASE ("inserting patterns returns where the caller asked, or the count after appending")
    {
        clip.insertPattern (-1);
        REQUIRE (clip.getPatterns().size() == 2);
        clip.getPattern (0).state.setProperty ("tag", "a", nullptr);

        CHECK (clip.insertPattern (-1) == 3);
        CHECK (clip.getPatterns().size() == 3);
        CHECK (clip.insertPattern (1) == 1);
        CHECK (clip.getPattern (1).getNumNotes() == 16);

        CHECK (clip.insertPattern (clip.getPattern (0), -1) == 5);
        CHECK (clip.getPattern (4).state.getProperty ("tag").toString() == "a");
        CHECK (clip.getPattern (4).state != clip.getPattern (0).state);
    }

    SUBCASE ("instances clamp their pattern index; negative positions of setInstance are ignored")
    {
        clip.insertPattern (-1);
        clip.insertPattern (-1);

        clip.insertInstance (7, -1);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0,2");
        clip.insertInstance (-3, 0);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0,0,2");
        clip.setInstance (1, 1);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0,1,2");
        clip.setInstance (10, 2);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0,1,2,2");
        clip.setInstance (-1, 0);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "0,1,2,2");
        CHECK (clip.patternInstances.size() == 4);
    }

    SUBCASE ("removing unused patterns renumbers the sequence")
    {
        for (int i = 0; i < 3; ++i)
            clip.insertPattern (-1);

        for (int i = 0; i < 4; ++i)
            clip.getPattern (i).state.setProperty ("tag", i, nullptr);

        clip.state.setProperty (IDs::sequence, "3,1,9,3", nullptr);
        clip.removeUnusedPatterns();

        REQUIRE (clip.getPatterns().size() == 2);
        CHECK ((int) clip.getPattern (0).state.getProperty ("tag") == 1);
        CHECK ((int) clip.getPattern (1).state.getProperty ("tag") == 3);
        CHECK (clip.state.getProperty (IDs::sequence).toString() == "1,0,1");

        clip.state.setProperty (IDs::sequence, "", nullptr);
        clip.removeUnusedPatterns();
        CHECK (clip.getPatterns().isEmpty());
    }

    SUBCASE ("setCell refuses rows above the channels and steps outside the grid")
    {
        clip.setCell (0, 2, 5, true);
        CHECK (clip.getCell (0, 2, 5));
        clip.setCell (0, 8, 5, true);
        CHECK_FALSE (clip.getCell (0, 8, 5));
        clip.setCell (0, 2, 16, true);
        CHECK_FALSE (clip.getCell (0, 2, 16));
        clip.setCell (0, 2, 5, false);
        CHECK_FALSE (clip.getCell (0, 2, 5));
    }
}

TEST_CASE ("Step clip: rebuilding the sequence keeps the instances whose position names the same pattern")
{
    StepFixture f;
    auto& clip = f.addClip();
    clip.setName ("Drums");
    clip.insertPattern (-1);
    clip.insertPattern (-1);

    clip.state.setProperty (IDs::sequence, "0,1", nullptr);
    REQUIRE (clip.patternInstances.size() == 2);
    StepClip::PatternInstance::Ptr first = clip.patternInstances[0];
    StepClip::PatternInstance::Ptr second = clip.patternInstances[1];

    CHECK (second->getSelectableDescription() == "Drums  -  Section 2 (Variation 2)");

    SelectionManager sm (*f.engine);
    sm.select (second.get(), true);
    REQUIRE (sm.isSelected (second.get()));

    clip.state.setProperty (IDs::sequence, "0,2", nullptr);
    REQUIRE (clip.patternInstances.size() == 2);
    CHECK (clip.patternInstances[0] == first);
    CHECK (clip.patternInstances[1] != second);
    CHECK (clip.patternInstances[1]->patternIndex == 2);
    CHECK_FALSE (sm.isSelected (second.get()));
    CHECK (second->getSequenceIndex() == -1);

    SUBCASE ("empty tokens read 0, an empty text gives no instances")
    {
        clip.state.setProperty (IDs::sequence, "2,,1", nullptr);
        REQUIRE (clip.patternInstances.size() == 3);
        CHECK (clip.patternInstances[1]->patternIndex == 0);
        CHECK (clip.patternInstances[2]->getSequenceIndex() == 2);

        clip.state.setProperty (IDs::sequence, "", nullptr);
        CHECK (clip.patternInstances.isEmpty());
    }

    SUBCASE ("undo brings the old sequence back and tells change listeners")
    {
        struct Counter : juce::ChangeListener
        {
            int count = 0;
            void changeListenerCallback (juce::ChangeBroadcaster*) override     { ++count; }
        } counter;

        clip.addChangeListener (&counter);
        f.edit->getUndoManager().beginNewTransaction();
        clip.insertInstance (1, -1);
        CHECK (clip.patternInstances.size() == 3);
        f.edit->getUndoManager().undo();
        CHECK (clip.patternInstances.size() == 2);
        CHECK (pumpUntil ([&] { return counter.count > 0; }));
        clip.removeChangeListener (&counter);
    }

    SUBCASE ("an instance that outlives its clip reads no clip")
    {
        f.track().state.removeChild (clip.state, nullptr);
        CHECK (first->clip == nullptr);
        CHECK_FALSE (first->getPattern().isValid());
        CHECK (first->getSequenceIndex() == -1);
    }
}

TEST_CASE ("Step clip: edits of the grid reach the clip, its sections and its channels")
{
    StepFixture f;
    auto& clip = f.addClip();
    clip.insertPattern (-1);
    clip.state.setProperty (IDs::sequence, "0,1", nullptr);
    pumpUntil ([] { return false; }, 20);

    struct Recorder : SelectableListener
    {
        std::vector<Selectable*> changed;
        void selectableObjectChanged (Selectable* s) override          { changed.push_back (s); }
        void selectableObjectAboutToBeDeleted (Selectable*) override    {}
        bool heard (Selectable* s) const    { return std::find (changed.begin(), changed.end(), s) != changed.end(); }
    } recorder;

    auto* first = clip.patternInstances[0].get();
    auto* second = clip.patternInstances[1].get();
    auto* channel = clip.getChannels()[2];
    const std::vector<Selectable*> watched { &clip, first, second, channel };

    for (auto* s : watched)
        s->addSelectableListener (&recorder);

    SUBCASE ("a pattern's own attribute tells the sections that play it")
    {
        clip.getPattern (1).state.setProperty (IDs::noteLength, 0.5, nullptr);
        CHECK (pumpUntil ([&] { return recorder.heard (second); }));
        CHECK (recorder.heard (&clip));
        CHECK_FALSE (recorder.heard (first));
    }

    SUBCASE ("a channel's attribute tells that channel")
    {
        channel->velocity = 50;
        CHECK (pumpUntil ([&] { return recorder.heard (channel); }));
        CHECK (recorder.heard (&clip));
    }

    SUBCASE ("a new row in a pattern changes the clip")
    {
        clip.getPattern (0).setNote (3, 1, true);
        CHECK (pumpUntil ([&] { return recorder.heard (&clip); }));
    }

    for (auto* s : watched)
        s->removeSelectableListener (&recorder);
}

TEST_CASE ("Step clip: cloning copies the grid, the sequence and the level from step clips only")
{
    StepFixture f;
    auto& source = f.addClip (0.0, 2.0);
    auto& dest = f.addClip (4.0, 2.0);

    source.insertPattern (-1);
    source.getPattern (1).setNote (3, 7, true);
    source.insertNewChannel (-1);
    source.repeatSequence = true;
    source.setMuted (true);
    source.level->dbGain = -6.0f;
    source.state.setProperty (IDs::sequence, "1,1,0", nullptr);

    f.edit->getUndoManager().clearUndoHistory();
    dest.cloneFrom (source);

    CHECK_FALSE (f.edit->getUndoManager().canUndo());
    CHECK (dest.state.getChildWithName (IDs::CHANNELS).isEquivalentTo (source.state.getChildWithName (IDs::CHANNELS)));
    CHECK (dest.state.getChildWithName (IDs::PATTERNS).isEquivalentTo (source.state.getChildWithName (IDs::PATTERNS)));
    CHECK (dest.getChannels().size() == 9);
    CHECK (dest.getCell (1, 3, 7));
    CHECK (dest.patternInstances.size() == 3);
    CHECK (dest.repeatSequence.get());
    CHECK (dest.isMuted());
    CHECK (dest.level->getGainDb() == -6.0f);

    auto* arranger = f.edit->getArrangerTrack();
    REQUIRE (arranger != nullptr);
    juce::ValueTree av (IDs::ARRANGERCLIP, { { IDs::start, 0.0 }, { IDs::length, 1.0 } });
    arranger->state.appendChild (av, nullptr);
    REQUIRE (arranger->getClips().size() == 1);

    const auto before = dest.state.createCopy();
    dest.cloneFrom (*arranger->getClips().getFirst());
    CHECK (dest.state.isEquivalentTo (before));
}

//==============================================================================
TEST_CASE ("Step clip generation: steps become notes with the pattern's timing")
{
    StepFixture f;
    auto& clip = f.addClip (0.0, 2.0);     // 4 beats
    auto p = clip.getPattern (0);

    for (int step : { 0, 4, 8, 12 })
        p.setNote (0, step, true);

    SUBCASE ("four beats, beats mode")
    {
        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 4);

        for (size_t i = 0; i < 4; ++i)
        {
            CAPTURE (i);
            CHECK (notes[i].start == doctest::Approx ((double) i));
            CHECK (notes[i].end == doctest::Approx ((double) i + 0.25));
            CHECK (notes[i].noteNumber == 36);
            CHECK (notes[i].status == 0x90);
            CHECK (notes[i].offStatus == 0x80);
            CHECK (notes[i].velocity == 96);
            CHECK (notes[i].offVelocity == 96);
        }
    }

    SUBCASE ("a shorter clip cuts the pattern, and no note ends at the clip end")
    {
        clip.setLength (TimeDuration::fromSeconds (1.0), true);
        p.setGate (0, 4, 8.0);

        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 2);
        CHECK (notes[1].start == doctest::Approx (1.0));
        CHECK (notes[1].end == doctest::Approx (2.0 - 0.0001));
    }

    SUBCASE ("speed ratio 2 halves the step length")
    {
        clip.setSpeedRatio (2.0);
        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 8);
        CHECK (notes[1].start == doctest::Approx (0.5));
        CHECK (notes[1].end - notes[1].start == doctest::Approx (0.125));
        CHECK (notes[4].start == doctest::Approx (2.0));     // the second pass of the pattern
    }

    SUBCASE ("gates shorten notes, a stored gate of 0 plays nothing")
    {
        p.setGate (0, 4, 0.5);
        p.state.getChild (0).setProperty (IDs::gates, "1 1 1 1 0.5 1 1 1 0", nullptr);

        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 3);
        CHECK (notes[1].end - notes[1].start == doctest::Approx (0.125));
        CHECK (notes[2].start == doctest::Approx (3.0));
    }

    SUBCASE ("seconds mode is measured from the clip start")
    {
        clip.setStart (TimePosition::fromSeconds (8.0), false, true);
        const auto notes = notesOf (clip.generateMidiSequence (0));
        REQUIRE (notes.size() == 4);
        CHECK (notes[0].start == doctest::Approx (0.0));
        CHECK (notes[0].end == doctest::Approx (0.125));
        CHECK (notes[3].start == doctest::Approx (1.5));
    }

    SUBCASE ("events already in the result stay and everything is sorted")
    {
        juce::MidiMessageSequence seq;
        seq.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100).withTimeStamp (1.5));
        clip.generateMidiSequence (seq, false);
        CHECK (seq.getNumEvents() == 9);

        for (int i = 1; i < seq.getNumEvents(); ++i)
            CHECK (seq.getEventTime (i - 1) <= seq.getEventTime (i));
    }
}

TEST_CASE ("Step clip generation: channel, note and velocity bytes")
{
    StepFixture f;
    auto& clip = f.addClip (0.0, 2.0);
    auto p = clip.getPattern (0);
    p.setNote (0, 0, true);
    p.setVelocity (0, 0, 64);
    auto* c = clip.getChannels()[0];

    struct Case { int midiChannel, note, channelVelocity, stepVelocity; int status, offStatus, noteByte, velocity, offVelocity; };

    for (auto cs : { Case { 10, 36, 96, 127, 0x99, 0x89, 36, 96, 96 },
                     Case { 0, 36, 127, 64, 0x90, 0x80, 36, 64, 127 },
                     Case { 20, 200, 200, 127, 0x9f, 0x8f, 72, 127, 127 },
                     Case { 1, 36, -5, 127, 0x90, 0x80, 36, 0, 0 } })
    {
        CAPTURE (cs.midiChannel);
        c->state.setProperty (IDs::channel, cs.midiChannel, nullptr);
        c->note = cs.note;
        c->velocity = cs.channelVelocity;
        p.setVelocity (0, 0, cs.stepVelocity);

        juce::MidiMessageSequence seq;
        clip.generateMidiSequence (seq, false);
        REQUIRE (seq.getNumEvents() == 2);
        const auto* on = seq.getEventPointer (0)->message.getRawData();
        const auto* off = seq.getEventPointer (1)->message.getRawData();
        CHECK ((int) on[0] == cs.status);
        CHECK ((int) off[0] == cs.offStatus);
        CHECK ((int) on[1] == cs.noteByte);
        CHECK ((int) on[2] == cs.velocity);
        CHECK ((int) off[2] == cs.offVelocity);
    }
}

TEST_CASE ("Step clip generation: an offset starts the first pattern before the clip")
{
    StepFixture f;
    auto& clip = f.addClip (2.0, 2.0);                      // beats 4 to 8
    clip.setOffset (TimeDuration::fromSeconds (0.5625));    // 1.125 beats: content starts at beat 2.875
    auto p = clip.getPattern (0);

    p.setNote (0, 0, true);     // beat 2.875: before the clip
    p.setNote (0, 4, true);     // beat 3.875: straddles the clip start
    p.setNote (0, 5, true);     // beat 4.125

    CHECK (clip.getBeatTimesOfPatternStarts() == juce::Array<double> { 2.875, 6.875 });

    const auto notes = notesOf (clip.generateMidiSequence (1));

    struct Expected { double start, end; };
    const Expected expected[] = { { 4.0, 4.125 }, { 4.125, 4.375 },     // first pass, cut at the clip start
                                  { 6.875, 7.125 }, { 7.875, 8.0 - 0.0001 } };  // second pass, cut at the end

    REQUIRE (notes.size() == 4);

    for (size_t i = 0; i < 4; ++i)
    {
        CAPTURE (i);
        CHECK (notes[i].start == doctest::Approx (expected[i].start));
        CHECK (notes[i].end == doctest::Approx (expected[i].end));
    }
}

TEST_CASE ("Step clip generation: the sequence repeats its last section or the whole sequence")
{
    StepFixture f;
    auto& clip = f.addClip (0.0, 10.0);     // 20 beats: five 4-beat patterns
    clip.insertPattern (-1);
    clip.insertPattern (-1);

    for (int i = 0; i < 3; ++i)
        clip.getPattern (i).setNote (i, 0, true);     // notes 36, 38 and 42

    clip.state.setProperty (IDs::sequence, "0,1,2", nullptr);
    CHECK (clip.getBeatTimesOfPatternStarts() == juce::Array<double> { 0, 4, 8, 12, 16 });

    CHECK (noteNumbersOf (clip.generateMidiSequence (1)) == std::vector<int> { 36, 38, 42, 42, 42 });

    clip.repeatSequence = true;
    CHECK (noteNumbersOf (clip.generateMidiSequence (1)) == std::vector<int> { 36, 38, 42, 36, 38 });

    SUBCASE ("an empty sequence plays nothing and still ends its list of starts")
    {
        clip.state.setProperty (IDs::sequence, "", nullptr);

        for (bool repeat : { false, true })
        {
            clip.repeatSequence = repeat;
            CHECK (clip.generateMidiSequence (1).getNumEvents() == 0);
            CHECK (clip.getBeatTimesOfPatternStarts() == juce::Array<double> { 0, 4, 8, 12, 16 });
        }
    }

    SUBCASE ("sections naming missing or empty patterns count four beats and play nothing")
    {
        clip.getPattern (1).state.setProperty (IDs::noteLength, 0.0, nullptr);
        clip.state.setProperty (IDs::sequence, "0,7,1,2", nullptr);
        clip.repeatSequence = false;

        CHECK (clip.getBeatTimesOfPatternStarts() == juce::Array<double> { 0, 4, 8, 12, 16 });
        CHECK (noteNumbersOf (clip.generateMidiSequence (1)) == std::vector<int> { 36, 42, 42 });
    }
}

TEST_CASE ("Step clip generation: probabilities")
{
    StepFixture f;
    auto& clip = f.addClip (0.0, 2.0);
    auto p = clip.getPattern (0);

    CHECK_FALSE (clip.usesProbability());

    p.setProbability (1, 0, 1.0f);
    p.setProbability (1, 3, 1.0f);
    CHECK (rowAttribute (p, 1, IDs::probabilities) == "1 1 1 1");
    CHECK_FALSE (clip.usesProbability());

    p.setProbability (0, 0, 0.0f);     // stored, and switches the step off
    CHECK (clip.usesProbability());
    p.setNote (0, 0, true);

    for (int step = 0; step < 16; ++step)
        p.setProbability (2, step, 0.5f);

    std::set<std::vector<int>> distinct;
    std::set<juce::String> patterns;

    for (int i = 0; i < 64; ++i)
    {
        const auto notes = notesOf (clip.generateMidiSequence (1));
        std::vector<int> numbers;
        juce::String steps;

        for (auto& n : notes)
        {
            numbers.push_back (n.noteNumber);

            if (n.noteNumber == 42)
                steps << juce::roundToInt (n.start * 4) << ",";
        }

        CHECK (std::count (numbers.begin(), numbers.end(), 36) == 0);     // probability 0
        CHECK (std::count (numbers.begin(), numbers.end(), 38) == 2);     // probability 1
        patterns.insert (steps);
    }

    CHECK (patterns.size() > 1);
}

TEST_CASE ("Step clip generation: groove templates move the notes")
{
    StepFixture f;
    auto& grooves = f.engine->getGrooveTemplateManager();

    GrooveTemplate t;
    t.name = "Step Clip Swing";
    t.numberOfNotes = 2;
    t.notesPerBeat = 2;
    t.latenesses = { 0.0f, 0.66f };
    grooves.updateTemplate (-1, t);
    REQUIRE (grooves.getTemplateByName ("Step Clip Swing") != nullptr);

    auto& clip = f.addClip (0.0, 2.0);
    auto p = clip.getPattern (0);

    for (int step : { 0, 1, 2 })
        p.setNote (0, step, true);

    auto* c = clip.getChannels()[0];
    c->groove = "Step Clip Swing";
    c->grooveStrength = 1.0f;

    SUBCASE ("beats mode")
    {
        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 3);
        CHECK (notes[0].start == doctest::Approx (0.0));
        CHECK (notes[1].start == doctest::Approx (0.3325));
        CHECK (notes[2].start == doctest::Approx (0.665));
        CHECK (notes[2].end == doctest::Approx (0.8325));
    }

    SUBCASE ("seconds mode")
    {
        const auto notes = notesOf (clip.generateMidiSequence (0));
        REQUIRE (notes.size() == 3);
        CHECK (notes[2].start == doctest::Approx (0.665 / 2.0));
    }

    SUBCASE ("the strength scales a parameterised template")
    {
        c->grooveStrength = 0.5f;
        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 3);
        CHECK (notes[2].start == doctest::Approx (0.5825));
    }

    SUBCASE ("an unknown name plays without groove")
    {
        c->groove = "step clip swing";
        const auto notes = notesOf (clip.generateMidiSequence (1));
        REQUIRE (notes.size() == 3);
        CHECK (notes[2].start == doctest::Approx (0.5));
    }
}

TEST_CASE ("Step clip: resizing to fit the sequence only ever lengthens the clip")
{
    StepFixture f;
    auto& clip = f.addClip (0.0, 2.0);
    clip.insertInstance (0, -1);
    REQUIRE (clip.patternInstances.size() == 2);

    clip.resizeClipForPatternInstances();
    CHECK (clip.getLengthInBeats().inBeats() == doctest::Approx (8.0));
    CHECK (clip.getPosition().getStart().inSeconds() == 0.0);

    clip.setLength (TimeDuration::fromSeconds (8.0), true);
    clip.resizeClipForPatternInstances();
    CHECK (clip.getLengthInBeats().inBeats() == doctest::Approx (16.0));

    clip.setLength (TimeDuration::fromSeconds (1.0), true);
    clip.state.setProperty (IDs::sequence, "", nullptr);
    clip.resizeClipForPatternInstances();
    CHECK (clip.getLengthInBeats().inBeats() == doctest::Approx (2.0));
}

//==============================================================================
TEST_CASE ("Step clip looping: only in a launcher slot")
{
    StepFixture f;

    SUBCASE ("on a track the clip keeps its start and cannot loop")
    {
        auto& clip = f.addClip (3.0, 2.0);
        clip.loopLengthBeats = BeatDuration::fromBeats (4.0);
        clip.loopStartBeats = BeatPosition::fromBeats (1.0);

        CHECK (clip.getPosition().getStart().inSeconds() == 3.0);
        CHECK_FALSE (clip.canLoop());
        CHECK_FALSE (clip.isLooping());
        CHECK (clip.beatBasedLooping());
        CHECK (clip.getLoopStartBeats() == BeatPosition());
        CHECK (clip.getLoopLengthBeats() == BeatDuration());

        clip.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (0.0), BeatPosition::fromBeats (2.0)));
        CHECK (clip.loopLengthBeats.get().inBeats() == 4.0);
    }

    SUBCASE ("in a slot the clip starts at 0 and loops in beats")
    {
        auto& clip = f.addSlotClip (5.0, 4.0);     // 8 beats
        CHECK (clip.getPosition().getStart().inSeconds() == 0.0);
        CHECK (clip.getPosition().getEnd().inSeconds() == 4.0);
        CHECK (clip.canLoop());
        CHECK_FALSE (clip.isLooping());

        clip.setSpeedRatio (2.0);
        clip.setLoopRangeBeats (BeatRange (BeatPosition::fromBeats (-1.0), BeatPosition::fromBeats (3.0)));
        CHECK (clip.getSpeedRatio() == 1.0);
        CHECK (clip.isLooping());
        CHECK (clip.originalLength.get().inBeats() == doctest::Approx (8.0));
        CHECK (clip.getLoopStartBeats().inBeats() == 0.0);
        CHECK (clip.getLoopLengthBeats().inBeats() == 4.0);
        CHECK (clip.getLoopLength().inSeconds() == doctest::Approx (2.0));

        clip.setLoopRange (TimeRange (TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (3.0)));
        CHECK (clip.getLoopStartBeats().inBeats() == doctest::Approx (2.0));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (4.0));
        CHECK (clip.getLoopStart().inSeconds() == doctest::Approx (1.0));

        clip.disableLooping();
        CHECK_FALSE (clip.isLooping());
        CHECK (clip.getLoopStartBeats().inBeats() == 0.0);
        CHECK (clip.getPosition().getEnd().inSeconds() == doctest::Approx (2.0));
        CHECK (clip.getPosition().getOffset().inSeconds() == doctest::Approx (1.0));
    }

    SUBCASE ("a number of loops lengthens the clip by whole loops")
    {
        auto& clip = f.addSlotClip (0.0, 2.0);     // 4 beats
        clip.setOffset (TimeDuration::fromSeconds (0.5));
        clip.setNumberOfLoops (3);

        CHECK (clip.isLooping());
        CHECK (clip.getLoopStartBeats().inBeats() == doctest::Approx (1.0));
        CHECK (clip.getLoopLengthBeats().inBeats() == doctest::Approx (4.0));
        CHECK (clip.getPosition().getEnd().inSeconds() == doctest::Approx (6.0));
        CHECK (clip.getPosition().getOffset().inSeconds() == 0.0);
    }
}
