#include "engine/utilities/AppFunctions.h"
#include "engine/utilities/Engine.h"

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

} // namespace quorvalen::engine::AppFunctions
