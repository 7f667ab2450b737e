#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/clips/ClipEffects.h"

#include "engine/model/clips/FollowActions.h"

#include "engine/midi/PatternGenerator.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/utilities/Engine.h"

namespace quorvalen::engine
{

namespace
{
    juce::ValueTree getOrCreateLoopInfoState (juce::ValueTree& state, juce::UndoManager* um)
    {
        if (! state.isValid())
            return {};

        auto v = state.getChildWithName (IDs::LOOPINFO);

        if (! v.isValid())
        {
            v = juce::ValueTree (IDs::LOOPINFO);
            state.appendChild (v, um);
        }

        return v;
    }

    bool isReplacedStretchMode (int mode)
    {
        return mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11;
    }
}

//==============================================================================
AudioClipBase::AudioClipBase (const juce::ValueTree& v, EditItemID id, Type t, ClipOwner& owner)
    : Clip (v, owner, id, t),
      loopInfo (owner.getOwnerEdit().engine,
                getOrCreateLoopInfoState (state, &owner.getOwnerEdit().getUndoManager()),
                &owner.getOwnerEdit().getUndoManager())
{
    auto* um = &edit.getUndoManager();

    level->dbGain.referTo (state, IDs::gain, um);
    level->pan.referTo (state, IDs::pan, um);
    level->mute.referTo (state, IDs::mute, um);

    channels.referTo (state, IDs::channels, um, juce::AudioChannelSet::stereo().getSpeakerArrangementAsString());

    // A new clip, or one whose channel text is empty, plays both sides of a stereo file.
    if (! state.hasProperty (IDs::channels) || channels.get().isEmpty())
        channels = juce::AudioChannelSet::stereo().getSpeakerArrangementAsString();

    fadeIn.referTo (state, IDs::fadeIn, um);
    fadeOut.referTo (state, IDs::fadeOut, um);
    fadeInType.referTo (state, IDs::fadeInType, um, AudioFadeCurve::linear);
    fadeOutType.referTo (state, IDs::fadeOutType, um, AudioFadeCurve::linear);
    autoCrossfade.referTo (state, IDs::autoCrossfade, um, false);
    fadeInBehaviour.referTo (state, IDs::fadeInBehaviour, um, gainFade);
    fadeOutBehaviour.referTo (state, IDs::fadeOutBehaviour, um, gainFade);
    loopStart.referTo (state, IDs::loopStart, um);
    loopLength.referTo (state, IDs::loopLength, um);
    loopStartBeats.referTo (state, IDs::loopStartBeats, um);
    loopLengthBeats.referTo (state, IDs::loopLengthBeats, um);
    resamplingQuality.referTo (state, IDs::resamplingQuality, um, ResamplerQuality::lagrange);
    proxyAllowed.referTo (state, IDs::proxyAllowed, um, 1);
    transpose.referTo (state, IDs::transpose, um, 0);
    pitchChange.referTo (state, IDs::pitchChange, um, 0.0f);
    beatSensitivity.referTo (state, IDs::beatSensitivity, um, 0.5f);
    timeStretchMode.referTo (state, IDs::elastiqueMode, um, TimeStretcher::disabled);
    elastiqueProOptions.referTo (state, IDs::elastiqueOptions, um, TimeStretcher::ElastiqueProOptions());

    // Old files kept the stretch mode in two attributes.
    if (state.hasProperty (IDs::timeStretch) && (bool) state.getProperty (IDs::timeStretch))
        timeStretchMode = static_cast<TimeStretcher::Mode> ((int) state.getProperty (IDs::stretchMode));

    // Modes this build does not offer play with the default stretcher.
    if (isReplacedStretchMode (timeStretchMode.get()))
        timeStretchMode = TimeStretcher::elastiquePro;
    else
        timeStretchMode = timeStretchMode.get();

    autoPitch.referTo (state, IDs::autoPitch, um, false);
    autoPitchMode.referTo (state, IDs::autoPitchMode, um, pitchTrack);
    autoTempo.referTo (state, IDs::autoTempo, um, false);
    warpTime.referTo (state, IDs::warpTime, um, false);
    isReversed.referTo (state, IDs::isReversed, um, false);
    autoDetectBeats.referTo (state, IDs::autoDetectBeats, um, false);

    level->pan = juce::jlimit (-1.0f, 1.0f, level->pan.get().get());

    clampFadesToLength();

    useClipLaunchQuantisation.referTo (state, IDs::useClipLaunchQuantisation, um, false);
    effectsVisible.referTo (state, IDs::effectsVisible, nullptr, false);

    updateActiveChannels();

    asyncFunctionCaller.addFunction (updateCrossfadesAsyncID, [this] { updateAutoCrossfades (false); });
    asyncFunctionCaller.addFunction (updateCrossfadesAndNeighboursAsyncID, [this] { updateAutoCrossfades (true); });

    if (auto pg = state.getChildWithName (IDs::PATTERNGENERATOR); pg.isValid())
        patternGenerator = std::make_unique<PatternGenerator> (pg, um);

    initialisePluginList();
}

AudioClipBase::~AudioClipBase()
{
    stopTimer();
    asyncFunctionCaller.cancelAll();
    cachedSegmentList.reset();
}

//==============================================================================
void AudioClipBase::updateActiveChannels()
{
    const auto text = channels.get();

    if (text.isEmpty())
    {
        activeChannels = juce::AudioChannelSet();
        return;
    }

    // Old files name one side with a single lower-case letter.
    if (text == "r")
    {
        activeChannels.addChannel (juce::AudioChannelSet::right);
        return;
    }

    if (text == "l")
    {
        activeChannels.addChannel (juce::AudioChannelSet::left);
        return;
    }

    juce::AudioChannelSet set;

    for (auto& name : juce::StringArray::fromTokens (text, " ", {}))
    {
        const auto type = juce::AudioChannelSet::getChannelTypeFromAbbreviation (name);

        if (type != juce::AudioChannelSet::unknown)
            set.addChannel (type);
    }

    activeChannels = set;
}

bool AudioClipBase::canRenderEffects() const
{
    return ! (warpTime.get() || isReversed.get());
}

//==============================================================================
void AudioClipBase::initialise()
{
    Clip::initialise();

    // The plain resolution of the source text, whatever the kind adds to it.
    Clip::refreshSourceFile();

    stopTimer();
    updateClipEffects();
    useRenderedSourceIfNeeded();

    if (! edit.getUndoManager().isPerformingUndoRedo())
        callBlocking ([this] { setLoopInfoDefaults(); });
}

void AudioClipBase::cloneFrom (Clip& c)
{
    auto* other = dynamic_cast<AudioClipBase*> (&c);

    if (other == nullptr)
        return;

    Clip::cloneFrom (c);

    const bool wasLooping = loopLengthBeats.get() > BeatDuration() || loopLength.get() > TimeDuration();

    auto copy = [] (auto& dest, const auto& source)     { dest.setValue (source.get(), nullptr); };

    copy (level->dbGain, other->level->dbGain);
    copy (level->pan, other->level->pan);
    copy (level->mute, other->level->mute);
    copy (channels, other->channels);
    copy (fadeIn, other->fadeIn);
    copy (fadeOut, other->fadeOut);
    copy (fadeInType, other->fadeInType);
    copy (fadeOutType, other->fadeOutType);
    copy (autoCrossfade, other->autoCrossfade);
    copy (fadeInBehaviour, other->fadeInBehaviour);
    copy (fadeOutBehaviour, other->fadeOutBehaviour);
    copy (loopStart, other->loopStart);
    copy (loopLength, other->loopLength);
    copy (loopStartBeats, other->loopStartBeats);
    copy (loopLengthBeats, other->loopLengthBeats);
    copy (transpose, other->transpose);
    copy (pitchChange, other->pitchChange);
    copy (beatSensitivity, other->beatSensitivity);
    copy (timeStretchMode, other->timeStretchMode);
    copy (elastiqueProOptions, other->elastiqueProOptions);
    copy (autoPitch, other->autoPitch);
    copy (autoPitchMode, other->autoPitchMode);
    copy (autoTempo, other->autoTempo);
    copy (isReversed, other->isReversed);
    copy (autoDetectBeats, other->autoDetectBeats);
    copy (warpTime, other->warpTime);
    copy (proxyAllowed, other->proxyAllowed);
    copy (resamplingQuality, other->resamplingQuality);

    auto loopInfoState = state.getChildWithName (IDs::LOOPINFO);
    const auto otherLoopInfoState = other->state.getChildWithName (IDs::LOOPINFO);

    if (loopInfoState.isValid() && otherLoopInfoState.isValid())
        loopInfoState.copyPropertiesAndChildrenFrom (otherLoopInfoState, nullptr);

    if (wasLooping && ! (loopLengthBeats.get() > BeatDuration() || loopLength.get() > TimeDuration()))
        disableLooping();

    Selectable::changed();
}

void AudioClipBase::changed()
{
    cachedSegmentList.reset();
    Clip::changed();

    if ((proxyAllowed.get() != 0 && (edit.getEditRole() & Edit::noProxyAudio) == 0) || mustUseProxy())
        startTimer (600);

    updateAraContent();
}

void AudioClipBase::setParent (ClipOwner* newOwner)
{
    Clip::setParent (newOwner);
    pluginList.ownerTrack = nullptr;
    pluginList.ownerClip = this;
}

PatternGenerator* AudioClipBase::getPatternGenerator()
{
    // Adding the child makes the state reaction create the generator.
    if (! state.getChildWithName (IDs::PATTERNGENERATOR).isValid())
        state.appendChild (juce::ValueTree (IDs::PATTERNGENERATOR), &edit.getUndoManager());

    return patternGenerator.get();
}

bool AudioClipBase::canBeAddedTo (ClipOwner& owner)
{
    if (auto* c = dynamic_cast<Clip*> (&owner))
        return c->type == Type::container;

    return dynamic_cast<AudioTrack*> (&owner) != nullptr;
}

juce::Colour AudioClipBase::getDefaultColour() const
{
    return getDefaultClipColourForHue (0.0f);
}

TimeDuration AudioClipBase::getMaximumLength()
{
    if (isLooping())
        return TimeDuration::fromSeconds (maximumClipLengthSeconds);

    const auto d = getSourceDuration();

    if (d <= TimeDuration())
        return TimeDuration::fromSeconds (100000.0);

    if (! autoTempo.get())
        return TimeDuration::fromSeconds (d.inSeconds() / speedRatio.get());

    auto& ts = edit.getTempoSequence();
    const auto startBeat = ts.toBeats (getPosition().getStart());
    const auto endBeat = startBeat + BeatDuration::fromBeats (loopInfo.getNumBeats());
    return ts.toTime (endBeat) - getPosition().getStart();
}

bool AudioClipBase::isMuted() const
{
    return level->mute.get();
}

void AudioClipBase::setMuted (bool shouldBeMuted)
{
    level->mute = shouldBeMuted;
}

void AudioClipBase::setUsesProxy (bool shouldUseProxy)
{
    proxyAllowed = shouldUseProxy ? 1 : 0;
    stopTimer();
}

bool AudioClipBase::canBeRescaled() const
{
    return ! autoTempo.get();
}

} // namespace quorvalen::engine
