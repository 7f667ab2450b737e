#pragma once

#include "engine/selection/Selectable.h"

#include <juce_core/juce_core.h>

namespace quorvalen::engine
{

class Engine;

//==============================================================================
/**
    The common base of the places the engine sends its output to: an audio output
    channel or channel pair of the audio device, or a MIDI output port. The device
    manager makes and owns them; tracks name an output by its ID or name.
*/
class OutputDevice : public Selectable
{
public:
    /** The ID is "out_" and the hexadecimal hash of the kind label followed by the
        identity (a channel name or a MIDI port's system identifier). */
    OutputDevice (Engine&, const juce::String& type, const juce::String& name, const juce::String& identity);
    ~OutputDevice() override;

    juce::String getSelectableDescription() override;

    virtual juce::String getName() const            { return name; }
    virtual void setEnabled (bool) = 0;
    virtual bool isMidi() const                     { return false; }

    /** Opens the device; an empty text means success, otherwise the error. */
    virtual juce::String openDevice() = 0;
    virtual void closeDevice() = 0;

    bool isEnabled() const noexcept                 { return enabled; }
    const juce::String& getDeviceID() const noexcept { return deviceID; }
    const juce::String& getType() const noexcept    { return type; }

    /** The user's name for the device, empty when none was given. */
    const juce::String& getAlias() const noexcept   { return alias; }

    /** Stores the alias cut to 40 characters and trimmed; one equal to the name
        (or an empty one) removes the alias and its stored item. */
    void setAlias (const juce::String&);

    /** The alias when there is one, else the name. */
    juce::String getAliasOrName() const             { return alias.isNotEmpty() ? alias : getName(); }

    static juce::String makeDeviceID (const juce::String& type, const juce::String& identity);

    Engine& engine;

protected:
    bool enabled = false;

private:
    const juce::String type, deviceID, name;
    juce::String alias;

    juce::String getAliasItemName() const;

    JUCE_DECLARE_NON_COPYABLE (OutputDevice)
};

//==============================================================================
/** The per-playback-context instance of an output device. */
class OutputDeviceInstance
{
public:
    explicit OutputDeviceInstance (OutputDevice& d) : owner (d) {}
    virtual ~OutputDeviceInstance() = default;

    OutputDevice& owner;

    JUCE_DECLARE_NON_COPYABLE (OutputDeviceInstance)
};

} // namespace quorvalen::engine
