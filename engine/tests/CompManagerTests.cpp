#include <doctest/doctest.h>

#include "engine/tests/support/MidiClipTestSupport.h"
#include "engine/utilities/UIBehaviour.h"

#include "engine/midi/MidiControllerEvent.h"
#include "engine/midi/MidiList.h"
#include "engine/midi/MidiNote.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/clips/CompManager.h"
#include "engine/model/clips/MidiCompManager.h"

#include <vector>

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A comp manager over a take list of its own, with the offset and take lengths
        that a test sets; counts the rebuilds it is asked for. */
    struct TestCompManager : public CompManager
    {
        TestCompManager (Clip& c, const juce::ValueTree& takes) : CompManager (c, takes) {}

        juce::int64 getBaseTakeHash (int takeIndex) override    { return 1000 + takeIndex; }
        double getTakeLength (int) override                     { return takeLength; }
        double getOffset() override                             { return offset; }
        double getLoopLength() override                         { return takeLength; }
        bool getAutoTempo() override                            { return false; }
        double getSourceTempo() override                        { return 1.0; }
        void triggerCompRender() override                       { ++numRenders; }
        void flattenComp (int, bool) override                   {}
        juce::ValueTree addNewComp() override                   { return {}; }

        using CompManager::trimAndSortSections;
        using CompManager::rescaleSectionsIfNeeded;
        using CompManager::createEmptyComp;

        double takeLength = 10.0, offset = 0.0;
        int numRenders = 0;
    };

    using Sections = std::vector<std::pair<int, double>>;

    juce::ValueTree makeComp (const Sections& sections)
    {
        juce::ValueTree comp (IDs::TAKE, { { IDs::isComp, true } });

        for (auto [take, end] : sections)
            comp.appendChild (juce::ValueTree (IDs::COMPSECTION, { { IDs::takeIndex, take }, { IDs::endTime, end } }), nullptr);

        return comp;
    }

    Sections sectionsOf (const juce::ValueTree& comp)
    {
        Sections result;

        for (const auto& s : comp)
            result.emplace_back ((int) s[IDs::takeIndex], (double) s[IDs::endTime]);

        return result;
    }

    /** A MIDI clip with three plain takes and a comp as its fourth, current take, and a
        test manager whose take list mirrors it with the given comp sections. */
    struct SectionFixture
    {
        explicit SectionFixture (const Sections& sections, double offset = 0.0)
        {
            juce::ValueTree node (IDs::MIDICLIP);
            juce::ValueTree takes (IDs::TAKES);

            for (int i = 0; i < 4; ++i)
                takes.appendChild (juce::ValueTree (IDs::SEQUENCE, { { IDs::ver, 1 }, { IDs::channelNumber, 1 } }), nullptr);

            node.appendChild (takes, nullptr);
            clip = &f.addClip (0.0, 8.0, node);
            clip->setCurrentTake (3);

            for (int i = 0; i < 3; ++i)
                takeList.appendChild (juce::ValueTree (IDs::TAKE), nullptr);

            takeList.appendChild (makeComp (sections), nullptr);
            manager = new TestCompManager (*clip, takeList);
            manager->offset = offset;
            manager->refreshCachedTakeInfo();
        }

        juce::ValueTree comp()      { return takeList.getChild (3); }
        juce::ValueTree section (int i) { return comp().getChild (i); }

        MidiClipFixture f;
        MidiClip* clip = nullptr;
        juce::ValueTree takeList { "TESTTAKES" };
        juce::ReferenceCountedObjectPtr<TestCompManager> manager;
    };

    juce::ValueTree sequenceState (std::initializer_list<std::pair<double, double>> notes, bool isComp = false)
    {
        auto seq = sequenceWithNotes (notes);

        if (isComp)
            seq.setProperty (IDs::isComp, true, nullptr);

        return seq;
    }
}

