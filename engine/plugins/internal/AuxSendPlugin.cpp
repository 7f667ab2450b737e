#include "engine/plugins/internal/AuxSendPlugin.h"

#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/Track.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/BuiltInPluginHelpers.h"
#include "engine/utilities/AudioUtilities.h"

namespace quorvalen::engine
{

namespace
{
    constexpr float minusInfinityDb = -100.0f;

    juce::String sendLevelToText (float position)
    {
        const auto dB = faderPositionToDb (position);

        if (dB <= minusInfinityDb)
            return "-INF";

        return juce::Decibels::toString (dB, 2, minusInfinityDb);
    }

    float textToSendLevel (const juce::String& text)
    {
        return dbToFaderPosition (textToDecibels (text, minusInfinityDb));
    }
}

//==============================================================================
AuxSendPlugin::AuxSendPlugin (PluginCreationInfo info) : Plugin (info)
{
    auto* um = &edit.getUndoManager();

    busNumber.referTo (state, IDs::busNum, um, 0);
    sendLevelPosition.referTo (state, IDs::auxSendSliderPos, um, defaultSendPosition);
    invertPhase.referTo (state, IDs::phase, um, core::AtomicWrapper<bool> (false));
    lastVolumeBeforeMuteDb.referTo (state, IDs::lastVolumeBeforeMuteDb, um, 0.0f);

    gainLevel = addParamWithTextFunctions ("send level", TRANS ("Send level"), { 0.0f, 1.0f },
                                           sendLevelToText, textToSendLevel);
    gainLevel->attachToCurrentValue (sendLevelPosition);

    // The send level is the plug-in's quick control; set without an undo step, as
    // every construction does it.
    quickParamName.setValue ("send level", nullptr);
}

AuxSendPlugin::~AuxSendPlugin()
{
    notifyListenersOfDeletion();
    gainLevel->detachFromCurrentValue();

    const juce::ScopedLock sl (ownerTrackLock);
    ownerTrack = nullptr;
}

juce::ValueTree AuxSendPlugin::create()
{
    return createPluginState (xmlTypeName);
}

//==============================================================================
juce::String AuxSendPlugin::getName() const
{
    const auto busName = edit.getAuxBusName (busNumber.get());

    if (busName.isNotEmpty())
        return "S:" + busName;

    return TRANS ("Aux Send") + " #" + juce::String (busNumber.get() + 1);
}

juce::String AuxSendPlugin::getShortName (int)
{
    const auto busName = edit.getAuxBusName (busNumber.get());

    if (busName.isNotEmpty())
        return "S:" + busName;

    return TRANS ("Send") + ":" + juce::String (busNumber.get() + 1);
}

juce::String AuxSendPlugin::getBusName() const
{
    const auto busName = edit.getAuxBusName (busNumber.get());
    return busName.isNotEmpty() ? busName : getDefaultBusName (busNumber.get());
}

juce::String AuxSendPlugin::getDefaultBusName (int busIndex)
{
    return TRANS ("Bus") + " #" + juce::String (busIndex + 1);
}

juce::StringArray AuxSendPlugin::getBusNames (const Edit& edit, int numBuses)
{
    juce::StringArray names;

    for (int bus = 0; bus < numBuses; ++bus)
    {
        auto text = getDefaultBusName (bus);
        const auto busName = edit.getAuxBusName (bus);

        if (busName.isNotEmpty())
            text << " (" << busName << ")";

        names.add (text);
    }

    return names;
}

//==============================================================================
void AuxSendPlugin::findOwnerTrack()
{
    juce::ReferenceCountedObjectPtr<Track> found (getTrackContainingPlugin (edit, this));

    {
        const juce::ScopedLock sl (ownerTrackLock);
        std::swap (ownerTrack, found);
    }
}

void AuxSendPlugin::initialise (const PluginInitialisationInfo&)
{
    findOwnerTrack();
}

void AuxSendPlugin::initialiseWithoutStopping (const PluginInitialisationInfo&)
{
    findOwnerTrack();
}

juce::ReferenceCountedObjectPtr<Track> AuxSendPlugin::getOwnerTrackFound() const
{
    const juce::ScopedLock sl (ownerTrackLock);
    return ownerTrack;
}

//==============================================================================
float AuxSendPlugin::getSendGain() const noexcept
{
    const auto gain = faderPositionToGain (gainLevel->getCurrentValue());
    return invertPhase.get().get() ? -gain : gain;
}

float AuxSendPlugin::getSendLevelDb() const
{
    return faderPositionToDb (gainLevel->getCurrentValue());
}

void AuxSendPlugin::setSendPosition (float position)
{
    if (position == gainLevel->getCurrentValue())
        return;

    gainLevel->setParameter (position, juce::sendNotification);
    changed();
}

void AuxSendPlugin::setSendLevelDb (float dB)
{
    setSendPosition (dbToFaderPosition (dB));
}

void AuxSendPlugin::setMute (bool shouldMute)
{
    const auto position = gainLevel->getCurrentValue();

    if (shouldMute)
    {
        const auto currentDb = position > 0.0f ? faderPositionToDb (position) : minusInfinityDb;
        lastVolumeBeforeMuteDb = currentDb;

        // Two steps, so that whoever watches the parameter sees it leave the level
        // that is remembered before it drops.
        setSendPosition (dbToFaderPosition (currentDb - 0.01f));

        if (gainLevel->getCurrentValue() != 0.0f)
            setSendPosition (0.0f);
    }
    else
    {
        if (lastVolumeBeforeMuteDb.get() < minusInfinityDb)
            lastVolumeBeforeMuteDb = 0.0f;

        setSendPosition (dbToFaderPosition (position > 0.0f ? faderPositionToDb (position) + 0.01f : -99.99f));
        setSendPosition (dbToFaderPosition (lastVolumeBeforeMuteDb.get()));
    }
}

//==============================================================================
void AuxSendPlugin::restorePluginStateFromValueTree (const juce::ValueTree& v)
{
    copyPropertiesToCachedValues (v, sendLevelPosition, busNumber, invertPhase);
    pushAttachedValuesToParameters (*this);
}

} // namespace quorvalen::engine
