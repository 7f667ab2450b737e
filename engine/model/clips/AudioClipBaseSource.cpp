// The source, render and proxy files of audio clips.

#include "engine/model/clips/AudioClipBase.h"

#include "engine/audio_files/AudioFileManager.h"
#include "engine/model/clips/ClipEffects.h"
#include "engine/model/clips/ClipManagerRegistries.h"
#include "engine/model/clips/ClipProxyRenderer.h"
#include "engine/model/clips/WaveAudioClip.h"
#include "engine/model/clips/ProxyGeneratorJob.h"
#include "engine/utilities/HashBuilder.h"
#include "engine/utilities/TemporaryFileManager.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/project/ProjectItem.h"
#include "engine/project/ProjectManager.h"
#include "engine/utilities/CrashStackTracer.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    /** Parses a decimal 64-bit number: leading blanks and a sign are allowed and
        parsing stops at the first other character; no digits give 0. */
    juce::int64 parseSampleCount (const juce::String& text)
    {
        auto p = text.getCharPointer();

        while (juce::CharacterFunctions::isWhitespace (*p))
            ++p;

        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = *p == '-';
            ++p;
        }

        juce::uint64 value = 0;

        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            value = value * 10 + (juce::uint64) (*p - '0');

        return negative ? (juce::int64) (0 - value) : (juce::int64) value;
    }

    void writeLog (const juce::String& text)
    {
        if (juce::Logger::getCurrentLogger() != nullptr)
            juce::Logger::writeToLog (text);
        else
            std::cerr << text << std::endl;
    }

    /** Guards reader creation against the nested calls that setting up an analysis
        document makes for every clip. */
    bool isCreatingMelodyneReader = false;
}

bool areAnyClipsUsingFile (Edit& edit, const AudioFile& file)
{
    for (auto& [id, clip] : edit.clipRegistry)
        if (auto* audioClip = dynamic_cast<AudioClipBase*> (clip))
            if (audioClip->isUsingFile (file))
                return true;

    return false;
}

//==============================================================================
AudioFile AudioClipBase::getSourceAudioFile() const
{
    return AudioFile (edit.engine, getCurrentSourceFile());
}

AudioFileInfo AudioClipBase::getSourceFileInfo()
{
    // While the clip plays a rendered form, rate and length come from the unrendered
    // source (a project item's file or a file path), which exists before the render.
    if (needsRenderedSource())
        return AudioFile (edit.engine, getUnrenderedFile()).getInfo();

    return getSourceAudioFile().getInfo();
}

//==============================================================================
void AudioClipBase::useRenderedSourceIfNeeded()
{
    if (needsRenderedSource() && ! lastSourceRenderFailed)
        updateSourceFile();
}

void AudioClipBase::updateAraContent()
{
    if (melodyneFileReader != nullptr)
        if (auto* player = melodyneFileReader->getARAPlayer())
            player->updateContent();
}

void AudioClipBase::updateSourceFile()
{
    QUORVALEN_CRASH_TRACER_NAMED ("updateSourceFile");

    if (! isInitialised)
        return;

    const auto renderFile = RenderManager::getRenderFileForHash (edit.engine, edit.getTempDirectory (false),
                                                                 getContentHash());

    if (renderFile.getFile() != sourceFile)
    {
        sourceFile = renderFile.getFile();
        Clip::changed();
    }

    const bool jobRendersThisFile = sourceRenderJob != nullptr
                                     && sourceRenderJob->proxy.getHash() == renderFile.getHash();

    if (jobRendersThisFile && ! sourceRenderJob->hasFinished())
        return;

    if (renderFile.getFile().existsAsFile() || renderFile.getSampleRate() > 0.0)
    {
        setSourceRenderJob (nullptr);
        return;
    }

    // The job for this file finished without making it: retries are left to the
    // failed-render flag.
    if (jobRendersThisFile)
        return;

    setSourceRenderJob (createSourceRenderJob (renderFile));
    Clip::changed();
}

