#pragma once

#include "core/AtomicWrapper.h"
#include "core/Time.h"

#include <juce_core/juce_core.h>

/*  How the core value types are held in a juce::var, and so in a ValueTree
    property and the attribute text of a saved file: times in seconds and beats
    as doubles; an AtomicWrapper as the value it wraps. */
namespace juce
{

template <>
struct VariantConverter<quorvalen::core::TimePosition>
{
    static quorvalen::core::TimePosition fromVar (const var& v)  { return quorvalen::core::TimePosition::fromSeconds (static_cast<double> (v)); }
    static var toVar (quorvalen::core::TimePosition t)            { return t.inSeconds(); }
};

template <>
struct VariantConverter<quorvalen::core::TimeDuration>
{
    static quorvalen::core::TimeDuration fromVar (const var& v)  { return quorvalen::core::TimeDuration::fromSeconds (static_cast<double> (v)); }
    static var toVar (quorvalen::core::TimeDuration d)            { return d.inSeconds(); }
};

template <>
struct VariantConverter<quorvalen::core::BeatPosition>
{
    static quorvalen::core::BeatPosition fromVar (const var& v)  { return quorvalen::core::BeatPosition::fromBeats (static_cast<double> (v)); }
    static var toVar (quorvalen::core::BeatPosition b)            { return b.inBeats(); }
};

template <>
struct VariantConverter<quorvalen::core::BeatDuration>
{
    static quorvalen::core::BeatDuration fromVar (const var& v)  { return quorvalen::core::BeatDuration::fromBeats (static_cast<double> (v)); }
    static var toVar (quorvalen::core::BeatDuration b)            { return b.inBeats(); }
};

template <typename T, typename Constrainer, std::memory_order loadOrder, std::memory_order storeOrder>
struct VariantConverter<quorvalen::core::AtomicWrapper<T, Constrainer, loadOrder, storeOrder>>
{
    using Wrapper = quorvalen::core::AtomicWrapper<T, Constrainer, loadOrder, storeOrder>;

    static Wrapper fromVar (const var& v)       { return Wrapper (VariantConverter<T>::fromVar (v)); }
    static var toVar (const Wrapper& w)         { return VariantConverter<T>::toVar (w.get()); }
};

} // namespace juce
