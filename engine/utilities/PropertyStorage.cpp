#include "engine/utilities/PropertyStorage.h"

namespace quorvalen::engine
{

PropertyStorage::PropertyStorage (juce::String name)
    : applicationName (std::move (name))
{
}

PropertyStorage::~PropertyStorage() = default;

juce::File PropertyStorage::getAppCacheFolder()
{
    return getAppPrefsFolder();
}

juce::File PropertyStorage::getAppPrefsFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile (getApplicationName());

    if (! folder.isDirectory())
        (void) folder.createDirectory();

    return folder;
}

void PropertyStorage::flushSettingsToDisk() {}

juce::String PropertyStorage::getItemKey (EngineSetting setting, juce::StringRef item)
{
    return juce::String (getEngineSettingName (setting)) + "_" + juce::String (juce::CharPointer_UTF8 (item.text));
}

// A setting outside the table has no key: reads give the default, writes change nothing.
void PropertyStorage::removeKey (const juce::String& key)
{
    if (key.isNotEmpty())
        getPropertiesFile().removeValue (key);
}

juce::var PropertyStorage::getKey (const juce::String& key, const juce::var& defaultValue)
{
    if (key.isEmpty())
        return defaultValue.toString();

    return getPropertiesFile().getValue (key, defaultValue.toString());
}

void PropertyStorage::setKey (const juce::String& key, const juce::var& value)
{
    if (key.isNotEmpty())
        getPropertiesFile().setValue (key, value);
}

std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlKey (const juce::String& key)
{
    if (key.isEmpty())
        return {};

    return getPropertiesFile().getXmlValue (key);
}

void PropertyStorage::setXmlKey (const juce::String& key, const juce::XmlElement& xml)
{
    if (key.isNotEmpty())
        getPropertiesFile().setValue (key, &xml);
}

static juce::String plainKey (EngineSetting setting)
{
    return getEngineSettingName (setting);
}

static juce::String itemKey (EngineSetting setting, juce::StringRef item)
{
    if (plainKey (setting).isEmpty())
        return {};

    return PropertyStorage::getItemKey (setting, item);
}

void PropertyStorage::removeProperty (EngineSetting s)                              { removeKey (plainKey (s)); }
juce::var PropertyStorage::getProperty (EngineSetting s, const juce::var& d)       { return getKey (plainKey (s), d); }
void PropertyStorage::setProperty (EngineSetting s, const juce::var& v)            { setKey (plainKey (s), v); }
std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlProperty (EngineSetting s) { return getXmlKey (plainKey (s)); }
void PropertyStorage::setXmlProperty (EngineSetting s, const juce::XmlElement& x)  { setXmlKey (plainKey (s), x); }

void PropertyStorage::removePropertyItem (EngineSetting s, juce::StringRef i)                          { removeKey (itemKey (s, i)); }
juce::var PropertyStorage::getPropertyItem (EngineSetting s, juce::StringRef i, const juce::var& d)   { return getKey (itemKey (s, i), d); }
void PropertyStorage::setPropertyItem (EngineSetting s, juce::StringRef i, const juce::var& v)        { setKey (itemKey (s, i), v); }
std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlPropertyItem (EngineSetting s, juce::StringRef i) { return getXmlKey (itemKey (s, i)); }
void PropertyStorage::setXmlPropertyItem (EngineSetting s, juce::StringRef i, const juce::XmlElement& x)  { setXmlKey (itemKey (s, i), x); }

juce::File PropertyStorage::getDefaultLoadSaveDirectory (juce::StringRef)
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

void PropertyStorage::setDefaultLoadSaveDirectory (juce::StringRef, const juce::File&) {}

juce::File PropertyStorage::getDefaultLoadSaveDirectoryForCategory (int)
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::String PropertyStorage::getUserName()            { return juce::SystemStats::getFullUserName(); }
juce::String PropertyStorage::getApplicationName()     { return applicationName; }
juce::String PropertyStorage::getApplicationVersion()  { return "Unknown"; }

juce::PropertiesFile& PropertyStorage::getPropertiesFile()
{
    if (propertiesFile != nullptr)
        return *propertiesFile;

    auto file = getAppPrefsFolder().getChildFile ("Settings.xml");
    juce::Logger::writeToLog ("Settings file: " + file.getFullPathName());

    juce::PropertiesFile::Options options;
    options.applicationName = {};
    options.filenameSuffix = {};
    options.folderName = {};
    options.osxLibrarySubFolder = {};
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 2000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    propertiesFile = std::make_unique<juce::PropertiesFile> (file, options);
    return *propertiesFile;
}

} // namespace quorvalen::engine
