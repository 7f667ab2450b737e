#include "engine/model/edit/Edit.h"

#include "engine/model/edit/EngineIdentifiers.h"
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