void AudioClipBase::setSourceRenderJob (RenderManager::Job::Ptr newJob)
{
    if (newJob == sourceRenderJob)
        return;

    if (sourceRenderJob != nullptr)
        sourceRenderJob->listeners.remove (&sourceRenderJobListener);

    sourceRenderJob = std::move (newJob);

    if (sourceRenderJob != nullptr)
        sourceRenderJob->listeners.add (&sourceRenderJobListener);
}

RenderManager::Job::Ptr AudioClipBase::createSourceRenderJob (const AudioFile&)
{
    return {};
}

void AudioClipBase::sourceAudioChanged()
{
    Clip::changed();

    if (clipEffects != nullptr)
        clipEffects->notifyEffectsRendered();
}

void AudioClipBase::renderJobCompleted (RenderManager::Job& job, bool completedOk)
{
    if (&job != sourceRenderJob.get())
        return;

    lastSourceRenderFailed = ! completedOk;
    setSourceRenderJob (nullptr);
    sourceAudioChanged();
}

//==============================================================================
juce::Array<ReferencedItem> AudioClipBase::getReferencedItems()
{
    auto items = Clip::getReferencedItems();

    double start = 0.0, length = 0.0;

    if (! autoTempo.get())
    {
        const auto speed = speedRatio.get();

        if (isLooping())
        {
            start = getLoopStart().inSeconds() * speed;
            length = getLoopLength().inSeconds() * speed;
        }
        else
        {
            const auto pos = getPosition();
            start = pos.getOffset().inSeconds() * speed;
            length = pos.getLength().inSeconds() * speed;
        }
    }

    if (hasAnyTakes())
    {
        for (auto id : getTakeProjectItemIDs())
            items.add ({ id, start, length });
    }
    else
    {
        items.add ({ ProjectItemID::fromString (sourceText.get()), start, length });
    }

    if (autoTempo.get())
    {
        // A clip that follows the tempo may play any part of its file.
        for (auto& item : items)
        {
            if (auto projectItem = edit.engine.getProjectManager().getProjectItem (item.itemID))
            {
                const AudioFile file (edit.engine, projectItem->getSourceFile());
                const auto rate = file.getSampleRate();

                if (rate > 0.0)
                {
                    item.firstTimeUsed = 0.0;
                    item.lengthUsed = (double) file.getLengthInSamples() / rate;
                }
            }
        }
    }

    return items;
}

void AudioClipBase::reassignReferencedItem (const ReferencedItem& item, ProjectItemID newID, double newStartTime)
{
    Clip::reassignReferencedItem (item, newID, newStartTime);

    const auto items = getReferencedItems();

    if (items.size() != 1 || ! (items.getFirst() == item))
        return;

    SourceFileReference (edit, state).setToProjectFileReference (newID);

    const auto shift = newStartTime / speedRatio.get();

    if (isLooping())
    {
        // A loop cannot start before the start of the new item's file.
        loopStart = TimePosition::fromSeconds (std::max (0.0, loopStart.get().inSeconds() - shift));
    }
    else
    {
        auto pos = getPosition();
        setPosition ({ pos.time, TimeDuration::fromSeconds (std::max (0.0, pos.getOffset().inSeconds() - shift)) });
    }
}

//==============================================================================
bool AudioClipBase::hasBWAVTimeReference() const
{
    return getSourceAudioFile().getMetadata()["bwav time reference"].isNotEmpty();
}

void AudioClipBase::setPositionFromBWAVTimeReference()
{
    const auto file = getSourceAudioFile();
    const auto text = file.getMetadata()["bwav time reference"];

    if (text.isEmpty())
        return;

    // Without a sample rate the reference names no time.
    const auto rate = file.getSampleRate();

    if (! (rate > 0.0))
        return;

    const auto pos = getPosition();
    const auto start = juce::jlimit (0.0, maximumClipLengthSeconds,
                                     pos.getOffset().inSeconds() + (double) parseSampleCount (text) / rate);
    const auto newStart = TimePosition::fromSeconds (start);

    setPosition ({ TimeRange (newStart, newStart + pos.getLength()), pos.getOffset() });
}

