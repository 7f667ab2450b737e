#include <doctest/doctest.h>

#include "engine/tests/support/EngineTestSupport.h"
#include "engine/utilities/AppFunctions.h"

#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EditFiles.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/selection/SelectionManager.h"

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

//==============================================================================
namespace
{
    /** A user interface with a focused selection manager on one edit. */
    struct FocusedUI : public UIBehaviour
    {
        SelectionManager* focused = nullptr;
        Edit* focusedEdit = nullptr;
        SelectionManager* getFocusedSelectionManager() override   { return focused; }
        Edit* getFocusedEdit() override                           { return focusedEdit; }
    };

    struct FocusedEditFixture
    {
        ScopedTempFolder temp;
        FocusedUI* ui = new FocusedUI();
        std::unique_ptr<Engine> engine = std::make_unique<Engine> (std::make_unique<TestPropertyStorage> (temp.folder),
                                                                   std::unique_ptr<UIBehaviour> (ui),
                                                                   std::make_unique<HeadlessEngineBehaviour>());
        std::unique_ptr<Edit> edit = createEditFromState (*engine, juce::ValueTree (IDs::EDIT), {}, Edit::editing);
        SelectionManager selection { *engine };

        FocusedEditFixture()
        {
            REQUIRE (edit != nullptr);
            selection.edit = edit.get();
            ui->focused = &selection;
        }

        void setPlayPosition (double seconds)
        {
            edit->state.getOrCreateChildWithName (IDs::TRANSPORT, nullptr).setProperty (IDs::position, seconds, nullptr);
        }
    };
}

TEST_CASE ("App functions: a chord clip spans one bar at the play position")
{
    FocusedEditFixture f;
    auto* chordTrack = f.edit->getChordTrack();
    REQUIRE (chordTrack != nullptr);

    struct Case { int numerator, denominator; double expectedEnd; };

    for (auto c : { Case { 4, 4, 12.0 }, Case { 6, 8, 11.5 } })
    {
        CAPTURE (c.numerator);
        auto& ts = f.edit->getTempoSequence();
        ts.getTempo (0)->set (BeatPosition(), 120.0, 0.0f, false);
        REQUIRE (ts.getTimeSig (0)->setSignature (c.numerator, c.denominator));

        f.setPlayPosition (10.0);
        AppFunctions::insertChordClip();

        auto* clip = dynamic_cast<Clip*> (f.selection.getSelectedObjects().getFirst());
        REQUIRE (clip != nullptr);
        CHECK (clip->getTrack() == chordTrack);
        CHECK (clip->getPosition().getStart().inSeconds() == doctest::Approx (10.0));
        CHECK (clip->getPosition().getEnd().inSeconds() == doctest::Approx (c.expectedEnd));
        clip->removeFromParent();
    }

    SUBCASE ("without a focused selection manager nothing is inserted")
    {
        f.ui->focused = nullptr;
        AppFunctions::insertChordClip();
        CHECK (chordTrack->getClips().isEmpty());
    }
}

TEST_CASE ("App functions: split selects the selection together with the new right-hand parts")
{
    FocusedEditFixture f;
    auto* track = f.edit->insertNewAudioTrack (TrackInsertPoint ({}, {}), nullptr);
    REQUIRE (track != nullptr);

    auto* a = insertNewClip (*track, TrackItem::Type::midi, "A", TimeRange (TimePosition::fromSeconds (0.0), TimePosition::fromSeconds (4.0)));
    auto* b = insertNewClip (*track, TrackItem::Type::midi, "B", TimeRange (TimePosition::fromSeconds (6.0), TimePosition::fromSeconds (8.0)));
    REQUIRE ((a != nullptr && b != nullptr));

    f.selection.selectMultiple ({ a, b });

    SUBCASE ("a position inside one clip splits that clip only")
    {
        f.setPlayPosition (3.0);
        AppFunctions::split();

        const auto& selected = f.selection.getSelectedObjects();
        REQUIRE (selected.size() == 3);
        CHECK (selected[0] == a);
        CHECK (selected[1] == b);
        auto* right = dynamic_cast<Clip*> (selected[2]);
        REQUIRE (right != nullptr);
        CHECK (right->getPosition().getStart().inSeconds() == doctest::Approx (3.0));
        CHECK (a->getPosition().getEnd().inSeconds() == doctest::Approx (3.0));
    }

    SUBCASE ("a position outside every clip splits nothing and keeps the selection")
    {
        f.setPlayPosition (5.0);
        AppFunctions::split();
        CHECK (f.selection.getSelectedObjects() == SelectableList { a, b });
        CHECK (track->getClips().size() == 2);
    }
}

TEST_CASE ("App functions: automation read and write modes flip on the focused edit's recorder")
{
    FocusedEditFixture f;
    auto* recorder = AutomationRecordManager::findFor (*f.edit);
    REQUIRE (recorder != nullptr);

    struct CountingListener : AutomationRecordManager::Listener
    {
        void automationModeChanged() override   { ++calls; }
        int calls = 0;
    } listener;

    recorder->addListener (&listener);
    auto transport = f.edit->state.getChildWithName (IDs::TRANSPORT);

    SUBCASE ("with no focused edit nothing changes and nobody hears")
    {
        AppFunctions::toggleAutomationReadMode();
        AppFunctions::toggleAutomationWriteMode();
        CHECK (recorder->isReadingAutomation());
        CHECK (recorder->isWritingAutomation());
        CHECK (listener.calls == 0);
    }

    SUBCASE ("each toggle flips its own switch, stores it and tells the listeners")
    {
        f.ui->focusedEdit = f.edit.get();

        AppFunctions::toggleAutomationReadMode();
        CHECK_FALSE (recorder->isReadingAutomation());
        CHECK_FALSE ((bool) transport[IDs::automationRead]);
        CHECK (recorder->isWritingAutomation());
        CHECK (listener.calls == 1);

        AppFunctions::toggleAutomationWriteMode();
        CHECK_FALSE (recorder->isWritingAutomation());
        CHECK_FALSE ((bool) transport[IDs::automationWrite]);
        CHECK (listener.calls == 2);

        AppFunctions::toggleAutomationReadMode();
        AppFunctions::toggleAutomationWriteMode();
        CHECK (recorder->isReadingAutomation());
        CHECK (recorder->isWritingAutomation());
        CHECK (listener.calls == 4);
    }

    recorder->removeListener (&listener);
}
