#include <doctest/doctest.h>

#include "engine/tests/support/AllocationCounting.h"
#include "engine/tests/support/AutomationTestSupport.h"

#include "engine/model/automation/ModifierAutomationSource.h"
#include "engine/model/automation/modifiers/BreakpointOscillatorModifier.h"
#include "engine/model/automation/modifiers/EnvelopeFollowerModifier.h"
#include "engine/model/automation/modifiers/LFOModifier.h"
#include "engine/model/automation/modifiers/MIDITrackerModifier.h"
#include "engine/model/automation/modifiers/ModifierList.h"
#include "engine/model/automation/modifiers/RandomModifier.h"
#include "engine/model/automation/modifiers/StepModifier.h"
#include "engine/model/edit/EngineIdentifiers.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct ListFixture : AutomationFixture
    {
        juce::ValueTree modifiersState = edit->state.getOrCreateChildWithName (IDs::MODIFIERS, nullptr);
        std::unique_ptr<ModifierList> list = std::make_unique<ModifierList> (*edit, modifiersState);

        template <typename Kind>
        Kind& add (const juce::Identifier& tag)
        {
            auto m = list->insertModifier (juce::ValueTree (tag), -1, nullptr);
            REQUIRE (m != nullptr);
            return dynamic_cast<Kind&> (*m);
        }

        static void set (AutomatableParameter& p, float v)     { p.setParameter (v, juce::dontSendNotification); }

        static void noteOnBlock (Modifier& m, int numSamples, std::initializer_list<int> notes, int velocity = 100)
        {
            juce::MidiBuffer midi;

            for (auto n : notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) velocity), 0);

            BlockRenderContext rc;
            rc.bufferNumSamples = numSamples;
            rc.bufferForMidiMessages = &midi;
            m.applyToBuffer (rc);
        }
    };
}

//==============================================================================
TEST_CASE_FIXTURE (ListFixture, "ModifierList: builds, ignores other tags, inserts, reorders and removes")
{
    juce::ValueTree loaded (IDs::MODIFIERS);
    loaded.appendChild (juce::ValueTree (IDs::LFO), nullptr);
    loaded.appendChild (juce::ValueTree ("PLUGIN"), nullptr);
    loaded.appendChild (juce::ValueTree (IDs::STEP), nullptr);
    edit->state.appendChild (loaded, nullptr);

    ModifierList fromState (*edit, loaded);
    auto mods = fromState.getModifiers();
    REQUIRE (mods.size() == 2);
    CHECK (dynamic_cast<LFOModifier*> (mods[0].get()) != nullptr);
    CHECK (dynamic_cast<StepModifier*> (mods[1].get()) != nullptr);
    CHECK (loaded.getChild (0).hasProperty (IDs::id));

    // Inserting at index 0 places the node and the modifier first; 5 appends.
    auto first = fromState.insertModifier (juce::ValueTree (IDs::RANDOM), 0, nullptr);
    CHECK (loaded.getChild (0) == first->state);
    CHECK (fromState.getModifiers()[0] == first.get());
    auto last = fromState.insertModifier (juce::ValueTree (IDs::MIDITRACKER), 5, nullptr);
    CHECK (fromState.getModifiers().getLast() == last.get());
    CHECK (fromState.insertModifier (juce::ValueTree ("PLUGIN"), 0, nullptr) == nullptr);

    // Moving a node from another list gives a new object for the same ID there.
    auto& lfo = add<LFOModifier> (IDs::LFO);
    const auto lfoID = lfo.itemID;
    auto moved = fromState.insertModifier (lfo.state, 1, nullptr);
    CHECK (list->getNumModifiers() == 0);
    CHECK (moved->itemID == lfoID);
    CHECK (list->findModifierForID (lfoID) == nullptr);
    CHECK (fromState.findModifierForID (lfoID) == moved);

    // Reordering the children swaps the objects and sends one change message.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { ++calls; }
        int calls = 0;
    } counter;

    fromState.addChangeListener (&counter);
    loaded.moveChild (1, 0, nullptr);
    juce::Array<juce::ValueTree> modifierChildren, objectStates;

    for (const auto& c : loaded)
        if (ModifierList::isModifier (c.getType()))
            modifierChildren.add (c);

    for (auto* m : fromState.getModifiers())
        objectStates.add (m->state);

    CHECK (objectStates == modifierChildren);
    CHECK (pumpUntil ([&] { return counter.calls == 1; }));

    // Removal takes the object out before listeners hear of it.
    auto removed = fromState.getModifiers()[0];
    loaded.removeChild (removed->state, nullptr);
    CHECK_FALSE (fromState.getModifiers().contains (removed));
    fromState.removeChangeListener (&counter);
}

