#include "engine/audio_files/AudioFileManager.h"

#include "engine/audio_files/SmartThumbnail.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

AudioFileManager* AudioFileManager::findFor (const Engine& e)
{
    return e.hasAudioFileManager() ? &e.getAudioFileManager() : nullptr;
}

//==============================================================================
AudioFileManager::InfoCacheEntry::InfoCacheEntry (const AudioFile& f)
    : file (f), info (AudioFileInfo::readFromFile (f)), fileSize (f.getFile().getSize())
{
}

bool AudioFileManager::InfoCacheEntry::updateIfChanged()
{
    const auto modTime = AudioFile::getModificationTimeMs (file.getFile());
    const auto size = file.getFile().getSize();

    if (info.parsedOk && info.fileModificationTime.toMilliseconds() == modTime && fileSize == size)
        return false;

    info = AudioFileInfo::readFromFile (file);
    fileSize = size;
    return true;
}

//==============================================================================
AudioFileManager::AudioFileManager (Engine& e)
    : engine (e), proxyGenerator (*this), cache (e),
      thumbnailCache (std::make_unique<QuorvalenThumbnailCache> (*this, 50))
{
    // Creates the weak-reference master here, so that later weak references made on
    // other threads never race to create it.
    const juce::WeakReference<AudioFileManager> self (this);
}

AudioFileManager::~AudioFileManager()
{
    cancelPendingUpdate();

    // Proxy jobs write files and call back into the manager: they are stopped (and
    // their partial files removed) before anything they use goes away.
    proxyGenerator.cancelAllJobs();
    clearFiles();
    thumbnailCache.reset();
}

AudioFileManager::InfoCacheEntry* AudioFileManager::findEntry (const AudioFile& file) const
{
    auto bucket = infoCache.find (file.getHash());

    if (bucket != infoCache.end())
        for (auto& entry : bucket->second)
            if (entry->file == file)
                return entry.get();

    return nullptr;
}

AudioFileManager::InfoCacheEntry& AudioFileManager::getKnownFile (const AudioFile& file)
{
    const juce::ScopedLock sl (infoLock);

    if (auto* entry = findEntry (file))
        return *entry;

    auto& bucket = infoCache[file.getHash()];
    bucket.push_back (std::make_unique<InfoCacheEntry> (file));
    return *bucket.back();
}

bool AudioFileManager::isKnown (const AudioFile& file) const
{
    const juce::ScopedLock sl (infoLock);
    return findEntry (file) != nullptr;
}

AudioFile AudioFileManager::getFileForProjectItem (ProjectItemID itemID) const
{
    if (auto item = engine.getProjectManager().getProjectItem (itemID))
        return AudioFile (engine, item->getSourceFile());

    return {};
}

void AudioFileManager::checkFileForChanges (const AudioFile& file)
{
    bool changed = false;

    {
        const juce::ScopedLock sl (infoLock);

        if (auto* entry = findEntry (file))
            changed = entry->updateIfChanged();
    }

    if (changed)
    {
        releaseFile (file);
        callListenersOnMessageThread (file);
    }
}

void AudioFileManager::checkFileForChangesAsync (const AudioFile& file)
{
    const juce::ScopedLock sl (infoLock);

    if (! pendingChecks.contains (file))
        pendingChecks.add (file);

    triggerAsyncUpdate();
}

int AudioFileManager::getNumPendingChecks() const
{
    const juce::ScopedLock sl (infoLock);
    return pendingChecks.size();
}

void AudioFileManager::handleAsyncUpdate()
{
    AudioFile file;

    {
        const juce::ScopedLock sl (infoLock);

        if (pendingChecks.isEmpty())
            return;

        file = pendingChecks.removeAndReturn (pendingChecks.size() - 1);

        if (! pendingChecks.isEmpty())
            triggerAsyncUpdate();
    }

    if (! file.isNull())
        checkFileForChanges (file);
}

void AudioFileManager::checkFilesForChanges()
{
    juce::Array<AudioFile> changed;

    {
        const juce::ScopedLock sl (infoLock);

        for (auto& bucket : infoCache)
            for (auto& entry : bucket.second)
                if (entry->updateIfChanged())
                    changed.add (entry->file);
    }

    for (auto& f : changed)
    {
        releaseFile (f);
        callListeners (f);
    }
}

void AudioFileManager::forceFileUpdate (const AudioFile& file)
{
    const juce::ScopedLock sl (infoLock);

    if (auto* entry = findEntry (file))
    {
        entry->info = AudioFileInfo::readFromFile (file);
        releaseFile (file);
        callListeners (file);
    }
}

void AudioFileManager::refreshFile (const AudioFile& file, bool updateInfo)
{
    if (updateInfo)
    {
        {
            const juce::ScopedLock sl (infoLock);
            getKnownFile (file);
        }

        forceFileUpdate (file);
    }

    cache.clearMappingFailure (file);
}

void AudioFileManager::releaseFile (const AudioFile& file)
{
    cache.releaseFile (file);

    const juce::ScopedLock sl (thumbnailLock);

    for (auto* t : thumbnails)
        if (t->getAudioFile() == file)
            t->releaseFile();
}

void AudioFileManager::releaseAllFiles()
{
    cache.releaseAllFiles();

    const juce::ScopedLock sl (thumbnailLock);

    for (auto* t : thumbnails)
        t->releaseFile();
}

juce::uint64 AudioFileManager::getThumbnailHash (juce::int64 fileHash, juce::uint64 classHash) noexcept
{
    const auto h = (juce::uint64) fileHash;
    return h ^ ((h << 16) + h + classHash + (h / 3) + (juce::uint64) 0x9E3779B9u);
}

void AudioFileManager::callListeners (const AudioFile& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (auto k : thumbnailClassHashes)
        thumbnailCache->removeThumb ((juce::int64) getThumbnailHash (file.getHash(), k));

    const juce::ScopedLock sl (thumbnailLock);

    for (auto* t : thumbnails)
        if (t->getAudioFile() == file)
            t->audioFileChanged();
}

void AudioFileManager::callListenersOnMessageThread (const AudioFile& file)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        callListeners (file);
        return;
    }

    juce::WeakReference<AudioFileManager> weakManager (this);

    juce::MessageManager::callAsync ([weakManager, file]
    {
        if (auto* m = weakManager.get())
            m->callListeners (file);
    });
}

void AudioFileManager::clearFiles()
{
    const juce::ScopedLock sl (infoLock);
    infoCache.clear();
}

} // namespace quorvalen::engine