//==============================================================================
WarpTimeManager::Ptr AudioClipBase::getWarpTimeManager()
{
    QUORVALEN_CRASH_TRACER_NAMED ("getWarpTimeManager");

    if (warpTimeManager != nullptr)
        return warpTimeManager;

    WarpTimeManager::Ptr found;

    {
        auto& registry = edit.engine.getWarpTimeManagerRegistry();
        const juce::ScopedLock sl (registry.getLock());

        for (auto* manager : registry.getObjects())
            if (manager->clip == this)
                found = manager;
    }

    if (found == nullptr && dynamic_cast<WaveAudioClip*> (this) != nullptr)
        found = new WarpTimeManager (*this);

    warpTimeManager = found;
    return warpTimeManager;
}

//==============================================================================
bool AudioClipBase::ensureMelodyneReader (bool quiet)
{
    if (isCreatingMelodyneReader)
        return true;

    const juce::ScopedValueSetter<bool> guard (isCreatingMelodyneReader, true);

    if (timeStretchMode.get() != TimeStretcher::melodyne)
        return false;

    if (melodyneFileReader == nullptr)
    {
        writeLog ("Created ARA reader!");
        MelodyneFileReader::Ptr reader (new MelodyneFileReader (edit, *this));
        melodyneFileReader = reader;
    }

    const bool hasPlayer = melodyneFileReader->isValid();

    if (quiet || hasPlayer)
        return hasPlayer;

    writeLog ("*** ERROR: Failed setting up ARA for audio clip!");

    if (timeStretchMode.get() == TimeStretcher::melodyne && ARAHost::get().findMelodynePlugins().isEmpty())
    {
        writeLog ("*** ERROR: No ARA-compatible plugins were found!");
        edit.engine.getUIBehaviour().showWarningMessage (
            TRANS ("This audio clip is setup with Melodyne's time-stretching, but there aren't any ARA-compatible plugins available!")
              + "\n\n"
              + TRANS ("If you know you have ARA-compatible plugins installed, they must be scanned and part of the list of known plugins!"));
    }

    return false;
}

//==============================================================================
bool AudioClipBase::areProxiesAllowed() const
{
    return proxyAllowed.get() != 0 && (edit.getEditRole() & Edit::noProxyAudio) == 0;
}

void AudioClipBase::startProxyTimerIfAllowed (int intervalMs)
{
    if (areProxiesAllowed() || mustUseProxy())
        startTimer (intervalMs);
}

bool AudioClipBase::needsStretchRendering() const
{
    const auto mode = timeStretchMode.get();

    return autoTempo.get() || autoPitch.get() || pitchChange.get() != 0.0f
            || mode == TimeStretcher::melodyne
            || (mode != TimeStretcher::disabled && std::abs (speedRatio.get() - 1.0) > 0.00001);
}

const AudioSegmentList& AudioClipBase::getAudioSegmentList()
{
    if (cachedSegmentList == nullptr)
        cachedSegmentList = std::make_unique<AudioSegmentList> (*this, false, false);

    return *cachedSegmentList;
}

juce::int64 AudioClipBase::getPlaybackRenderHash()
{
    const auto pos = getPosition();

    HashBuilder hash;
    hash.add ("content", getContentHash())
        .add ("stretchMode", (int) timeStretchMode.get())
        .add ("stretchOptions", elastiqueProOptions.get().toString())
        .add ("length", pos.getLength().inSeconds())
        .add ("offset", pos.getOffset().inSeconds())
        .add ("pitchChange", (double) pitchChange.get())
        .add ("loopStart", getLoopStart().inSeconds())
        .add ("loopLength", getLoopLength().inSeconds())
        .add ("speedRatio", speedRatio.get());

    // A clip rendered only for the Melodyne mode plays its source as it is: its
    // pieces do not shape the render.
    if (autoTempo.get() || autoPitch.get() || pitchChange.get() != 0.0f
         || std::abs (speedRatio.get() - 1.0) > 0.00001)
    {
        for (auto& s : getAudioSegmentList().segments)
            hash.add ("startSample", s.startSample)
                .add ("lengthInSamples", s.lengthInSamples)
                .add ("followedBySilence", s.followedBySilence)
                .add ("speedRatio", s.speedRatio)
                .add ("transposition", s.transposition);
    }

    return hash.get();
}

