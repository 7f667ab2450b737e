#pragma once

#include "engine/tests/support/AutomationTestSupport.h"
#include "engine/tests/support/MidiClipTestSupport.h"

#include "engine/model/automation/AutomationCurveModifier.h"
#include "engine/model/automation/AutomationSourceList.h"
#include "engine/model/edit/TempoSequence.h"

namespace quorvalen::engine::test
{

/** Two audio tracks at 60 bpm (one beat a second), each with an item over a PLUGIN
    node that owns a "volume" parameter (0..1), and helpers for MIDI clips with
    curve modifiers. */
struct CurveModifierFixture : MidiClipFixture
{
    CurveModifierFixture() : MidiClipFixture (2)
    {
        edit->getTempoSequence().getTempo (0)->bpm = 60.0;

        for (int i = 0; i < 2; ++i)
        {
            juce::ValueTree v (IDs::PLUGIN);
            track (i).state.appendChild (v, nullptr);
            items.add (new TestAutomatableItem (*edit, v, "Volume " + juce::String (i + 1)));
            params.add (items.getLast()->addParam ("volume"));
        }

        edit->getUndoManager().clearUndoHistory();
    }

    ~CurveModifierFixture()
    {
        // The parameters' sources hold the modifiers: they go while the edit lives.
        params.clear();
        items.clear();
    }

    /** A MIDI clip on a track with one modifier aimed at that track's volume. */
    std::pair<MidiClip*, AutomationCurveModifier::Ptr> addClipWithModifier (double start, double length,
                                                                           int trackIndex = 0)
    {
        auto& clip = addClip (start, length, {}, trackIndex);
        auto* list = clip.getAutomationCurveList (true);
        REQUIRE (list != nullptr);
        auto m = list->addCurveModifier (*params[trackIndex]);
        REQUIRE (m != nullptr);
        return { &clip, m };
    }

    /** The step that the shared cases use: 1.0 up to beat 2.5, then 0.0. */
    static void addStep (AutomationCurveModifier& m, CurveKind kind, float before, float after, double beat = 2.5)
    {
        auto& c = m.curveOfKind (kind).curve;
        c.addPoint (EditPosition (BeatPosition::fromBeats (beat)), before, 0.0f, nullptr);
        c.addPoint (EditPosition (BeatPosition::fromBeats (beat)), after, 0.0f, nullptr);
    }

    /** The absolute value at an edit beat, or -1 for none. */
    static float baseAt (AutomationCurveModifier& m, AutomatableParameter& p, double beat)
    {
        const auto v = getValuesAtEditPosition (m, p, EditPosition (BeatPosition::fromBeats (beat)));
        return v.baseValue.value_or (-1.0f);
    }

    juce::OwnedArray<TestAutomatableItem> items;
    juce::ReferenceCountedArray<AutomatableParameter> params;
};

} // namespace quorvalen::engine::test
