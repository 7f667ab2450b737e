#pragma once

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine::test
{

/** Keeps the messages an engine shows instead of putting them on screen. */
struct RecordingUIBehaviour : public UIBehaviour
{
    void showBubbleMessage (const juce::String& m) override     { messages.add (m); }
    void showWarningMessage (const juce::String& m) override    { messages.add (m); }
    void showWarningAlert (const juce::String& title, const juce::String& m) override { messages.add (title + ": " + m); }
    Edit* getCurrentEdit() override                             { return currentEdit; }
    SelectionManager* getFocusedSelectionManager() override     { return focusedSelectionManager; }

    juce::StringArray messages;
    Edit* currentEdit = nullptr;
    SelectionManager* focusedSelectionManager = nullptr;
};

/** A headless engine whose shown messages a test can read. */
struct EngineWithRecordedMessages
{
    explicit EngineWithRecordedMessages (std::unique_ptr<EngineBehaviour> behaviour = std::make_unique<HeadlessEngineBehaviour>())
        : engine (std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder),
                                            std::unique_ptr<UIBehaviour> (ui), std::move (behaviour)))
    {
    }

    ScopedTempFolder temp;
    RecordingUIBehaviour* ui = new RecordingUIBehaviour();
    std::unique_ptr<Engine> engine;
};

} // namespace quorvalen::engine::test