AudioFile AudioClipBase::getPlaybackFile()
{
    const auto source = getSourceAudioFile();

    if (! areProxiesAllowed() || source.getHash() == 0)
        return source;

    if (needsStretchRendering())
        return TemporaryFileManager::getClipRenderFile (edit, itemID, "clip_", getPlaybackRenderHash());

    if (source.getInfo().needsDecodedProxy)
        return TemporaryFileManager::getProxyRenderFile (edit, getContentHash());

    return source;
}

bool AudioClipBase::isUsingFile (const AudioFile& file)
{
    if (file.isNull())
        return false;

    if (file == getSourceAudioFile() || file == getPlaybackFile())
        return true;

    // The outputs of the effects are the inputs of the next render: still in use.
    if (clipEffects != nullptr)
        for (auto* effect : *clipEffects)
            if (effect->getDestinationFile() == file)
                return true;

    return false;
}

void AudioClipBase::scheduleProxyGenerationIfNeeded()
{
    if (! areProxiesAllowed())
        return;

    if (isTimerRunning())
    {
        startTimer (1);
        return;
    }

    const auto playback = getPlaybackFile();

    if (playback.getHash() == 0)
        return;

    if (! lastSourceRenderFailed && needsRenderedSource() && ! (getSourceAudioFile().getSampleRate() > 0.0))
        startProxyTimerIfAllowed (600);

    const bool needsProxy = needsStretchRendering() || playback != getSourceAudioFile();

    if (needsProxy && ! (playback.getSampleRate() > 0.0))
        startProxyTimerIfAllowed (600);
}

void AudioClipBase::updateProxy()
{
    const bool needsStretch = needsStretchRendering();
    const auto source = getSourceAudioFile();
    const auto playback = getPlaybackFile();

    if (lastProxyFile == playback && playback.getFile().existsAsFile())
        return;

    auto& generator = edit.engine.getAudioFileManager().proxyGenerator;

    // The previous proxy goes once no clip plays it any more.
    if (! lastProxyFile.isNull() && lastProxyFile != playback && lastProxyFile != source
         && lastProxyFile.getFile().isAChildOf (edit.getTempDirectory (false))
         && ! areAnyClipsUsingFile (edit, lastProxyFile))
        generator.deleteProxy (lastProxyFile);

    const bool proxyChanged = lastProxyFile != playback;
    lastProxyFile = playback;

    if (playback != source || needsStretch)
    {
        std::unique_ptr<ClipProxyRenderer> renderer;

        if (needsStretch)
            renderer = std::make_unique<ClipProxyRenderer> (std::make_unique<AudioSegmentList> (*this, true, true),
                                                            getPosition().time, (int) timeStretchMode.get(),
                                                            elastiqueProOptions.get());

        auto job = std::make_unique<ProxyGeneratorJob> (edit.engine, playback, source, std::move (renderer));
        job->setJobName (TRANS ("Creating Proxy") + ": " + getName());
        generator.beginJob (std::move (job));
    }

    if (proxyChanged || playback.getFile().existsAsFile())
    {
        Selectable::changed();
        edit.restartPlayback();
    }
}

void AudioClipBase::timerCallback()
{
    // Retried on the next tick once loading has finished.
    if (edit.isLoading())
        return;

    if (! lastSourceRenderFailed && needsRenderedSource())
    {
        updateSourceFile();

        if (getSourceAudioFile().getSampleRate() <= 0.0)
        {
            startProxyTimerIfAllowed (600);
            return;
        }
    }

    stopTimer();

    if (areProxiesAllowed())
        updateProxy();
}

} // namespace quorvalen::engine
