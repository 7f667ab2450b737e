#include "engine/utilities/DeadMansPedal.h"
#include "engine/utilities/PropertyStorage.h"

namespace quorvalen::engine
{

juce::File DeadMansPedal::getPedalFile (PropertyStorage& storage)
{
    return storage.getAppPrefsFolder().getChildFile ("deadMansPedal");
}

DeadMansPedal::DeadMansPedal (PropertyStorage& storage, const juce::String& message)
    : file (getPedalFile (storage))
{
    (void) file.replaceWithText (message, false, false, "\r\n");
}

DeadMansPedal::~DeadMansPedal()
{
    (void) file.deleteFile();
}

juce::String getDeadMansPedalMessage (PropertyStorage& storage)
{
    const auto file = DeadMansPedal::getPedalFile (storage);
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();

    if (text.isNotEmpty())
    {
        (void) file.deleteFile();
        juce::Logger::writeToLog (text);
    }

    return text;
}

} // namespace quorvalen::engine