TEST_CASE_FIXTURE (ListFixture, "Modifier kinds: names, inputs, positions and assignments")
{
    struct Expected { juce::Identifier tag; const char* name; int position; int audioInputs; int midiInputs; };

    const Expected kinds[] =
    {
        { IDs::LFO, "LFO Modifier", 1, 0, 0 },
        { IDs::STEP, "Step Modifier", 1, 0, 0 },
        { IDs::RANDOM, "Random Modifier", 1, 0, 0 },
        { IDs::BREAKPOINTOSCILLATOR, "Breakpoint Modifier", 1, 0, 0 },
        { IDs::ENVELOPEFOLLOWER, "Envelope Follower Modifier", 2, 2, 0 },
        { IDs::MIDITRACKER, "MIDI Tracker Modifier", 1, 0, 1 },
    };

    for (auto& k : kinds)
    {
        auto& m = add<Modifier> (k.tag);
        CHECK (m.getName() == k.name);
        CHECK (m.getSelectableDescription() == k.name);
        CHECK (m.getProcessingPosition() == k.position);
        CHECK (m.getAudioInputNames().size() == k.audioInputs);
        CHECK (m.getMidiInputNames().size() == k.midiInputs);
    }

    auto& lfo = add<LFOModifier> (IDs::LFO);
    auto& otherLfo = add<LFOModifier> (IDs::LFO);
    auto assignment = lfo.createAssignment (juce::ValueTree (IDs::LFO));
    CHECK (assignment->isForModifierSource (lfo));
    CHECK_FALSE (assignment->isForModifierSource (otherLfo));

    // A step modifier that happens to carry the LFO's ID is not the LFO.
    juce::ValueTree stepState (IDs::STEP);
    stepState.setProperty (IDs::id, lfo.itemID.toString(), nullptr);
    StepModifier impostor (*edit, stepState);
    CHECK_FALSE (assignment->isForModifierSource (impostor));

    // The polarity parameter keeps its stored ID and name.
    CHECK (lfo.getAutomatableParameterByID ("biopolar")->getParameterName() == "Bipoloar");
    CHECK (lfo.rateParam->valueRange.skew == doctest::Approx (0.1767f).epsilon (1e-3));
}

