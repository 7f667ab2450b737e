#include "engine/utilities/TemporaryFileManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/tracks/TrackKinds.h"
#include "engine/model/edit/EditQueries.h"
#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/project/Project.h"
#include "engine/project/ProjectManager.h"

namespace quorvalen::engine
{

namespace
{
    constexpr juce::int64 maxTempBudgetBytes = 786432000;   // 750 MiB
    constexpr int maxTempFiles = 1000;
    constexpr double millisecondsPerDay = 86400000.0;

    // Only files with these prefixes were made by the engine; nothing else in the
    // folder is ever deleted by the clean-up.
    const char* const ownFilePrefixes[] = { "temp_", "preview_", "clip_", "comp_", "proxy_",
                                            "render_", "trackFreeze_", "freeze_" };

    bool isOwnFileName (const juce::String& name)
    {
        for (auto* prefix : ownFilePrefixes)
            if (name.startsWith (prefix))
                return true;

        return false;
    }

    juce::String hexOf (juce::int64 hash)
    {
        return juce::String::toHexString (hash);
    }

    // The more recent of the last access and the last modification: a file that was
    // just written counts as recently used even where access times are not updated.
    juce::int64 lastUseMs (const juce::File& f)
    {
        return std::max (f.getLastAccessTime().toMilliseconds(),
                         f.getLastModificationTime().toMilliseconds());
    }

