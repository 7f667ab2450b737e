#include <doctest/doctest.h>

#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/AutomationDragDropTarget.h"
#include "engine/model/automation/MacroParameter.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    /** A control with some parameters; it either answers at once with its first
        parameter, keeps the callbacks for later (a menu), or asks for the
        learn-style choice. */
    struct TestTarget : public juce::Component,
                        public AutomationDragDropTarget
    {
        enum class Answer { atOnce, later, byOwnChoice };

        bool hasAnAutomatableParameter() override   { return ! parameters.isEmpty(); }

        void chooseAutomatableParameter (ParameterChosenCallback chosen, std::function<void()> startChoice) override
        {
            ++numChooseCalls;

            if (answer == Answer::atOnce)
                chosen (parameters.getFirst());
            else if (answer == Answer::later)
                pendingChosen = std::move (chosen);
            else
                startChoice();
        }

        void startParameterChoice (ParameterChosenCallback chosen) override
        {
            ++numOwnChoices;
            chosen (parameters.getLast());
        }

        juce::ReferenceCountedArray<AutomatableParameter> parameters;
        Answer answer = Answer::atOnce;
        ParameterChosenCallback pendingChosen;
        int numChooseCalls = 0, numOwnChoices = 0;
    };

    /** A macro knob's component: dropped onto a parameter, it assigns its macro. */
    struct MacroSource : public juce::Component,
                         public ParameterisableDragDropSource
    {
        explicit MacroSource (MacroParameter& m) : macro (m) {}

        void dropStarting() override    { ++numDropStarting; }

        void droppedOntoParameter (AutomatableParameter::Ptr p) override
        {
            chosen.add (p);
            p->addModifier (macro);
        }

        MacroParameter& macro;
        int numDropStarting = 0;
        juce::ReferenceCountedArray<AutomatableParameter> chosen;
    };

    struct MacroOwner : public TestAutomatableItem,
                        public MacroParameterElement
    {
        MacroOwner (Edit& e, juce::ValueTree v) : TestAutomatableItem (e, v), MacroParameterElement (e, v) {}
    };

    struct DropFixture : AutomationFixture
    {
        MacroOwner owner { *edit, newItemState() };
        MacroParameter* macro = owner.getMacroParameterListForWriting().createMacroParameter();
        TestAutomatableItem plugin { *edit, newItemState(), "Plugin" };
        AutomatableParameter::Ptr gain = plugin.addParam ("gain"), pan = plugin.addParam ("pan");

        TestTarget target;
        std::unique_ptr<MacroSource> source = std::make_unique<MacroSource> (*macro);

        DropFixture()
        {
            target.parameters.add (gain);
            target.parameters.add (pan);
        }

        juce::DragAndDropTarget::SourceDetails drag (juce::Component* from, const juce::String& description = "automatableParamDrag")
        {
            return { juce::var (description), from, {} };
        }

        bool isAssigned (AutomatableParameter& p)    { return p.getModifiers().contains (macro); }
    };
}

TEST_CASE_FIXTURE (DropFixture, "AutomationDragDropTarget: only parameter-source drags highlight a target that has parameters")
{
    REQUIRE (macro != nullptr);
    CHECK_FALSE (target.isDragHighlighted);

    struct Case { const char* description; bool interested; };

    for (auto c : { Case { "automatableParamDrag", true }, Case { "automatableParamDrag ", false },
                    Case { "AutomatableParamDrag", false }, Case { "", false }, Case { "clipDrag", false } })
    {
        CAPTURE (c.description);
        CHECK (target.isInterestedInDragSource (drag (source.get(), c.description)) == c.interested);
    }

    target.itemDragEnter (drag (source.get()));
    CHECK (target.isDragHighlighted);
    target.itemDragExit (drag (source.get()));
    CHECK_FALSE (target.isDragHighlighted);

    target.parameters.clear();
    target.itemDragEnter (drag (source.get()));
    CHECK_FALSE (target.isDragHighlighted);
}

TEST_CASE_FIXTURE (DropFixture, "AutomationDragDropTarget: a drop assigns the source to the parameter the target chooses")
{
    REQUIRE (macro != nullptr);
    target.itemDragEnter (drag (source.get()));

    SUBCASE ("a target with one answer chooses at once")
    {
        target.itemDropped (drag (source.get()));
        CHECK (source->numDropStarting == 1);
        CHECK (source->chosen.size() == 1);
        CHECK (isAssigned (*gain));
        CHECK_FALSE (isAssigned (*pan));
        CHECK (getAllParametersBeingModifiedBy (*edit, *macro).size() == 1);
    }

    SUBCASE ("a target may choose its own way through the second callback")
    {
        target.answer = TestTarget::Answer::byOwnChoice;
        target.itemDropped (drag (source.get()));
        CHECK (target.numOwnChoices == 1);
        CHECK (isAssigned (*pan));
        CHECK_FALSE (isAssigned (*gain));
    }

    SUBCASE ("a later choice still reaches a living source")
    {
        target.answer = TestTarget::Answer::later;
        target.itemDropped (drag (source.get()));
        CHECK (source->chosen.isEmpty());
        target.pendingChosen (pan);
        CHECK (isAssigned (*pan));
    }

    CHECK_FALSE (target.isDragHighlighted);
    CHECK (target.numChooseCalls == 1);
}

TEST_CASE_FIXTURE (DropFixture, "AutomationDragDropTarget: callbacks called after a component has gone do nothing")
{
    REQUIRE (macro != nullptr);

    SUBCASE ("the source is deleted while the user picks from a menu")
    {
        target.answer = TestTarget::Answer::later;
        target.itemDropped (drag (source.get()));
        REQUIRE (target.pendingChosen);

        source.reset();
        target.pendingChosen (gain);
        CHECK_FALSE (isAssigned (*gain));
    }

    SUBCASE ("the source is deleted during the drag")
    {
        auto details = drag (source.get());
        target.itemDragEnter (details);
        source.reset();
        target.itemDropped (details);
        CHECK_FALSE (target.isDragHighlighted);
        CHECK (target.numChooseCalls == 0);
    }

    SUBCASE ("the target is deleted before its own choice starts")
    {
        struct Capturing : TestTarget
        {
            void chooseAutomatableParameter (ParameterChosenCallback, std::function<void()> s) override { kept = std::move (s); }
            std::function<void()> kept;
        };

        auto capturing = std::make_unique<Capturing>();
        capturing->itemDropped (drag (source.get()));
        REQUIRE (capturing->kept);
        auto startChoice = capturing->kept;
        capturing.reset();
        startChoice();
        CHECK (source->chosen.isEmpty());
    }

    SUBCASE ("a component that is no parameter source is ignored")
    {
        juce::Component plain;
        target.itemDropped (drag (&plain));
        CHECK (target.numChooseCalls == 0);
    }

    CHECK (getAllParametersBeingModifiedBy (*edit, *macro).isEmpty());
}
