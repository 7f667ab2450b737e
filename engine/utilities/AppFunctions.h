#pragma once

namespace quorvalen::engine
{

/** Commands from control surfaces, scripts and keys that concern the user interface's
    windows, panels and screens. Each forwards to the UI behaviour of the first live
    engine; with no engine alive they do nothing. Message thread. */
namespace AppFunctions
{
    void toggleVideoWindow();
    void toggleMixerWindow (int);
    void toggleMidiEditorWindow (int);
    void toggleTrackEditorWindow (bool);
    void showBrowserWindow();
    void showActionsWindow();
    void showHideAllPanes();
    void quickAction (int index);
    void showHideInputs();
    void showHideFilters();
    void showProjectScreen();
    void showSettingsScreen();
    void showEditScreen();
    void resetOverloads();

    /** Switches the big-meter mode to the opposite of what the UI reports. */
    void toggleBigMeterMode();

    /** Switch the focused edit's automation reading or writing to the opposite
        state, telling the recorder's listeners of a change. Turning writing either
        way first ends every take in progress. No focused edit: nothing happens. */
    void toggleAutomationReadMode();
    void toggleAutomationWriteMode();

    /** Splits the clips the focused selection acts on at the editing position and
        selects the selection together with the new right-hand clips. */
    void split();

    /** Inserts a one-bar chord clip on the focused edit's chord track at the editing
        position, with the bar length of the tempo and time signature in force there,
        and selects it. */
    void insertChordClip();
}

} // namespace quorvalen::engine
