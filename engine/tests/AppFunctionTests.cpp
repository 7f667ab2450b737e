#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/AppFunctions.h"

using namespace quorvalen::engine;
using namespace quorvalen::engine::test;

namespace
{
    struct RecordingUI : public UIBehaviour
    {
        juce::StringArray calls;
        bool bigMeters = false;

        void toggleVideoWindow() override              { calls.add ("video"); }
        void toggleMixerWindow (int n) override        { calls.add ("mixer " + juce::String (n)); }
        void toggleMidiEditorWindow (int n) override   { calls.add ("midi " + juce::String (n)); }
        void toggleTrackEditorWindow (bool b) override { calls.add ("track " + juce::String ((int) b)); }
        void showBrowserWindow() override              { calls.add ("browser"); }
        void showActionsWindow() override              { calls.add ("actions"); }
        void showHideAllPanes() override               { calls.add ("panes"); }
        void quickAction (int i) override              { calls.add ("quick " + juce::String (i)); }
        void showHideInputs() override                 { calls.add ("inputs"); }
        void showHideFilters() override                { calls.add ("filters"); }
        void showProjectScreen() override              { calls.add ("projects"); }
        void showSettingsScreen() override             { calls.add ("settings"); }
        void showEditScreen() override                 { calls.add ("edit"); }
        void resetOverloads() override                 { calls.add ("overloads"); }
        bool getBigMeterMode() override                { return bigMeters; }
        void setBigMeterMode (bool b) override         { bigMeters = b; calls.add ("bigMeters " + juce::String ((int) b)); }
    };

    std::unique_ptr<Engine> makeEngine (const juce::File& root, RecordingUI*& ui)
    {
        auto owned = std::make_unique<RecordingUI>();
        ui = owned.get();
        return std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (root), std::move (owned),
                                         std::make_unique<HeadlessEngineBehaviour>());
    }
}

TEST_CASE ("AppFunctions: forward to the UI behaviour of the first live engine")
{
    ScopedTempFolder temp;
    RecordingUI* firstUI = nullptr;
    RecordingUI* secondUI = nullptr;
    auto first = makeEngine (temp.folder.getChildFile ("1"), firstUI);
    auto second = makeEngine (temp.folder.getChildFile ("2"), secondUI);

    AppFunctions::toggleVideoWindow();
    AppFunctions::toggleMixerWindow (0);
    AppFunctions::toggleMidiEditorWindow (3);
    AppFunctions::toggleTrackEditorWindow (true);
    AppFunctions::showBrowserWindow();
    AppFunctions::showActionsWindow();
    AppFunctions::showHideAllPanes();
    AppFunctions::quickAction (2);
    AppFunctions::showHideInputs();
    AppFunctions::showHideFilters();
    AppFunctions::showProjectScreen();
    AppFunctions::showSettingsScreen();
    AppFunctions::showEditScreen();
    AppFunctions::resetOverloads();

    CHECK (firstUI->calls == juce::StringArray ({ "video", "mixer 0", "midi 3", "track 1", "browser", "actions", "panes",
                                                  "quick 2", "inputs", "filters", "projects", "settings", "edit", "overloads" }));
    CHECK (secondUI->calls.isEmpty());
}

TEST_CASE ("AppFunctions: toggling the big-meter mode twice restores it")
{
    ScopedTempFolder temp;
    RecordingUI* ui = nullptr;
    auto engine = makeEngine (temp.folder, ui);

    AppFunctions::toggleBigMeterMode();
    CHECK (ui->bigMeters);
    AppFunctions::toggleBigMeterMode();
    CHECK_FALSE (ui->bigMeters);
    CHECK (ui->calls == juce::StringArray ("bigMeters 1", "bigMeters 0"));
}

TEST_CASE ("AppFunctions: with no engine alive nothing happens")
{
    REQUIRE (Engine::getEngines().isEmpty());
    AppFunctions::toggleBigMeterMode();
    AppFunctions::showEditScreen();
    CHECK (Engine::getInstance() == nullptr);
}
