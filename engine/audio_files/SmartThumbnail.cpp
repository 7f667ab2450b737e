#include "engine/audio_files/SmartThumbnail.h"

#include "engine/audio_files/AudioFileFormatManager.h"
#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/edit/Edit.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <cmath>
#include <functional>
#include <typeinfo>

namespace quorvalen::engine
{

std::atomic<bool> SmartThumbnail::smartThumbnailsEnabled { true };

namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (const AudioFile& file)
    {
        return file.getEngine().getAudioFileFormatManager().createReaderFor (file.getFile());
    }
}

//==============================================================================
QuorvalenThumbnailCache::QuorvalenThumbnailCache (AudioFileManager& m, int maxThumbnailsInMemory)
    : juce::AudioThumbnailCache (maxThumbnailsInMemory), manager (m)
{
}

QuorvalenThumbnailCache::~QuorvalenThumbnailCache() = default;

juce::String QuorvalenThumbnailCache::getThumbnailFileName (juce::int64 hash)
{
    return "thumbnail_" + juce::String::toHexString ((juce::int64) hash).toLowerCase() + ".thumb";
}

juce::File QuorvalenThumbnailCache::getThumbnailFile (SmartThumbnail* owner, juce::int64 hash) const
{
    const auto& engineTempDir = manager.engine.getTemporaryFileManager().getTempDirectory();

    // A thumbnail of an edit lives in that edit's temporary folder, so that it goes
    // with the edit's other cached files. The folder is only named here: saving
    // creates it when a thumbnail is actually written.
    if (owner != nullptr)
        if (auto* edit = owner->getEdit())
            return edit->getTempDirectory (false).getChildFile (getThumbnailFileName (hash));

    return engineTempDir.getChildFile ("thumbnails").getChildFile (getThumbnailFileName (hash));
}

SmartThumbnail* QuorvalenThumbnailCache::findOwner (const juce::AudioThumbnailBase& t) const
{
    const std::lock_guard<std::mutex> sl (manager.ownersLock);
    auto found = manager.thumbnailOwners.find (&t);
    return found != manager.thumbnailOwners.end() ? found->second : nullptr;
}

void QuorvalenThumbnailCache::saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase& thumb, juce::int64 hash)
{
    auto* owner = findOwner (thumb);
    const auto file = getThumbnailFile (owner, hash);

    if (! file.deleteFile())
        return;

    (void) file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file, 16384);

    if (out.openedOk())
        thumb.saveTo (out);
}

bool QuorvalenThumbnailCache::loadNewThumb (juce::AudioThumbnailBase& thumb, juce::int64 hash)
{
    auto* owner = findOwner (thumb);
    const auto file = getThumbnailFile (owner, hash);

    if (owner != nullptr)
    {
        auto modTime = [] (const juce::File& f) { return f.exists() ? f.getLastModificationTime().toMilliseconds() : (juce::int64) 0; };

        if (modTime (file) + 100 < modTime (owner->getAudioFile().getFile()))
        {
            (void) file.deleteFile();
            return false;
        }
    }

    juce::FileInputStream in (file);
    return in.openedOk() && thumb.loadFrom (in);
}

//==============================================================================
SmartThumbnail::SmartThumbnail (Engine& e, const AudioFile& f, juce::Component& c, Edit* ed,
                                std::unique_ptr<juce::AudioThumbnailBase> wrapped)
    : file (f), engine (e), edit (ed), thumbnail (std::move (wrapped)), component (c)
{
    jassert (thumbnail != nullptr);

    // Creates the weak-reference master now; releaseFile makes weak references on other threads.
    const juce::WeakReference<SmartThumbnail> self (this);

    startTimer (10);

    auto& manager = getManager();

    {
        const juce::ScopedLock sl (manager.thumbnailLock);
        manager.thumbnails.add (this);
    }

    {
        const std::lock_guard<std::mutex> sl (manager.ownersLock);
        manager.thumbnailOwners[thumbnail.get()] = this;
    }

    manager.thumbnailClassHashes.insert (getClassHash (*thumbnail));
}

SmartThumbnail::~SmartThumbnail()
{
    if (auto* manager = AudioFileManager::findFor (engine))
    {
        {
            const std::lock_guard<std::mutex> sl (manager->ownersLock);
            manager->thumbnailOwners.erase (thumbnail.get());
        }

        const juce::ScopedLock sl (manager->thumbnailLock);
        manager->thumbnails.removeFirstMatchingValue (this);
    }

    thumbnail->clear();
    masterReference.clear();
    thumbnail.reset();
}

AudioFileManager& SmartThumbnail::getManager() const
{
    auto* m = AudioFileManager::findFor (engine);
    jassert (m != nullptr);   // thumbnails need the engine's audio file manager
    return *m;
}

juce::uint64 SmartThumbnail::getClassHash (const juce::AudioThumbnailBase& t)
{
    return (juce::uint64) std::hash<std::string>() (typeid (t).name());
}

