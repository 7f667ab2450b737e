#include "engine/utilities/AppFunctions.h"
#include "engine/utilities/Engine.h"

#include "engine/model/automation/AutomationRecordManager.h"
#include "engine/model/clips/ClipOwnerOperations.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/selection/SelectionManager.h"

namespace quorvalen::engine::AppFunctions
{

namespace
{
    template <typename Fn>
    void withUI (Fn&& fn)
    {
        const auto engines = Engine::getEngines();

        if (! engines.isEmpty())
            fn (engines.getFirst()->getUIBehaviour());
    }
}

void toggleVideoWindow()                { withUI ([] (UIBehaviour& ui) { ui.toggleVideoWindow(); }); }
void toggleMixerWindow (int n)          { withUI ([n] (UIBehaviour& ui) { ui.toggleMixerWindow (n); }); }
void toggleMidiEditorWindow (int n)     { withUI ([n] (UIBehaviour& ui) { ui.toggleMidiEditorWindow (n); }); }
void toggleTrackEditorWindow (bool b)   { withUI ([b] (UIBehaviour& ui) { ui.toggleTrackEditorWindow (b); }); }
void showBrowserWindow()                { withUI ([] (UIBehaviour& ui) { ui.showBrowserWindow(); }); }
void showActionsWindow()                { withUI ([] (UIBehaviour& ui) { ui.showActionsWindow(); }); }
void showHideAllPanes()                 { withUI ([] (UIBehaviour& ui) { ui.showHideAllPanes(); }); }
void quickAction (int index)            { withUI ([index] (UIBehaviour& ui) { ui.quickAction (index); }); }
void showHideInputs()                   { withUI ([] (UIBehaviour& ui) { ui.showHideInputs(); }); }
void showHideFilters()                  { withUI ([] (UIBehaviour& ui) { ui.showHideFilters(); }); }
void showProjectScreen()                { withUI ([] (UIBehaviour& ui) { ui.showProjectScreen(); }); }
void showSettingsScreen()               { withUI ([] (UIBehaviour& ui) { ui.showSettingsScreen(); }); }
void showEditScreen()                   { withUI ([] (UIBehaviour& ui) { ui.showEditScreen(); }); }
void resetOverloads()                   { withUI ([] (UIBehaviour& ui) { ui.resetOverloads(); }); }

void toggleBigMeterMode()
{
    withUI ([] (UIBehaviour& ui) { ui.setBigMeterMode (! ui.getBigMeterMode()); });
}

void toggleAutomationReadMode()
{
    withUI ([] (UIBehaviour& ui)
    {
        if (auto* edit = ui.getFocusedEdit())
            if (auto* recorder = AutomationRecordManager::findFor (*edit))
                recorder->setReadingAutomation (! recorder->isReadingAutomation());
    });
}

void toggleAutomationWriteMode()
{
    withUI ([] (UIBehaviour& ui)
    {
        // Setting the write switch ends the takes in progress before it flips.
        if (auto* edit = ui.getFocusedEdit())
            if (auto* recorder = AutomationRecordManager::findFor (*edit))
                recorder->setWritingAutomation (! recorder->isWritingAutomation());
    });
}

void split()
{
    withUI ([] (UIBehaviour& ui)
    {
        auto* sm = ui.getFocusedSelectionManager();

        if (sm == nullptr || sm->edit == nullptr)
            return;

        auto selected = sm->getSelectedObjects();
        const auto clips = ui.getAssociatedClipsToEdit (selected);
        const auto time = ui.getEditingPosition (*sm->edit);

        for (auto* newClip : splitClips (clips, time))
            if (! selected.contains (newClip))
                selected.add (newClip);

        sm->selectMultiple (selected);
    });
}

void insertChordClip()
{
    withUI ([] (UIBehaviour& ui)
    {
        auto* sm = ui.getFocusedSelectionManager();

        if (sm == nullptr || sm->edit == nullptr)
            return;

        auto& edit = *sm->edit;
        auto* chordTrack = edit.getChordTrack();

        if (chordTrack == nullptr)
            return;

        const auto start = ui.getEditingPosition (edit);
        auto& sequence = edit.getTempoSequence();
        auto& tempo = sequence.getTempoAt (start);
        auto& timeSig = sequence.getTimeSigAtBeat (tempo.getStartBeat());

        const auto barLength = timeSig.numerator.get() * 240.0 / (tempo.getBpm() * timeSig.denominator.get());
        const TimeRange range (start, start + TimeDuration::fromSeconds (barLength));

        if (auto* clip = insertNewClip (*chordTrack, TrackItem::Type::chord, {}, range))
            sm->select (clip);
    });
}

} // namespace quorvalen::engine::AppFunctions
