#include "engine/plugins/internal/VolumeAndPanPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/AudioTrack.h"
#include "engine/model/tracks/FolderTrack.h"
#include "engine/plugins/BuiltInPluginHelpers.h"

#include <cmath>

namespace quorvalen::engine
{

std::atomic<int> VolumeAndPanPlugin::defaultPanLaw { 0 };

namespace
{
    constexpr float minusInfinityDb = -100.0f;

    // Below this a folder's VCA counts as fully down.
    constexpr float vcaSilenceDb = -96.0f;

    juce::String keepNumberCharacters (const juce::String& text)
    {
        return text.retainCharacters ("0123456789.-");
    }
}

//==============================================================================
VolAutomatableParameter::VolAutomatableParameter (const juce::String& paramID, const juce::String& name,
                                                  AutomatableEditItem& owner, juce::NormalisableRange<float> range)
    : AutomatableParameter (paramID, name, owner, range)
{
}

juce::String VolAutomatableParameter::valueToString (float position)
{
    // The small offset keeps values just below a whole hundredth from reading one lower.
    const float dB = position > 0.0f ? (20.0f * std::log (position) + 6.0f) + 0.001f : -99.999f;
    return juce::Decibels::toString (dB, 2, minusInfinityDb, true, {});
}

float VolAutomatableParameter::stringToValue (const juce::String& text)
{
    if (text.contains ("INF"))
        return 0.0f;

    return dbToFaderPosition (keepNumberCharacters (text).getFloatValue());
}

PanAutomatableParameter::PanAutomatableParameter (const juce::String& paramID, const juce::String& name,
                                                  AutomatableEditItem& owner, juce::NormalisableRange<float> range)
    : AutomatableParameter (paramID, name, owner, range)
{
}

juce::String PanAutomatableParameter::valueToString (float value)
{
    return getPanString (value);
}

float PanAutomatableParameter::stringToValue (const juce::String& text)
{
    const auto x = keepNumberCharacters (text).getFloatValue();
    return text.contains (TRANS ("Left")) ? -std::abs (x) : x;
}

//==============================================================================
VolumeAndPanPlugin::VolumeAndPanPlugin (PluginCreationInfo info, bool isMaster)
    : Plugin (info), isMasterVolume (isMaster)
{
    auto* um = &edit.getUndoManager();

    volume.referTo (state, IDs::volume, um, zeroDbPosition);
    pan.referTo (state, IDs::pan, um, 0.0f);
    applyToMidi.referTo (state, IDs::applyToMidi, um, false);
    ignoreVca.referTo (state, IDs::ignoreVca, um, false);
    polarity.referTo (state, IDs::polarity, um, false);
    panLaw.referTo (state, IDs::panLaw, um, 0);

    const juce::NormalisableRange<float> volumeRange (0.0f, 1.0f);
    const juce::NormalisableRange<float> panRange (-1.0f, 1.0f);

    if (isMasterVolume)
    {
        volParam = new MasterVolParameter ("master volume", TRANS ("Master volume"), *this, volumeRange);
        panParam = new MasterPanParameter ("master pan", TRANS ("Master pan"), *this, panRange);
    }
    else
    {
        volParam = new VolAutomatableParameter ("volume", TRANS ("Volume"), *this, volumeRange);
        panParam = new PanAutomatableParameter ("pan", TRANS ("Pan"), *this, panRange);
    }

    addAutomatableParameter (volParam);
    addAutomatableParameter (panParam);

    volParam->attachToCurrentValue (volume);
    panParam->attachToCurrentValue (pan);

    refreshAudioFlags();
}

VolumeAndPanPlugin::~VolumeAndPanPlugin()
{
    notifyListenersOfDeletion();
    volParam->detachFromCurrentValue();
    panParam->detachFromCurrentValue();
    setFollowedTrack (nullptr);
}

juce::ValueTree VolumeAndPanPlugin::create()
{
    return createPluginState (xmlTypeName);
}

//==============================================================================
void VolumeAndPanPlugin::refreshAudioFlags()
{
    applyToMidiFlag = applyToMidi.get();
    polarityFlag = polarity.get();
    panLawValue = panLaw.get();
}

void VolumeAndPanPlugin::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    if (v == state && (property == IDs::applyToMidi || property == IDs::polarity || property == IDs::panLaw))
    {
        applyToMidi.forceUpdateOfCachedValue();
        polarity.forceUpdateOfCachedValue();
        panLaw.forceUpdateOfCachedValue();
        refreshAudioFlags();
    }

    Plugin::valueTreePropertyChanged (v, property);
}

PanLaw VolumeAndPanPlugin::getPanLaw() const noexcept
{
    const auto law = panLawValue.load();
    return static_cast<PanLaw> (law == -1 ? defaultPanLaw.load() : law);
}

//==============================================================================
void VolumeAndPanPlugin::setFollowedTrack (juce::ReferenceCountedObjectPtr<AudioTrack> track)
{
    {
        const juce::SpinLock::ScopedLockType sl (followedTrackLock);
        std::swap (followedTrack, track);
    }

    // The previous track is released here, outside the lock.
    track = nullptr;
}

void VolumeAndPanPlugin::updateFollowedTrack()
{
    juce::ReferenceCountedObjectPtr<AudioTrack> track;

    if (! ignoreVca.get())
        track = dynamic_cast<AudioTrack*> (getOwnerTrack());

    setFollowedTrack (std::move (track));
}

