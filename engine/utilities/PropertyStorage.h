#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "engine/utilities/EngineSetting.h"

namespace quorvalen::engine
{

/** The engine's interface to the host's persistent settings and a few host folders
    and identity strings. Every operation has a working default: the settings live in
    a "Settings.xml" properties file in the application's settings folder. A host
    derives from this to move the settings into its own store; overriding only
    getPropertiesFile() moves every setting at once. */
class PropertyStorage
{
public:
    explicit PropertyStorage (juce::String applicationName);
    virtual ~PropertyStorage();

    PropertyStorage (const PropertyStorage&) = delete;
    PropertyStorage& operator= (const PropertyStorage&) = delete;

    virtual juce::File getAppCacheFolder();
    virtual juce::File getAppPrefsFolder();
    virtual void flushSettingsToDisk();

    virtual void removeProperty (EngineSetting);
    virtual juce::var getProperty (EngineSetting, const juce::var& defaultValue = {});
    virtual void setProperty (EngineSetting, const juce::var& value);
    virtual std::unique_ptr<juce::XmlElement> getXmlProperty (EngineSetting);
    virtual void setXmlProperty (EngineSetting, const juce::XmlElement&);

    virtual void removePropertyItem (EngineSetting, juce::StringRef item);
    virtual juce::var getPropertyItem (EngineSetting, juce::StringRef item, const juce::var& defaultValue = {});
    virtual void setPropertyItem (EngineSetting, juce::StringRef item, const juce::var& value);
    virtual std::unique_ptr<juce::XmlElement> getXmlPropertyItem (EngineSetting, juce::StringRef item);
    virtual void setXmlPropertyItem (EngineSetting, juce::StringRef item, const juce::XmlElement&);

    virtual juce::File getDefaultLoadSaveDirectory (juce::StringRef label);
    virtual void setDefaultLoadSaveDirectory (juce::StringRef label, const juce::File&);
    virtual juce::File getDefaultLoadSaveDirectoryForCategory (int category);

    virtual juce::String getUserName();
    virtual juce::String getApplicationName();
    virtual juce::String getApplicationVersion();

    /** The default store, opened on first use. Not guarded: the first call must not
        race with another. */
    virtual juce::PropertiesFile& getPropertiesFile();

    /** The key under which a per-item value of a setting is stored. */
    static juce::String getItemKey (EngineSetting, juce::StringRef item);

private:
    juce::String applicationName;
    std::unique_ptr<juce::PropertiesFile> propertiesFile;

    void removeKey (const juce::String& key);
    juce::var getKey (const juce::String& key, const juce::var& defaultValue);
    void setKey (const juce::String& key, const juce::var& value);
    std::unique_ptr<juce::XmlElement> getXmlKey (const juce::String& key);
    void setXmlKey (const juce::String& key, const juce::XmlElement&);
};

} // namespace quorvalen::engine
