#include "engine/model/edit/Edit.h"

#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/edit/SceneList.h"
#include "engine/selection/SelectionManager.h"
#include "engine/utilities/Engine.h"
#include "engine/utilities/TemporaryFileManager.h"

#include <ctime>

namespace quorvalen::engine
{

void Edit::setClickTrackOutput (const juce::String& deviceID)
{
    clickTrackDevice = deviceID;
    restartPlayback();
}

void Edit::setClickTrackVolume (float gain)
{
    const auto clamped = juce::jlimit (0.2f, 1.0f, gain);
    const auto click = state.getChildWithName (IDs::CLICKTRACK);

    if (clamped != clickTrackGain.get() || ! click.hasProperty (IDs::level))
        clickTrackGain = clamped;

    engine.getPropertyStorage().setProperty (EngineSetting::lastClickTrackLevel, (double) gain);
}

void Edit::setCountInClickRange (TimeRange range) noexcept
{
    const juce::SpinLock::ScopedLockType sl (countInClickRangeLock);
    countInClickRange = range;
}

TimeRange Edit::getCountInClickRange() const noexcept
{
    const juce::SpinLock::ScopedLockType sl (countInClickRangeLock);
    return countInClickRange;
}

int Edit::getNumCountInBeats() const
{
    const auto mode = (int) engine.getPropertyStorage().getProperty (EngineSetting::countInMode, 0);
    const auto numerator = tempoSequence.getNumTimeSigs() > 0 ? tempoSequence.getTimeSig (0)->numerator.get() : 4;

    switch (mode)
    {
        case 1:  return numerator;
        case 2:  return numerator * 2;
        case 3:  return 2;
        case 4:  return 1;
        default: return 0;
    }
}

juce::File Edit::getTempDirectory (bool createIfMissing) const
{
    if (tempDirectoryPath.isEmpty())
        tempDirectoryPath = TemporaryFileManager::getEditTempFolder (engine.getTemporaryFileManager().getTempDirectory(),
                                                                     getProjectItemID()).getFullPathName();

    const juce::File folder (tempDirectoryPath);

    if (createIfMissing && ! folder.createDirectory())
        juce::Logger::writeToLog ("*** ERROR: Failed to create edit temp folder: " + folder.getFullPathName());

    return folder;
}

SceneList& Edit::getSceneList()
{
    if (sceneList == nullptr)
    {
        // Added without undo: undoing it would leave the list over a node cut off from the edit.
        auto scenes = state.getOrCreateChildWithName (IDs::SCENES, nullptr);
        sceneList = std::make_unique<SceneList> (scenes, *this);
    }

    return *sceneList;
}

Edit::Metadata Edit::getEditMetadata() const
{
    Metadata m;

    const auto now = std::time (nullptr);
    std::tm local {};
    m.date = localtime_r (&now, &local) != nullptr ? juce::String (local.tm_year + 1900) : juce::String ("1900");

    if (const auto meta = state.getChildWithName (IDs::ID3VORBISMETADATA); meta.isValid())
    {
        m.album = meta[IDs::album].toString();
        m.artist = meta[IDs::artist].toString();
        m.comment = meta[IDs::comment].toString();

        if (meta.hasProperty (IDs::date))
            m.date = meta[IDs::date].toString();

        m.genre = meta[IDs::genre].toString();
        m.title = meta[IDs::title].toString();
        m.trackNumber = meta.getProperty (IDs::trackNumber, "1").toString();
    }

    return m;
}

void Edit::setEditMetadata (const Metadata& m)
{
    auto meta = state.getChildWithName (IDs::ID3VORBISMETADATA);

    if (! meta.isValid())
    {
        meta = juce::ValueTree (IDs::ID3VORBISMETADATA);
        state.appendChild (meta, &undoManager);
    }

    meta.setProperty (IDs::album, m.album, nullptr);
    meta.setProperty (IDs::artist, m.artist, nullptr);
    meta.setProperty (IDs::comment, m.comment, nullptr);
    meta.setProperty (IDs::date, m.date, nullptr);
    meta.setProperty (IDs::genre, m.genre, nullptr);
    meta.setProperty (IDs::title, m.title, nullptr);
    meta.setProperty (IDs::trackNumber, m.trackNumber, nullptr);
}

} // namespace quorvalen::engine

namespace quorvalen::engine
{

void Edit::setTimecodeFormat (TimecodeDisplayFormat format)
{
    if (! (format == timecodeFormat.get()) || ! state.hasProperty (IDs::timecodeFormat))
        timecodeFormat = format;

    for (auto* sm : SelectionManager::getAllSelectionManagers())
        if (sm->edit.get() == this)
            sm->markSelectionChanged();
}

void Edit::setTimecodeOffset (TimeDuration offset)
{
    if (offset == midiTimecodeOffset.get())
        return;

    midiTimecodeOffset = offset;
    restartPlayback();
}

void Edit::setMidiTimecodeIgnoringHours (bool shouldIgnore)
{
    const auto transport = state.getChildWithName (IDs::TRANSPORT);

    if (shouldIgnore != midiTimecodeIgnoringHours.get() || ! transport.hasProperty (IDs::midiTimecodeIgnoringHours))
        midiTimecodeIgnoringHours = shouldIgnore;

    restartPlayback();
}

juce::String Edit::getAuxBusName (int bus) const
{
    if (! auxBusNamesState.isValid())
        return {};

    return auxBusNamesState.getChildWithProperty (IDs::bus, bus)[IDs::name].toString();
}

void Edit::setAuxBusName (int bus, const juce::String& requestedName)
{
    const auto name = requestedName.substring (0, 20);

    if (name == getAuxBusName (bus))
        return;

    if (! auxBusNamesState.isValid())
    {
        auxBusNamesState = state.getChildWithName (auxBusNamesID);

        if (! auxBusNamesState.isValid())
        {
            auxBusNamesState = juce::ValueTree (auxBusNamesID);
            state.appendChild (auxBusNamesState, &undoManager);
        }
    }

    auto entry = auxBusNamesState.getChildWithProperty (IDs::bus, bus);

    if (name.isNotEmpty())
    {
        if (! entry.isValid())
        {
            entry = juce::ValueTree (IDs::NAME);
            entry.setProperty (IDs::bus, bus, nullptr);
            auxBusNamesState.appendChild (entry, nullptr);
        }

        entry.setProperty (IDs::name, name, nullptr);
    }
    else if (entry.isValid())
    {
        auxBusNamesState.removeChild (entry, nullptr);
    }
}

} // namespace quorvalen::engine