TEST_CASE_FIXTURE (ListFixture, "Modifier kinds: a burst of state changes gives one change announcement")
{
    auto& lfo = add<LFOModifier> (IDs::LFO);

    struct Listener : SelectableListener
    {
        void selectableObjectChanged (Selectable*) override             { ++changes; }
        void selectableObjectAboutToBeDeleted (Selectable*) override    {}
        int changes = 0;
    } listener;

    lfo.addSelectableListener (&listener);

    for (int i = 0; i < 10; ++i)
        lfo.state.setProperty ("depth", 0.1f * (float) i, nullptr);

    CHECK (pumpUntil ([&] { return listener.changes > 0; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (80);
    CHECK (listener.changes == 1);
    lfo.removeSelectableListener (&listener);
}

//==============================================================================
TEST_CASE_FIXTURE (ListFixture, "Modifier timers: free, transport and tempo-based cycles")
{
    auto& lfo = add<LFOModifier> (IDs::LFO);
    auto& timer = *lfo.modifierTimer;
    lfo.baseClassInitialise (44100.0, 512);
    CHECK (edit->getModifierTimers()->size() == 1);

    SUBCASE ("hertz, free: the position advances one block at a time and wraps")
    {
        set (*lfo.rateTypeParam, 0.0f);
        set (*lfo.rateParam, 2.0f);
        timer.advance (0.0, 512);
        CHECK (timer.rampDuration == 0.5f);
        CHECK (timer.rampPosition == doctest::Approx (0.0232199));

        int blocks = 1;

        while (timer.rampPosition > 0.03f || blocks < 2)
        {
            timer.advance (0.0, 512);
            ++blocks;
        }

        CHECK (blocks == 44);
    }

    SUBCASE ("hertz, transport: the phase comes from the edit time")
    {
        set (*lfo.rateTypeParam, 0.0f);
        set (*lfo.rateParam, 2.0f);
        set (*lfo.syncTypeParam, 1.0f);
        set (*lfo.waveParam, (float) LFOModifier::sawUp);
        timer.advance (1.3, 512);
        CHECK (lfo.currentPhase == doctest::Approx (0.6f).epsilon (1e-5));
    }

    SUBCASE ("tempo-based lengths at 120 bpm in 4/4")
    {
        struct { float rateType, rate, seconds; } cases[] = { { 8, 1, 0.5f }, { 4, 1, 0.6667f }, { 8, 2, 0.25f }, { 3, 1, 2.0f } };

        for (auto c : cases)
        {
            set (*lfo.rateTypeParam, c.rateType);
            set (*lfo.rateParam, c.rate);
            timer.advance (0.0, 0);
            CHECK (timer.rampDuration == doctest::Approx (c.seconds).epsilon (1e-3));
        }
    }

    SUBCASE ("one bar, transport: beat 6 is half way, beat 8 starts again")
    {
        set (*lfo.syncTypeParam, 1.0f);
        set (*lfo.waveParam, (float) LFOModifier::sawUp);
        timer.advance (3.0, 512);   // beat 6 at 120 bpm
        CHECK (lfo.getCurrentValue() == doctest::Approx (0.5f));
        timer.advance (4.0, 512);
        CHECK (lfo.getCurrentValue() == doctest::Approx (0.0f));
    }

    SUBCASE ("note sync: a note-on restarts the cycle at the block's start")
    {
        set (*lfo.syncTypeParam, 2.0f);
        set (*lfo.rateTypeParam, 0.0f);
        set (*lfo.waveParam, (float) LFOModifier::sawUp);
        timer.rampPosition = 0.7f;
        noteOnBlock (lfo, 441, { 60, 64 });
        CHECK (lfo.currentPhase == 0.0f);
        CHECK (timer.rampPosition == doctest::Approx (0.01f));

        // Free sync ignores notes.
        set (*lfo.syncTypeParam, 0.0f);
        timer.rampPosition = 0.7f;
        noteOnBlock (lfo, 441, { 60 });
        CHECK (timer.rampPosition == 0.7f);
    }

    SUBCASE ("advancing allocates nothing")
    {
        ScopedAllocationCounting counting;
        const auto before = allocationCount().load();

        for (int i = 0; i < 100; ++i)
            edit->updateModifierTimers (TimePosition::fromSeconds (i * 0.01), 441);

        CHECK (allocationCount().load() == before);
    }

    lfo.baseClassDeinitialise();
}

TEST_CASE_FIXTURE (ListFixture, "LFO: wave shapes, phase offset, depth and polarity")
{
    auto& lfo = add<LFOModifier> (IDs::LFO);
    auto& timer = *lfo.modifierTimer;

    struct { int wave; float phase, expected; } shapes[] =
    {
        { LFOModifier::triangle, 0.0f, 0.0f }, { LFOModifier::triangle, 0.25f, 0.5f }, { LFOModifier::triangle, 0.5f, 1.0f },
        { LFOModifier::triangle, 0.75f, 0.5f }, { LFOModifier::square, 0.5f, 0.0f }, { LFOModifier::sawDown, 0.0f, 1.0f },
        { LFOModifier::fourStepsUp, 0.3f, 0.33333334f }, { LFOModifier::fourStepsUp, 0.99f, 1.0f },
        { LFOModifier::fourStepsDown, 0.0f, 1.0f }, { LFOModifier::fourStepsDown, 0.99f, 0.0f },
        { LFOModifier::eightStepsUp, 0.5f, 4 * 0.14285715f }, { LFOModifier::sine, 0.25f, 1.0f },
    };

    for (auto s : shapes)
    {
        set (*lfo.waveParam, (float) s.wave);
        lfo.currentPhase = 0.0f;
        timer.setPhase (s.phase);
        CHECK (lfo.getCurrentValue() == doctest::Approx (s.expected).epsilon (1e-6));
    }

    // The phase parameter shifts the wave.
    set (*lfo.waveParam, (float) LFOModifier::sine);
    set (*lfo.phaseParam, 0.75f);
    timer.setPhase (0.5f);
    CHECK (lfo.currentPhase == doctest::Approx (0.25f));
    CHECK (lfo.getCurrentValue() == doctest::Approx (1.0f));
    set (*lfo.phaseParam, 0.0f);

    // Depth 0 and offset 0.5 give 0.5 for every shape.
    set (*lfo.depthParam, 0.0f);
    set (*lfo.offsetParam, 0.5f);
    timer.advance (0.0, 0);
    CHECK (lfo.getCurrentValue() == 0.5f);

    // Bipolar with depth 0.5 and offset 0.5 gives the plain shape.
    set (*lfo.depthParam, 0.5f);
    set (*lfo.bipolarParam, 1.0f);
    set (*lfo.waveParam, (float) LFOModifier::sawUp);
    timer.setPhase (0.3f);
    CHECK (lfo.getCurrentValue() == doctest::Approx (0.3f));

    // "Noise" is continuous across a wrap; "Random" holds for the cycle.
    set (*lfo.depthParam, 1.0f);
    set (*lfo.offsetParam, 0.0f);
    set (*lfo.bipolarParam, 0.0f);
    set (*lfo.waveParam, (float) LFOModifier::noise);
    timer.setPhase (0.999f);
    const auto endOfCycle = lfo.getCurrentValue();
    timer.setPhase (0.0f);      // wrap: a new random value
    CHECK (lfo.getCurrentValue() == doctest::Approx (endOfCycle).epsilon (1e-2));
}

//==============================================================================
TEST_CASE_FIXTURE (ListFixture, "Step modifier: step data, depth and timing")
{
    auto& step = add<StepModifier> (IDs::STEP);
    CHECK (step.getCurrentValue() == 0.0f);

    for (auto [i, v] : { std::pair { 0, 0.5f }, { 1, -1.0f }, { 2, 1.0f }, { 3, 0.25f } })
        step.setStep (i, v);

    undo().beginNewTransaction();
    step.flushStepDataToState();
    auto* block = step.state[IDs::stepData].getBinaryData();
    REQUIRE (block != nullptr);
    REQUIRE (block->getSize() == 256);
    const juce::uint8 expected[] = { 0, 0, 0, 0x3f, 0, 0, 0x80, 0xbf, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3e };
    CHECK (std::memcmp (block->getData(), expected, sizeof (expected)) == 0);

    step.currentStep = 1;
    CHECK (step.getCurrentValue() == -1.0f);
    set (*step.depthParam, -1.0f);
    CHECK (step.getCurrentValue() == 1.0f);
    set (*step.depthParam, 1.0f);

    // Undo reloads the values; a short block fills what it covers.
    undo().undo();
    CHECK (step.getCurrentValue() == 0.0f);
    juce::MemoryBlock shortBlock ("\x00\x00\x00\x3f\x00\x00", 6);
    step.state.setProperty (IDs::stepData, shortBlock, nullptr);
    CHECK (step.getStep (0) == 0.5f);
    CHECK (step.getStep (1) == 0.0f);

    // A stored value beyond 1 is output as 1 times the depth.
    juce::MemoryOutputStream big;
    big.writeFloat (1.7f);
    step.state.setProperty (IDs::stepData, big.getMemoryBlock(), nullptr);
    step.currentStep = 0;
    CHECK (step.getCurrentValue() == 1.0f);

    auto& timer = *step.modifierTimer;
    set (*step.rateTypeParam, 0.0f);
    set (*step.rateParam, 4.0f);
    timer.advance (0.0, 0);
    CHECK (timer.rampDuration == 4.0f);
    set (*step.syncTypeParam, 1.0f);
    timer.advance (1.3, 0);
    CHECK (step.currentStep == 5);

    set (*step.rateTypeParam, 14.0f);   // 1/16
    set (*step.rateParam, 1.0f);
    timer.advance (3.0, 0);             // beat 6
    CHECK (step.currentStep == 8);

    set (*step.syncTypeParam, 0.0f);
    timer.advance (0.0, 0);
    CHECK (timer.rampDuration == doctest::Approx (2.0f));

    set (*step.syncTypeParam, 2.0f);
    step.currentStep = 7;
    noteOnBlock (step, 100, { 60 });
    CHECK (step.currentStep == 0);
}

TEST_CASE_FIXTURE (ListFixture, "Random modifier: bent phases, step limits and the glide")
{
    auto& random = add<RandomModifier> (IDs::RANDOM);

    random.setPhase (0.3f);     // the first call always starts a step
    CHECK (random.stepStartValue == 0.0f);
    CHECK (random.stepTargetValue >= 0.0f);
    CHECK (random.stepTargetValue < 0.5f);
    CHECK (random.getCurrentValue() == 0.0f);

    set (*random.smoothParam, 1.0f);
    struct { float in, out; } bends[] = { { 0.25f, 0.15276f }, { 0.5f, 0.5f }, { 0.75f, 0.84724f } };

    for (auto b : bends)
    {
        random.setPhase (b.in);
        CHECK (random.previousPhase == doctest::Approx (b.out).epsilon (1e-4));
    }

    set (*random.smoothParam, 0.0f);
    random.setPhase (-0.25f);
    CHECK (random.previousPhase == 0.75f);

    // Shape 0.25 at phase 0.8: a fifth of the way to the target.
    set (*random.shapeParam, 0.25f);
    random.stepStartValue = 0.2f;
    random.stepTargetValue = 0.7f;
    random.stepDifference = 0.5f;
    random.previousPhase = 0.5f;
    random.setPhase (0.8f);
    CHECK (random.getCurrentValue() == doctest::Approx (0.3f));

    // Switching to unipolar with a target of -0.8 pins the next target to 0.
    random.stepTargetValue = -0.8f;
    random.setPhase (0.1f);
    CHECK (random.stepTargetValue == 0.0f);

    // Step depth 0 keeps the value.
    set (*random.stepDepthParam, 0.0f);
    random.stepTargetValue = 0.4f;
    random.setPhase (0.05f);
    CHECK (random.stepTargetValue == 0.4f);
}

TEST_CASE_FIXTURE (ListFixture, "Breakpoint oscillator: segments, curves, held ends and polarity")
{
    auto& bp = add<BreakpointOscillatorModifier> (IDs::BREAKPOINTOSCILLATOR);

    struct { float phase, expected; } defaults[] =
        { { 0.0f, 0.0f }, { 0.125f, 0.5f }, { 0.375f, 0.75f }, { 0.6f, 0.5f }, { 0.875f, 0.25f }, { 0.99f, 0.02f }, { 1.0f, 0.0f } };

    for (auto d : defaults)
    {
        bp.setPhase (d.phase);
        CHECK (bp.getCurrentValue() == doctest::Approx (d.expected).epsilon (1e-4));
    }

    set (*bp.numActivePointsParam, 2.0f);
    bp.setPhase (0.7f);
    CHECK (bp.getCurrentValue() == 0.5f);
    set (*bp.numActivePointsParam, 1.0f);
    bp.setPhase (0.4f);
    CHECK (bp.getCurrentValue() == 1.0f);
    set (*bp.numActivePointsParam, 4.0f);

    struct { float curve, phase, expected; AutomatableParameter* param; } curves[] =
    {
        { 0.25f, 0.125f, 0.2639f, bp.stageOneCurveParam.get() }, { 0.5f, 0.125f, 0.0858f, bp.stageOneCurveParam.get() },
        { -0.5f, 0.125f, 0.9142f, bp.stageOneCurveParam.get() }, { 0.5f, 0.375f, 0.9571f, bp.stageTwoCurveParam.get() },
        { -0.5f, 0.375f, 0.5429f, bp.stageTwoCurveParam.get() },
    };

    for (auto c : curves)
    {
        set (*c.param, c.curve);
        bp.setPhase (c.phase);
        CHECK (bp.getCurrentValue() == doctest::Approx (c.expected).epsilon (1e-3));
        set (*c.param, 0.0f);
    }

    // Times out of order: a point not after the phase is passed over.
    set (*bp.stageOneTimeParam, 0.6f);
    set (*bp.stageTwoTimeParam, 0.3f);
    bp.setPhase (0.7f);
    CHECK (bp.getCurrentValue() == doctest::Approx (0.5f));   // from P2 (0.3, 0.5) to P3 (0.75, 0.5)

    set (*bp.bipolarParam, 1.0f);
    set (*bp.depthParam, 0.0f);
    bp.setPhase (0.1f);
    CHECK (bp.getCurrentValue() == -1.0f);
}

TEST_CASE_FIXTURE (ListFixture, "Envelope follower: gain, hold, release, depth and offset")
{
    auto& env = add<EnvelopeFollowerModifier> (IDs::ENVELOPEFOLLOWER);
    env.baseClassInitialise (48000.0, 4800);

    juce::AudioBuffer<float> audio (2, 4800);
    BlockRenderContext rc;
    rc.destBuffer = &audio;
    rc.bufferNumSamples = 4800;

    set (*env.attackParam, 1.0f);
    set (*env.holdParam, 100.0f);
    set (*env.gainDbParam, 20.0f);
    audio.clear();
    audio.setSample (1, 4799, 0.05f);
    env.baseClassApplyToBuffer (rc);
    CHECK (env.detector.holdLength == 4800);
    const auto afterRise = env.detector.envelope;
    CHECK (afterRise > 0.0f);
    CHECK (afterRise <= 0.5f);

    // Silence: the envelope stays flat for the hold, then falls.
    audio.clear();
    env.baseClassApplyToBuffer (rc);
    CHECK (env.detector.envelope == afterRise);
    env.baseClassApplyToBuffer (rc);
    CHECK (env.detector.envelope < afterRise);

    // Loud input never takes the envelope past 1.
    for (int i = 0; i < 4800; ++i)
        audio.setSample (0, i, 1.0f);

    env.baseClassApplyToBuffer (rc);
    CHECK (env.detector.envelope == 1.0f);
    set (*env.depthParam, -1.0f);
    set (*env.offsetParam, 1.0f);
    CHECK (env.getCurrentValue() == 0.0f);

    rc.bufferNumSamples = 0;
    env.baseClassApplyToBuffer (rc);
    CHECK (env.getCurrentValue() == 1.0f);      // an empty block reports 0

    set (*env.attackParam, 1.0f);
    env.detector.setSampleRate (44100.0f);
    env.detector.setAttack (1.0f);
    CHECK (env.detector.attackCoefficient == doctest::Approx (0.95566f).epsilon (1e-4));

    env.baseClassDeinitialise();
}

TEST_CASE_FIXTURE (ListFixture, "MIDI tracker: node map, relative mode and ignored messages")
{
    auto& tracker = add<MIDITrackerModifier> (IDs::MIDITRACKER);
    CHECK (tracker.getCurrentValue() == -1.0f);
    CHECK (tracker.nodesState.getNumChildren() == 5);

    noteOnBlock (tracker, 64, { 72 });
    CHECK (tracker.getCurrentValue() == 0.140625f);
    noteOnBlock (tracker, 64, { 127 });
    CHECK (tracker.getCurrentValue() == 1.0f);
    noteOnBlock (tracker, 64, { 40 }, 0);     // velocity 0 is no note-on
    CHECK (tracker.getCurrentValue() == 1.0f);
    noteOnBlock (tracker, 64, { 10, 63 });    // the last one counts
    CHECK (tracker.getCurrentValue() == 0.0f);

    // Switching the mode re-evaluates the last input at once.
    tracker.state.setProperty ("mode", 1.0f, nullptr);
    CHECK (tracker.getCurrentValue() == doctest::Approx ((63.0f - 60.0f) / 12.0f));

    struct { int note; float value; } relative[] = { { 72, 1.0f }, { 48, -1.0f }, { 84, 2.0f } };

    for (auto r : relative)
    {
        noteOnBlock (tracker, 64, { r.note });
        CHECK (tracker.getCurrentValue() == r.value);
    }

    // Below the first node nothing changes.
    tracker.state.setProperty ("mode", 0.0f, nullptr);
    tracker.nodesState.getChild (0).setProperty ("midi", 20, nullptr);
    const auto before = tracker.getCurrentValue();
    noteOnBlock (tracker, 64, { 10 });
    CHECK (tracker.getCurrentValue() == before);
    CHECK (tracker.lastInput.load() == 84);
}

//==============================================================================
TEST_CASE_FIXTURE (ListFixture, "Modifier sources: contributions, assignments and look-back into the history")
{
    struct { float x, value, offset, curve, expected; } contributions[] =
    {
        { 0.5f, 0.4f, 0.1f, 0.0f, 0.3f }, { -0.5f, 0.4f, 0.1f, 0.0f, -0.1f },
        { 0.5f, 1.0f, 0.0f, 0.5f, 0.25f }, { 0.5f, 1.0f, 0.0f, -0.5f, 0.75f }, { 0.5f, 1.0f, 0.0f, 2.0f, 0.25f },
        { 0.7f, 0.0f, 0.2f, 0.3f, 0.2f },
    };

    for (auto c : contributions)
        CHECK (getModifierContribution (c.x, c.value, c.offset, c.curve) == doctest::Approx (c.expected));

    auto& lfo = add<LFOModifier> (IDs::LFO);
    TestAutomatableItem item (*edit, newItemState());
    auto target = item.addParam ("target", { 0.0f, 100.0f });

    auto a = target->addModifier (lfo, 1.0f, 0.0f, 0.5f);
    REQUIRE (a != nullptr);
    CHECK (target->addModifier (lfo) == a);
    auto node = target->getModifiersState().getChild (0);
    CHECK (node.hasType (IDs::LFO));
    CHECK (node[IDs::source].toString() == lfo.itemID.toString());
    CHECK_FALSE (node.hasProperty (IDs::offset));
    CHECK_FALSE (node.hasProperty (IDs::curve));
    CHECK (target->getModifiers().contains (&lfo));
    CHECK (getAllParametersBeingModifiedBy (*edit, lfo).contains (target.get()));
    CHECK (getParameter (*edit, *a) == target.get());

    // A modifier never drives its own parameters.
    CHECK (lfo.depthParam->addModifier (lfo) == nullptr);

    // Base 50 plus a quarter of the range.
    target->setParameter (50.0f, juce::dontSendNotification);
    set (*lfo.depthParam, 0.0f);
    set (*lfo.offsetParam, 0.25f);
    lfo.modifierTimer->advance (0.0, 0);
    target->updateToFollowCurve (secs (0.0));
    CHECK (target->getCurrentValue() == doctest::Approx (75.0f));

    // Disabled: the playback path adds nothing, direct evaluation still does.
    set (*lfo.enabledParam, 0.0f);
    target->updateFromAutomationSources (secs (0.0));
    CHECK (target->getCurrentValue() == doctest::Approx (50.0f));
    target->updateToFollowCurve (secs (0.0));
    CHECK (target->getCurrentValue() == doctest::Approx (75.0f));
    set (*lfo.enabledParam, 1.0f);

    // The source reads the value one second back from the history.
    lfo.baseClassInitialise (48000.0, 480);
    auto source = dynamic_cast<ModifierAutomationSource*> (target->getAutomationSourceList().getCachedSources()->sources[0].get());
    REQUIRE (source != nullptr);

    set (*lfo.offsetParam, 0.1f);
    lfo.modifierTimer->advance (0.0, 48000);
    BlockRenderContext rc;
    rc.bufferNumSamples = 48000;
    lfo.baseClassApplyToBuffer (rc);
    set (*lfo.offsetParam, 0.9f);
    lfo.modifierTimer->advance (1.0, 48000);
    lfo.baseClassApplyToBuffer (rc);

    source->setPosition (secs (0.0));
    CHECK (source->getCurrentValue() == doctest::Approx (0.1f).epsilon (1e-3));
    source->setPosition (secs (1.0));
    CHECK (source->getCurrentValue() == doctest::Approx (0.9f));
    source->setPosition (secs (-2.5));
    CHECK (source->getCurrentValue() == doctest::Approx (0.9f));   // too far back: the current value

    lfo.baseClassDeinitialise();
    source->setPosition (secs (0.0));
    CHECK (source->getCurrentValue() == 0.0f);     // no history left: the offset only

    CHECK (target->removeModifier (lfo));
    CHECK_FALSE (target->removeModifier (lfo));
    item.deleteAutomatableParameters();
}

TEST_CASE_FIXTURE (ListFixture, "Macro sources: input range mapping")
{
    TestAutomatableItem owner (*edit, newItemState());
    auto& macros = owner.edit.state;
    juce::ignoreUnused (macros);

    MacroParameterList macroList (*edit, juce::ValueTree (IDs::MACROPARAMETERS));
    edit->state.appendChild (macroList.state, nullptr);
    auto* macro = macroList.createMacroParameter();
    REQUIRE (macro != nullptr);

    auto target = owner.addParam ("target");
    auto a = target->addModifier (*macro, 1.0f, 0.0f, 0.0f);
    REQUIRE (a != nullptr);
    a->start = 0.8f;
    a->end = 0.2f;

    auto* source = dynamic_cast<MacroSource*> (target->getAutomationSourceList().getCachedSources()->sources[0].get());
    REQUIRE (source != nullptr);
    CHECK (source->getInputFor (0.5f) == doctest::Approx (0.5f));
    CHECK (source->getInputFor (0.1f) == 0.0f);
    CHECK (source->getInputFor (0.9f) == 1.0f);

    CHECK (macro->addModifier (*macro) == nullptr);
    owner.deleteAutomatableParameters();
}
