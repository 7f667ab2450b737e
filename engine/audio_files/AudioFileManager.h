#pragma once

#include <juce_events/juce_events.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/audio_files/AudioFile.h"
#include "engine/audio_files/AudioFileCache.h"
#include "engine/audio_files/AudioProxyGenerator.h"

namespace juce { class AudioThumbnailBase; }

namespace quorvalen::engine
{

class SmartThumbnail;
class QuorvalenThumbnailCache;
class ProjectItemID;

/** The engine's registry of audio files. Keeps one cached AudioFileInfo per file, finds
    out when a file has changed on disk by its modification time, and then makes the
    file's cached readers and thumbnails catch up. Owns the reader cache, the proxy
    generator and the thumbnail cache. */
class AudioFileManager : public juce::AsyncUpdater
{
public:
    explicit AudioFileManager (Engine&);
    ~AudioFileManager() override;

    /** The manager built for an engine, or null while there is none. */
    static AudioFileManager* findFor (const Engine&);

    struct InfoCacheEntry
    {
        InfoCacheEntry (const AudioFile&);

        /** Reads the info again when it never parsed, or the modification time or the
            size of the file differs. */
        bool updateIfChanged();

        AudioFile file;
        AudioFileInfo info;

        /** The file's size when the info was read: a file rewritten within the file
            system's time-stamp resolution keeps its modification time. */
        juce::int64 fileSize = -1;
    };

    /** The file's entry, read from disk on first use. The caller holds infoLock. */
    InfoCacheEntry& getKnownFile (const AudioFile&);

    /** The file a project item refers to, found through the engine's project manager;
        a null AudioFile when there is no such item. */
    AudioFile getFileForProjectItem (ProjectItemID) const;

    /** Checks one known file now; a changed file has its readers released and its
        thumbnails told (on the message thread). Unknown files are left alone. */
    void checkFileForChanges (const AudioFile&);

    /** Queues a change check of the file for the message thread. Any thread. */
    void checkFileForChangesAsync (const AudioFile&);

    /** Checks every known file (message thread). */
    void checkFilesForChanges();

    /** Re-reads a known file's info unconditionally and notifies (message thread). */
    void forceFileUpdate (const AudioFile&);

    /** Optionally re-reads the info, then lets the reader cache map the file again at once. */
    void refreshFile (const AudioFile&, bool updateInfo);

    /** Closes the file's cached readers and makes its thumbnails drop their readers. */
    void releaseFile (const AudioFile&);
    void releaseAllFiles();

    /** Drops the file's stored thumbnails and tells its thumbnails that it changed (message thread). */
    void callListeners (const AudioFile&);
    void callListenersOnMessageThread (const AudioFile&);

    void clearFiles();

    /** Runs one queued change check, the most recently queued first (message thread). */
    void handleAsyncUpdate() override;

    /** The number of files queued for a change check (for progress displays and tests). */
    int getNumPendingChecks() const;

    /** Whether the info cache holds the file. */
    bool isKnown (const AudioFile&) const;

    /** The hash under which the thumbnail of a file is stored for one thumbnail class. */
    static juce::uint64 getThumbnailHash (juce::int64 fileHash, juce::uint64 classHash) noexcept;

    Engine& engine;
    AudioProxyGenerator proxyGenerator;
    AudioFileCache cache;

    juce::CriticalSection infoLock;

    std::unique_ptr<QuorvalenThumbnailCache> thumbnailCache;
    std::set<juce::uint64> thumbnailClassHashes;
    std::unordered_map<const juce::AudioThumbnailBase*, SmartThumbnail*> thumbnailOwners;
    juce::Array<SmartThumbnail*> thumbnails;
    juce::CriticalSection thumbnailLock;
    std::mutex ownersLock;

private:
    // Files with equal hashes but different paths share a bucket and keep separate entries.
    std::unordered_map<juce::int64, std::vector<std::unique_ptr<InfoCacheEntry>>> infoCache;
    juce::Array<AudioFile> pendingChecks;

    InfoCacheEntry* findEntry (const AudioFile&) const;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioFileManager)
    JUCE_DECLARE_NON_COPYABLE (AudioFileManager)
};

} // namespace quorvalen::engine