    juce::uint64 parseItemID (const juce::String& name)
    {
        auto tokens = juce::StringArray::fromTokens (name.fromFirstOccurrenceOf ("_", false, false), "_", {});

        if (tokens.isEmpty())
            return 0;

        const auto text = tokens[0] + tokens[1];
        auto p = text.getCharPointer();
        juce::uint64 value = 0;

        while (p.isDigit())
            value = value * 10 + (juce::uint64) (p.getAndAdvance() - '0');

        return value;
    }
}

TemporaryFileManager::TemporaryFileManager (Engine& e) : engine (e)
{
    refreshTempDirectory();
}

juce::File TemporaryFileManager::getDefaultTempDirectory() const
{
    return engine.getPropertyStorage().getAppCacheFolder().getChildFile ("Temporary");
}

bool TemporaryFileManager::isUsable (const juce::File& folder)
{
    if (folder == juce::File())
        return false;

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    return folder.isDirectory() && folder.hasWriteAccess();
}

void TemporaryFileManager::refreshTempDirectory()
{
    const auto defaultFolder = getDefaultTempDirectory();
    const auto text = engine.getPropertyStorage().getProperty (EngineSetting::tempDirectory, {}).toString().trim();

    if (text.isNotEmpty())
        tempDir = defaultFolder.getSiblingFile (text);
    else
        useDefaultTempDirectory();

    if (! isUsable (tempDir))
    {
        tempDir = defaultFolder;
        engine.getPropertyStorage().removeProperty (EngineSetting::tempDirectory);
    }
}

bool TemporaryFileManager::setTempDirectory (const juce::File& newFolder)
{
    const auto defaultFolder = getDefaultTempDirectory();

    // Paths on this platform are case-sensitive: only the exact default path counts.
    if (newFolder.getFullPathName() == defaultFolder.getFullPathName())
    {
        useDefaultTempDirectory();
    }
    else
    {
        const auto cacheFolder = engine.getPropertyStorage().getAppCacheFolder();
        const auto stored = newFolder.isAChildOf (cacheFolder) ? newFolder.getRelativePathFrom (cacheFolder)
                                                                : newFolder.getFullPathName();
        engine.getPropertyStorage().setProperty (EngineSetting::tempDirectory, stored);
        refreshTempDirectory();
    }

    return isUsable (tempDir);
}

void TemporaryFileManager::useDefaultTempDirectory()
{
    tempDir = getDefaultTempDirectory();
    engine.getPropertyStorage().removeProperty (EngineSetting::tempDirectory);
}

bool TemporaryFileManager::isTempDirectoryUsable() const
{
    return isUsable (tempDir);
}

bool TemporaryFileManager::isSafeToClean() const
{
    if (tempDir == juce::File() || ! tempDir.isDirectory() || tempDir.isSymbolicLink())
        return false;

    // A folder set to the home folder, to a folder above it, or to a filesystem root
    // holds far more than the engine's files: never clean it.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (tempDir == home || home.isAChildOf (tempDir))
        return false;

    return tempDir.getParentDirectory() != tempDir;
}

void TemporaryFileManager::cleanUp()
{
    const auto ids = getKnownProjectItemIDs();
    runCleanUp (ids);
}

juce::StringArray TemporaryFileManager::getKnownProjectItemIDs() const
{
    auto& projectManager = engine.getProjectManager();
    juce::ReferenceCountedArray<Project> projects;

    {
        const juce::ScopedLock sl (projectManager.getLock());
        projectManager.getAllProjects (projectManager.getFolders(), projects);
    }

    juce::StringArray ids;

    for (auto* p : projects)
        for (auto& id : p->getAllProjectItemIDs())
            ids.add (id.toFilenameString());

    return ids;
}

void TemporaryFileManager::cleanUp (const juce::StringArray& ids)
{
    runCleanUp (ids);
}

void TemporaryFileManager::runCleanUp (const juce::StringArray& knownIDs)
{
    QUORVALEN_CRASH_TRACER;
    juce::Logger::writeToLog ("Cleaning up temp files..");

    if (! isSafeToClean())
        return;

    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (tempDir, true, "*", juce::File::findFiles,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto& f = entry.getFile();

        if (! f.isSymbolicLink() && isOwnFileName (f.getFileName()))
            files.add (f);
    }

    // Previews of project items that no longer exist.
    for (int i = files.size(); --i >= 0;)
    {
        const auto name = files.getReference (i).getFileNameWithoutExtension();

        if (name.startsWith ("preview_"))
        {
            const auto id = name.fromFirstOccurrenceOf ("preview_", false, false);

            if (id.isNotEmpty() && ! knownIDs.contains (id))
            {
                (void) files.getReference (i).deleteFile();
                files.remove (i);
            }
        }
    }

    struct Entry
    {
        juce::File file;
        juce::int64 size;
        juce::int64 lastUse;
    };

    std::vector<Entry> entries;
    juce::int64 total = 0;

    for (auto& f : files)
    {
        const auto size = std::max<juce::int64> (0, f.getSize());
        entries.push_back ({ f, size, lastUseMs (f) });
        total += size;
    }

    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });

    auto count = (juce::int64) entries.size();
    const auto freeSpace = tempDir.getBytesFreeOnVolume();
    const auto limit = freeSpace > 0 ? std::min (freeSpace / 4, maxTempBudgetBytes) : juce::int64 (0);
    const auto now = juce::Time::getCurrentTime().toMilliseconds();

    for (auto& e : entries)
    {
        const bool overBudget = total > limit || count > maxTempFiles;
        const auto name = e.file.getFileName();
        bool shouldDelete = false;

        if (name.startsWith ("preview_"))
            shouldDelete = false;
        else if (name.startsWith ("temp_"))
            shouldDelete = true;
        else
        {
            const double ageDays = (double) (now - e.lastUse) / millisecondsPerDay;
            shouldDelete = ageDays > 60.0 || (overBudget && ageDays > 1.0);
        }

        if (shouldDelete)
        {
            (void) e.file.deleteFile();
            total -= e.size;
            --count;
        }
    }

    // Edit folders left empty.
    for (const auto& entry : juce::RangedDirectoryIterator (tempDir, false, "edit_*", juce::File::findDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto& folder = entry.getFile();

        if (! folder.isSymbolicLink() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
            (void) folder.deleteRecursively (false);
    }
}

void TemporaryFileManager::purgeOrphanEditTempFolders (ProjectManager& projectManager)
{
    QUORVALEN_CRASH_TRACER;

    if (! isSafeToClean())
        return;

    struct Doomed
    {
        juce::File folder;
        juce::String reason;
    };

    juce::Array<Doomed> doomed;

    for (const auto& entry : juce::RangedDirectoryIterator (tempDir, false, "edit_*", juce::File::findDirectories,
                                                             juce::File::FollowSymlinks::no))
    {
        const auto& folder = entry.getFile();

        if (folder.isSymbolicLink())
            continue;

        auto tokens = juce::StringArray::fromTokens (folder.getFileName().fromFirstOccurrenceOf ("_", false, false), "_", {});
        const auto id = tokens.size() >= 2 ? ProjectItemID::fromString (tokens[0] + "_" + tokens[1]) : ProjectItemID();

        if (! id.isValid())
            continue;

        if (projectManager.getProjectItem (id) != nullptr)
            continue;

        juce::String reason;

        if (id.getProjectID() == 0)
            reason = "Invalid project ID";
        else if (auto project = projectManager.getProject (id.getProjectID()); project == nullptr)
            reason = "Can't find project";
        else if (project->getProjectItemForID (id) == nullptr)
            reason = "Can't find source media";
        else
            reason = "Unknown";

        doomed.add ({ folder, reason });
    }

    for (int i = doomed.size(); --i >= 0;)
    {
        auto& d = doomed.getReference (i);
        juce::Logger::writeToLog ("Purging edit folder: " + d.folder.getFileName() + " - " + d.reason);
        (void) d.folder.deleteRecursively (false);
    }
}

//==============================================================================
juce::File TemporaryFileManager::getEditTempFolder (const juce::File& engineTempDir, ProjectItemID editID)
{
    return engineTempDir.getChildFile ("edit_" + editID.toFilenameString());
}

juce::File TemporaryFileManager::getEditTempFolder (Edit& edit, bool createIfMissing)
{
    return edit.getTempDirectory (createIfMissing);
}

AudioFile TemporaryFileManager::getCachedRenderFile (Edit& edit, const juce::String& prefix, juce::int64 hash)
{
    return AudioFile (edit.engine, getEditTempFolder (edit, true).getChildFile (prefix + hexOf (hash) + ".wav"));
}

AudioFile TemporaryFileManager::getClipRenderFile (Edit& edit, EditItemID clipID, const juce::String& prefix, juce::int64 hash)
{
    return getCachedRenderFile (edit, prefix + "0_" + juce::String (clipID.getRawID()) + "_", hash);
}

AudioFile TemporaryFileManager::getProxyRenderFile (Edit& edit, juce::int64 hash)
{
    return getCachedRenderFile (edit, "proxy_", hash);
}

juce::File TemporaryFileManager::getFreezeFileForTrack (const AudioTrack& track)
{
    return getEditTempFolder (track.edit, true)
               .getChildFile ("trackFreeze_0_" + juce::String (track.itemID.getRawID()) + ".freeze");
}

juce::String TemporaryFileManager::getFreezeFilePrefix (Edit& edit)
{
    return "freeze_" + edit.getProjectItemID().toFilenameString() + "_";
}

juce::File TemporaryFileManager::getDeviceFreezeFile (Edit& edit, const juce::String& deviceID)
{
    return getEditTempFolder (edit, true).getChildFile (getFreezeFilePrefix (edit) + deviceID + ".freeze");
}

juce::String TemporaryFileManager::getDeviceIDFromFreezeFile (Edit& edit, const juce::File& file)
{
    return file.getFileName()
               .fromLastOccurrenceOf (getFreezeFilePrefix (edit), false, false)
               .upToFirstOccurrenceOf (".", false, false);
}

juce::Array<juce::File> TemporaryFileManager::getFreezeFilesForEdit (Edit& edit)
{
    return getEditTempFolder (edit, false).findChildFiles (juce::File::findFiles, false, getFreezeFilePrefix (edit) + "*");
}

void TemporaryFileManager::purgeOrphanFreezeAndProxyFiles (Edit& edit)
{
    QUORVALEN_CRASH_TRACER;

    juce::Array<AudioFile> doomed;

    for (const auto& entry : juce::RangedDirectoryIterator (getEditTempFolder (edit, false), false, "*",
                                                             juce::File::findFiles))
    {
        const auto& f = entry.getFile();
        const auto kind = classifyEditFile (f.getFileName());
        const AudioFile audioFile (edit.engine, f);

        switch (kind.kind)
        {
            case EditFileKind::clipRender:
            {
                auto* clip = findClipForID (edit, EditItemID::fromRawID (kind.itemID));
                auto* audioClip = dynamic_cast<AudioClipBase*> (clip);

                if (clip == nullptr || (audioClip != nullptr && ! audioClip->isUsingFile (audioFile)))
                    doomed.add (audioFile);

                break;
            }

            case EditFileKind::trackFreeze:
            {
                // A freeze file whose track is missing is kept.
                if (auto* track = dynamic_cast<AudioTrack*> (findTrackForID (edit, EditItemID::fromRawID (kind.itemID))))
                    if (! track->isFrozen (FreezeKind::individual))
                        doomed.add (audioFile);

                break;
            }

            case EditFileKind::render:
                if (! areAnyClipsUsingFile (edit, audioFile))
                    doomed.add (audioFile);

                break;

            case EditFileKind::keep:
                break;
        }
    }

    // Readers, thumbnails and proxies of each file let go of it before it goes.
    for (auto& f : doomed)
        (void) f.deleteFile();
}

TemporaryFileManager::EditFileKind TemporaryFileManager::classifyEditFile (const juce::String& name)
{
    if (name.startsWith ("clip_") || name.startsWith ("comp_"))
        if (auto item = parseItemID (name); item != 0)
            return { EditFileKind::clipRender, item };

    if (name.startsWith ("trackFreeze_"))
        if (auto item = parseItemID (name); item != 0)
            return { EditFileKind::trackFreeze, item };

    if (name.startsWith ("render_"))
        return { EditFileKind::render, 0 };

    return {};
}

} // namespace quorvalen::engine
