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
}

} // namespace quorvalen::engine