//==============================================================================
TEST_CASE ("Comp sections: dragging boundaries and sections")
{
    const Sections three { { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } };

    struct Case { const char* name; int section; double newEnd; bool wholeSection; Sections expected; };

    const Case cases[] =
    {
        { "first end dragged right over the second",   0, 6.0, false, { { 0, 6.0 }, { 2, 8.0 } } },
        { "second end dragged left over the first",    1, 1.0, false, { { 0, 1.0 }, { 2, 8.0 } } },
        { "third end dragged left over both",          2, 1.0, false, { { 0, 1.0 } } },
        { "an unchanged end changes nothing",          1, 5.0, false, three },
        { "second section moved right by 2 beats",     1, 7.0, true,  { { 0, 4.0 }, { 1, 7.0 }, { 2, 8.0 } } },
        { "second section moved left by 1 beat",       1, 4.0, true,  { { 0, 1.0 }, { 1, 4.0 }, { 2, 8.0 } } },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        SectionFixture s (three);
        auto section = s.section (c.section);

        if (c.wholeSection)
            s.manager->moveSection (section, c.newEnd);
        else
            s.manager->moveSectionEndTime (section, c.newEnd);

        CHECK (sectionsOf (s.comp()) == c.expected);
    }

    SUBCASE ("ends stay between minus the offset and the comp length minus the offset")
    {
        SectionFixture s ({ { 0, 2.0 }, { 1, 5.0 } }, 1.0);
        auto first = s.section (0);
        s.manager->moveSectionEndTime (first, -5.0);
        CHECK (sectionsOf (s.comp()) == Sections { { 0, -1.0 }, { 1, 5.0 } });

        auto last = s.section (1);
        s.manager->moveSectionEndTime (last, 20.0);
        CHECK (sectionsOf (s.comp()) == Sections { { 0, -1.0 }, { 1, 9.0 } });
    }

    SUBCASE ("a drag is one undoable step")
    {
        SectionFixture s (three);
        auto& um = s.f.edit->getUndoManager();
        um.beginNewTransaction();
        auto section = s.section (2);
        s.manager->moveSectionEndTime (section, 1.0);
        um.undo();
        CHECK (sectionsOf (s.comp()) == three);
    }
}

TEST_CASE ("Comp sections: removing, finding, adding and splitting")
{
    struct Case { const char* name; Sections before; int take; double time; Sections expected; };

    const Case removals[] =
    {
        { "a section followed by silence is removed",    { { 0, 2.0 }, { 1, 5.0 }, { -1, 8.0 } }, -1, 3.0, { { 0, 2.0 }, { -1, 8.0 } } },
        { "a section between other takes is silenced",   { { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } },  -1, 3.0, { { 0, 2.0 }, { -1, 5.0 }, { 2, 8.0 } } },
        { "a comp's only section stays",                 { { 0, 8.0 } },                          -1, 3.0, { { 0, 8.0 } } },
        { "the last section merges into the previous",   { { 0, 2.0 }, { 1, 8.0 } },              -1, 3.0, { { 0, 2.0 } } },
        { "three of one take merge into the next",       { { 1, 2.0 }, { 1, 5.0 }, { 1, 8.0 } },  -1, 3.0, { { 1, 8.0 } } },
        { "another take's section is left alone",        { { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } },   2, 3.0, { { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } } },
    };

    for (const auto& c : removals)
    {
        CAPTURE (c.name);
        SectionFixture s (c.before);
        s.manager->removeSectionAtTime (c.take, c.time);
        CHECK (sectionsOf (s.comp()) == c.expected);
    }

    SectionFixture s ({ { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } });

    SUBCASE ("section ends are exclusive and nothing plays beyond the last")
    {
        CHECK (s.manager->findSectionAtTime (2.0) == s.section (1));
        CHECK (s.manager->findSectionAtTime (1.999) == s.section (0));
        CHECK_FALSE (s.manager->findSectionAtTime (8.0).isValid());
        CHECK (s.manager->getSectionTimeRange (s.section (1)) == juce::Range<double> (2.0, 5.0));
    }

    SUBCASE ("a boundary is found for a take on either side of it")
    {
        bool nextIsTake = false;
        CHECK (s.manager->findSectionBoundary (2, { 4.0, 6.0 }, nextIsTake) == 1);
        CHECK (nextIsTake);
        CHECK (s.manager->findSectionBoundary (1, { 4.0, 6.0 }, nextIsTake) == 1);
        CHECK_FALSE (nextIsTake);
        CHECK (s.manager->findSectionBoundary (0, { 4.0, 6.0 }, nextIsTake) == -1);
        CHECK (s.manager->findSectionBoundary (-1, { 1.0, 3.0 }, nextIsTake) == 0);
    }

    SUBCASE ("a take set at a time goes to that section")
    {
        s.manager->setTakeAtTime (0, 6.0);
        CHECK (sectionsOf (s.comp()) == Sections { { 0, 2.0 }, { 1, 5.0 }, { 0, 8.0 } });
    }

    SUBCASE ("an added section splits the one holding its time")
    {
        SectionFixture single ({ { -1, 10.0 } });
        const auto added = single.manager->addSection (1, 3.0);
        CHECK (added == single.section (0));
        CHECK (sectionsOf (single.comp()) == Sections { { 1, 3.0 }, { -1, 10.0 } });
    }

    SUBCASE ("a split copies the section, ending at the time")
    {
        s.manager->splitSectionAtTime (3.0);
        CHECK (sectionsOf (s.comp()) == Sections { { 0, 2.0 }, { 1, 3.0 }, { 1, 5.0 }, { 2, 8.0 } });
    }

    SUBCASE ("on a plain take the section is the take, and a split copies the whole take")
    {
        s.clip->setCurrentTake (1);
        CHECK (s.manager->findSectionAtTime (3.0) == s.takeList.getChild (1));
        s.manager->splitSectionAtTime (3.0);
        REQUIRE (s.takeList.getNumChildren() == 5);
        CHECK (s.takeList.getChild (1).hasType (IDs::TAKE));
        CHECK ((double) s.takeList.getChild (1)[IDs::endTime] == 3.0);
    }
}

