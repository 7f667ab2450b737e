#pragma once

#include "engine/plugins/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <mutex>

namespace quorvalen::engine
{

class Edit;
class Engine;

/** Keeps what plug-in hosting needs beyond any one edit: the hostable formats, the
    known-plugin list (kept in the settings between runs) and the replaceable callbacks
    through which the application changes how hosted plug-ins are made. */
class PluginManager : private juce::ChangeListener
{
public:
    explicit PluginManager (Engine&);
    ~PluginManager() override;

    /** Adds the hostable formats, restores the known-plugin list and starts saving it
        on every change. Message thread, once. */
    void initialise();

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

    /** Stops the running scan; does nothing until a scanner is installed. */
    std::function<void()> cancelPluginScan;

    /** Makes the processor of an installed plug-in, or null with the reason in the
        error text. Defaults to synchronous creation through formatManager. */
    std::function<std::unique_ptr<juce::AudioPluginInstance> (const juce::PluginDescription&, double sampleRate,
                                                              int blockSize, juce::String& error)> makeExternalInstance;

    std::function<void()> onScanFinished;

    Engine& engine;

    //==============================================================================
    /** One registered plug-in class: its type name and how to make one. */
    struct BuiltInType
    {
        explicit BuiltInType (const juce::String& typeName) : type (typeName) {}
        virtual ~BuiltInType() = default;

        virtual Plugin::Ptr create (PluginCreationInfo) = 0;

        const juce::String type;
    };

    /** The entry of a class T that has a static `xmlTypeName` and a constructor
        taking a PluginCreationInfo. */
    template <typename T>
    struct BuiltInTypeBase : public BuiltInType
    {
        BuiltInTypeBase() : BuiltInType (T::xmlTypeName) {}

        Plugin::Ptr create (PluginCreationInfo info) override   { return new T (info); }
    };

    /** Registers an entry unless one of the same type name exists; the registry takes
        the entry only when it registers it, otherwise the caller keeps it. */
    void createBuiltInType (std::unique_ptr<BuiltInType>&);

    template <typename T>
    void createBuiltInType()
    {
        std::unique_ptr<BuiltInType> entry = std::make_unique<BuiltInTypeBase<T>>();
        createBuiltInType (entry);
    }

    /** The registered entries, in registration order, with unique type names. */
    std::vector<std::unique_ptr<BuiltInType>> builtInTypes;

    /** The plug-in that a "PLUGIN" node describes, or null for an invalid node or an
        unknown type (logged). A node without an "id" is given one first. */
    Plugin::Ptr createPluginFromState (Edit&, const juce::ValueTree&, bool isNewPlugin);

    /** A brand-new plug-in of a registered type, or null. */
    Plugin::Ptr createNewPlugin (Edit&, const juce::String& type, const juce::PluginDescription&);

    /** Whether new plug-ins get their editor window locked open ("filterGui"). */
    bool getDefaultWindowLock() const;

private:
    bool listening = false;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};

//==============================================================================
/**
    The edit's live plug-ins: at most one object per "PLUGIN" node, handed to
    everybody who asks for that node. Plug-ins that only the cache still holds are
    released by a purge every second.
*/
class PluginCache : private juce::Timer
{
public:
    explicit PluginCache (Edit&);
    ~PluginCache() override;

    /** The cached plug-in of the node, or one newly made from it (restored, fully
        initialised); null for a node that makes no plug-in. */
    Plugin::Ptr getPluginFor (const juce::ValueTree&);

    /** The first cached plug-in whose "id" is the ID; null for 0 or none. Never creates. */
    Plugin::Ptr getPluginForID (EditItemID) const;

    /** A plug-in for a node being added to the edit as new. */
    Plugin::Ptr createNewPluginFromState (const juce::ValueTree&);

    /** A brand-new plug-in of a type. */
    Plugin::Ptr createNewPlugin (const juce::String& type, const juce::PluginDescription&);

    Plugin::Array getCachedPlugins() const;

    /** Releases the plug-ins that nobody but the cache holds. */
    void purge();

    std::function<void (const Plugin&)> pluginCreatedCallback;

private:
    Edit& edit;
    Plugin::Array activePlugins;
    mutable std::recursive_mutex lock;

    Plugin::Ptr addToCache (Plugin::Ptr);
    Plugin::Ptr finishNewPlugin (Plugin::Ptr);
    void timerCallback() override     { purge(); }

    JUCE_DECLARE_NON_COPYABLE (PluginCache)
};

} // namespace quorvalen::engine