void SmartThumbnail::loadThumbnail()
{
    if (! smartThumbnailsEnabled)
    {
        reloadPending = true;
        return;
    }

    const auto hash = AudioFileManager::getThumbnailHash (file.getHash(), getClassHash (*thumbnail));
    thumbnail->setReader (openReader (file).release(), (juce::int64) hash);
    reloadPending = false;
}

void SmartThumbnail::audioFileChanged()
{
    proxyInProgress = getManager().proxyGenerator.isGenerating (file);
    thumbnail->clear();

    if (file.getFile().exists())
        loadThumbnail();
    else
        reloadPending = true;

    shownProgress = 0.0f;
    component.repaint();
    startTimer (200);
}

void SmartThumbnail::releaseFile()
{
    thumbnail->clear();
    reloadPending = true;

    juce::WeakReference<SmartThumbnail> weakThis (this);

    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* t = weakThis.get())
            t->startTimer (400);
    });
}

void SmartThumbnail::setFile (const AudioFile& newFile)
{
    if (newFile == file)
        return;

    file = newFile;
    audioFileChanged();
    component.repaint();
}

void SmartThumbnail::timerCallback()
{
    if (getTimerInterval() == 10)
        audioFileChanged();

    auto& generator = getManager().proxyGenerator;
    const bool generating = generator.isGenerating (file);

    if (generating != proxyInProgress || (reloadPending && file.getFile().exists()))
    {
        proxyInProgress = generating;

        if (generating)
        {
            reloadPending = true;
        }
        else
        {
            getManager().checkFileForChanges (file);
            loadThumbnail();
        }

        component.repaint();
    }

    float p = 0.0f;

    if (proxyInProgress)
    {
        p = generator.getProgress (file);
    }
    else if (thumbnail->isFullyLoaded())
    {
        if (! reloadPending || ! file.getFile().exists())
        {
            component.repaint();
            stopTimer();
        }

        return;
    }
    else
    {
        const auto sampleRate = file.getSampleRate();

        if (sampleRate > 0.0)
        {
            const auto product = sampleRate * thumbnail->getTotalLength();
            const auto n = (juce::int64) (product + (product < 0 ? -0.5 : 0.5));
            p = juce::jlimit (0.0f, 1.0f, (float) thumbnail->getNumSamplesFinished() / (float) std::max ((juce::int64) 1, n));
        }
    }

    if (p != shownProgress || std::isnan (p) || std::isnan (shownProgress))
    {
        shownProgress = p;
        component.repaint();
    }
}

//==============================================================================
void SmartThumbnail::clear()                                              { thumbnail->clear(); }
bool SmartThumbnail::setSource (juce::InputSource* s)                     { return thumbnail->setSource (s); }
void SmartThumbnail::setReader (juce::AudioFormatReader* r, juce::int64 h) { thumbnail->setReader (r, h); }
bool SmartThumbnail::loadFrom (juce::InputStream& in)                     { return thumbnail->loadFrom (in); }
void SmartThumbnail::saveTo (juce::OutputStream& out) const               { thumbnail->saveTo (out); }
int SmartThumbnail::getNumChannels() const noexcept                       { return thumbnail->getNumChannels(); }
double SmartThumbnail::getTotalLength() const noexcept                    { return thumbnail->getTotalLength(); }
bool SmartThumbnail::isFullyLoaded() const noexcept                       { return thumbnail->isFullyLoaded(); }
juce::int64 SmartThumbnail::getNumSamplesFinished() const noexcept        { return thumbnail->getNumSamplesFinished(); }
float SmartThumbnail::getApproximatePeak() const                          { return thumbnail->getApproximatePeak(); }
juce::int64 SmartThumbnail::getHashCode() const                           { return thumbnail->getHashCode(); }

void SmartThumbnail::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                                  int channelNum, float verticalZoomFactor)
{
    thumbnail->drawChannel (g, area, startTime, endTime, channelNum, verticalZoomFactor);
}

void SmartThumbnail::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                                   float verticalZoomFactor)
{
    thumbnail->drawChannels (g, area, startTime, endTime, verticalZoomFactor);
}

void SmartThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex,
                                           float& minValue, float& maxValue) const noexcept
{
    thumbnail->getApproximateMinMax (startTime, endTime, channelIndex, minValue, maxValue);
}

void SmartThumbnail::reset (int numChannels, double sampleRate, juce::int64 totalSamplesInSource)
{
    thumbnail->reset (numChannels, sampleRate, totalSamplesInSource);
}

void SmartThumbnail::addBlock (juce::int64 sampleNumberInSource, const juce::AudioBuffer<float>& newData,
                               int startOffsetInBuffer, int numSamples)
{
    thumbnail->addBlock (sampleNumberInSource, newData, startOffsetInBuffer, numSamples);
}

} // namespace quorvalen::engine