TEST_CASE ("Comp sections: hashing, trimming, sorting and rescaling")
{
    SUBCASE ("the hash follows section lengths and takes, not the clip's place")
    {
        SectionFixture s ({ { 0, 2.0 }, { 1, 5.0 } });
        const auto expected = s.manager->getTakeHash (3);
        CHECK (s.manager->getTakeHash (7) == -1);
        CHECK (s.manager->getTakeHash (0) != s.manager->getTakeHash (1));   // base hashes differ

        // A section end that moves changes it.
        s.section (0).setProperty (IDs::endTime, 2.5, nullptr);
        CHECK (s.manager->getTakeHash (3) != expected);
        s.section (0).setProperty (IDs::endTime, 2.0, nullptr);
        CHECK (s.manager->getTakeHash (3) == expected);

        s.clip->setStart (TimePosition::fromSeconds (3.0), false, true);
        CHECK (s.manager->getTakeHash (3) == expected);

        // Swapping which take plays where changes the hash.
        s.section (0).setProperty (IDs::takeIndex, 1, nullptr);
        s.section (1).setProperty (IDs::takeIndex, 0, nullptr);
        CHECK (s.manager->getTakeHash (3) != expected);
    }

    SUBCASE ("sections beyond the comp length go, the last is trimmed and the rest sorted")
    {
        SectionFixture s ({ { 2, 7.0 }, { 0, 2.0 }, { 1, 11.0 }, { 3, 12.0 } });
        s.manager->takeLength = 10.0;
        s.manager->refreshCachedTakeInfo();
        s.manager->trimAndSortSections();
        CHECK (sectionsOf (s.comp()) == Sections { { 0, 2.0 }, { 2, 7.0 }, { 1, 10.0 } });
    }

    SUBCASE ("an offset change moves the ends and a speed change scales them")
    {
        SectionFixture s ({ { 0, 2.0 }, { 1, 5.0 } });
        s.manager->rescaleSectionsIfNeeded();
        CHECK (s.manager->numRenders == 0);

        s.manager->offset = 1.0;
        s.manager->rescaleSectionsIfNeeded();
        CHECK (sectionsOf (s.comp()) == Sections { { 0, 1.0 }, { 1, 4.0 } });
        CHECK (s.manager->numRenders == 1);

        s.clip->state.setProperty (IDs::speed, 0.5, nullptr);
        s.manager->refreshCachedTakeInfo();
        CHECK (s.manager->getInverseRatio() == doctest::Approx (2.0));
        s.manager->rescaleSectionsIfNeeded();
        CHECK (sectionsOf (s.comp()) == Sections { { 0, 2.0 }, { 1, 8.0 } });
    }

    SUBCASE ("an empty comp is one silent section over the longest take")
    {
        SectionFixture s ({});
        s.manager->takeLength = 6.5;
        s.manager->refreshCachedTakeInfo();
        CHECK (sectionsOf (s.manager->createEmptyComp()) == Sections { { -1, 6.5 } });
    }
}

