#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/EditTime.h"
#include "engine/selection/SelectableClass.h"

namespace quorvalen::engine
{

class Edit;
class Plugin;
class Project;
class SelectionManager;
class Selectable;
class Track;
class TransportControl;
class PluginWindowState;
class Plugin;
class ThreadPoolJobWithProgress;

/** The engine's way into the host's user interface. The defaults report that nothing
    has the focus and do nothing, so an engine without a user interface works; a few
    carry real behaviour (alerts, bubble messages, running tasks). */
class UIBehaviour
{
public:
    UIBehaviour() = default;
    virtual ~UIBehaviour() = default;

    virtual Edit* getFocusedEdit() { return nullptr; }

    /** The edit the application currently shows, or none. */
    virtual Edit* getCurrentEdit() { return nullptr; }
    virtual Edit* getLastFocusedEdit() { return nullptr; }
    virtual juce::Array<Edit*> getAllOpenEdits() { return {}; }
    virtual bool isEditVisibleOnScreen (const Edit&) { return true; }
    virtual bool closeAllEditsBelongingToProject (Project&) { return false; }
    virtual void editNamesMayHaveChanged() {}

    virtual SelectionManager* getFocusedSelectionManager() { return nullptr; }
    virtual SelectionManager* findSelectionManagerFor (Selectable*) { return nullptr; }

    virtual juce::ReferenceCountedObjectPtr<Project> getFocusedProject();
    virtual void showProjectInWindow (juce::ReferenceCountedObjectPtr<Project>) {}
    virtual void projectListChanged() {}
    virtual void* getHostContext() { return nullptr; }

    virtual void getAllCommands (juce::Array<juce::CommandID>&) {}
    virtual void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) {}
    virtual bool perform (const juce::ApplicationCommandTarget::InvocationInfo&) { return false; }

    virtual std::unique_ptr<juce::Component> createPluginWindow (PluginWindowState&) { return {}; }
    virtual void newTrackCreated (Track&) {}

    /** A new plug-in the user picks for a place of the given kind (2: a clip effect),
        or null when the choice is cancelled or the host offers none. */
    virtual juce::ReferenceCountedObjectPtr<Plugin> getPluginFromBrowserDrag (int kind, Edit&);

    virtual std::unique_ptr<juce::AudioThumbnailBase> createAudioThumbnail (int sourceSamplesPerThumbnailSample,
                                                                             juce::AudioFormatManager&,
                                                                             juce::AudioThumbnailCache&);

    virtual void showWarningAlert (const juce::String& title, const juce::String& message);
    virtual bool showOkCancelAlertBox (const juce::String& title, const juce::String& message,
                                       const juce::String& ok, const juce::String& cancel);
    virtual int showYesNoCancelAlertBox (const juce::String& title, const juce::String& message,
                                         const juce::String& yes, const juce::String& no, const juce::String& cancel);
    virtual void showBubbleMessage (const juce::String& message);

    /** Asks the user for a file to save to, starting at the given file and offering
        the file patterns; the system's own overwrite question is not shown (callers
        ask themselves). An empty file when the user cancels. */
    virtual juce::File browseForFileToSave (const juce::String& title, const juce::File& startingFile,
                                            const juce::String& filePatterns);

    /** How the edit's objects warn the user; by default a bubble message. */
    virtual void showBubbleMessageForEdit (const juce::String& message)   { showBubbleMessage (message); }
    virtual void showWarningMessage (const juce::String& message);
    virtual void hostNotify() {}

    /** Runs a long task while showing its progress. Without a user interface to show
        it, the task is run to completion here on the calling thread. */
    virtual void runTaskWithProgressBar (ThreadPoolJobWithProgress&);

    virtual bool getBigMeterMode() { return false; }
    virtual void setBigMeterMode (bool) {}
    virtual bool shouldShowCadrimels() { return true; }
    virtual void showSafeRecordDialog (TransportControl&) {}
    virtual void hideSafeRecordDialog (TransportControl&) {}

    virtual void showProjectScreen() {}
    virtual void showSettingsScreen() {}
    virtual void showEditScreen() {}
    virtual void toggleVideoWindow() {}
    virtual void showHideInputs() {}
    virtual void showHideFilters() {}
    virtual void toggleMixerWindow (int) {}
    virtual void toggleMidiEditorWindow (int) {}
    virtual void toggleTrackEditorWindow (bool) {}
    virtual void showBrowserWindow() {}
    virtual void showActionsWindow() {}
    virtual void showHideAllPanes() {}
    virtual void toggleScroll() {}
    virtual bool isScrolling() { return false; }
    virtual void quickAction (int /*index*/) {}
    virtual void scrollTracksUp() {}
    virtual void scrollTracksDown() {}
    virtual void scrollTracksLeft() {}
    virtual void scrollTracksRight() {}

    virtual void stopPreviewPlayback() {}
    virtual void resetOverloads() {}
    virtual void levelMeterHook() {}

    virtual void zoomHorizontal (float /*increment*/) {}
    virtual void zoomTracksVertically (float /*factor*/) {}
    virtual void zoomToSelection() {}
    virtual void zoomToFit() {}
    virtual void zoomFitToTracks() {}

    /** Where editing commands act: the edit's play position as its transport last
        stored it. */
    virtual TimePosition getEditingPosition (Edit&);

    /** The edit's marked (loop) range, its ends in order. */
    virtual TimeRange getEditingRange (Edit&);

    /** The objects an edit command on a selection acts on; by default the selection. */
    virtual SelectableList getAssociatedClipsToEdit (const SelectableList& items)   { return items; }
};

} // namespace quorvalen::engine
