#pragma once

#include "core/VariantConverters.h"
#include "engine/model/edit/EditItemID.h"
#include "engine/model/edit/LaunchQuantisation.h"
#include "engine/model/edit/TimecodeDisplayFormat.h"
#include "engine/project/ProjectItemID.h"

#include <juce_graphics/juce_graphics.h>

/*  How the engine's value types are stored as ValueTree properties, and so as the
    attribute texts of an edit file. Each type's own header carries its
    juce::VariantConverter (the one juce::CachedValue<T> uses for reading and
    writing); this header gathers them for model code, together with the colour
    form, which has no engine type of its own.

    Every read conversion yields a value for whatever the property holds: texts
    that are no number read as 0, unknown names read as the type's default. */

namespace quorvalen::engine
{
    /** Reads a colour text: every hexadecimal digit, in order, is shifted into a
        32-bit ARGB value and every other character is skipped, so "#4682b4" gives
        a colour with alpha 0 and more than eight digits keep the last eight. */
    juce::Colour colourFromStoredText (const juce::String&) noexcept;

    /** The stored colour text: the 32-bit ARGB value in lower-case hexadecimal
        without leading zeros (transparent black is "0"). */
    juce::String colourToStoredText (juce::Colour);
}

namespace juce
{
template <>
struct VariantConverter<Colour>
{
    static Colour fromVar (const var& v)   { return quorvalen::engine::colourFromStoredText (v.toString()); }
    static var toVar (const Colour& c)     { return quorvalen::engine::colourToStoredText (c); }
};
} // namespace juce
