#pragma once

#include "engine/model/automation/AutomatableEditItem.h"
#include "engine/model/automation/AutomatableParameter.h"

#include <juce_data_structures/juce_data_structures.h>

#include <span>

namespace quorvalen::engine
{

//==============================================================================
// What the engine's own plug-ins share: restoring saved settings into their cached
// values, the decibel texts of their level parameters, and the table of names the
// built-in effect classes answer with.

/** A new "PLUGIN" node whose "type" is the type name. */
juce::ValueTree createPluginState (const juce::String& typeName);

/** Copies one saved setting into a cached value: the saved value when the tree has
    the property (written, with the value's undo manager, only when it differs or the
    plug-in's state lacks the property), else the property is removed and the value
    returns to its default. */
template <typename Type>
void copyPropertyToCachedValue (const juce::ValueTree& source, juce::CachedValue<Type>& value)
{
    const auto& property = value.getPropertyID();

    if (source.hasProperty (property))
        value = juce::VariantConverter<Type>::fromVar (source[property]);
    else
        value.resetToDefault();
}

/** copyPropertyToCachedValue for each value, in the order given. */
template <typename... Values>
void copyPropertiesToCachedValues (const juce::ValueTree& source, Values&... values)
{
    (copyPropertyToCachedValue (source, values), ...);
}

/** Every parameter of the item that is attached to a cached value takes that value
    as its base and current value, without notifying anybody. */
void pushAttachedValuesToParameters (AutomatableEditItem&);

/** "+3.00 dB", "-6.50 dB", or "-INF dB" at or below the minus-infinity level. */
juce::String decibelsToText (float dB, float minusInfinityDb);

/** A text with "INF" in it reads as the minus-infinity value; any other text is read
    as a number after every character but "0123456789.-" is dropped. */
float textToDecibels (const juce::String&, float minusInfinityValue);

//==============================================================================
/** The names one built-in effect class answers with (the query defaults apply
    where an entry gives none). */
struct BuiltInEffectType
{
    const char* typeName;
    const char* name;
    const char* description;    ///< empty: the same as the name
    const char* shortName;      ///< empty: the same as the name
};

/** The engine's built-in effect and synthesiser classes, by type name. Some of them
    may not be built into this version: only the plug-in manager's registry says
    which types can be made. */
std::span<const BuiltInEffectType> getBuiltInEffectTypes();

/** The entry of a type name, or null. */
const BuiltInEffectType* findBuiltInEffectType (const juce::String& typeName);

} // namespace quorvalen::engine
