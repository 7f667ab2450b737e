#include "engine/model/clips/WaveAudioClip.h"

#include "engine/model/clips/ClipEffects.h"
#include "engine/model/clips/ReverseRenderJob.h"
#include "engine/model/clips/WarpTimeRenderJob.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SourceFileReference.h"
#include "engine/model/edit/TempoSequence.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/HashBuilder.h"

#include <cmath>

namespace quorvalen::engine
{

WaveAudioClip::WaveAudioClip (const juce::ValueTree& v, EditItemID id, ClipOwner& owner)
    : AudioClipBase (v, id, Type::wave, owner)
{
}

WaveAudioClip::~WaveAudioClip()
{
    notifyListenersOfDeletion();
}

void WaveAudioClip::initialise()
{
    AudioClipBase::initialise();
}

void WaveAudioClip::refreshSourceFile()
{
    Clip::refreshSourceFile();

    cachedSourceDuration = 0.0;
    lastSourceRenderFailed = false;

    startProxyTimerIfAllowed (600);

    if (needsRenderedSource())
        updateSourceFile();
}

juce::String WaveAudioClip::getSelectableDescription()
{
    return TRANS ("Audio Clip") + " - \"" + getName() + "\"";
}

//==============================================================================
TimeDuration WaveAudioClip::getSourceDuration()
{
    if (cachedSourceDuration == 0.0)
    {
        // A reversed clip plays a render that may not exist yet: its length is the
        // unrendered file's.
        const auto file = isReversed.get() ? AudioFile (edit.engine, getUnrenderedFile())
                                           : getSourceAudioFile();
        cachedSourceDuration = file.getLength().inSeconds();
    }

    return TimeDuration::fromSeconds (cachedSourceDuration);
}

juce::File WaveAudioClip::getUnrenderedFile() const
{
    return SourceFileReference::findFileFromString (edit, sourceText.get());
}

juce::int64 WaveAudioClip::getContentHash() const
{
    HashBuilder hash;
    hash.add ("source", getUnrenderedFile().getFullPathName());
    hash.add ("reversed", isReversed.get());

    // The warp markers in their order, read from the state so that asking for the
    // hash creates nothing.
    if (warpTime.get())
    {
        const auto warpState = state.getChildWithName (IDs::WARPTIME);

        for (const auto& marker : warpState.getChildWithName (IDs::WARPMARKERS))
            hash.add ("markerSource", (double) marker.getProperty (IDs::sourceTime))
                .add ("markerWarp", (double) marker.getProperty (IDs::warpTime));

        hash.add ("warpEnd", (double) warpState.getProperty (IDs::warpEndMarkerTime, 0.0));
    }

    // The effect chain's output names what the clip plays.
    if (auto* effects = getClipEffects(); effects != nullptr && canRenderEffects())
        hash.add ("effects", effects->getHash());

    return hash.get();
}

bool WaveAudioClip::needsRenderedSource()
{
    if (timeStretchMode.get() == TimeStretcher::melodyne)
        return false;

    if (! (isReversed.get() || (warpTime.get() && areProxiesAllowed()) || getClipEffects() != nullptr))
        return false;

    const AudioFile unrendered (edit.engine, getUnrenderedFile());
    return unrendered.getHash() != 0 && unrendered.getSampleRate() > 0.0;
}

void WaveAudioClip::setLoopInfoDefaults()
{
    auto& ts = edit.getTempoSequence();
    const auto start = getPosition().getStart();

    if (loopInfo.getNumerator() == 0 || loopInfo.getDenominator() == 0)
    {
        auto& sig = ts.getTimeSigAtBeat (ts.toBeats (start));

        if (loopInfo.getNumerator() == 0)
            loopInfo.setIntProperty (IDs::numerator, sig.numerator.get());

        if (loopInfo.getDenominator() == 0)
            loopInfo.setIntProperty (IDs::denominator, sig.denominator.get());
    }

    if (loopInfo.getNumBeats() == 0.0)
        loopInfo.setDoubleProperty (IDs::numBeats, getSourceDuration().inSeconds() / 60.0 * ts.getTempoAt (start).getBpm());
}

//==============================================================================
RenderManager::Job::Ptr WaveAudioClip::createSourceRenderJob (const AudioFile& destination)
{
    auto& engine = edit.engine;
    const auto source = getUnrenderedFile();
    const auto name = getName();

    if (auto* effects = getClipEffects(); effects != nullptr && canRenderEffects())
        return engine.getRenderManager().getOrCreateJob (destination, [&]
        {
            return effects->createRenderJob (destination, AudioFile (engine, source));
        });

    // A reversed clip is only reversed, never warped as well.
    if (isReversed.get())
    {
        return engine.getRenderManager().getOrCreateJob (destination, [&]
        {
            RenderManager::Job::Ptr job (new ReverseRenderJob (engine, destination, source));
            job->setJobName (TRANS ("Reversing") + ": " + name);
            return job;
        });
    }

    if (warpTime.get())
    {
        if (auto existing = engine.getRenderManager().getRenderJobsWithoutCreating (destination); ! existing.isEmpty())
            return existing.getFirst();

        auto warp = getWarpTimeManager();

        if (warp == nullptr)
            return {};

        const AudioFile sourceFile (engine, source);
        const auto range = core::TimeRange (TimePosition(), TimePosition::fromSeconds (warp->getWarpEndMarkerTime()));
        auto renderer = std::make_unique<ClipProxyRenderer> (AudioSegmentList::create (*this, *warp, sourceFile),
                                                             range, (int) timeStretchMode.get(),
                                                             TimeStretcher::ElastiqueProOptions());

        return engine.getRenderManager().getOrCreateJob (destination, [&]
        {
            RenderManager::Job::Ptr job (new WarpTimeRenderJob (engine, destination, sourceFile, std::move (renderer)));
            job->setJobName (TRANS ("Warping") + ": " + name);
            return job;
        });
    }

    return {};
}

juce::String WaveAudioClip::getRenderProgressMessage()
{
    auto job = sourceRenderJob;

    if (job == nullptr || job->hasFinished() || getSourceAudioFile().getSampleRate() > 0.0)
        return {};

    const auto text = getClipEffects() != nullptr ? TRANS ("Rendering effects")
                                                   : warpTime.get() ? TRANS ("Warping") : TRANS ("Reversing");
    const auto progress = job->getCurrentTaskProgress();

    if (progress < 0.0f)
        return text + "...";

    return text + ": " + juce::String ((int) std::nearbyint (progress * 100.0f)) + "%";
}

void WaveAudioClip::sourceAudioChanged()
{
    cachedSourceDuration = 0.0;
    AudioClipBase::sourceAudioChanged();
}

} // namespace quorvalen::engine
