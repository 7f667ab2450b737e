#include "engine/model/clips/AudioClipBase.h"

#include "engine/model/automation/AutomationCurve.h"
#include "engine/model/clips/ClipFadeAutomation.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/plugins/PluginManager.h"
#include "engine/plugins/internal/VolumeAndPanPlugin.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/UIBehaviour.h"

namespace quorvalen::engine
{

namespace
{
    /** Fades shorter than this click at the clip's edges. */
    constexpr double minimumEdgeFadeSeconds = 0.005;

    /** How far a neighbour's edge must reach into a clip to count as an overlap. */
    constexpr double overlapToleranceSeconds = 0.001;

    bool hasChannel (const juce::AudioChannelSet& set, juce::AudioChannelSet::ChannelType type)
    {
        return set.getChannelIndexForType (type) >= 0;
    }
}

//==============================================================================
void AudioClipBase::setGainDB (float dB)
{
    level->dbGain = juce::jlimit (-100.0f, 24.0f, dB);
}

void AudioClipBase::setPan (float newPan)
{
    level->pan = std::abs (newPan) < 0.01f ? 0.0f : juce::jlimit (-1.0f, 1.0f, newPan);
}

//==============================================================================
bool AudioClipBase::isLeftChannelActive() const
{
    return activeChannels.size() == 0 || hasChannel (activeChannels, juce::AudioChannelSet::left);
}

bool AudioClipBase::isRightChannelActive() const
{
    return activeChannels.size() == 0 || hasChannel (activeChannels, juce::AudioChannelSet::right);
}

void AudioClipBase::setLeftChannelActive (bool shouldBeActive)
{
    setChannelActive (juce::AudioChannelSet::left, juce::AudioChannelSet::right, shouldBeActive);
}

void AudioClipBase::setRightChannelActive (bool shouldBeActive)
{
    setChannelActive (juce::AudioChannelSet::right, juce::AudioChannelSet::left, shouldBeActive);
}

void AudioClipBase::setChannelActive (juce::AudioChannelSet::ChannelType type,
                                      juce::AudioChannelSet::ChannelType other,
                                      bool shouldBeActive)
{
    const bool isActive = activeChannels.size() == 0 || hasChannel (activeChannels, type);

    if (isActive == shouldBeActive)
        return;

    auto set = activeChannels;

    if (shouldBeActive)
    {
        set.addChannel (type);
    }
    else
    {
        set.removeChannel (type);

        // Never silence the clip by switching off its last side: play the other one.
        if (set.size() == 0)
            set.addChannel (other);
    }

    // The active set follows through the state reaction to "channels".
    channels = set.getSpeakerArrangementAsString();
}

//==============================================================================
void AudioClipBase::setFadeIn (TimeDuration length)
{
    setFadeLength (true, length);
}

void AudioClipBase::setFadeOut (TimeDuration length)
{
    setFadeLength (false, length);
}

void AudioClipBase::setFadeLength (bool isFadeIn, TimeDuration length)
{
    const auto clipLength = std::max (TimeDuration(), getPosition().getLength());
    const auto newLength = juce::jlimit (TimeDuration(), clipLength, length);

    auto& fade = isFadeIn ? fadeIn : fadeOut;
    auto& opposite = isFadeIn ? fadeOut : fadeIn;

    if (newLength + opposite.get() > clipLength)
    {
        const double ratio = clipLength / (newLength + opposite.get());
        const auto scaledNew = newLength * ratio;
        const auto scaledOpposite = opposite.get() * ratio;

        // The fade-in is always written first, whichever fade was set.
        fadeIn = isFadeIn ? scaledNew : scaledOpposite;
        fadeOut = isFadeIn ? scaledOpposite : scaledNew;
        return;
    }

    if (fade.get() != newLength)
        fade = newLength;
}

void AudioClipBase::setFadeInType (AudioFadeCurve::Type newType)
{
    if (newType == fadeInType.get())
        changed();
    else
        fadeInType = newType;
}

void AudioClipBase::setFadeOutType (AudioFadeCurve::Type newType)
{
    if (newType == fadeOutType.get())
        changed();
    else
        fadeOutType = newType;
}

void AudioClipBase::applyEdgeFades()
{
    const auto minimum = TimeDuration::fromSeconds (minimumEdgeFadeSeconds);

    if (fadeIn.get() < minimum)
        setFadeIn (minimum);

    if (fadeOut.get() < minimum)
        setFadeOut (minimum);
}

//==============================================================================
TimeDuration AudioClipBase::getFadeIn()
{
    // A crossfade update asked for earlier in this message-loop turn must be seen now.
    asyncFunctionCaller.handleUpdateNowIfNeeded();

    if (autoCrossfade.get() && getOverlappingClip (ClipDirection::previous) != nullptr)
        return std::max (TimeDuration(), autoFadeIn);

    const auto in = std::max (TimeDuration(), fadeIn.get());
    const auto out = std::max (TimeDuration(), fadeOut.get());
    const auto clipLength = getPosition().getLength();

    if (in + out > clipLength)
        return in * (clipLength / (in + out));

    return in;
}

TimeDuration AudioClipBase::getFadeOut()
{
    asyncFunctionCaller.handleUpdateNowIfNeeded();

    if (autoCrossfade.get() && getOverlappingClip (ClipDirection::next) != nullptr)
        return std::max (TimeDuration(), autoFadeOut);

    const auto in = std::max (TimeDuration(), fadeIn.get());
    const auto out = std::max (TimeDuration(), fadeOut.get());
    const auto clipLength = getPosition().getLength();

    if (in + out > clipLength)
        return out * (clipLength / (in + out));

    return out;
}

void AudioClipBase::clampFadesToLength()
{
    const auto clipLength = std::max (TimeDuration(), getPosition().getLength());

    // A negative stored length (from a damaged file) would defeat the scaling below.
    if (fadeIn.get() < TimeDuration())
        fadeIn = TimeDuration();

    if (fadeOut.get() < TimeDuration())
        fadeOut = TimeDuration();

    if (const auto total = fadeIn.get() + fadeOut.get(); total > clipLength)
    {
        const double ratio = clipLength / total;
        fadeIn = fadeIn.get() * ratio;
        fadeOut = fadeOut.get() * ratio;
    }

    if (const auto total = autoFadeIn + autoFadeOut; total > clipLength)
    {
        const double ratio = clipLength / total;
        autoFadeIn = autoFadeIn * ratio;
        autoFadeOut = autoFadeOut * ratio;
    }
}

//==============================================================================
AudioClipBase* AudioClipBase::getOverlappingClip (ClipDirection direction) const
{
    if (parent == nullptr)
        return nullptr;

    const auto& clips = parent->getClips();
    const int index = clips.indexOf (const_cast<AudioClipBase*> (this));
    const auto position = getPosition();
    const double s = position.getStart().inSeconds();
    const double e = position.getEnd().inSeconds();

    auto liesInside = [s, e] (double t) { return s <= t && t < e; };

    if (direction == ClipDirection::previous)
    {
        for (int i = index - 1; i >= 0; --i)
        {
            auto* candidate = dynamic_cast<AudioClipBase*> (clips.getUnchecked (i));

            if (candidate == nullptr)
                continue;

            const auto p = candidate->getPosition();

            if (liesInside (p.getEnd().inSeconds() - overlapToleranceSeconds))
            {
                const double qs = p.getStart().inSeconds();

                // A clip lying wholly inside this one is not a neighbour.
                if (qs < s || qs >= e)
                    return candidate;
            }
        }
    }
    else if (direction == ClipDirection::next && index >= 0)
    {
        for (int i = index + 1; i < clips.size(); ++i)
        {
            auto* candidate = dynamic_cast<AudioClipBase*> (clips.getUnchecked (i));

            if (candidate == nullptr)
                continue;

            const auto p = candidate->getPosition();

            if (liesInside (p.getStart().inSeconds() + overlapToleranceSeconds))
            {
                const double qe = p.getEnd().inSeconds();

                if (qe < s || qe >= e)
                    return candidate;
            }
        }
    }

    return nullptr;
}

void AudioClipBase::updateAutoCrossfades (bool updateNeighbours)
{
    auto* previous = getOverlappingClip (ClipDirection::previous);
    auto* next = getOverlappingClip (ClipDirection::next);

    if (updateNeighbours)
    {
        if (previous != nullptr)
            previous->updateAutoCrossfades (false);

        if (next != nullptr)
            next->updateAutoCrossfades (false);
    }

    if (! autoCrossfade.get())
        return;

    const auto position = getPosition();
    autoFadeIn = previous != nullptr ? previous->getPosition().getEnd() - position.getStart() : fadeIn.get();
    autoFadeOut = next != nullptr ? position.getEnd() - next->getPosition().getStart() : fadeOut.get();

    clampFadesToLength();
}

void AudioClipBase::updateAutoCrossfadesAsync (bool updateNeighbours)
{
    asyncFunctionCaller.updateAsync (updateNeighbours ? updateCrossfadesAndNeighboursAsyncID
                                                      : updateCrossfadesAsyncID);
}

//==============================================================================
void AudioClipBase::copyFadeToAutomation (bool useFadeIn, bool removeClipFade)
{
    auto& ui = edit.engine.getUIBehaviour();
    const auto cannotCreate = [&ui] (const char* reason)
    {
        ui.showWarningMessage (TRANS ("Could not create automation.") + "\n\n" + TRANS (reason));
    };

    // The automatic crossfades must be current before their lengths are read.
    asyncFunctionCaller.handleUpdateNowIfNeeded();

    const auto clipPosition = getPosition();
    const auto length = useFadeIn ? getFadeIn() : getFadeOut();
    const auto fadeRange = useFadeIn ? TimeRange::startAndLength (clipPosition.getStart(), length)
                                     : TimeRange (clipPosition.getEnd() - length, clipPosition.getEnd());

    if (fadeRange.getEnd() <= fadeRange.getStart())
    {
        cannotCreate ("No fade found for this clip");
        return;
    }

    auto* track = dynamic_cast<AudioTrack*> (getTrack());

    if (track == nullptr)
        return;

    VolumeAndPanPlugin::Ptr plugin = track->getVolumePlugin();

    if (plugin == nullptr || plugin->volParam == nullptr)
    {
        cannotCreate ("No volume plguin was found for this track, please insert one and try again");
        return;
    }

    auto& param = *plugin->volParam;
    auto& curve = param.getCurve();
    auto* um = &edit.getUndoManager();

    if (! curve.getPointsInRegion (fadeRange).isEmpty()
         && ! ui.showOkCancelAlertBox (TRANS ("Overwrite Existing Automation?"),
                                       TRANS ("There is already automation in this region, applying the curve will overwrite it"),
                                       {}, {}))
        return;

    const auto baseValue = param.getCurrentBaseValue();

    AutomationCurve fadeCurve (edit, AutomationCurve::TimeBase::seconds);
    fadeCurve.state.setProperty (IDs::paramID, param.paramID, nullptr);

    const auto innerEnd = useFadeIn ? fadeRange.getEnd() : fadeRange.getStart();
    const auto level = curve.getValueAt (innerEnd, baseValue);
    const auto shape = useFadeIn ? fadeInType.get() : fadeOutType.get();

    for (const auto& point : createFadeAutomationPoints (useFadeIn, length, shape, level))
        fadeCurve.addPoint (core::toPosition (point.time), point.value, 0.0f, um);

    curve.replaceRegionWithCurve (fadeCurve, TimePosition(), baseValue, EditTimeRange (fadeRange), true, true);

    if (useFadeIn)
    {
        // A fade-in at the start of the curve gets a step from the old level at its
        // start from the merge; the fade's own first point already starts the curve.
        const TimeRange nearStart (TimePosition(), fadeRange.getStart() + length * 0.09);

        if (curve.getPointsInRegion (nearStart).size() == 2)
            curve.removePoint (0, um);

        if (removeClipFade)
            setFadeIn (TimeDuration());
    }
    else if (removeClipFade)
    {
        setFadeOut (TimeDuration());
    }

    // The track shows the volume curve it now carries.
    track->setCurrentlyShownAutoParam (&param);
}

} // namespace quorvalen::engine
