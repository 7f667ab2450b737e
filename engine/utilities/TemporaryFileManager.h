#pragma once

#include <juce_core/juce_core.h>
#include "engine/project/ProjectItemID.h"

namespace quorvalen::engine
{

class Engine;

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
        Preview files are kept unless a provider of known project-item IDs is set. */
    void cleanUp();

    /** The same, with the project-item IDs (file-name form) whose previews are kept. */
    void cleanUp (const juce::StringArray& knownProjectItemIDs);

    /** Supplies the project-item IDs of every known project for cleanUp(). */
    std::function<juce::StringArray()> knownProjectItemIDsProvider;

    /** What the orphan edit-folder purge needs to ask about projects. */
    struct ProjectLookup
    {
        std::function<bool (ProjectItemID)> itemExists;          // finds (opening if needed) the item
        std::function<bool (juce::uint32)> projectExists;        // a project with this number is known
        std::function<bool (ProjectItemID)> projectHasItem;      // that project has this item
    };

    /** Deletes edit folders whose edit no longer exists. Folder names that give no
        project-item ID are never deleted. */
    void purgeOrphanEditTempFolders (const ProjectLookup&);

    //==============================================================================
    // File names of an edit's folder. These need only the edit folder and the IDs, so
    // background render jobs may call them.

    static juce::File getEditTempFolder (const juce::File& engineTempDir, ProjectItemID editID);

    /** prefix + hash (hex) + ".wav" in the edit folder, which is created if missing. */
    static juce::File getCachedRenderFile (const juce::File& editFolder, const juce::String& prefix, juce::int64 hash);

    /** A clip's or comp's render: prefix + "0_" + clip ID (decimal) + "_" + hash (hex) + ".wav". */
    static juce::File getClipRenderFile (const juce::File& editFolder, const juce::String& prefix,
                                         juce::uint64 clipItemID, juce::int64 hash);

    static juce::File getProxyRenderFile (const juce::File& editFolder, juce::int64 hash);
    static juce::File getFreezeFileForTrack (const juce::File& editFolder, juce::uint64 trackItemID);
    static juce::String getFreezeFilePrefix (ProjectItemID editID);
    static juce::File getDeviceFreezeFile (const juce::File& editFolder, ProjectItemID editID, const juce::String& deviceID);
    static juce::String getDeviceIDFromFreezeFile (ProjectItemID editID, const juce::File&);
    static juce::Array<juce::File> getFreezeFilesForEdit (const juce::File& editFolder, ProjectItemID editID);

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

    Engine& engine;

private:
    juce::File tempDir;

    static bool isUsable (const juce::File&);
    bool isSafeToClean() const;
    void runCleanUp (const juce::StringArray* knownProjectItemIDs);
};

} // namespace quorvalen::engine
