#pragma once

#include "engine/tests/support/EngineTestSupport.h"

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomatableParameter.h"
#include "engine/model/edit/Edit.h"

namespace quorvalen::engine::test
{

/** A bare item that owns automatable parameters, over its own PLUGIN node. */
struct TestAutomatableItem : public AutomatableEditItem
{
    TestAutomatableItem (Edit& e, juce::ValueTree v, juce::String itemName = "Test Item")
        : AutomatableEditItem (e, v), name (std::move (itemName)) {}

    ~TestAutomatableItem() override    { deleteAutomatableParameters(); }

    juce::String getName() const override   { return name; }

    AutomatableParameter::Ptr addParam (const juce::String& id, juce::NormalisableRange<float> range = { 0.0f, 1.0f })
    {
        AutomatableParameter::Ptr p (new AutomatableParameter (id, id, *this, range));
        addAutomatableParameter (p);
        return p;
    }

    juce::String name;
};

/** An engine with one new edit. */
struct AutomationFixture
{
    ScopedTempFolder temp;
    std::unique_ptr<Engine> engine = createHeadlessEngine (temp.folder);
    std::unique_ptr<Edit> edit = Edit::createEdit (Edit::Options (*engine, Edit::editing));

    juce::UndoManager& undo()           { return edit->getUndoManager(); }

    /** A PLUGIN node appended to the edit's state. */
    juce::ValueTree newItemState()
    {
        juce::ValueTree v ("PLUGIN");
        edit->state.appendChild (v, nullptr);
        return v;
    }
};

inline TimePosition secs (double s)    { return TimePosition::fromSeconds (s); }
inline BeatPosition beats (double b)   { return BeatPosition::fromBeats (b); }

} // namespace quorvalen::engine::test
