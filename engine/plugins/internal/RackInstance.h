#pragma once

#include "engine/plugins/Plugin.h"
#include "engine/plugins/internal/RackType.h"

namespace quorvalen::engine
{

class AutomationRecordManager;
class SelectionManager;

//==============================================================================
/** The dry and wet levels of a rack instance: linear gains shown in decibels. */
class RackWetDryAutomatableParam : public AutomatableParameter
{
public:
    using AutomatableParameter::AutomatableParameter;

    /** "+0.0 dB", "-6.0 dB", "-INF dB" (at -100 dB and below). */
    juce::String valueToString (float) override;

    /** Decibel text back to a gain; text containing "INF", or -100 dB and below, is 0. */
    float stringToValue (const juce::String&) override;
};

/** The right input gain of a rack instance: inactive while the sides are linked. */
class RackInputAutomatableParameter : public AutomatableParameter
{
public:
    using AutomatableParameter::AutomatableParameter;
    bool isActive() const override;
};

/** The right output gain of a rack instance: inactive while the sides are linked. */
class RackOutputAutomatableParameter : public AutomatableParameter
{
public:
    using AutomatableParameter::AutomatableParameter;
    bool isActive() const override;
};

//==============================================================================
/**
    The plug-in that plays a rack in a plug-in list. The rack itself is shared by
    all its instances; an instance holds what belongs to one use: which rack input
    pin each of its two channels feeds, which rack output pins it takes back, a
    gain on each of those four paths, and the dry and wet levels.

    The instance leaves audio alone: the playback graph maps its channels onto the
    rack's pins and mixes the result, reading the gains from the parameters every
    block. Pin numbers are stored as plain numbers and are not renumbered when the
    rack's pins change.
*/
class RackInstance : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<RackInstance>;

    static inline const char* xmlTypeName = "rack";

    explicit RackInstance (PluginCreationInfo);
    ~RackInstance() override;

    enum Channel
    {
        left = 0,
        right = 1
    };

    //==============================================================================
    /** "<none>" and then one entry per audio pin of the rack's inputs (from pin 1),
        optionally numbered; empty when the rack is missing. The position of an entry
        is its pin number. */
    juce::StringArray getInputNames (bool withNumbers) const;
    juce::StringArray getOutputNames (bool withNumbers) const;

    /** Chooses a pin by its plain name ("<none>" for none); unknown names change nothing. */
    void setInputName (Channel, const juce::String&);
    void setOutputName (Channel, const juce::String&);

    /** The chosen pin as "N. name", or "<none>". */
    juce::String getInputName (Channel) const;
    juce::String getOutputName (Channel) const;

    /** Sets a side's gain in decibels (both sides while they are linked). */
    void setInputLevel (Channel, float dB);
    void setOutputLevel (Channel, float dB);

    /** Puts the rack's plug-ins in the instance's place, ordered by their horizontal
        place in the rack editor, and deletes the instance; the rack goes too when
        this was its only instance. */
    void replaceRackWithPlugins (SelectionManager*);

    //==============================================================================
    juce::String getSelectableDescription() override;
    juce::String getName() const override;
    juce::String getPluginType() override                       { return xmlTypeName; }
    juce::String getTooltipText() override;

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const PluginRenderContext&) override {}

    /** Follows automation for the coming block (audio thread). */
    void prepareForNextBlock (TimePosition) override;

    int getNumOutputChannelsGivenInputs (int) override          { return 2; }
    bool producesAudioWithoutInput() override                   { return true; }
    bool acceptsAudioInput() override                           { return true; }
    bool acceptsMidiInput() override                            { return true; }
    bool isInstrument() override                                { return true; }
    double getLatencyInSeconds() override                       { return 0.0; }
    bool allowedInRacks() override                              { return false; }

    //==============================================================================
    const EditItemID rackTypeID;
    const RackType::Ptr type;
    bool linkInputs = true, linkOutputs = true;

    juce::CachedValue<int> leftInputPin, rightInputPin, leftOutputPin, rightOutputPin;
    juce::CachedValue<float> dryLevel, wetLevel, leftInDb, rightInDb, leftOutDb, rightOutDb;

    AutomatableParameter::Ptr dryGain, wetGain, leftInputGain, rightInputGain, leftOutputGain, rightOutputGain;

private:
    AutomationRecordManager* automationRecordManager = nullptr;

    void choosePin (Channel, const juce::String& name, bool isInput);
    juce::String getPinName (Channel, bool isInput) const;

    JUCE_DECLARE_NON_COPYABLE (RackInstance)
};

/** Every instance of the rack among the plug-ins of its edit (master volume aside),
    in the edit's plug-in order. */
juce::Array<RackInstance*> getRackInstancesForType (const RackType&);

} // namespace quorvalen::engine
