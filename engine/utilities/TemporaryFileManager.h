#pragma once

#include <juce_core/juce_core.h>
#include "engine/audio_files/AudioFile.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/project/ProjectItemID.h"

namespace quorvalen::engine
{

class AudioTrack;
class Edit;
class Engine;
class ProjectManager;

/** Chooses the engine temporary folder, names the files the engine keeps there and
    removes what is no longer needed.

    Folder layout (inside the engine temporary folder):
    - "edit_" + edit project-item ID: one folder per edit, holding
      "clip_0_<clipID>_<hash>.wav", "comp_0_<clipID>_<hash>.wav", "proxy_<hash>.wav",
      "render_<signed hash>.wav", "trackFreeze_0_<trackID>.freeze" and
      "freeze_<editID>_<deviceID>.freeze";
    - "previews": "preview_" + item ID + ".ogg" or ".png";
    - "temp_*": leftovers of temporary files, anywhere below.
    Hashes are lower-case hex of the unsigned 64-bit value unless noted. */
class TemporaryFileManager
{
public:
    explicit TemporaryFileManager (Engine&);

    const juce::File& getTempDirectory() const noexcept   { return tempDir; }

    /** Chooses the folder from the "tempDirectory" setting, falling back to the default
        (and removing the setting) when the configured folder is not usable. */
    void refreshTempDirectory();

    /** Stores the folder in the setting (relative to the cache folder when inside it)
        and re-chooses; returns whether the folder now in use is usable. */
    bool setTempDirectory (const juce::File&);

    void useDefaultTempDirectory();
    bool isTempDirectoryUsable() const;

    juce::File getDefaultTempDirectory() const;

    //==============================================================================
    /** Removes stale temporary files; called once by the engine's destructor.
        Previews are kept for the items of the projects in the project manager's
        folder tree. */
    void cleanUp();

    /** The same, with the project-item IDs (file-name form) whose previews are kept. */
    void cleanUp (const juce::StringArray& knownProjectItemIDs);

    /** The file-name forms of the IDs of every item of every project in the project
        manager's folder tree. */
    juce::StringArray getKnownProjectItemIDs() const;

    /** Deletes edit folders whose edit the project manager cannot find. Folder names
        that give no project-item ID are never deleted. */
    void purgeOrphanEditTempFolders (ProjectManager&);

    //==============================================================================
    // Files of an edit's folder. These read only the engine's temporary folder and the
    // edit's and items' IDs, so background render jobs may call them.

    /** "edit_" + the edit's project-item ID inside the engine temporary folder. */
    static juce::File getEditTempFolder (const juce::File& engineTempDir, ProjectItemID editID);

    /** The edit's folder; when asked, it is created, and a failure is logged (the
        folder is still named). */
    static juce::File getEditTempFolder (Edit&, bool createIfMissing);

    /** prefix + hash (hex) + ".wav" in the edit folder, which is created if missing. */
    static AudioFile getCachedRenderFile (Edit&, const juce::String& prefix, juce::int64 hash);

    /** A clip's or comp's render ("clip_" or "comp_" prefix):
        prefix + "0_" + clip ID (decimal) + "_" + hash (hex) + ".wav". */
    static AudioFile getClipRenderFile (Edit&, EditItemID clipID, const juce::String& prefix, juce::int64 hash);

    static AudioFile getProxyRenderFile (Edit&, juce::int64 hash);

    /** "trackFreeze_0_" + track ID (decimal) + ".freeze" in the track's edit folder. */
    static juce::File getFreezeFileForTrack (const AudioTrack&);

    /** "freeze_" + the edit's project-item ID + "_". */
    static juce::String getFreezeFilePrefix (Edit&);

    /** The freeze file of an output device, by the device's identifier text. */
    static juce::File getDeviceFreezeFile (Edit&, const juce::String& deviceID);
    static juce::String getDeviceIDFromFreezeFile (Edit&, const juce::File&);

    /** The device freeze files directly in the edit folder (which is not created). */
    static juce::Array<juce::File> getFreezeFilesForEdit (Edit&);

    /** How the purge of an edit's unused render and freeze files treats one file name.
        The prefix is looked at first, so each kind of file follows its own rule. */
    struct EditFileKind
    {
        enum Kind
        {
            clipRender,     // "clip_" or "comp_": deleted when its clip is gone or no longer uses it
            trackFreeze,    // "trackFreeze_": deleted when its track exists and is not frozen by itself
            render,         // "render_": deleted when no audio clip of the edit uses it
            keep            // anything else, including proxies and device freeze files
        };

        Kind kind = keep;
        juce::uint64 itemID = 0;
    };

    static EditFileKind classifyEditFile (const juce::String& fileName);

    /** Deletes the edit's clip and comp renders whose clip is gone or no longer uses
        them, the freeze files of its audio tracks that are not frozen by themselves,
        and the "render_" files no audio clip uses. Proxies and device freeze files
        stay. The edit folder is not created. Message thread. */
    static void purgeOrphanFreezeAndProxyFiles (Edit&);

    Engine& engine;

private:
    juce::File tempDir;

    static bool isUsable (const juce::File&);
    bool isSafeToClean() const;
    void runCleanUp (const juce::StringArray& knownProjectItemIDs);
};

} // namespace quorvalen::engine