float VolumeAndPanPlugin::getVcaPositionOffset (TimePosition time)
{
    const juce::SpinLock::ScopedLockType sl (followedTrackLock);

    if (followedTrack == nullptr)
        return 0.0f;

    auto* folder = followedTrack->getParentFolderTrack();

    if (folder == nullptr)
        return dbToFaderPosition (faderPositionToDb (zeroDbPosition)) - zeroDbPosition;

    // Each enclosing VCA moves the fader by its own distance from the 0 dB position:
    // the offsets of nested folders add up.
    float sum = 0.0f;

    for (; folder != nullptr; folder = folder->getParentFolderTrack())
    {
        const auto level = folder->getVCADb (time);

        if (level < vcaSilenceDb)
            return -zeroDbPosition;

        sum = sum - zeroDbPosition + dbToFaderPosition (level);
    }

    sum += zeroDbPosition;

    if (sum <= 0.0f)
        return -zeroDbPosition;

    const auto dB = faderPositionToDb (sum);
    return dB > minusInfinityDb ? dbToFaderPosition (dB) - zeroDbPosition : -zeroDbPosition;
}

void VolumeAndPanPlugin::updateGains (bool updatePlainRamp, TimePosition time)
{
    const auto position = volParam->getCurrentValue() + getVcaPositionOffset (time);
    const auto gain = faderPositionToGain (position);

    float left = 0.0f, right = 0.0f;
    getGainsFromFaderPositionAndPan (position, panParam->getCurrentValue(), getPanLaw(), left, right);

    const float sign = polarityFlag.load() ? -1.0f : 1.0f;

    leftRamp.setTargetValue (sign * left);
    rightRamp.setTargetValue (sign * right);

    if (updatePlainRamp)
        plainRamp.setTargetValue (sign * gain);
}

void VolumeAndPanPlugin::initialise (const PluginInitialisationInfo& info)
{
    updateFollowedTrack();
    updateGains (true, info.startTime);

    for (auto* ramp : { &leftRamp, &rightRamp, &plainRamp })
        ramp->reset (info.sampleRate, rampSeconds);
}

void VolumeAndPanPlugin::initialiseWithoutStopping (const PluginInitialisationInfo&)
{
    updateFollowedTrack();
}

void VolumeAndPanPlugin::deinitialise()
{
    setFollowedTrack (nullptr);
}

void VolumeAndPanPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    if (! isEnabled())
        return;

    if (auto* buffer = rc.destBuffer)
    {
        const int numChannels = buffer->getNumChannels();
        const int numSamples = buffer->getNumSamples();

        updateGains (numChannels > 2, rc.editTime.getStart());

        if (numChannels > 0)
            leftRamp.applyGain (buffer->getWritePointer (0), numSamples);

        if (numChannels > 1)
            rightRamp.applyGain (buffer->getWritePointer (1), numSamples);

        if (numChannels > 2)
        {
            // Every extra channel gets the same ramp, from where it stood before the block.
            for (int ch = 2; ch < numChannels; ++ch)
            {
                auto ramp = plainRamp;
                ramp.applyGain (buffer->getWritePointer (ch), numSamples);
            }

            plainRamp.skip (numSamples);
        }
    }

    if (applyToMidiFlag.load() && rc.midiBuffer != nullptr)
    {
        const auto gain = faderPositionToGain (volParam->getCurrentValue());

        for (const auto metadata : *rc.midiBuffer)
        {
            if (metadata.numBytes < 3)
                continue;

            // The buffer is ours to change: rewrite the velocity byte in place.
            auto* data = const_cast<juce::uint8*> (metadata.data);
            const auto status = data[0] & 0xf0;

            if (status == 0x80 || status == 0x90)
                data[2] = (juce::uint8) juce::jlimit (0, 127, juce::roundToInt (data[2] * gain));
        }
    }
}

//==============================================================================
void VolumeAndPanPlugin::setVolumeDb (float dB)
{
    volParam->setParameter (std::min (1.0f, dbToFaderPosition (dB)), juce::sendNotification);
}

float VolumeAndPanPlugin::getVolumeDb() const
{
    return faderPositionToDb (volParam->getCurrentValue());
}

void VolumeAndPanPlugin::setPan (float newPan)
{
    if (std::abs (newPan) <= 0.005f)
        newPan = 0.0f;

    panParam->setParameter (juce::jlimit (-1.0f, 1.0f, newPan), juce::sendNotification);
}

float VolumeAndPanPlugin::getPan() const
{
    return panParam->getCurrentValue();
}

void VolumeAndPanPlugin::setApplyToMidi (bool shouldApply)
{
    if (applyToMidi.get() == shouldApply)
        return;

    applyToMidi = shouldApply;
    changed();
}

void VolumeAndPanPlugin::toggleMute()
{
    toggleFaderParameterMute (*volParam, lastVolumeBeforeMuteDb);
}

void toggleFaderParameterMute (AutomatableParameter& param, float& lastVolumeBeforeMuteDb)
{
    const auto setDb = [&param] (float dB)
    {
        param.setParameter (std::min (1.0f, dbToFaderPosition (dB)), juce::sendNotification);
    };

    const auto position = param.getCurrentValue();
    const auto currentDb = faderPositionToDb (position);

    if (position > 0.0f && currentDb > -90.0f)
    {
        lastVolumeBeforeMuteDb = currentDb;
        setDb (lastVolumeBeforeMuteDb - 0.01f);
        setDb (minusInfinityDb);
    }
    else
    {
        if (lastVolumeBeforeMuteDb < minusInfinityDb)
            lastVolumeBeforeMuteDb = 0.0f;

        setDb (position > 0.0f ? currentDb + 0.01f : -99.99f);
        setDb (lastVolumeBeforeMuteDb);
    }
}

void VolumeAndPanPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, volume, pan, panLaw, applyToMidi, ignoreVca, polarity);

    refreshAudioFlags();
    pushAttachedValuesToParameters (*this);
}

} // namespace quorvalen::engine