TEST_CASE ("Comp sections: a burst of edits asks for one rebuild after the mouse is released")
{
    SectionFixture s ({ { 0, 2.0 }, { 1, 5.0 }, { 2, 8.0 } });
    auto& mods = juce::ModifierKeys::currentModifiers;
    const auto previous = mods;
    mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    for (int i = 0; i < 20; ++i)
    {
        auto section = s.section (1);
        s.manager->moveSectionEndTime (section, 5.0 + i * 0.1);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    CHECK (s.manager->numRenders == 0);

    mods = previous;
    CHECK (pumpUntil ([&] { return s.manager->numRenders > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    CHECK (s.manager->numRenders == 1);
}

//==============================================================================
TEST_CASE ("MIDI comps: a comp is built from the sections of its takes")
{
    MidiClipFixture f;
    juce::ValueTree node (IDs::MIDICLIP, { { IDs::loopStartBeats, 0.0 } });
    juce::ValueTree takes (IDs::TAKES);

    // Take 0: a note at 3 for 2 beats, one starting exactly at the section end (4) and
    // controllers at 0 (not after the previous end) and at 4 (the section's own end).
    auto take0 = sequenceState ({ { 3.0, 2.0 }, { 4.0, 1.0 } });
    take0.appendChild (MidiControllerEvent::createControllerEventStateWithMetadata (7, 10, 0, 0.0), nullptr);
    take0.appendChild (MidiControllerEvent::createControllerEventStateWithMetadata (7, 20, 0, 4.0), nullptr);
    takes.appendChild (take0, nullptr);
    takes.appendChild (sequenceState ({ { 2.0, 4.0 } }), nullptr);
    takes.appendChild (sequenceState ({}, true), nullptr);
    node.appendChild (takes, nullptr);

    juce::ValueTree comps (IDs::COMPS);
    comps.appendChild (juce::ValueTree (IDs::TAKE), nullptr);
    comps.appendChild (juce::ValueTree (IDs::TAKE), nullptr);
    comps.appendChild (makeComp ({ { 0, 4.0 }, { 1, 8.0 } }), nullptr);
    node.appendChild (comps, nullptr);

    auto& clip = f.addClip (0.0, 8.0, node);
    auto manager = clip.getCompManager();
    REQUIRE (manager != nullptr);
    CHECK (dynamic_cast<MidiCompManager*> (manager.get()) != nullptr);
    CHECK (clip.getCompManager() == manager);
    CHECK (f.engine->getCompManagerRegistry().getCompManager (clip) == manager);

    clip.setCurrentTake (2);
    manager->triggerCompRender();

    auto& comp = *clip.getList (2);
    CHECK (comp.isCompList());
    CHECK (notesOf (comp) == std::vector<std::pair<double, double>> { { 3.0, 1.0 }, { 4.0, 2.0 } });
    REQUIRE (comp.getControllerEvents().size() == 1);
    CHECK (comp.getControllerEvents()[0]->getBeatPosition() == doctest::Approx (4.0));
    CHECK (comp.getControllerEvents()[0]->getControllerValue() == 20);

    SUBCASE ("an unchanged comp is not rebuilt; a changed one is")
    {
        comp.addNote (60, 7.0, 0.5, 100, 0, nullptr);
        manager->triggerCompRender();
        CHECK (comp.getNotes().size() == 3);

        auto comps = clip.state.getChildWithName (IDs::COMPS);
        comps.getChild (2).getChild (0).setProperty (IDs::endTime, 3.5, nullptr);
        manager->triggerCompRender();
        CHECK (notesOf (comp) == std::vector<std::pair<double, double>> { { 3.0, 0.5 }, { 3.5, 2.5 } });
    }

    SUBCASE ("a loop start shifts the comp's events")
    {
        clip.loopLengthBeats = BeatDuration::fromBeats (8.0);
        clip.loopStartBeats = BeatPosition::fromBeats (1.0);
        manager->discardCachedData();
        manager->triggerCompRender();

        // Looped takes are read from the loop start (take 0's notes at 3 and 4 play at
        // 2 and 3 of the loop, take 1's at 1 for 4 beats); the comp shifts them back by
        // the loop start.
        CHECK (notesOf (comp) == std::vector<std::pair<double, double>> { { 3.0, 2.0 }, { 4.0, 1.0 }, { 5.0, 1.0 } });
    }
}

TEST_CASE ("MIDI comps: the comp list follows the takes, and new comps and flattening")
{
    SUBCASE ("initialising trims a longer comp list to the takes")
    {
        MidiClipFixture f;
        juce::ValueTree node (IDs::MIDICLIP);
        juce::ValueTree takes (IDs::TAKES);
        takes.appendChild (sequenceState ({ { 0.0, 1.0 } }), nullptr);
        takes.appendChild (sequenceState ({ { 1.0, 1.0 } }), nullptr);
        node.appendChild (takes, nullptr);

        juce::ValueTree comps (IDs::COMPS);

        for (int i = 0; i < 5; ++i)
            comps.appendChild (juce::ValueTree (IDs::TAKE), nullptr);

        node.appendChild (comps, nullptr);
        auto& clip = f.addClip (0.0, 4.0, node);

        CHECK (clip.state.getChildWithName (IDs::COMPS).getNumChildren() == 2);
    }

    SUBCASE ("a new comp is an empty, current take with one silent section")
    {
        MidiClipFixture f;
        juce::ValueTree node (IDs::MIDICLIP);
        juce::ValueTree takes (IDs::TAKES);

        // The last note in start order ends at 3, although an earlier one ends at 5.
        takes.appendChild (sequenceState ({ { 0.0, 5.0 }, { 2.0, 1.0 } }), nullptr);
        takes.appendChild (sequenceState ({ { 1.0, 1.0 } }), nullptr);
        takes.appendChild (sequenceState ({ { 2.0, 1.0 } }), nullptr);
        node.appendChild (takes, nullptr);
        auto& clip = f.addClip (0.0, 4.0, node);

        auto manager = clip.getCompManager();
        REQUIRE (manager != nullptr);
        CHECK (manager->getTakeLength (0) == doctest::Approx (3.0));

        const auto comp = manager->addNewComp();
        CHECK (clip.getNumLists() == 4);
        CHECK (clip.getCurrentTake() == 3);
        CHECK (clip.getList (3)->isCompList());
        CHECK (clip.getList (3)->getNotes().isEmpty());
        CHECK (clip.state.getChildWithName (IDs::COMPS).getNumChildren() == 4);
        CHECK (sectionsOf (comp) == Sections { { -1, 3.0 } });
        CHECK (manager->getNumTakes() == 3);
    }

    SUBCASE ("flattening asks first and keeps the chosen take only")
    {
        struct AnsweringUI : public UIBehaviour
        {
            bool showOkCancelAlertBox (const juce::String& title, const juce::String&,
                                       const juce::String& ok, const juce::String&) override
            {
                questions.add (title + "/" + ok);
                return answer;
            }

            juce::StringArray questions;
            bool answer = false;
        };

        ScopedTempFolder temp;
        auto* ui = new AnsweringUI();
        Engine engine (std::make_unique<TestPropertyStorage> (temp.folder), std::unique_ptr<UIBehaviour> (ui),
                       std::make_unique<HeadlessEngineBehaviour>());

        juce::ValueTree editState (IDs::EDIT);
        juce::ValueTree track (IDs::TRACK, { { IDs::id, 100 } });
        juce::ValueTree node (IDs::MIDICLIP, { { IDs::start, 0.0 }, { IDs::length, 4.0 } });
        juce::ValueTree takes (IDs::TAKES);
        takes.appendChild (sequenceState ({ { 0.0, 1.0 } }), nullptr);
        takes.appendChild (sequenceState ({ { 1.0, 1.0 } }), nullptr);
        node.appendChild (takes, nullptr);
        track.appendChild (node, nullptr);
        editState.appendChild (track, nullptr);

        auto edit = createEditFromState (engine, editState, {}, Edit::editing);
        REQUIRE (edit != nullptr);
        auto* clip = dynamic_cast<MidiClip*> (getAudioTracks (*edit)[0]->getClips().getFirst());
        REQUIRE (clip != nullptr);
        auto manager = clip->getCompManager();
        REQUIRE (manager != nullptr);

        manager->flattenComp (1, true);
        CHECK (ui->questions == juce::StringArray { "Delete Unused Takes/Delete" });
        CHECK (clip->getCurrentTake() == 1);
        CHECK (clip->getNumLists() == 2);

        ui->answer = true;
        manager->flattenComp (1, true);
        CHECK (clip->getNumLists() == 1);
        CHECK (notesOf (clip->getSequence()) == std::vector<std::pair<double, double>> { { 1.0, 1.0 } });
        CHECK_FALSE (clip->state.getChildWithName (IDs::COMPS).isValid());
    }
}
